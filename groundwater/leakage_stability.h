#pragma once
// Leakage between aquifer layers uses the heads of the previous sub-step, so
// a head difference that leaks away faster than the sub-step overshoots and
// grows from sub-step to sub-step. Per cell and layer boundary the ratio
// dt c (1/S_upper + 1/S_lower) measures it (the upper term only below layer 1,
// whose head the soil sets anew every sub-step); above 2 the scheme is
// unstable.

#include <cstdint>

#include "groundwater/groundwater_domain.h"

struct LeakageStability {
  std::int64_t unstableCells = 0;  // cells where some boundary's ratio exceeds 2
  double largestRatio = 0;         // over all cells and boundaries
};

// The process's own cells with sub-steps of dt seconds.
LeakageStability MeasureLeakageStability(const GroundwaterDomain& d,
                                         const GroundwaterLayers& layers, double dt);

// The sub-step count that brings the largest ratio to 2 or less, given the
// present count.
int StableSubSteps(double largestRatio, int subSteps);
