// An interpolator whose cells are divided among the processes gives, once
// gathered, the grid one process computes over the whole basin, for the
// methods with and without station geometry; method 9 reads its grids
// through process 0.
#include "meteo/meteoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "domain_builder.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"

using kalmo_test::Decomposition;
using kalmo_test::TimesOf;

namespace {

// The coordinate grids, the grid file's header, the list of grids and the domain all take their
// geometry from here, so they agree with one another.
constexpr double kXll = 500000, kYll = 5200000, kCell = 500;
// Hour, day, month, year: the date of the first record in StationText, "2021 7 2 6".
const ModelDate kStart{6, 2, 7, 2021};

// Fourteen rows of 18 cells in two zones. Rows 4, 5 and 8 have gaps inside, and the last row is
// empty.
const std::vector<std::string> kZones = {
    "..............111.", ".....1111111111122", "...111111111111222", "..1111111....11222",
    "..111111111.112222", ".1111111111112222.", "11111111111122222.", "111..11111122222..",
    ".1111111111122222.", "..11111111122222..", "...111111112222...", ".....11111122.....",
    "........112.......", "..................",
};

// Seventeen significant digits bring a double back unchanged from text. Fewer would shift
// coordinates and values between the files and the numbers computed here.
std::string Num(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Position, height and measured value; StationText writes them in the order z, x, y and then v.
struct Station {
  double x, y, z, v;
};

// A mesh of 5 x 4 stations over the basin (the bilinear and spline methods
// need one), values varying in both directions; station 9 missing.
std::vector<Station> Stations() {
  // The northern row comes first. The values fall northwards, from 6.4 give or take 1 at r = 0 to
  // -3.8 give or take 1 at r = 3, so after scaling by 1.25 they cross both 0 and 5, which the test
  // of the limits needs.
  std::vector<Station> s;
  for (int r = 3; r >= 0; --r)
    for (int j = 0; j < 5; ++j) {
      const double x = 500600 + 1900.0 * j, y = 5200800 + 1700.0 * r;
      s.push_back(
          {x, y, 400 + 150.0 * r + 60 * j, 8 + std::sin(0.001 * x) - 0.002 * (y - 5200000)});
    }
  // Index 8 is r = 2, j = 3, the station at x 506300 and y 5204200, inside the mesh and not at its
  // edge.
  s[8].v = -20000;
  return s;
}

// Two hourly records of the same values.
std::string StationText(const std::vector<Station>& stations) {
  // The layout is positional: a title, three header lines with heights, x and y, the line of
  // column names, then the records for the hours 6 and 7.
  std::string t = "stations\n";
  for (int line = 0; line < 3; ++line) {
    t += "YY\tMM\tDD\tHH";
    for (const Station& s : stations)
      t.append("\t").append(Num(line == 0 ? s.z : line == 1 ? s.x : s.y));
    t += "\n";
  }
  t += "YY MM DD HH";
  for (std::size_t i = 1; i <= stations.size(); ++i) t.append(" s").append(std::to_string(i));
  std::string values;
  for (const Station& s : stations) values.append(" ").append(Num(s.v));
  return t + "\n2021 7 2 6" + values + "\n2021 7 2 7" + values + "\n";
}

// Each cell holds 100 times its row plus its column, the top row first. The test of method 9
// repeats this formula for its expected values, so both must change together.
std::string GridFile(int nrows, int ncols) {
  std::string t = "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
                  "\nxllcorner " + Num(kXll) + "\nyllcorner " + Num(kYll) + "\ncellsize " +
                  Num(kCell) + "\nnodata_value -9999\n";
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) t.append(" ").append(Num(r * 100.0 + c));
    t += "\n";
  }
  return t;
}

// What differs between the runs; Section puts these values into an otherwise fixed control
// section.
struct Method {
  int number;
  std::string line;
  double ratio, radius;
};

// The section is read by position, one entry per line, so a line added or left out shifts
// everything after it.
std::string Section(const Method& m, const std::string& first, const std::string& second) {
  std::string t = "[temperature]\n" + std::to_string(m.number) + "\n" + first + "\n";
  // Methods 6 and 8 take a second station file, here the one with the gradients; for the others
  // this line must be absent.
  if (m.number == 6 || m.number == 8) t += second + "\n";
  // The line of parameters is written even when it is only "x", which keeps the later lines in
  // place. The four numbers before the final 0 are the limits and their replacements: below -50
  // becomes -77, above 1e6 becomes 1e6.
  t += m.line + "\ntemperature.asc\n0\n1.25\nt.stat 0\n9999\n2\n0.4\n" + Num(m.radius) + "\n20\n" +
       Num(m.ratio) + "\n-50\n-77\n1e6\n1e6\n0\n";
  return t;
}

