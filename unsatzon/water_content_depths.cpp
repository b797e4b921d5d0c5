/*
 * Walks the layers down from the surface and sums each layer's overlap with the depth range,
 * weighted by its water content or its relative saturation.
 */
#include "unsatzon/water_content_depths.h"

#include <algorithm>

namespace {
constexpr double kTolerance = 1e-8;  // m
}

double WaterContentBetweenDepths(const double* thickness, const double* theta,
                                 const double* thetaSat, int layers, int mode, double from,
                                 double to, double nodata) {
  if (to <= 0 || from < -1e-4) return nodata;
  // The whole column counts its bottom layer in full.
  double depth = 0;
  for (int j = 1; j <= layers; ++j) depth += thickness[j];
  to = std::min(to, depth);
  if (to - from <= kTolerance) return 1.0;
  double sum = 0, top = 0;
  // With layers 0.1 m thick and a range from 0.05 to 0.2, layer 1 adds 0.05 m, layer 2 adds 0.1 m,
  // and the loop ends.
  for (int j = 1; j <= layers && top < to - kTolerance; ++j) {
    const double bottom = top + thickness[j];
    const double overlap = std::min(bottom, to) - std::max(top, from);
    if (overlap > kTolerance) sum += (mode == 1 ? theta[j] : theta[j] / thetaSat[j]) * overlap;
    top = bottom;
  }
  return mode == 1 ? sum : sum / (to - from);
}
