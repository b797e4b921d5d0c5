// The yearly glacier geometry update for 200 glaciers on a 1000 x 1000 grid:
// each glacier a block of 40 x 40 cells with a mass balance that grows half
// of them and shrinks the others.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "framework/diagnostics_log.h"
#include "snow/glacier_list.h"

namespace {

constexpr int kSize = 1000;
constexpr double kNodata = -9999;

struct Field {
  std::vector<double> cells;
  std::vector<double*> rows;
  explicit Field(double value)
      : cells(static_cast<std::size_t>(kSize + 1) * (kSize + 1), value), rows(kSize + 1) {
    for (int r = 0; r <= kSize; ++r)
      rows[r] = cells.data() + static_cast<std::size_t>(r) * (kSize + 1);
  }
  double& at(int r, int c) { return rows[r][c]; }
};

void GlacierUpdate(benchmark::State& state) {
  GlacierSettings settings;
  settings.method = 11;
  settings.VAscaling = 28.5;
  settings.VAexponent = 1.36;
  settings.numElevBands = 3;
  settings.firn_levels = 1;
  std::ostringstream console;
  DiagnosticsLog log("/tmp/kalmo_glacier_bench.xml", 2, console, 0, 1, false);
  for (auto _ : state) {
    state.PauseTiming();
    Field fraction(kNodata), codes(kNodata), codesOld(kNodata), fractionOld(0), balance(0),
        oldBalance(0), firnWater(0), elevation(0), subbasins(1);
    std::vector<double> firnLevels(static_cast<std::size_t>(kSize + 1) * (kSize + 1) * 2, 0.0);
    std::vector<double*> cellLevels(static_cast<std::size_t>(kSize + 1) * (kSize + 1));
    std::vector<double**> firnRows(kSize + 1);
    for (std::size_t i = 0; i < cellLevels.size(); ++i) cellLevels[i] = &firnLevels[2 * i];
    for (int r = 0; r <= kSize; ++r)
      firnRows[r] = &cellLevels[static_cast<std::size_t>(r) * (kSize + 1)];
    for (int g = 0; g < 200; ++g) {
      const int r0 = 10 + (g / 20) * 95, c0 = 10 + (g % 20) * 49;
      for (int r = r0; r < r0 + 40; ++r)
        for (int c = c0; c < c0 + 40; ++c) {
          fraction.at(r, c) = fractionOld.at(r, c) = 1;
          codes.at(r, c) = codesOld.at(r, c) = g + 1;
          balance.at(r, c) = g % 2 == 0 ? -2000 : 1500;
          elevation.at(r, c) = 3000 - 5.0 * (r - r0);
          subbasins.at(r, c) = 1 + g / 20;
        }
    }
    std::vector<RowExtent> extents(kSize + 1, RowExtent{1, kSize});
    GlacierGrids grids;
    grids.fraction = fraction.rows.data();
    grids.codes = codes.rows.data();
    grids.codesOld = codesOld.rows.data();
    grids.fractionOld = fractionOld.rows.data();
    grids.massBalance = balance.rows.data();
    grids.oldMassBalance = oldBalance.rows.data();
    grids.firnWater = firnWater.rows.data();
    grids.elevation = elevation.rows.data();
    grids.subbasins = subbasins.rows.data();
    grids.firn = firnRows.data();
    grids.rowExtent = extents.data();
    grids.nrows = grids.ncols = kSize;
    grids.nodata = kNodata;
    grids.cellsize = 25;
    GlacierList list(grids, settings, log);
    list.Build();
    state.ResumeTiming();
    list.UpdateGlacierGeometry();
    list.ResetGlacierBalanceSums(-1);
  }
}

}  // namespace

BENCHMARK(GlacierUpdate)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