// The grids of the basin over the given rows, in a registry.
class BasinGrids {
 public:
  // Holds grids for the rows lo to hi only. The owner allocates and frees them, so it must outlive
  // this object, and registries filled from here hold plain pointers that end with it.
  BasinGrids(memory_handling& owner, int nrows, int ncols, int lo, int hi)
      : owner_(owner), nrows_(nrows), ncols_(ncols), lo_(lo), hi_(hi) {}
  // Frees with exactly the bounds that Make allocated with.
  ~BasinGrids() {
    for (Grid g : made_) owner_.FreeMatrix(g, lo_, hi_, 1, ncols_, nrows_);
  }
  // f receives row and column of the whole basin also when only some rows are held, so a share and
  // the whole grid agree cell by cell.
  template <typename F>
  Grid Make(F f) {
    Grid g = owner_.matrix(lo_, hi_, 1, ncols_, nrows_);
    for (int r = lo_; r <= hi_; ++r)
      for (int c = 1; c <= ncols_; ++c) g[r][c] = f(r, c);
    made_.push_back(g);
    return g;
  }
  // Records the held rows along with the grid, because a divided grid may only be indexed from lo
  // to hi.
  void Register(GridEntry* registry, int entry, Grid g, const std::string& name) {
    ReachEntry(registry, entry);
    GridEntry& e = registry[entry];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = name + ".asc";
    e.internalName = name;
    e.grid = g;
    e.firstRow = lo_;
    e.lastRow = hi_;
  }

 private:
  memory_handling& owner_;
  int nrows_, ncols_, lo_, hi_;
  std::vector<Grid> made_;
};

double Zone(int r, int c) {
  const char ch = kZones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
  return ch == '.' ? kNodata : ch - '0';
}

// The basin's grids at entries 1..5 of a registry, over the rows of g.
void RegisterBasin(BasinGrids& g, GridRegistry& registry, int nrows) {
  // Fills the entries 1 to 5 and leaves 6 as the next one, where the tests put the exchange grids.
  g.Register(registry.data(), 1, g.Make(Zone), "[zone_grid]");
  g.Register(registry.data(), 2,
             g.Make([](int r, int c) { return 300 + 40.0 * r + 17.0 * c + (r * c) % 5; }),
             "[elevation_model]");
  g.Register(registry.data(), 3, g.Make([](int, int) { return 1.0; }), "RelCellArea");
  g.Register(registry.data(), 4, g.Make([&](int, int c) { return kXll + (c - 1) * kCell; }),
             "CoordX");
  // Row 1 is the northernmost: with 14 rows it gets 5200000 + 13 * 500 = 5206500, and row 14 gets
  // the corner's 5200000.
  g.Register(registry.data(), 5, g.Make([&](int r, int) { return kYll + (nrows - r) * kCell; }),
             "CoordY");
}

// The arguments of the input "temperature" over the basin.
struct InputArguments {
  // Zone codes 1 and 2 map to the records 1 and 2, and record 0 comes in addition, hence three
  // records for two zones. The arguments point into these members, so this object must outlive the
  // interpolators made from it.
  std::vector<int> zoneMap = {0, 1, 2};
  std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(3);
  StatisticsRegistry statistics;

  MeteoInterpolatorArgs Make(const std::string& controlFile, GridRegistry& registry,
                             DiagnosticsLog* log, kalmo_test::DomainBuilder share) {
    MeteoInterpolatorArgs a;
    a.base.log = log;
    a.base.controlFilePath = controlFile;
    a.statisticsRegistry = statistics.data();
    a.statisticsCapacity = StatisticsRegistry::kCapacity;
    a.inputName = "temperature";
    a.registry = registry.data();
    // Takes the first free entry for the result, so all input and exchange grids have to be
    // registered before Make is called.
    int free = 1;
    while (!registry[free].IsFree()) ++free;
    a.resultEntry = free;
    a.base.domain = share.Corner(kXll, kYll).CellSize(kCell).Zones(&zoneMap, zones.data(), 2);
    a.start = kStart;
    // One hour after the start, the date of the second record.
    a.end = ModelDate{7, 2, 7, 2021};
    return a;
  }
};

// The whole basin's extents, for the reference every process computes alone.
std::vector<RowExtent> WholeExtents(int nrows, int ncols) {
  return kalmo_test::RowExtentsOf(nrows, ncols, [](int r, int c) { return Zone(r, c) != kNodata; });
}

}  // namespace

