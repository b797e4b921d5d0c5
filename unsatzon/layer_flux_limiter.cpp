#include "unsatzon/layer_flux_limiter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxTrials = 51;
constexpr double kHeadTolerance = 0.001;  // m
// How far past the tolerance the heads of both ends of the flux range must
// overshoot for the trials between them to be known without computing them:
// far above the round-off of a head (below 1e-10 m for heads and suctions
// below 1e4 m), far below the tolerance.
constexpr double kCertainMargin = 1e-6;  // m
// Below this a flux may lose bits when halved 51 times.
constexpr double kSmallestHalved = 1e-290;

struct Prediction {
  double headUpper, headLower;  // of layers j and j + 1 after the sub-step
};

double PredictUpper(const SoilColumn& c, int j, double dt) {
  return c.thetaStart[j] + (c.q[j] - c.interflow[j] - c.q[j - 1]) * dt / (c.z[j - 1] - c.z[j]);
}

// The predicted heads of interface j for a candidate flux and interflow of
// layer j, with what stays the same over the trials taken once; the
// expressions are those of the plain prediction, term for term, so the
// heads are the same to the bit.
class InterfacePrediction {
 public:
  InterfacePrediction(const SoilColumn& c, int j, double dt)
      : dt_(dt),
        startUpper_(c.thetaStart[j]),
        startLower_(c.thetaStart[j + 1]),
        topFlux_(c.q[j - 1]),
        lowerNet_(c.q[j + 1] - c.interflow[j + 1]),
        thicknessUpper_(c.z[j - 1] - c.z[j]),
        thicknessLower_(c.z[j] - c.z[j + 1]),
        midUpper_(c.MidHeight(j)),
        midLower_(c.MidHeight(j + 1)),
        iceUpper_(c.iceFactor[j]),
        iceLower_(c.iceFactor[j + 1]),
        suctionUpper_(c.SuctionCurveOf(j)),
        suctionLower_(c.SuctionCurveOf(j + 1)) {}

  double UpperHead(double q, double interflow) const {
    const double upper = startUpper_ + (q - interflow - topFlux_) * dt_ / thicknessUpper_;
    return midUpper_ - suctionUpper_(iceUpper_ * upper);
  }
  // The same expression as the upper head of interface j + 1.
  double LowerHead(double q) const {
    const double lower = startLower_ + (lowerNet_ - q) * dt_ / thicknessLower_;
    return midLower_ - suctionLower_(iceLower_ * lower);
  }
  Prediction operator()(double q, double interflow) const {
    return {UpperHead(q, interflow), LowerHead(q)};
  }

 private:
  double dt_, startUpper_, startLower_, topFlux_, lowerNet_, thicknessUpper_, thicknessLower_;
  double midUpper_, midLower_, iceUpper_, iceLower_;
  SuctionCurve suctionUpper_, suctionLower_;
};

// The predicted heads reverse the present order by more than the tolerance.
bool Overshoots(const SoilColumn& c, int j, const Prediction& p) {
  if (c.head[j] > c.head[j + 1]) return p.headLower > p.headUpper + kHeadTolerance;
  if (c.head[j + 1] > c.head[j]) return p.headUpper - kHeadTolerance > p.headLower;
  return false;
}

bool HalvesExactly(double x) { return x == 0 || std::fabs(x) >= kSmallestHalved; }

// What kMaxTrials halving trials leave of x: each trial subtracts the next
// power of two of x, which leaves x / 2^k exactly (a product with 2^-k,
// exact too for the x that HalvesExactly admits); a zero ends as +0.
constexpr double kAllHalved = 1.0 / static_cast<double>(1LL << kMaxTrials);
double HalvedThroughout(double x) { return x == 0 ? 0.0 : x * kAllHalved; }

// Whether every trial of the bisection would overshoot, so that each one
// only halves the flux. The trials scale the flux and the interflow by
// powers of two between the ends a (none) and b (all of them); the predicted
// contents are monotone in that scale even in rounded arithmetic, and so is
// a table suction of rows that are monotone; then the heads of the ends
// bound those of every trial, up to round-off far below the margin.
bool OvershootsThroughout(const SoilColumn& c, int j, const Prediction& a, const Prediction& b,
                          double q0, double interflow0) {
  if (!HalvesExactly(q0) || !HalvesExactly(interflow0)) return false;
  const double upperLow = std::min(a.headUpper, b.headUpper);
  const double upperHigh = std::max(a.headUpper, b.headUpper);
  const double lowerLow = std::min(a.headLower, b.headLower);
  const double lowerHigh = std::max(a.headLower, b.headLower);
  bool certain = false;
  if (c.head[j] > c.head[j + 1])
    certain = lowerLow - upperHigh > kHeadTolerance + kCertainMargin;
  else if (c.head[j + 1] > c.head[j])
    certain = upperLow - lowerHigh > kHeadTolerance + kCertainMargin;
  return certain && c.MonotoneRetention(j) && c.MonotoneRetention(j + 1);
}

}  // namespace

double LimitLayerFlux(SoilColumn& c, int j, double dt, CarriedHead& carried) {
  bool upperKnown = carried.known;
  carried.known = false;
  if (c.q[j] > 0 && PredictUpper(c, j, dt) > c.thetaSat[j]) {
    const double r = std::fabs((c.thetaSat[j] - c.thetaStart[j]) * c.thickness[j] / dt) / c.q[j];
    c.q[j] = r < 1 ? r * c.q[j] : 0.0;
    upperKnown = false;
  }
  const double q0 = c.q[j], interflow0 = c.interflow[j];
  const InterfacePrediction predict(c, j, dt);
  Prediction p{upperKnown ? carried.head : predict.UpperHead(q0, interflow0),
               predict.LowerHead(q0)};
  if (!Overshoots(c, j, p)) {
    carried = {true, p.headLower};
    return c.q[j];
  }
  if (OvershootsThroughout(c, j, predict(0, 0), p, q0, interflow0)) {
    c.limiterTrials += kMaxTrials;
    c.interflow[j] = HalvedThroughout(interflow0);
    return c.q[j] = HalvedThroughout(q0);
  }
  double q = q0, interflow = interflow0, weight = 0.5, direction = -1;
  int trials = 0;
  while (trials < kMaxTrials) {
    q += direction * weight * q0;
    interflow += direction * weight * interflow0;
    ++trials;
    weight *= 0.5;
    p = predict(q, interflow);
    if (Overshoots(c, j, p))
      direction = -1;
    else if (std::fabs(p.headLower - p.headUpper) > kHeadTolerance)
      direction = 1;
    else
      break;
  }
  // The last prediction was made with the flux that stands.
  carried = {true, p.headLower};
  c.limiterTrials += trials;
  c.interflow[j] = interflow;
  return c.q[j] = q;
}

double LimitLayerFlux(SoilColumn& c, int j, double dt) {
  CarriedHead none;
  return LimitLayerFlux(c, j, dt, none);
}
