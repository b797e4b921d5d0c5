// The terrain shadow of one sun position on a 1000 x 1000 elevation model,
// the ray walk each process runs once per sub-interval: over the whole grid
// (one process) and for one process of eight, whose rays start at the
// sun-facing edges and are walked as far as its rows. Reports the grid's
// cells per second ("cells/s").
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.h"
#include "vertical/terrain_shadow.h"

namespace {

constexpr int kSize = 1000;
constexpr int kShares = 8;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

// Arguments: the sun's azimuth in degrees and the share, 0 for the whole
// grid or 1..8 for the rows of that process of eight (1 the northernmost).
void TerrainShadow(benchmark::State& state) {
  BenchGrid zone([](int r, int c) { return (r + c) % 101 == 0 ? -9999.0 : 1.0; });
  BenchGrid dem([](int r, int c) { return 500 + 200 * std::sin(r * 0.02) * std::cos(c * 0.03); });
  BenchGrid shadow([](int, int) { return 0.0; });
  ShadowTerrain terrain(zone.grid(), dem.grid(), kSize, kSize, 25.0, -9999.0);
  const int share = static_cast<int>(state.range(1));
  const int band = kSize / kShares;
  const RowRange rows =
      share == 0 ? RowRange{1, kSize} : RowRange{(share - 1) * band + 1, share * band};
  terrain.ShadeCells(rows, [](int, int) { return true; });
  const double azimuth = state.range(0) * M_PI / 180;
  for (auto _ : state) {
    ComputeTerrainShadow(terrain, azimuth, 0.35, shadow.grid());
    benchmark::DoNotOptimize(shadow.grid()[rows.first][kSize / 3]);
  }
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(kSize) * kSize * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
// A morning sun in the south-east and an afternoon one in the west; the
// southern sun's rays run north, so process 1 of 8 walks the longest way.
BENCHMARK(TerrainShadow)
    ->ArgsProduct({{120, 260}, {0, 1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
