/*
 * Solves one water sub-step of a soil column by repeated passes, with the reset that precedes a
 * sub-step and the log line for slow ones. The passes communicate through the column, where each
 * content update leaves the values that the next pass starts from. Reaching the pass limit is not
 * an error here: the result carries the pass count and last change for the caller to judge.
 */
#include "unsatzon/richards_iteration.h"

#include <cstdio>

#include "framework/fatal_error.h"
#include "framework/text_log.h"
#include "unsatzon/hydraulic_heads.h"
#include "unsatzon/layer_fluxes.h"
#include "unsatzon/saturation_update.h"
#include "unsatzon/top_layer_balance.h"

namespace {
constexpr int kBalanceSweeps = 10;
constexpr int kLooserFromPass = 21;
constexpr double kLooserFactor = 5;
}  // namespace

IterationResult IterateRichards(SoilColumn& c, const SoilColumnCell& cell,
                                const SoilColumnSettings& settings, const UnsatzonTuning& tuning,
                                double& inputRate, double dt, ExchangeSums& sums) {
  for (int j = c.top; j <= c.n; ++j) c.thetaStart[j] = c.thetaIter[j] = c.thetaAux[j] = c.theta[j];
  c.TakeIceFactors(settings);
  double tolerance = tuning.maxError;
  IterationResult r;
  int dampingWeight = 0;
  do {
    // The heads receive the number of completed passes, 0 in the first, while the content update
    // below receives the count including this pass.
    ComputeHydraulicHeads(c, cell, r.passes);
    ++r.passes;
    ComputeLayerFluxes(c, cell, settings, inputRate, dt, sums);
    BalanceTopLayers(c, cell, settings, kBalanceSweeps, dt, sums);
    // Computed from maxError each time, so the factor does not compound: 1e-4 becomes 5e-4 at pass
    // 21 and stays there.
    if (r.passes >= kLooserFromPass) tolerance = kLooserFactor * tuning.maxError;
    r.change = UpdateSaturation(c, cell, r.passes, dt, dampingWeight);
  } while (r.change > tolerance && r.passes < tuning.maxIterations);
  return r;
}

void BeginWaterSubStep(SoilColumn& c, SoilColumnCell& cell, ExchangeSums& sums) {
  sums = ExchangeSums{};
  cell.deepestActive = 1;
  for (int j = c.top; j <= c.n; ++j) {
    c.transpiration[j] = c.evaporation[j] = c.source[j] = c.sink[j] = 0;
    c.q[j] = c.interflow[j] = 0;
    c.thetaStart[j] = c.thetaIter[j] = c.thetaAux[j] = c.theta[j];
  }
}

void LogSlowSubStep(DiagnosticsLog& log, const std::string& path, int day, int month, int hour,
                    int row, int column, const IterationResult& result) {
  if (result.passes <= kLoggedPasses) return;
  bool opened = false;
#pragma omp critical(kalmo_iteration_log)
  {
    // A failed open is only noted here and reported after the block, because OpenMP lets no
    // exception leave a critical section.
    TextLog file(log, path);
    opened = file.IsOpen();
    if (opened) {
      file.Print("%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day, month, hour,
                 row, column, result.passes, result.change);
      file.Close();
    }
  }
  if (!opened) Fatal(log, error_code::kTextLogOpen, "error opening log-file ", path);
}
