// One entity of regional superposition, three inputs over three region sets,
// on a 1000 x 1000 grid, with 1 and 4 OpenMP threads. Reports cells per
// second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "meteo/regional_superposition.h"

namespace {

// Times repeated model steps on a synthetic basin held in memory. Superpose registers ten grids by
// name, writes a control file that refers to three of them as inputs, fills the argument block
// with pointers to its own members and only then creates the model. The benchmark hands that
// finished object to the shared step runner, so the set-up is not part of the measured steps.
constexpr int kSize = 1000;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

// Regions 1..3 in thirds of the columns; the second and third set name the
// neighbouring regions in bands along the borders, 0 elsewhere.
double Region(int, int c) { return c <= 333 ? 1 : c <= 666 ? 2 : 3; }
// Column 333 still belongs to region 1 and 333 % 333 is 0, so it gets region 2 here; columns 334
// to 372 belong to region 2 and get 3. Region 3 wraps round to 1.
double Second(int r, int c) {
  const int own = static_cast<int>(Region(r, c));
  return c % 333 < 40 ? (own % 3) + 1 : 0;
}
// Goes two regions on, so it never equals Region or Second: 1 gives 3, 2 gives 1, 3 gives 2. Its
// narrower band lies inside that of Second.
double Third(int r, int c) {
  const int own = static_cast<int>(Region(r, c));
  return c % 333 < 20 ? ((own + 1) % 3) + 1 : 0;
}

class Superpose {
 public:
  Superpose()
      : zone_([](int r, int c) { return (r + c) % 101 == 0 ? -9999.0 : 1.0 + (c > kSize / 2); }),
        regions_(Region),
        regions2_(Second),
        regions3_(Third),
        weights1_([](int r, int c) {
          // The three weights of a cell add up to 1: 0.6 + 0.2 + 0.2, 0.8 + 0.2 or 1.0 alone.
          // Third must be tested first, because its cells pass the test on Second too.
          return Third(r, c) > 0 ? 0.6 : Second(r, c) > 0 ? 0.8 : 1.0;
        }),
        weights2_([](int r, int c) { return Second(r, c) > 0 ? 0.2 : 0.0; }),
        weights3_([](int r, int c) { return Third(r, c) > 0 ? 0.2 : 0.0; }),
        temperature_([](int r, int c) { return 0.01 * (r - c); }),
        precipitation_([](int r, int c) { return 0.1 * ((r * 7 + c) % 30); }),
        wind_([](int r, int c) { return 0.5 * ((r + 3 * c) % 11); }) {
    output_ = scratch_.file("");
    kalmo_bench::RegisterBenchGrids<kSize>(registry_, {{&zone_, "[zone_grid]"},
                                                       {&regions_, "regression_regions"},
                                                       {&regions2_, "regression_regions2"},
                                                       {&regions3_, "regression_regions3"},
                                                       {&weights1_, "regression_weights1"},
                                                       {&weights2_, "regression_weights2"},
                                                       {&weights3_, "regression_weights3"},
                                                       {&temperature_, "temperature"},
                                                       {&precipitation_, "precipitation"},
                                                       {&wind_, "wind_speed"}});
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // model is built. Across the inputs the weights of a region add up to 1, as 0.5 + 0.3 + 0.2
    // for the first.
    std::ofstream(scratch_.file("run.ctl"))
        << "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
        << "entityinputgrid = temperature; regions = 1 2 3; weights = 0.5 0.2 0.1;\n"
        << "entityinputgrid = precipitation; regions = 1 2 3; weights = 0.3 0.5 0.6;\n"
        << "entityinputgrid = wind_speed; regions = 1 2 3; weights = 0.2 0.3 0.3;\n"
        << "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n";
    // Rows count from 1, so element 0 is only filler.
    extents_.assign(kSize + 1, RowExtent{1, kSize});
    zones_[1].zonenwert = 1;
    zones_[2].zonenwert = 2;
    RegionalSuperpositionArgs a;
    a.base.base.log = scratch_.log();
    a.base.base.controlFilePath = scratch_.file("run.ctl");
    a.base.base.outputDirectory = &output_;
    a.base.SetRegistry(registry_.data());
    a.base.base.domain.zoneCodeMap = &zoneMap_;
    a.base.base.domain.zoneTable = zones_.data();
    a.base.base.domain.rowExtent = &extents_;
    a.base.base.domain.nzones = 2;
    a.base.base.domain.maxZoneCode = 2;
    a.base.base.domain.ncols = a.base.base.domain.nrows = kSize;
    a.base.base.domain.firstOwnRow = 1;
    a.base.base.domain.lastOwnRow = kSize;
    a.base.base.domain.cellsize = 100;
    a.statisticsRegistry = statistics_.data();
    a.statisticsCapacity = StatisticsRegistry::kCapacity;
    a.regionCount = 3;
    a.regionCodeMap = &regionMap_;
    model_ = std::make_unique<RegionalSuperposition>(a);
  }
  ~Superpose() { model_->Cleanup(); }
  void Run() { model_->RunStep(0, 1, 6, 2020); }
  // Row 500, column 333 holds data, as 833 % 101 is 25, and has a region in all three sets.
  double Checksum() { return model_->Entity(0).OutputGrid()[kSize / 2][kSize / 3]; }

 private:
  kalmo_bench::BenchScratch scratch_;
  std::string output_;
  GridRegistry registry_;
  StatisticsRegistry statistics_;
  BenchGrid zone_, regions_, regions2_, regions3_, weights1_, weights2_, weights3_, temperature_,
      precipitation_, wind_;
  std::vector<RowExtent> extents_;
  std::vector<ZoneRecord> zones_ = std::vector<ZoneRecord>(3);
  std::vector<int> zoneMap_ = {0, 1, 2};
  std::vector<int> regionMap_ = {0, 1, 2, 3};
  // Declared last and so destroyed first, while the members whose addresses it was given still
  // exist.
  std::unique_ptr<RegionalSuperposition> model_;
};

void BM_Superposition(benchmark::State& state) {
  // Static, so repeated calls and both thread counts reuse one model instead of building the grids
  // again.
  static Superpose step;
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_Superposition)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
