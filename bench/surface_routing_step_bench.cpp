// One call of the surface routing (an inner step of 3600 s, sub-steps of at
// most 60 s) on a wet 500 x 500 valley with a river along its floor, type-3
// land use, methods 2, 1 and 6, with 1 and 4 threads. Reports cell-updates
// per second (own cells times sub-steps; for method 6 own cells times
// iterations) and per core ("updates/s/core"); the parallel efficiency is
// the ratio of the per-core rates of 4 and 1 threads.
// BM_SurfaceRoutingValleyFloor runs method 2 with the example basin's
// numerics (sub-steps of 10 to 600 s) and water ponded on the valley floor
// alone (the 51 columns around the river), on cells of 20 and 200 m.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/statistics_registry.h"
#include "surface/surfrout.h"

namespace {

constexpr int kSize = 500;
constexpr int kRiverColumn = kSize / 2;
constexpr double kPonded = 10;  // mm on every cell at the call's start

// The call's set-up: method, cell size (m), the numerics of the section and
// the columns either side of the river that start ponded.
struct Case {
  int method = 2;
  double cellSize = 25;
  const char* numerics = "0.0001\n20\n0.000001\n40\n10\n60\n0.005\n1\n0\n";
  int pondedHalfWidth = kSize;
};

std::string Section(const Case& k) {
  return "[SurfaceRoutingModel]\n1\n60\n" + std::to_string(k.method) +
         "\nqd 0\nqi 0\nqb 0\nqg 0\nvelo.stk\n0\nflux.stk\n0\n" + k.numerics;
}

class SurfaceRoutingCall {
 public:
  explicit SurfaceRoutingCall(const Case& k) : ponded_(k.pondedHalfWidth) {
    Add("[zone_grid]", [](int, int) { return 1.0; });
    Add("[elevation_model]", [](int r, int c) {
      return 800 - 0.2 * r + 0.05 * std::abs(c - kRiverColumn) + 0.3 * std::sin(0.1 * r);
    });
    Add("landuse1", [](int, int) { return 1.0; });
    Add("soil_types", [](int, int) { return 1.0; });
    for (const char* n : {"vegetation_coverage_degree1", "SurfStorSiltingUp", "interflow",
                          "river_links", "directflow"})
      Add(n, [](int, int) { return 0.0; });
    for (const char* n : {"river_depth", "river_width"})
      Add(n, [](int, int c) { return c == kRiverColumn ? 1.0 : -9999.0; });
    std::ofstream(scratch_.file("run.ctl")) << Section(k);
    landuse_[1].SR_cultivation = 3;
    landuse_[1].SR_K_ST = 10;
    landuse_[1].SR_rough_coeff1 = landuse_[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
    extents_.assign(kSize + 1, RowExtent{1, kSize});
    zones_[1] = ZoneRecord{static_cast<double>(kSize) * kSize, 1, 1, 1, 1};
    SurfaceRoutingArgs a;
    SubModelArgs& b = a.base;
    b.base.log = scratch_.log();
    b.base.controlFilePath = scratch_.file("run.ctl");
    static const std::string directory = "/tmp/";
    b.base.outputDirectory = b.base.inputDirectory = &directory;
    b.SetRegistry(registry_.data());
    b.base.domain.zoneCodeMap = &codeMap_;
    b.base.domain.zoneTable = zones_;
    b.base.domain.rowExtent = &extents_;
    b.base.domain.nzones = b.base.domain.maxZoneCode = 1;
    b.base.domain.ncols = b.base.domain.nrows = kSize;
    b.base.domain.firstOwnRow = 1;
    b.base.domain.lastOwnRow = kSize;
    b.base.domain.cellsize = k.cellSize;
    b.landuseTable = &landuse_;
    a.statisticsRegistry = statistics_.data();
    a.statisticsCapacity = 200;
    int errorWord = 0;
    module_ = std::make_unique<surfaceroutingclass>(errorWord, a);
    if (errorWord != 0) throw std::runtime_error("surface routing not built");
    direct_ = kalmo_bench::RegisteredGrid(registry_, "directflow");
  }
  ~SurfaceRoutingCall() { module_->Finish(); }
  SurfaceRoutingCall(const SurfaceRoutingCall&) = delete;
  SurfaceRoutingCall& operator=(const SurfaceRoutingCall&) = delete;

  void Reset() {
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c)
        direct_[r][c] = std::abs(c - kRiverColumn) <= ponded_ ? kPonded : 0;
  }
  void Run() { module_->RunStep(12, 10, 6, 2001); }
  double Checksum() const { return direct_[kSize / 2][kRiverColumn]; }
  double Updates() const {
    const double cells = static_cast<double>(kSize) * kSize;
    return module_->Settings().method == 6 ? cells * static_cast<double>(module_->IterationsRun())
                                           : cells * module_->SubStepsRun();
  }

 private:
  template <typename Fill>
  void Add(const std::string& name, Fill fill) {
    kalmo_bench::NameBenchGrid(registry_[next_++], name, grids_.emplace_back(fill));
  }

  int ponded_;
  kalmo_bench::BenchScratch scratch_;
  GridRegistry registry_;
  std::deque<kalmo_bench::BenchGrid<kSize>> grids_;
  int next_ = 1;
  std::vector<RowExtent> extents_;
  std::vector<int> codeMap_ = {0, 1};
  ZoneRecord zones_[2];
  LanduseTable landuse_ = LanduseTable(2);
  StatisticsRegistry statistics_;
  std::unique_ptr<surfaceroutingclass> module_;
  Grid direct_ = nullptr;
};

// Argument `threadsArgument` is the threads.
void Measure(benchmark::State& state, SurfaceRoutingCall& call, std::size_t threadsArgument) {
  const int threads = static_cast<int>(state.range(threadsArgument));
  omp_set_num_threads(threads);
  double updates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    call.Reset();
    state.ResumeTiming();
    call.Run();
    benchmark::DoNotOptimize(call.Checksum());
    updates += call.Updates();
  }
  state.counters["updates/s"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
  state.counters["updates/s/core"] =
      benchmark::Counter(updates / threads, benchmark::Counter::kIsRate);
  state.counters["updates"] = call.Updates();
}

void MeasureMethod(benchmark::State& state, int method) {
  static SurfaceRoutingCall* calls[7] = {};
  if (!calls[method]) calls[method] = new SurfaceRoutingCall(Case{method});
  Measure(state, *calls[method], 0);
}

void BM_SurfaceRoutingMethod2(benchmark::State& state) { MeasureMethod(state, 2); }
void BM_SurfaceRoutingMethod1(benchmark::State& state) { MeasureMethod(state, 1); }
void BM_SurfaceRoutingMethod6(benchmark::State& state) { MeasureMethod(state, 6); }

// Arguments: cell size (m), threads.
void BM_SurfaceRoutingValleyFloor(benchmark::State& state) {
  static std::map<std::int64_t, SurfaceRoutingCall*> calls;
  SurfaceRoutingCall*& call = calls[state.range(0)];
  if (!call)
    call = new SurfaceRoutingCall(Case{2, static_cast<double>(state.range(0)),
                                       "0.001\n10\n0.001\n10\n10\n600\n0.1\n1\n0\n", 25});
  Measure(state, *call, 1);
}

}  // namespace

BENCHMARK(BM_SurfaceRoutingMethod2)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SurfaceRoutingMethod1)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SurfaceRoutingMethod6)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK(BM_SurfaceRoutingValleyFloor)
    ->ArgNames({"cell", "threads"})
    ->ArgsProduct({{20, 200}, {1, 4}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
