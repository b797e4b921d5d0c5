#include "unsatzon/layer_flux_limiter.h"

#include <cmath>

namespace {

constexpr int kMaxTrials = 51;
constexpr double kHeadTolerance = 0.001;  // m

struct Prediction {
  double upper, lower;  // contents of layers j and j + 1 after the sub-step
  double headUpper, headLower;
};

double PredictUpper(const SoilColumn& c, int j, double dt) {
  return c.thetaStart[j] + (c.q[j] - c.interflow[j] - c.q[j - 1]) * dt / (c.z[j - 1] - c.z[j]);
}

Prediction Predict(const SoilColumn& c, const SoilColumnSettings& settings, int j, double dt) {
  Prediction p;
  p.upper = PredictUpper(c, j, dt);
  p.lower =
      c.thetaStart[j + 1] + (c.q[j + 1] - c.interflow[j + 1] - c.q[j]) * dt / (c.z[j] - c.z[j + 1]);
  p.headUpper = c.MidHeight(j) - c.Suction(j, c.IceFactor(j, settings) * p.upper);
  p.headLower = c.MidHeight(j + 1) - c.Suction(j + 1, c.IceFactor(j + 1, settings) * p.lower);
  return p;
}

// The predicted heads reverse the present order by more than the tolerance.
bool Overshoots(const SoilColumn& c, int j, const Prediction& p) {
  if (c.head[j] > c.head[j + 1]) return p.headLower > p.headUpper + kHeadTolerance;
  if (c.head[j + 1] > c.head[j]) return p.headUpper - kHeadTolerance > p.headLower;
  return false;
}

}  // namespace

double LimitLayerFlux(SoilColumn& c, const SoilColumnSettings& settings, int j, double dt) {
  if (c.q[j] > 0 && PredictUpper(c, j, dt) > c.thetaSat[j]) {
    const double r = std::fabs((c.thetaSat[j] - c.thetaStart[j]) * c.thickness[j] / dt) / c.q[j];
    c.q[j] = r < 1 ? r * c.q[j] : 0.0;
  }
  Prediction p = Predict(c, settings, j, dt);
  if (!Overshoots(c, j, p)) return c.q[j];
  const double q0 = c.q[j], interflow0 = c.interflow[j];
  double weight = 0.5, direction = -1;
  for (int trial = 0; trial < kMaxTrials; ++trial) {
    c.q[j] += direction * weight * q0;
    c.interflow[j] += direction * weight * interflow0;
    ++c.limiterTrials;
    p = Predict(c, settings, j, dt);
    if (Overshoots(c, j, p))
      direction = -1;
    else if (std::fabs(p.headLower - p.headUpper) > kHeadTolerance)
      direction = 1;
    else
      break;
    weight *= 0.5;
  }
  return c.q[j];
}