// Runs each method on the process's share and, except for method 9, also on the whole basin, then
// gathers the share and compares exactly on process 0.
TEST(MeteoInterpolationMpi, DividedCellsEqualTheWholeBasin) {
  // A radius of 1e9 reaches every station of a basin of 9000 by 7000; the 2600 and 3000 of methods
  // 1 and 11 make the search depend on distance.
  const std::vector<Method> methods = {
      {1, "x", 0.6, 2600},
      {4, "x", 1, 1e9},
      {5, "x", 1, 1e9},
      {6, "x", 1, 1e9},
      {7, "x", 1, 1e9},
      {8, "x", 1, 1e9},
      {10, "600 1500 50 0 30", 1, 1e9},
      {11, "600 1500 50 0 30 -0.006", 1, 3000},
      {12, "-0.0065 800 0.002", 1, 1e9},
      {9, "8.9e-5 0.077 127 6e-6 0.098", 1, 1e9},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.number);
    Decomposition d(kZones, TimesOf([](int) { return 1.0; }));
    const int nrows = d.nrows(), ncols = d.ncols();
    kalmo_test::TempDir dir;
    const std::vector<Station> stations = Stations();
    kalmo_test::WriteTextFile(dir.file("st.txt"), StationText(stations));
    std::vector<Station> gradients = stations;
    // Overwrites the missing value of station 9 as well, so every station has a gradient, between
    // about 0.05306 and 0.05382.
    for (Station& s : gradients) s.v = 0.003 + 1e-7 * s.x;
    kalmo_test::WriteTextFile(dir.file("gr.txt"), StationText(gradients));
    kalmo_test::WriteTextFile(dir.file("grid.asc"), GridFile(nrows, ncols));
    // The header lines carry cell size and corner in the fourth place, and the single record names
    // the grid for the hour of kStart, the only step run here.
    kalmo_test::WriteTextFile(dir.file("grids.txt"), "list\nYY MM DD HH 500\nYY MM DD HH " +
                                                         Num(kXll) + "\nYY MM DD HH " + Num(kYll) +
                                                         "\nYY MM DD HH g\n2021 7 2 6 " +
                                                         dir.file("grid.asc") + "\n");
    // Method 9 takes a list of grid files where the others take station values.
    const std::string first = m.number == 9 ? dir.file("grids.txt") : dir.file("st.txt");
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(m, first, dir.file("gr.txt")));

    InputArguments arguments;
    const std::string control = dir.file("run.ctl");

    // The divided basin, with the fixture's exchange grids after the basin's.
    GridRegistry dividedRegistry;
    BasinGrids divided(*d.reader, nrows, ncols, d.lo(), d.hi());
    RegisterBasin(divided, dividedRegistry, nrows);
    // Entries 2, 3 and so on of the fixture go to 6, 7 and so on. This has to happen before Make
    // looks for a free entry, or the result would take the place of an exchange grid.
    for (int e = 2, to = 6; !d.registry[e].IsFree(); ++e, ++to) dividedRegistry[to] = d.registry[e];
    MeteoInterpolatorArgs dividedArgs = arguments.Make(control, dividedRegistry, d.log, d.Share());

    // The whole basin on every process, without "MPIRegions".
    GridRegistry wholeRegistry;
    BasinGrids whole(*d.reader, nrows, ncols, 1, nrows);
    RegisterBasin(whole, wholeRegistry, nrows);
    kalmo_test::CapturedLog wholeLog;
    // Passed on by address, so it must live as long as the reference interpolator.
    const std::vector<RowExtent> extents = WholeExtents(nrows, ncols);
    MeteoInterpolatorArgs wholeArgs =
        arguments.Make(control, wholeRegistry, &wholeLog.log(),
                       kalmo_test::WholeGrid(ncols, nrows).RowExtents(&extents));

    int error = 0;
    auto input = std::make_unique<meteointerpol>(error, dividedArgs);
    std::unique_ptr<meteointerpol> reference;
    // Method 9 has no reference; its expected values follow from the formula of the grid file.
    if (m.number != 9) reference = std::make_unique<meteointerpol>(error, wholeArgs);
    for (meteointerpol* x : {input.get(), reference.get()}) {
      if (!x) continue;
      // These two methods need the regression of the record before the step is interpolated.
      if (m.number == 10 || m.number == 11) x->ComputeEDRRegression(0);
      x->InterpolateTimeStep(kStart);
    }
    // All processes take part in the gather, so the call stands outside the branch for process 0.
    Grid gathered = kalmo_test::HolderOf(*input).MPIGatherGridCopy(input->ResultEntry(), nullptr);
    // With one process there is no gathered copy, and the result grid is already complete.
    Grid result = d.size == 1 ? input->ResultGrid() : gathered;
    if (d.rank == 0) {
      int cells = 0;
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
          if (Zone(r, c) == kNodata) continue;
          ++cells;
          // Method 9 passes the file's value on, scaled by 1.25: cell (2, 6) gives 1.25 * 206 =
          // 257.5.
          const double expected =
              reference ? reference->ResultGrid()[r][c] : 1.25 * (r * 100.0 + c);
          EXPECT_EQ(result[r][c], expected) << r << "," << c;
        }
      // Keeps the comparison from passing on an empty basin.
      EXPECT_GT(cells, 100);
      // The divided run must name the count of the whole basin, not that of one process's share.
      if (reference && reference->UncoveredCells() > 0) {
        EXPECT_NE(d.captured.console().find(std::to_string(reference->UncoveredCells()) +
                                            " cells without any station value"),
                  std::string::npos);
      }
    }
    if (gathered) d.reader->FreeMatrix(gathered, 1, nrows, 1, ncols, nrows);
    input->Cleanup();
    if (reference) reference->Cleanup();
  }
}

