// The sweeps of the groundwater head solvers on a 1000 x 1000 aquifer of one
// and two layers: SOR (time weight 1, factor 1.5) and the line solver, with
// 1 and 4 threads. A sweep updates every cell of one layer once; reports
// cell-iterations per second ("cells/s": cells x layers per sweep).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

#include "groundwater/groundwater_solvers.h"
#include "groundwater_aquifer.h"

namespace {

constexpr int kSize = 1000;
constexpr double kDt = 3600;

// Layers with random transmissivities and start heads, closed at the edges.
struct SweepAquifer : kalmo_test::TestAquifer {
  explicit SweepAquifer(int layerCount) : TestAquifer(kSize, kSize, layerCount, 100, 100) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int l = 1; l <= layerCount; ++l) {
      GroundwaterLayer& y = Layer(l);
      Fill(y.s, [&](int, int) { return 0.001 + 0.01 * u(random); });
      Fill(y.top, [&](int, int) { return 50.0; });
      Fill(y.o, [&](int, int) { return 55 + 3 * u(random); });
      Fill(y.h, [&](int r, int c) { return y.o[r][c]; });
      Fill(y.x, [&](int r, int c) { return y.o[r][c]; });
      Fill(y.tx, [&](int, int) { return 1e-3 * (0.1 + u(random)); });
      Fill(y.ty, [&](int, int) { return 1e-3 * (0.1 + u(random)); });
      CloseEdges(l);
    }
  }
};

template <typename Sweep>
void RunSweeps(benchmark::State& state, Sweep sweep) {
  const int layerCount = static_cast<int>(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  SweepAquifer aquifer(layerCount);
  GroundwaterSolvers solvers(aquifer.domain);
  for (auto _ : state)
    for (int l = 1; l <= layerCount; ++l) benchmark::DoNotOptimize(sweep(solvers, aquifer, l));
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize * layerCount,
                         benchmark::Counter::kIsRate);
}

void SorSweep(benchmark::State& state) {
  const SorSettings settings{1, 1.5, false};
  RunSweeps(state, [&](GroundwaterSolvers& s, SweepAquifer& a, int l) {
    return s.SorSweep(a.layers, l, kDt, settings, nullptr).largestChange;
  });
}

void LineSolverSweep(benchmark::State& state) {
  RunSweeps(state, [](GroundwaterSolvers& s, SweepAquifer& a, int l) {
    return s.LineSolverSweep(a.layers, l, kDt);
  });
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int layers : {1, 2})
    for (int threads : {1, 4}) b->Args({layers, threads});
  b->ArgNames({"layers", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(SorSweep)->Apply(Arguments);
BENCHMARK(LineSolverSweep)->Apply(Arguments);

}  // namespace

BENCHMARK_MAIN();
