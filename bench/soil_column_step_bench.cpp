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
#include "unsatzon/soil_column_step.h"

namespace {

constexpr int kLayers = 10, kSide = 200;

SoilTypeRecord Soil(bool sand) {
  SoilTypeRecord r(1);
  r.name = sand ? "sand" : "loam";
  r.layerCount = kLayers;
  r.CreateLayerArrays();
  const double n = sand ? 2 : 1.56;
  for (int l = 0; l <= kLayers; ++l) {
    r.theta_sat[l] = sand ? 0.368 : 0.43;
    r.theta_res[l] = sand ? 0.102 : 0.078;
    r.alpha[l] = sand ? 3.35 : 3.6;
    r.Par_n[l] = n;
    r.Par_m[l] = 1 - 1 / n;
    r.Par_tau[l] = 0.5;
    r.ksat[l] = sand ? 9.22e-5 : 2.89e-6;
    r.thickness[l] = 0.1;
  }
  r.maxratio = 1000;
  r.BuildAllLayerTables();
  return r;
}

void SoilColumnStepGrid(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  omp_set_schedule(omp_sched_dynamic, 1);
  const SoilTypeRecord soils[2] = {Soil(false), Soil(true)};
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
