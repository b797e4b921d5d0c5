// One interception step on a 1000 x 1000 basin with one and with two
// vegetation layers, and one step of snow evaporation followed by the
// totals of real evapotranspiration. Reports cell-steps per second
// ("cells/s"); the loops run serially per process.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tables/multilayer_landuse_record.h"
#include "vertical/etpetr.h"
#include "vertical/interzep.h"
#include "vertical_bench_basin.h"

namespace {

// Two wrapper classes each build one model module over a synthetic basin of named grids, and
// Measure times their Run and reads one result cell. A wrapper adds its input grids first, then
// constructs the module from basin_.args and throws if that reports an error. The wrappers are
// function statics, so building them is not timed. Nothing here resets a module between
// iterations, and the date stays the same.
constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;
// The members run hour, day, month, year: hour 12 on 21 June 2001.
constexpr ModelDate kDate{12, 21, 6, 2001};

const char* kInterception =
    "[interception_model]\n1\n60\n1\ntf\n0\ntf.stat 0\nei\n0\nei.stat 0\nsi\n0\nsi.stat 0\n"
    "0.2\n0\n";

const char* kEvapotranspiration =
    "[evapotranspiration]\n1\n60\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n"
    "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1\n"
    "etp\n0\netp.stat 0\netr\n0\netr.stat 0\nevap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\n"
    "snow\n0\nsnow.stat 0\neip\n0\neip.stat 0\nrgex 0\n0.23 0.77 0 0\n"
    "0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n5 5 5 5 5 5 5 5 5 5 5 5\n0.7 0.1\n";

// The basin's arguments may point to table_, and the module is built from those arguments. The
// member order therefore matters: module_ comes last and is destroyed first.
class InterceptionStep {
 public:
  explicit InterceptionStep(int layers) : basin_(kInterception) {
    table_[1].layerCount = layers;
    // The multilayer table is handed over for two layers only; with one layer the argument keeps
    // its default.
    if (layers > 1) basin_.args.multilayerLanduseTable = &table_;
    // The values run from 0 to 2.2, and one cell in 23 along a row is dry: cell (1, 16) gives 23 %
    // 23 = 0.
    basin_.Add("precipitation", [](int r, int c) { return 0.1 * ((r * 7 + c) % 23); });
    // Index 0 gets only the two potential rates, while indices from 1 also get land use, leaf area
    // and coverage. Leaf area is about 4 in layer 1 and about 2 in layer 2; coverage runs from 0.3
    // to 0.75.
    for (int l = 0; l <= layers; ++l) {
      const std::string n = std::to_string(l);
      if (l > 0) {
        basin_.Add("landuse" + n, [](int, int) { return 1; });
        basin_.Add("leaf_area_index" + n, [l](int r, int) { return 4.0 / l + 0.001 * (r % 7); });
        basin_.Add("vegetation_coverage_degree" + n,
                   [](int r, int c) { return 0.3 + 0.05 * ((r + c) % 10); });
      }
      basin_.Add("pot_transpiration" + n, [](int, int) { return 0.2; });
      basin_.Add("potential_InterceptionEvap" + n, [](int, int) { return 0.2; });
    }
    int errorWord = 0;
    module_ = std::make_unique<interzeptionsmodellklasse>(errorWord, basin_.args);
    // The layer count is compared too, so that a module built with another number of layers stops
    // the run and is not timed under the wrong label.
    if (errorWord != 0 || module_->LayerCount() != layers)
      throw std::runtime_error("interception not built");
  }
  ~InterceptionStep() { module_->Cleanup(); }
  void Run() { module_->RunStep(kDate.hour, kDate.day, kDate.month, kDate.year); }
  double Checksum() const { return basin_.Registered("throughfall0")[kSize / 2][kSize / 3]; }

 private:
  MultilayerLanduseTable table_ = MultilayerLanduseTable(2);
  kalmo_bench::VerticalBenchBasin basin_;
  std::unique_ptr<interzeptionsmodellklasse> module_;
};

class SnowAndTotalsStep {
 public:
  SnowAndTotalsStep() : basin_(kEvapotranspiration) {
    basin_.Add("temperature", [](int, int) { return 1; });
    basin_.Add("[elevation_model]", [](int, int) { return 500; });
    basin_.Add("landuse1", [](int, int) { return 1; });
    // Storage runs from 0 to 0.5, and along a row one cell in 11 has no snow, so both cases occur.
    basin_.Add("snowstorage_solid", [](int r, int c) { return 0.05 * ((r + 3 * c) % 11); });
    basin_.Add("interception_evaporation0", [](int, int) { return 0.1; });
    int errorWord = 0;
    module_ = std::make_unique<verdunstungsmodellklasse>(errorWord, basin_.args);
    if (errorWord != 0) throw std::runtime_error("evapotranspiration not built");
    // The snow grid and the method are set after construction and before the first Run. Inside
    // this class Grid is the lookup by name, which hides the type of that name.
    module_->SetSolidSnowStorageGrid(Grid("snowstorage_solid"));
    module_->SetSnowMethod(1);
  }
  ~SnowAndTotalsStep() { module_->Cleanup(); }
  // FinishRealETStep follows BeginRealETStep directly, with no other evaporation work between
  // them, so the timing holds just the cost of these calls and of the snow evaporation.
  void Run() {
    module_->RunSnowEvaporation(kDate);
    module_->BeginRealETStep(kDate);
    module_->FinishRealETStep(kDate);
  }
  double Checksum() const { return Grid("real_transpiration0")[kSize / 2][kSize / 3]; }

 private:
  ::Grid Grid(const char* name) const { return basin_.Registered(name); }
  kalmo_bench::VerticalBenchBasin basin_;
  std::unique_ptr<verdunstungsmodellklasse> module_;
};

// Works for a class with Run and Checksum. Passing the checksum to DoNotOptimize keeps its value
// in use.
template <typename Step>
void Measure(benchmark::State& state, Step& step) {
  for (auto _ : state) {
    step.Run();
    benchmark::DoNotOptimize(step.Checksum());
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

template <int layers>
void BM_Interception(benchmark::State& state) {
  // Each template instance has its own static, so the basins with one and two layers are separate
  // and both stay in memory once built.
  static InterceptionStep step(layers);
  Measure(state, step);
}

void BM_SnowEvaporationAndTotals(benchmark::State& state) {
  static SnowAndTotalsStep step;
  Measure(state, step);
}

}  // namespace

BENCHMARK(BM_Interception<1>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Interception<2>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowEvaporationAndTotals)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
