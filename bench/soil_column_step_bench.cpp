// The soil-column step of a 200 x 200 grid of 10-layer columns, two soil
// types, half of the cells wet, hourly, with the dynamic water sub-steps, a
// vegetation layer and the table baseflow, without heat transfer and with it
// (methods 1, 11 and 12, frozen-soil curves, a column freezing under -5 degC
// air), and with method 11 under a pack of five snow layers; threads as the
// argument. Reports cell-steps per second ("cells/s"; per core is that
// divided by the thread count), with heat the mean heat sub-steps per cell
// ("n_h"), and the mean water sub-steps ("n_w"), Richards passes and
// flux-limiter trials per cell (a limiter call that only halves counts its
// 51 trials). Every step starts from the same state. The dump-mode variants
// take the snapshot and run the checks of every water sub-step ("dumps":
// events per step, expected 0). The tracer variants carry one amount
// solute, or two amount solutes and an evaporating radioactive one, through
// the columns without heat transfer.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "soil_column_bench_soil.h"
#include "unsatzon/heat_transfer_layers.h"
#include "unsatzon/soil_column_step.h"

namespace {

constexpr int kLayers = kalmo_bench::kSoilLayers, kSide = 200;
using kalmo_bench::BenchSoil;

// A bench soil with the thermal values and freezing curves of heat transfer.
SoilTypeRecord ThermalSoil(bool sand, const HeatTransferSettings& heat) {
  SoilTypeRecord r = BenchSoil(sand);
  for (int l = 0; l <= kLayers; ++l) r.DryThermalConduct[static_cast<std::size_t>(l)] = 2.5;
  soil_heat::CompleteThermalLayers(r, heat);
  return r;
}

constexpr int kSnowLayers = 5;

// The first snow type: five layers of 0.05 m.
SoilTypeRecord SnowType(const HeatTransferSettings& heat) {
  SoilTypeRecord r(1);
  r.layerCount = kSnowLayers;
  r.CreateLayerArrays();
  for (int l = 0; l <= kSnowLayers; ++l) {
    const std::size_t i = static_cast<std::size_t>(l);
    r.theta_sat[i] = 0.9;
    r.theta_res[i] = 0.02;
    r.alpha[i] = 5;
    r.Par_n[i] = 2;
    r.Par_m[i] = 0.5;
    r.Par_tau[i] = 0.5;
    r.ksat[i] = 1e-4;
    r.thickness[i] = 0.05;
    r.DryDensity[i] = 100;
    r.DryThermalConduct[i] = 0.3;
  }
  r.BuildAllLayerTables();
  soil_heat::CompleteThermalLayers(r, heat);
  return r;
}

// A pack of kSnowLayers layers of 5 mm of ice each, per thread.
struct Pack {
  std::vector<double> solid, liquid, thickness, density, temperature;
  Pack()
      : solid(kSnowLayers + 1),
        liquid(solid.size()),
        thickness(solid.size()),
        density(solid.size()),
        temperature(solid.size()) {}
  void Reset() {
    for (int k = 0; k <= kSnowLayers; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      solid[i] = k > 0 ? 5 : 0;
      liquid[i] = 0;
      thickness[i] = k > 0 ? 0.05 : -9999;
      density[i] = 0.1;
      temperature[i] = -3;
    }
  }
  layered_snow::SnowLevels Levels() {
    return {solid.data(), liquid.data(), thickness.data(), density.data(), temperature.data()};
  }
};

// The solute profiles of one thread's cell, levels 0..kLayers each.
struct Profiles {
  std::vector<std::vector<double>> x;
  explicit Profiles(int tracers) : x(static_cast<std::size_t>(tracers) + 1) {}
  void Reset(ColumnSolutes& s, const SoilColumn& c) {
    for (int t = 1; t <= s.Count(); ++t) {
      std::vector<double>& p = x[static_cast<std::size_t>(t)];
      p.assign(kLayers + 2, 0.0);
      for (int j = 1; j <= kLayers; ++j)
        p[static_cast<std::size_t>(j)] = s.kinds[static_cast<std::size_t>(t)].evaporating
                                             ? 0.3
                                             : 300 * c.theta[j] * c.thickness[j];
      s.profile[static_cast<std::size_t>(t)] = p.data();
      s.input[static_cast<std::size_t>(t)] = 0.5;
    }
  }
};

// method 0: no heat transfer; snow: a layered pack on every cell; dump:
// dump mode on; tracers: the solutes carried (0 to 3).
void RunGrid(benchmark::State& state, int method, bool snow = false, bool dump = false,
             int tracers = 0) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  omp_set_schedule(omp_sched_dynamic, 1);
  HeatTransferSettings heat;
  heat.heatTransferSwitch = method > 0 ? 1 : 0;
  heat.method = method;
  const SoilTypeRecord soils[2] = {ThermalSoil(false, heat), ThermalSoil(true, heat)};
  SoilTypeTable table{SoilTypeRecord(2), soils[0], soils[1]};
  const soil_heat::ConductivityLayerTable conductivity(table, heat.dTModLamWat);
  const FrozenThresholdTable thresholds(table, heat.dTModSEForStat);
  const SoilTypeRecord snowType = SnowType(heat);
  const SoilTypeTable snowTable{SoilTypeRecord(1), snowType};
  const soil_heat::ConductivityLayerTable snowConductivity(snowTable, heat.dTModLamWat);
  const layered_snow::SnowLayerParameters parameters{
      kSnowLayers, 0.1, heat.dTModFactor, heat.dTModCIce0, heat.dTModCWater, &snowType};
  SoilColumnWork initial(kLayers, 1, method > 0 ? &heat : nullptr, snow ? kSnowLayers : 0);
  initial.column.snow = &snowType;
  CellVegetation& veg = initial.vegetation[1];
  veg.valid = true;
  veg.potential = 0.15;
  veg.layer.rootDistribution = 1;
  veg.layer.dryHead = 3.45;
  veg.layer.wetFraction = 0.95;
  veg.layer.coverage = 0.8;
  veg.layer.rootDepth = 0.5;
  DumpOptions dumpOptions;
  dumpOptions.dumpMode = dump;
  dumpOptions.maxDumpFiles = 1;
  // A log of a process other than 0 writes no file; no event is expected.
  std::ostringstream console;
  DiagnosticsLog log("unused.xml", kFatal, console, 1, 2, false);
  soil_dump::ColumnDumper dumper(dumpOptions, 1, log);
  if (dump) initial.EnableDump();
  if (tracers > 0) {
    ColumnSolutes& solutes = initial.solutes.emplace(tracers, kLayers);
    for (int t = 1; t <= tracers; ++t) solutes.kinds[static_cast<std::size_t>(t)] = {t == 3, 1e3};
    if (tracers == 3) solutes.decay[3] = 0.99;
  }
  PerThread<SoilColumnWork> work(initial);
  PerThread<Pack> packs{Pack()};
  PerThread<Profiles> profiles{Profiles(tracers)};
  SoilColumnSettings settings;
  settings.cellSize = 1000;
  if (snow) settings.snowIceEffectiveness = settings.soilIceEffectiveness = 1;
  const UnsatzonTuning tuning;
  CellStepOptions options;
  options.timing.solverMethod = 3;
  if (method > 0) options.heat = &heat;
  if (dump) options.dumper = &dumper;
  std::vector<double> directflow(kSide * kSide);
  std::int64_t heatSteps = 0;
  // Water sub-steps, Richards passes and limiter trials of all cells.
  std::atomic<std::int64_t> waterSteps{0}, passes{0}, trials{0};
  for (auto _ : state) {
    heatSteps += CountOverRows(nullptr, RowRange{1, kSide}, [&](int r) {
      SoilColumnWork& w = work.Mine();
      SoilColumnCell cell;
      cell.channelDensity = 2;
      cell.tanBeta = 0.1;
      CellStepValues v;
      std::int64_t rowHeatSteps = 0, rowWaterSteps = 0, rowPasses = 0;
      const long rowTrials = w.column.limiterTrials;
      for (int c = 1; c <= kSide; ++c) {
        const bool wet = (r + c) % 2 == 0;
        const int type = (r / 10 + c / 10) % 2;
        w.column.LoadSoilType(soils[type], 100);
        if (method > 0) {
          for (int j = 0; j <= kLayers; ++j) w.Temperature()[j] = 0.5 * j;
          v.heat = CellHeatValues{};
          v.heat.airTemperature = -5;
          v.heat.lower.value = 4;
          v.heat.layers = conductivity.Layers(type + 1).data();
          v.heat.frozenThresholds = thresholds.Layers(type + 1);
        }
        if (snow) {
          for (int j = 1 - kSnowLayers; j <= 0; ++j)
            w.Conductivity()[j] =
                snowConductivity.Layers(1)[static_cast<std::size_t>(j + kSnowLayers)];
          for (int j = 1; j <= kLayers; ++j)
            w.Conductivity()[j] = conductivity.Layers(type + 1)[static_cast<std::size_t>(j)];
          v.heat.layers = w.Conductivity();
          Pack& pack = packs.Mine();
          pack.Reset();
          v.snow = CellSnowValues{};
          v.snow.levels = pack.Levels();
          v.snow.parameters = &parameters;
          v.snow.surfaceTemperature = 273.16;
          v.snow.energyBalance = 20;
          LoadSnowLayers(w.column, w.Temperature(), v.snow);
        }
        for (int j = 0; j <= kLayers + 1; ++j) w.column.theta[j] = wet ? 0.34 : 0.2;
        if (ColumnSolutes* solutes = w.Solutes()) profiles.Mine().Reset(*solutes, w.column);
        v.waterInput = wet ? 2 : 0;
        v.potentialEvaporation = 0.05;
        v.baseflowFactor = 0.05;
        v.kelsqlatReciprocal = 0.5;
        v.table = GroundwaterTable{};
        v.table.level = kLayers;
        v.table.distance = -0.9;
        RunCellModuleStep(w, cell, settings, tuning, options, v);
        directflow[static_cast<std::size_t>((r - 1) * kSide + c - 1)] = v.directflow;
        rowHeatSteps += method > 0 ? static_cast<std::int64_t>(v.heatSubSteps) : 0;
        rowWaterSteps += static_cast<std::int64_t>(v.waterSubSteps);
        rowPasses += v.passes;
      }
      waterSteps += rowWaterSteps;
      passes += rowPasses;
      trials += w.column.limiterTrials - rowTrials;
      return rowHeatSteps;
    });
    benchmark::DoNotOptimize(directflow.data());
  }
  const double cells = static_cast<double>(state.iterations()) * kSide * kSide;
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["n_w"] = static_cast<double>(waterSteps.load()) / cells;
  state.counters["passes"] = static_cast<double>(passes.load()) / cells;
  state.counters["trials"] = static_cast<double>(trials.load()) / cells;
  if (method > 0) state.counters["n_h"] = static_cast<double>(heatSteps) / cells;
  if (dump)
    state.counters["dumps"] =
        static_cast<double>(dumper.Events()) / static_cast<double>(state.iterations());
}

