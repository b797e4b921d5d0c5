#pragma once
// How a module sub-step of one cell is split into water sub-steps, and each
// of them into heat passes: the counts and lengths.

#include "unsatzon/soil_column.h"

struct SubStepPlan {
  double waterSteps = 1, heatSteps = 1;  // n_w, n_h (whole numbers)
  int heatPasses = 1;                    // k_h per water sub-step
  double waterSeconds = 0;               // dt_w
  double rateFactor = 0;                 // f_w = 1000 dt_w: m/s to mm per sub-step
  double heatSeconds = 0;                // dt_h
};

// n_w of the dynamic solver: the stability bound thickness / (k_r ksat) over
// the first computed layer and the further layers above the groundwater
// layer; k_r is 1 while water comes in. With unfrozen fractions the
// conductivity is weighted by at least 0.5.
double DynamicWaterSubSteps(const SoilColumn& c, int groundwaterLayer, bool waterInput,
                            double moduleSeconds, double minimumSeconds);

// The water count of the solver (1 for the fixed solver, the dynamic count
// otherwise) reconciled with n_h, and the lengths.
SubStepPlan PlanSubSteps(double waterSteps, double heatSteps, double moduleSeconds);
