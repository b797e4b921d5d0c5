// The soil-column step of a 200 x 200 grid of 10-layer columns, two soil
// types, half of the cells wet, hourly, with the dynamic water sub-steps, a
// vegetation layer and the table baseflow, without heat transfer; threads as
// the argument. Reports cell-steps per second ("cells/s"); per core is that
// divided by the thread count. Every step starts from the same contents.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "framework/cell_loop.h"
#include "soil_column_bench_soil.h"
#include "unsatzon/soil_column_step.h"

namespace {

constexpr int kLayers = kalmo_bench::kSoilLayers, kSide = 200;
using kalmo_bench::BenchSoil;

void SoilColumnStepGrid(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  omp_set_schedule(omp_sched_dynamic, 1);
  const SoilTypeRecord soils[2] = {BenchSoil(false), BenchSoil(true)};
  SoilColumnWork initial(kLayers, 1);
  CellVegetation& veg = initial.vegetation[1];
  veg.valid = true;
  veg.potential = 0.15;
  veg.layer.rootDistribution = 1;
  veg.layer.dryHead = 3.45;
  veg.layer.wetFraction = 0.95;
  veg.layer.coverage = 0.8;
  veg.layer.rootDepth = 0.5;
  PerThread<SoilColumnWork> work(initial);
  SoilColumnSettings settings;
  settings.cellSize = 1000;
  const UnsatzonTuning tuning;
  CellStepOptions options;
  options.timing.solverMethod = 3;
  std::vector<double> directflow(kSide * kSide);
  for (auto _ : state) {
    ForEachRow(nullptr, RowRange{1, kSide}, [&](int r) {
      SoilColumnWork& w = work.Mine();
      SoilColumnCell cell;
      cell.channelDensity = 2;
      cell.tanBeta = 0.1;
      CellStepValues v;
      for (int c = 1; c <= kSide; ++c) {
        const bool wet = (r + c) % 2 == 0;
        w.column.LoadSoilType(soils[(r / 10 + c / 10) % 2], 100);
        for (int j = 0; j <= kLayers + 1; ++j) w.column.theta[j] = wet ? 0.34 : 0.2;
        v.waterInput = wet ? 2 : 0;
        v.potentialEvaporation = 0.05;
        v.baseflowFactor = 0.05;
        v.kelsqlatReciprocal = 0.5;
        v.table = GroundwaterTable{};
        v.table.level = kLayers;
        v.table.distance = -0.9;
        RunCellModuleStep(w, cell, settings, tuning, options, v);
        directflow[static_cast<std::size_t>((r - 1) * kSide + c - 1)] = v.directflow;
      }
    });
    benchmark::DoNotOptimize(directflow.data());
  }
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(SoilColumnStepGrid)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
