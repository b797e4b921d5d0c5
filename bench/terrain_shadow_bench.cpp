// The terrain shadow of one sun position on a 1000 x 1000 elevation model,
// the ray walk process 0 runs once per sub-interval. Reports cells per
// second ("cells/s").
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.h"
#include "vertical/terrain_shadow.h"

namespace {

constexpr int kSize = 1000;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

void TerrainShadow(benchmark::State& state) {
  BenchGrid zone([](int r, int c) { return (r + c) % 101 == 0 ? -9999.0 : 1.0; });
  BenchGrid dem([](int r, int c) { return 500 + 200 * std::sin(r * 0.02) * std::cos(c * 0.03); });
  BenchGrid shadow([](int, int) { return 0.0; });
  ShadowTerrain terrain(zone.grid(), dem.grid(), kSize, kSize, 25.0, -9999.0);
  terrain.ShadeCells(RowRange{1, kSize}, [](int, int) { return true; });
  // A morning sun in the south-east and an afternoon one in the west.
  const double azimuth = state.range(0) * M_PI / 180;
  for (auto _ : state) {
    ComputeTerrainShadow(terrain, azimuth, 0.35, shadow.grid());
    benchmark::DoNotOptimize(shadow.grid()[kSize / 2][kSize / 3]);
  }
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(kSize) * kSize * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(TerrainShadow)->Arg(120)->Arg(260)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
