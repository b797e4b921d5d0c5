// The snow model's cell loop for one hourly step on a 1000 x 1000 basin:
// degree-day melt (method 1) and the energy balance (method 5), each on a
// cold and on a warm day, with 1 and 4 OpenMP threads. Every step starts
// from the same pack. Reports cell-steps per second ("cells/s").
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "snow/snowmod.h"
#include "vertical_bench_basin.h"

namespace {

constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;

std::string Section(int method) {
  std::string t = "[snow_model]\n1\n60\n" + std::to_string(method) +
                  "\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n3\n0.5\n0.9\n";
  // Each name adds three lines, for example "rain", "0" and "rain.stat 0".
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + "\n0\n" + g + ".stat 0\n";
  t += "albedo.stat 0\noutflow\n0\noutflow.stat 0\nmelt\n0\nmelt.stat 0\n";
  t += "solid\n0\nliquid\n0\nstorage.stat 0\ntotal\n0\n0\n";
  // Of the two methods run here only 5 gets these extra entries, which follow the common ones.
  if (method > 4) {
    t += "snowtemp\n0\nsnowtemp.stat 0\nsurftemp\n0\nsurftemp.stat 0\n";
    for (const char* g : {"input", "mobile", "deposition"})
      t += std::string(g) + "\n0\n" + g + ".stat 0\n";
    t += "55\n1\n30\n0.01\n1\n1\n1.0\n";
  }
  return t;
}

// Holds one snow model with its inputs for a fixed method and day. Reset restores the pack and Run
// advances one step; they are separate so that a caller can keep the restoring out of the measured
// time.
class SnowStep {
 public:
  SnowStep(int method, bool warm) : basin_(Section(method)), warm_(warm) {
    const double base = warm ? 6 : -6;
    basin_.Add("[elevation_model]", [](int r, int c) { return 400 + 0.5 * r + 0.2 * c; });
    basin_.Add("zonegrid_soilmodel", [](int, int) { return 1.0; });
    basin_.Add("albedo", [](int, int) { return 0.2; });
    basin_.Add("landuse1", [](int, int) { return 1; });
    // Adds 0 to 1.998 to the base, so the cold day stays between -6 and about -4 and the warm one
    // between 6 and about 8: no cell crosses zero on either day.
    basin_.Add("temperature", [base](int r, int c) { return base + 0.002 * ((r * 7 + c) % 1000); });
    // Every third diagonal is dry, so neighbouring cells in a row take different paths through the
    // input.
    basin_.Add("precipitation", [](int r, int c) { return (r + c) % 3 == 0 ? 0 : 0.8; });
    basin_.Add("wind_speed", [](int r, int c) { return 1 + 0.2 * ((r * 3 + c) % 13); });
    basin_.Add("air_humidity", [](int r, int c) { return 0.5 + 0.04 * ((r + c) % 10); });
    basin_.Add("cloudiness", [](int r, int) { return 0.1 * (r % 10); });
    basin_.Add("AspectCorrectedGlobalRadiation",
               [warm](int r, int c) { return (warm ? 500.0 : 150.0) + (r * c) % 200; });
    basin_.Add("snow_evaporation", [](int, int) { return 0; });
    SnowModelArgs args;
    args.base = basin_.args;
    // The model gets a bare pointer into statistics_, which therefore has to outlive it; the
    // member order below sees to that.
    args.statisticsRegistry = statistics_.data();
    args.statisticsCapacity = StatisticsRegistry::kCapacity;
    int errorWord = 0;
    module_ = std::make_unique<schneemodellklasse>(errorWord, args);
    // A failed set-up ends in an exception, so no timing is taken from a half-built model.
    if (errorWord != 0) throw std::runtime_error("snow model not built");
    module_->SelectPrecipitationGrid(false);
  }
  ~SnowStep() { module_->Cleanup(); }
  // The same pack on every cell: 100 mm solid, dry on the cold day (the
  // surface temperature iterates), 2 mm liquid on the warm one.
  void Reset() {
    // Rows and columns count from 1 to kSize inclusive, as in the grids' fill functions. Only
    // solid and liquid are rewritten.
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        module_->Solid()[r][c] = 100;
        module_->Liquid()[r][c] = warm_ ? 2 : 0;
      }
  }
  void Run() {
    module_->RunSnowStep(warm_ ? ModelDate{13, 20, 4, 2001} : ModelDate{13, 15, 1, 2001});
  }
  double Checksum() const { return module_->Solid()[kSize / 2][kSize / 3]; }

 private:
  kalmo_bench::VerticalBenchBasin basin_;
  StatisticsRegistry statistics_;
  bool warm_;
  // Declared last and so destroyed first, before the basin and registry it refers to.
  std::unique_ptr<schneemodellklasse> module_;
};

// Method and day are template parameters so that each pair is a function of its own, with its own
// static step. That step is built on the first call and reused by the later thread count; with a
// plain function, one static would serve all four pairs.
template <int method, bool warm>
void BM_SnowStep(benchmark::State& state) {
  static SnowStep step(method, warm);
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

// The comma in the template arguments splits them into two macro arguments, which works because
// BENCHMARK is variadic. Real time is used since the work is spread over OpenMP threads, which the
// main thread's CPU time would not cover.
BENCHMARK(BM_SnowStep<1, false>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowStep<1, true>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowStep<5, false>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowStep<5, true>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