// What the limits replaced over the run is summed over the processes: the
// entries of the divided basin name the steps, cells and extreme values that
// the whole basin's values (limits wide open) give, whatever the number of
// processes.
TEST(MeteoInterpolationMpi, LimitsOfTheRunAreTheWholeBasin) {
  // Thiessen hands on station values unchanged but for the scaling, so a second run with open
  // limits shows what the limits had to replace.
  Decomposition d(kZones, TimesOf([](int) { return 1.0; }));
  const int nrows = d.nrows(), ncols = d.ncols();
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("st.txt"), StationText(Stations()));
  // Thiessen, scaled by 1.25: below 0 replaced by -0.25, above 5 by 99.
  const std::string head = "[temperature]\n4\n" + dir.file("st.txt") +
                           "\nx\ntemperature.asc\n0\n1.25\nt.stat 0\n9999\n2\n0.4\n1e9\n0\n1\n";
  // The files differ only in the limits, so both runs interpolate the same values before any
  // replacement.
  kalmo_test::WriteTextFile(dir.file("limits.ctl"), head + "0\n-0.25\n5\n99\n0\n");
  kalmo_test::WriteTextFile(dir.file("open.ctl"), head + "-1e6\n-1e6\n1e6\n1e6\n0\n");
  InputArguments arguments;
  GridRegistry dividedRegistry;
  BasinGrids divided(*d.reader, nrows, ncols, d.lo(), d.hi());
  RegisterBasin(divided, dividedRegistry, nrows);
  for (int e = 2, to = 6; !d.registry[e].IsFree(); ++e, ++to) dividedRegistry[to] = d.registry[e];
  GridRegistry wholeRegistry;
  BasinGrids whole(*d.reader, nrows, ncols, 1, nrows);
  RegisterBasin(whole, wholeRegistry, nrows);
  kalmo_test::CapturedLog wholeLog;
  const std::vector<RowExtent> extents = WholeExtents(nrows, ncols);
  int error = 0;
  auto input = std::make_unique<meteointerpol>(
      error, arguments.Make(dir.file("limits.ctl"), dividedRegistry, d.log, d.Share()));
  auto wide = std::make_unique<meteointerpol>(
      error, arguments.Make(dir.file("open.ctl"), wholeRegistry, &wholeLog.log(),
                            kalmo_test::WholeGrid(ncols, nrows).RowExtents(&extents)));
  // The extremes start at the limits themselves, so only values beyond them can move them.
  std::int64_t below = 0, above = 0;
  double lowest = 0, highest = 5;
  // Each step is interpolated before the next record is read, so the second turn meets the record
  // of hour 7.
  for (const ModelDate& date : {kStart, ModelDate{7, 2, 7, 2021}}) {
    for (meteointerpol* x : {input.get(), wide.get()}) {
      x->InterpolateTimeStep(date);
      x->ReadNextRecord();
    }
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (Zone(r, c) == kNodata) continue;
        // Already scaled by 1.25, as are the values that the limits are applied to.
        const double v = wide->ResultGrid()[r][c];
        // A value exactly at a limit is not replaced and must not be counted.
        below += v < 0;
        above += v > 5;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
      }
  }
  // Sums over the processes, so every one of them has to call it although only process 0 checks
  // the text.
  input->ReportLimitsOfTheRun();
  // Without values beyond both limits the expected text would prove nothing.
  ASSERT_GT(below, 0);
  ASSERT_GT(above, 0);
  std::ostringstream expected;
  expected << "temperature: the limits of the section [temperature] replaced values in the run: "
              "below 0 by -0.25 in 2 steps, "
           << below << " cells, the lowest " << lowest << "; above 5 by 99 in 2 steps, " << above
           << " cells, the highest " << highest << " (after the scaling factor)";
  if (d.rank == 0) {
    const std::string console = d.captured.console();
    EXPECT_NE(console.find(expected.str()), std::string::npos) << expected.str() << "\n" << console;
    // Both records hold the same values, so one step has half of the cells counted over the run.
    EXPECT_NE(console.find("the lower limit of the section [temperature] replaces the values of " +
                           std::to_string(below / 2) + " cells below 0 by -0.25"),
              std::string::npos)
        << console;
  }
  input->Cleanup();
  wide->Cleanup();
}
