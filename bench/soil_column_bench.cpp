// One 10-layer soil column through the column driver: an hourly module step
// with the fixed (2) and the dynamic (3) water sub-steps, on a wet profile
// under rain and on a dry one, of a loam and of a sand, no heat transfer. Every step starts from
// the same contents. Reports cell-steps per second on one core ("cells/s"), the water sub-steps and
// passes per step, and the shares of the time that the flux limiter and the top-layer balance
// sweeps take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "soil_column_bench_soil.h"
#include "unsatzon/column_driver.h"
#include "unsatzon/hydraulic_heads.h"
#include "unsatzon/layer_fluxes.h"
#include "unsatzon/richards_iteration.h"
#include "unsatzon/saturation_update.h"
#include "unsatzon/top_layer_balance.h"

namespace {

constexpr int kLayers = kalmo_bench::kSoilLayers;
using kalmo_bench::BenchSoil;

struct ColumnCase {
  SoilTypeRecord soil;
  SoilColumn c{kLayers, 0};
  SoilColumnCell cell;
  SoilColumnSettings settings;
  UnsatzonTuning tuning;
  ColumnStepInput input;
  std::vector<double> start;

  ColumnCase(int method, bool wet, bool sand) : soil(BenchSoil(sand)) {
    c.LoadSoilType(soil, 500);
    for (int j = 1; j <= kLayers; ++j)
      c.theta[j] = (wet ? 0.8 + 0.01 * j : 0.1) * soil.theta_sat[j];
    c.head[kLayers] = c.MidHeight(kLayers) - (wet ? 0.3 : 20);
    cell.groundwaterLayer = kLayers + 1;
    input.solverMethod = method;
    input.waterInput = wet ? 5 : 0;  // mm per hour
    start.assign(c.theta, c.theta + kLayers + 1);
  }
  void Restore() { std::copy(start.begin(), start.end(), c.theta); }
};

using Clock = std::chrono::steady_clock;

// The driver's module step with the limiter and the sweeps timed apart.
void TimedModuleStep(ColumnCase& k, Clock::duration& limiter, Clock::duration& balance) {
  const SubStepPlan plan = PlanColumnSubSteps(k.c, k.cell, k.input);
  ExchangeSums sums;
  for (int s = 1; s <= plan.waterSteps; ++s) {
    BeginWaterSubStep(k.c, k.cell, sums);
    double rate = k.input.waterInput / plan.waterSteps / plan.rateFactor;
    const double dt = plan.waterSeconds;
    for (int j = k.c.top; j <= k.c.n; ++j) k.c.thetaStart[j] = k.c.thetaIter[j] = k.c.theta[j];
    int passes = 0, weight = 0;
    double change = 0, tolerance = k.tuning.maxError;
    do {
      ComputeHydraulicHeads(k.c, k.cell, passes);
      ++passes;
      ComputeUnlimitedFluxes(k.c, k.cell, k.settings, rate, dt, sums);
      const Clock::time_point t0 = Clock::now();
      LimitLayerFluxes(k.c, k.cell, dt);
      const Clock::time_point t1 = Clock::now();
      BalanceTopLayers(k.c, k.cell, k.settings, 10, dt, sums);
      const Clock::time_point t2 = Clock::now();
      limiter += t1 - t0;
      balance += t2 - t1;
      if (passes >= 21) tolerance = 5 * k.tuning.maxError;
      change = UpdateSaturation(k.c, k.cell, passes, dt, weight);
    } while (change > tolerance && passes < k.tuning.maxIterations);
  }
}

void BM_SoilColumn(benchmark::State& state) {
  ColumnCase k(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  long passes = 0;
  double subSteps = 0;
  for (auto _ : state) {
    k.Restore();
    const ColumnStepResult r = RunColumnModuleStep(k.c, k.cell, k.settings, k.tuning, k.input);
    passes += r.passes;
    subSteps += r.plan.waterSteps;
    benchmark::DoNotOptimize(k.c.theta[kLayers]);
  }
  const long trials = k.c.limiterTrials;
  // The shares, from timed runs of the same steps: the least disturbed of
  // five repeats on a shared machine.
  double best = 1e300, limiterShare = 0, balanceShare = 0;
  for (int repeat = 0; repeat < 5; ++repeat) {
    Clock::duration limiter{}, balance{};
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < 400; ++i) {
      k.Restore();
      TimedModuleStep(k, limiter, balance);
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    if (total >= best) continue;
    best = total;
    limiterShare = std::chrono::duration<double>(limiter).count() / total;
    balanceShare = std::chrono::duration<double>(balance).count() / total;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cells/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["substeps"] = subSteps / n;
  state.counters["passes"] = static_cast<double>(passes) / n;
  state.counters["trials"] = static_cast<double>(trials) / n;
  state.counters["limiter"] = limiterShare;
  state.counters["balance"] = balanceShare;
}

}  // namespace

// (solver method, wet, sand)
BENCHMARK(BM_SoilColumn)
    ->ArgsProduct({{2, 3}, {1, 0}, {0, 1}})
    ->ArgNames({"method", "wet", "sand"});

BENCHMARK_MAIN();
