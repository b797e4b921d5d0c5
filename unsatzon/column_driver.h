#pragma once
// One module sub-step of a soil column without grids: the water sub-steps
// of the solver method with a constant water input, each a Richards
// iteration. No heat transfer, evapotranspiration or river exchange.

#include "unsatzon/soil_column.h"
#include "unsatzon/sub_step_plan.h"
#include "unsatzon/unsatzon_tuning.h"

struct ColumnStepInput {
  int solverMethod = 2;         // 2 fixed, 3 dynamic sub-steps
  double moduleSeconds = 3600;  // dt_m
  double minimumSeconds = 60;   // shortest dynamic sub-step
  double waterInput = 0;        // mm over the module sub-step
  double heatSteps = 1;         // n_h of the trial heat pass
};

struct ColumnStepResult {
  SubStepPlan plan;
  long passes = 0;  // iteration passes over all water sub-steps
};

// The water sub-steps of the module sub-step.
SubStepPlan PlanColumnSubSteps(const SoilColumn& c, const SoilColumnCell& cell,
                               const ColumnStepInput& input);

ColumnStepResult RunColumnModuleStep(SoilColumn& c, SoilColumnCell& cell,
                                     const SoilColumnSettings& settings,
                                     const UnsatzonTuning& tuning, const ColumnStepInput& input);
