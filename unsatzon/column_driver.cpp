/*
 * Runs one module sub-step by first fixing the plan of water sub-steps and then solving each of
 * them in turn. The cell, the column and one set of sums pass from each water sub-step to the
 * next, so the order matters.
 */
#include "unsatzon/column_driver.h"

#include "unsatzon/richards_iteration.h"
#include "unsatzon/unsatzon_settings.h"

SubStepPlan PlanColumnSubSteps(const SoilColumn& c, const SoilColumnCell& cell,
                               const ColumnStepInput& input) {
  const bool dynamic = input.solverMethod == UnsatzonSettings::kDynamicSubSteps;
  // Only the dynamic method looks at the column; any other method asks for a single water
  // sub-step.
  const double waterSteps =
      dynamic ? DynamicWaterSubSteps(c, cell.groundwaterLayer, input.waterInput != 0,
                                     input.moduleSeconds, input.minimumSeconds)
              : 1.0;
  return PlanSubSteps(waterSteps, input.heatSteps, input.moduleSeconds);
}

ColumnStepResult RunColumnModuleStep(SoilColumn& c, SoilColumnCell& cell,
                                     const SoilColumnSettings& settings,
                                     const UnsatzonTuning& tuning, const ColumnStepInput& input) {
  ColumnStepResult result;
  result.plan = PlanColumnSubSteps(c, cell, input);
  ExchangeSums sums;
  for (double s = 1; s <= result.plan.waterSteps; ++s) {
    BeginWaterSubStep(c, cell, sums);
    // The module input is shared evenly, so each sub-step gets the same rate.
    double rate = input.waterInput / result.plan.waterSteps / result.plan.rateFactor;
    result.passes +=
        IterateRichards(c, cell, settings, tuning, rate, result.plan.waterSeconds, sums).passes;
  }
  return result;
}
