// The grid correction of precipitation in a run divided among processes:
// gathered, the corrected grid is the one a single process corrects over the
// whole basin, whatever the threads.
#include "meteo/precicorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "domain_builder.h"
#include "framework/parallel.h"
#include "registry_lookup.h"

using kalmo_test::Decomposition;
using kalmo_test::TimesOf;

namespace {

// One character per cell, rows from north to south as in the grids: a digit is the zone number and
// a dot lies outside the basin.
const std::vector<std::string> kZones = {
    "..............111.", ".....1111111111122", "...111111111111222", "..1111111....11222",
    "..111111111.112222", ".1111111111112222.", "11111111111122222.", "111..11111122222..",
    ".1111111111122222.", "..11111111122222..", "...111111112222...", ".....11111122.....",
    "........112.......", "..................",
};

double Zone(int r, int c) {
  // Grid rows and columns count from 1 and string positions from 0: Zone(1, 15) reads character 14
  // of the first string, a '1', and returns 1.
  const char ch = kZones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
  return ch == '.' ? kNodata : ch - '0';
}

// The basin's grids over the rows lo..hi, registered from entry 1 on.
struct Grids {
  memory_handling& owner;
  int nrows, ncols, lo, hi;
  std::vector<Grid> made;
  // Frees with the same bounds the grids were allocated with. The owner is held by reference and
  // must outlive this object.
  ~Grids() {
    for (Grid g : made) owner.FreeMatrix(g, lo, hi, 1, ncols, nrows);
  }
  template <typename F>
  void Add(GridEntry* registry, int entry, const std::string& name, F f) {
    Grid g = owner.matrix(lo, hi, 1, ncols, nrows);
    for (int r = lo; r <= hi; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = f(r, c);
    made.push_back(g);
    ReachEntry(registry, entry);
    GridEntry& e = registry[entry];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = name + ".asc";
    e.internalName = name;
    e.grid = g;
    // The entry records which rows the grid really holds: lo..hi for a divided run, 1..nrows for
    // the whole one.
    e.firstRow = lo;
    e.lastRow = hi;
  }
  // Values depend on the basin-wide row and column alone, so a cell holds the same input in the
  // divided and the whole grids. Temperature takes both signs: -3.7 at (1,15), 2.6 at (10,3). Wind
  // is nodata where row or column is a multiple of 5, which brings missing wind into the
  // comparison.
  void AddBasin(GridEntry* registry) {
    Add(registry, 1, "[zone_grid]", Zone);
    Add(registry, 2, "precipitation", [](int r, int c) { return 0.5 + 0.1 * r + 0.07 * c; });
    Add(registry, 3, "temperature", [](int r, int c) { return 0.5 + 0.3 * (r - c); });
    Add(registry, 4, "wind_speed",
        [](int r, int c) { return (r * c) % 5 == 0 ? kNodata : 0.3 * ((r + 2 * c) % 9); });
  }
};

}  // namespace

TEST(PrecipitationCorrectionMpi, DividedGridAsOneProcess) {
  Decomposition d(kZones, TimesOf([](int) { return 1.0; }));
  const int nrows = d.nrows(), ncols = d.ncols();
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"),
                            "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.4\n0.05\n");

  GridRegistry dividedRegistry, wholeRegistry;
  // Declared after d and before the two models, so the grids are freed after the models are gone
  // and while the reader that owns the memory still exists.
  Grids divided{*d.reader, nrows, ncols, d.lo(), d.hi(), {}};
  divided.AddBasin(dividedRegistry.data());
  // AddBasin has filled entries 1 to 4, so the decomposition's own entries, from 2 up to the first
  // free one, move to 5 and on. They are not listed in made, so Grids does not free them.
  for (int e = 2, to = 5; !d.registry[e].IsFree(); ++e, ++to) dividedRegistry[to] = d.registry[e];
  Grids whole{*d.reader, nrows, ncols, 1, nrows, {}};
  whole.AddBasin(wholeRegistry.data());
  const std::vector<RowExtent> extents =
      kalmo_test::RowExtentsOf(nrows, ncols, [](int r, int c) { return Zone(r, c) != kNodata; });

  kalmo_test::CapturedLog wholeLog;
  // Both runs get the same settings; only registry, log and domain differ.
  auto arguments = [&](GridRegistry& registry, DiagnosticsLog* log, const GridDomain& domain) {
    PrecipitationCorrectionArgs a;
    a.base.log = log;
    a.base.controlFilePath = dir.file("run.ctl");
    a.interpolators = {nullptr};
    a.inputNames = {""};
    a.registry = registry.data();
    a.base.domain = domain;
    a.regionCount = 1;
    return a;
  };
  PrecipitationCorrectionArgs dividedArgs = arguments(dividedRegistry, d.log, d.Share());
  PrecipitationCorrectionArgs wholeArgs = arguments(
      wholeRegistry, &wholeLog.log(), kalmo_test::WholeGrid(ncols, nrows).RowExtents(&extents));

  int error = -1, wholeError = -1;
  precicorrclass correction(error, dividedArgs), reference(wholeError, wholeArgs);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(wholeError, 0);
  ASSERT_TRUE(correction.GridCorrection());
  const int before = omp_get_max_threads();
  omp_set_num_threads(4);
  correction.CorrectGridPrecipitation();
  omp_set_num_threads(1);
  reference.CorrectGridPrecipitation();
  omp_set_num_threads(before);

  // Called on every process, outside the check for rank 0, because gathering needs all of them to
  // take part. Entry 2 is the precipitation, which the correction changes in place. A run of one
  // process reads its registry directly instead.
  Grid gathered = kalmo_test::HolderOf(correction).MPIGatherGridCopy(2, nullptr);
  const Grid result = d.size == 1 ? dividedRegistry[2].grid : gathered;
  if (d.rank == 0) {
    int cells = 0, changed = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (Zone(r, c) == kNodata) continue;
        ++cells;
        EXPECT_EQ(result[r][c], wholeRegistry[2].grid[r][c]) << r << "," << c;
        // Repeats the input formula of AddBasin and has to be changed along with it. Counting the
        // changed cells ensures that two runs that both left the input alone do not pass as equal.
        changed += wholeRegistry[2].grid[r][c] != 0.5 + 0.1 * r + 0.07 * c;
      }
    EXPECT_EQ(changed, cells);
    EXPECT_GT(cells, 100);
  }
  // The gathered copy covers all rows, so it is freed with the bounds 1..nrows, and only where
  // there is one.
  if (gathered) d.reader->FreeMatrix(gathered, 1, nrows, 1, ncols, nrows);
  correction.Cleanup();
  reference.Cleanup();
}
