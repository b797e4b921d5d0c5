// One sub-interval of radiation correction on a 1000 x 1000 basin: the beam
// on every cell's slope added to the correction sums, with 1 and 4 OpenMP
// threads. Reports cells per second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "vertical/expokorr.h"
#include "vertical_bench_basin.h"

namespace {

constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;

const char* kSection = "[radiation_correction]\n1\n60\n1\ntkorr\n0\n1\ncorr\n0\nshadow\n0\n1\n4\n";

class SlopeAccumulation {
 public:
  SlopeAccumulation() : basin_(kSection) {
    basin_.Add("[elevation_model]",
               [](int r, int c) { return 500 + 200 * std::sin(r * 0.02) * std::cos(c * 0.03); });
    basin_.Add("slope_angle", [](int r, int c) { return (r * 7 + c) % 40; });
    basin_.Add("slope_aspect", [](int r, int c) { return (r * 13 + c * 3) % 360; });
    int errorWord = 0;
    module_ = std::make_unique<expokorrklasse>(errorWord, basin_.args);
    if (errorWord != 0) throw std::runtime_error("radiation correction not built");
    // A forenoon sun in the south-east.
    sun_.day = true;
    sun_.azimuth = 2.4;
    sun_.zenith = 0.8;
    sun_.cosZenith = std::cos(sun_.zenith);
    sun_.beam = 0.25 * 700;
  }
  ~SlopeAccumulation() { module_->Cleanup(); }
  void Run() { module_->AccumulateSlopeRadiation(sun_); }
  double Checksum() const { return module_->GetCorrectionGrid()[kSize / 2][kSize / 3]; }

 private:
  kalmo_bench::VerticalBenchBasin basin_;
  std::unique_ptr<expokorrklasse> module_;
  expokorrklasse::SubIntervalSun sun_;
};

void BM_SlopeAccumulation(benchmark::State& state) {
  static SlopeAccumulation step;
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_SlopeAccumulation)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
