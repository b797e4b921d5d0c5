// One grid correction of precipitation on a 1000 x 1000 grid, temperature
// about the threshold and wind from registry grids, with 1 and 4 OpenMP
// threads. Reports cells per second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "meteo/precicorr.h"

namespace {

// Fills four registry grids by formula, writes a small control file and times the precipitation
// correction that works on them. The constructor does the whole set-up; Run then corrects the grid
// in place, so Checksum reads a cell of the precipitation grid itself.
constexpr int kSize = 1000;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

class GridCorrection {
 public:
  // Cells where r + c is a multiple of 101 have no zone. Precipitation runs from 0 to 2.9, so dry
  // cells lie among wet ones, and temperature from -9.99 to 9.99.
  GridCorrection()
      : zone_([](int r, int c) { return (r + c) % 101 == 0 ? -9999.0 : 1.0; }),
        precipitation_([](int r, int c) { return 0.1 * ((r * 7 + c) % 30); }),
        temperature_([](int r, int c) { return 0.01 * (r - c); }),
        wind_([](int r, int c) { return 0.5 * ((r + 3 * c) % 11); }) {
    kalmo_bench::RegisterBenchGrids<kSize>(registry_, {{&zone_, "[zone_grid]"},
                                                       {&precipitation_, "precipitation"},
                                                       {&temperature_, "temperature"},
                                                       {&wind_, "wind_speed"}});
    // Factors of 1 keep the values the same from one repetition to the next.
    std::ofstream(scratch_.file("run.ctl")) << "[precipitation_correction]\n1\n0\n1\n0\n1\n0\n";
    // Rows count from 1, so entry 0 is a filler. Each row spans all columns; cells without a zone
    // are not cut out.
    extents_.assign(kSize + 1, RowExtent{1, kSize});
    PrecipitationCorrectionArgs a;
    a.base.log = scratch_.log();
    a.base.controlFilePath = scratch_.file("run.ctl");
    a.interpolators = {nullptr};
    a.inputNames = {""};
    a.registry = registry_.data();
    a.base.domain.rowExtent = &extents_;
    a.base.domain.ncols = a.base.domain.nrows = kSize;
    a.base.domain.firstOwnRow = 1;
    a.base.domain.lastOwnRow = kSize;
    int errorWord = 0;
    correction_ = std::make_unique<precicorrclass>(errorWord, a);
    if (errorWord != 0) throw std::runtime_error("correction not built");
  }
  ~GridCorrection() { correction_->Cleanup(); }
  void Run() { correction_->CorrectGridPrecipitation(); }
  // Row 500, column 333 starts at 0.1 * (3833 % 30) = 2.3 and keeps that value with factors of 1.
  double Checksum() { return precipitation_.grid()[kSize / 2][kSize / 3]; }

 private:
  kalmo_bench::BenchScratch scratch_;
  GridRegistry registry_;
  BenchGrid zone_, precipitation_, temperature_, wind_;
  // The correction is given a pointer to extents_, so extents_ is declared before it and destroyed
  // after it.
  std::vector<RowExtent> extents_;
  std::unique_ptr<precicorrclass> correction_;
};

void BM_GridCorrection(benchmark::State& state) {
  static GridCorrection step;
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_GridCorrection)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