void SoilColumnStepGrid(benchmark::State& state) { RunGrid(state, 0); }
void SoilColumnStepGridHeatExplicit(benchmark::State& state) { RunGrid(state, 1); }
void SoilColumnStepGridHeatImplicit(benchmark::State& state) { RunGrid(state, 11); }
void SoilColumnStepGridHeatWithWater(benchmark::State& state) { RunGrid(state, 12); }
void SoilColumnStepGridLayeredSnow(benchmark::State& state) { RunGrid(state, 11, true); }
void SoilColumnStepGridDumpMode(benchmark::State& state) { RunGrid(state, 0, false, true); }
void SoilColumnStepGridHeatImplicitDumpMode(benchmark::State& state) {
  RunGrid(state, 11, false, true);
}
void SoilColumnStepGridOneTracer(benchmark::State& state) { RunGrid(state, 0, false, false, 1); }
void SoilColumnStepGridThreeTracers(benchmark::State& state) { RunGrid(state, 0, false, false, 3); }

}  // namespace

BENCHMARK(SoilColumnStepGrid)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SoilColumnStepGridOneTracer)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SoilColumnStepGridThreeTracers)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SoilColumnStepGridHeatExplicit)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SoilColumnStepGridHeatImplicit)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SoilColumnStepGridLayeredSnow)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SoilColumnStepGridHeatWithWater)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
BENCHMARK(SoilColumnStepGridDumpMode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SoilColumnStepGridHeatImplicitDumpMode)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
