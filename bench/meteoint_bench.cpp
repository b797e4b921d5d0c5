// One interpolation step from 50 stations onto a 1000 x 1000 grid, with 1 and
// 4 OpenMP threads: inverse-distance weighting (method 1, weight 2), the
// nearest station (method 4) and the nearest station with a lapse rate
// (method 12); the stations keep their values, so the nearest-station
// methods look their stations up. Reports cells per second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "interpolator_bench_basin.h"
#include "meteo/meteoint.h"

namespace {

// Generates the input of an interpolator, grids in a registry, a station file and a control file,
// and times how long it takes to fill the result grid. An InterpolationStep does this set-up once
// in its constructor; each Run then interpolates the same date again, so the input does not change
// between iterations. Each benchmark function keeps its own step and hands it to the shared
// RunSteps with the cell count.
constexpr int kSize = kalmo_bench::kInterpolatorSize;
constexpr int kStations = 50;
constexpr double kXll = kalmo_bench::kInterpolatorXll, kYll = kalmo_bench::kInterpolatorYll,
                 kCell = kalmo_bench::kInterpolatorCell;
const ModelDate kStart = kalmo_bench::kInterpolatorStart;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

class InterpolationStep {
 public:
  // The method and the line after the station file.
  InterpolationStep(int method, std::string methodLine)
      : method_(method),
        methodLine_(std::move(methodLine)),
        zone_([](int, int c) { return c <= kSize / 2 ? 1.0 : 2.0; }),
        dem_([](int r, int c) { return 300 + 0.5 * r + 0.2 * c; }),
        rel_([](int, int) { return 1.0; }),
        x_([](int, int c) { return kXll + (c - 1) * kCell; }),
        y_([](int r, int) { return kYll + (kSize - r) * kCell; }) {
    // Columns 1 to 500 form zone 1 and the rest zone 2. y falls as the row grows, so row kSize
    // lies at kYll. The entry returned here goes into the arguments below.
    const int entry =
        kalmo_bench::RegisterBenchGrids<kSize>(basin_.registry, {{&zone_, "[zone_grid]"},
                                                                 {&dem_, "[elevation_model]"},
                                                                 {&rel_, "RelCellArea"},
                                                                 {&x_, "CoordX"},
                                                                 {&y_, "CoordY"}});
    WriteFiles();
    MeteoInterpolatorArgs a = basin_.Args(entry);
    int errorWord = 0;
    input_ = std::make_unique<meteointerpol>(errorWord, a);
  }
  ~InterpolationStep() { input_->Cleanup(); }
  void Run() { input_->InterpolateTimeStep(kStart); }
  // Samples 11 cells on the diagonal (rows 1, 98 and so on to 971) instead of adding up a million.
  double Checksum() const {
    double sum = 0;
    for (int r = 1; r <= kSize; r += 97) sum += input_->ResultGrid()[r][r];
    return sum;
  }

 private:
  void WriteFiles() {
    std::ostringstream st;
    // 17 significant digits carry a double through text unchanged.
    st.precision(17);
    st << "bench stations\n";
    auto position = [](int i, int axis) {
      // A scatter over the grid and a little beyond.
      const double u = std::fmod(0.618034 * i + 0.1, 1.0), v = std::fmod(0.414214 * i + 0.3, 1.0);
      // u and v lie in [0, 1), so no station is more than 5000 outside the grid. Station 1 has u =
      // 0.718 and so x = kXll - 5000 + 0.718 * (width + 10000).
      return axis == 0 ? kXll - 5000 + u * (kSize * kCell + 10000)
                       : kYll - 5000 + v * (kSize * kCell + 10000);
    };
    for (int line = 0; line < 3; ++line) {
      st << "YY\tMM\tDD\tHH";
      for (int i = 1; i <= kStations; ++i)
        st << '\t' << (line == 0 ? 300.0 + 20 * i : position(i, line - 1));
      st << '\n';
    }
    st << "YY MM DD HH";
    for (int i = 1; i <= kStations; ++i) st << " s" << i;
    st << '\n';
    for (int hour = 0; hour <= 1; ++hour) {
      st << "2020 6 1 " << hour;
      for (int i = 1; i <= kStations; ++i) st << ' ' << 10 + 5 * std::sin(0.7 * i);
      st << '\n';
    }
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the interpolator is constructed.
    std::ofstream(basin_.scratch.file("stations.txt")) << st.str();
    std::ofstream(basin_.scratch.file("run.ctl"))
        << "[temperature]\n"
        << method_ << "\n"
        << basin_.scratch.file("stations.txt") << "\n"
        << methodLine_ << "\ntemperature.asc\n0\n1\nt.stat 0\n9999\n2\n"
        << "0.5\n1e9\n0\n1\n-100\n-100\n100\n100\n0\n";
  }

  int method_;
  std::string methodLine_;
  // basin_ and the grids are declared before input_, so the interpolator is destroyed first, while
  // what it was set up from still exists.
  kalmo_bench::InterpolatorBasin basin_;
  BenchGrid zone_, dem_, rel_, x_, y_;
  std::unique_ptr<meteointerpol> input_;
};

void RunSteps(benchmark::State& state, InterpolationStep& step) {
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

void BM_IdwStep(benchmark::State& state) {
  // Static, because the library can call this function several times for each argument and the
  // set-up should run once.
  static InterpolationStep step(1, "regression.txt");
  RunSteps(state, step);
}

void BM_NearestStationStep(benchmark::State& state) {
  static InterpolationStep step(4, "regression.txt");
  RunSteps(state, step);
}

void BM_LapseRateStep(benchmark::State& state) {
  static InterpolationStep step(12, "-0.0065 900 0.004");
  RunSteps(state, step);
}

}  // namespace

// Wall time counts, since the main thread's CPU time leaves out the work of the other OpenMP
// threads.
BENCHMARK(BM_IdwStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestStationStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LapseRateStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
