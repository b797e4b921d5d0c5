#include "unsatzon/sub_step_plan.h"

#include <algorithm>
#include <cmath>

double DynamicWaterSubSteps(const SoilColumn& c, int groundwaterLayer, bool waterInput,
                            double moduleSeconds, double minimumSeconds) {
  double stable = moduleSeconds;
  for (int j = c.top + 1; j <= c.n && (j == c.top + 1 || j < groundwaterLayer); ++j) {
    const double weight = c.unfrozen ? std::max(0.5, c.unfrozen[j]) : 1.0;
    const double kr = waterInput ? 1.0 : c.RelativeK(j, c.theta[j], weight);
    if (kr > 0)
      stable = std::min(stable, c.thickness[j] / (kr * c.TypeOf(j).GetKsat()[c.TypeLayer(j)]));
  }
  return std::ceil(moduleSeconds / std::max(minimumSeconds, stable));
}

SubStepPlan PlanSubSteps(double waterSteps, double heatSteps, double moduleSeconds) {
  SubStepPlan p;
  p.waterSteps = waterSteps;
  p.heatSteps = heatSteps;
  if (heatSteps > 2 * waterSteps) {
    const long ratio = static_cast<long>(heatSteps) / static_cast<long>(waterSteps);
    // One pass more than the ratio, while the heat sub-steps last a second
    // or more: the explicit scheme cuts them to whole seconds, and one cut
    // to 0 s conducts no heat. The count asked for keeps to that bound, so
    // the ratio itself does.
    const double most = std::floor(std::floor(moduleSeconds) / waterSteps);
    const double passes = std::max(1.0, std::min(static_cast<double>(ratio + 1), most));
    p.heatSteps = passes * waterSteps;
    p.heatPasses = static_cast<int>(passes);
  } else if (heatSteps > waterSteps) {
    p.waterSteps = heatSteps;
  } else {
    p.heatSteps = waterSteps;
  }
  p.waterSeconds = moduleSeconds / p.waterSteps;
  p.rateFactor = 1000 * p.waterSeconds;
  p.heatSeconds = moduleSeconds / p.heatSteps;
  return p;
}
