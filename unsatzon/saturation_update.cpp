#include "unsatzon/saturation_update.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A snow layer keeps water above a content of 1: the layer update that
// follows every solution releases what its pores cannot hold, where a clip
// would lose it.
double Highest(int j) { return j > 0 ? 1.0 : std::numeric_limits<double>::infinity(); }
}  // namespace

double UpdateSaturation(SoilColumn& c, const SoilColumnCell& cell, int pass, double dt,
                        int& dampingWeight) {
  const int last =
      std::min(c.WidenedStart(std::max(cell.deepestActive, cell.groundwaterLayer)) + 2, c.n);
  double largest = 0;
  for (int j = c.top + 1; j <= last; ++j) {
    const double before = c.theta[j];
    const double raw =
        c.thetaStart[j] +
        (c.q[j] - c.q[j - 1] - c.interflow[j] - c.sink[j] + c.source[j]) * dt / c.thickness[j];
    c.theta[j] = std::clamp(raw, 0.0, Highest(j));
    c.clippedWater += std::fabs(c.theta[j] - raw) * c.thickness[j] * 1000;
    if (pass <= 3) {
      c.thetaIter[j] = 0.5 * (c.theta[j] + before);
    } else {
      dampingWeight = pass - 3;
      c.thetaIter[j] = (dampingWeight * c.thetaIter[j] + c.theta[j]) / (dampingWeight + 1);
    }
    largest = std::max(largest, std::fabs(before - c.theta[j]));
  }
  return largest;
}
