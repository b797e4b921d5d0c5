#pragma once
// Infiltration after Green and Ampt with a time to ponding, over one step:
// the capacity is the midpoint rule of dF/dt = K (1 + S/F) from the
// ponding time to the end of the step.

#include <cmath>

struct GreenAmptPonding {
  bool ponded = false;
  double capacity = 0;  // mm the soil can take in the step when ponded
};

// pw input water and k conductivity in mm per step (pw > k > 0); s the
// wetting-front suction times the fillable porosity, mm; pondedBefore: the
// cell was ponded at the end of the previous step.
inline GreenAmptPonding GreenAmptStep(double pw, double k, double s, bool pondedBefore) {
  const double tp = pondedBefore ? 0.0 : (s / pw) / (pw / k - 1);
  if (tp > 1) return {};
  const double fp = pw * tp;
  const double a = k * (1 - tp);
  return {true, a / 2 + std::sqrt(fp * fp + a * (2 * s + fp) + a * a / 4)};
}
