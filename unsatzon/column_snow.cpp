/*
 * Keeps the snow layers above a soil column in step with the cell's snow levels and passes water
 * on to the soil. Loading and updating both end by placing the layers anew, because ice may have
 * appeared or vanished.
 */
#include "unsatzon/column_snow.h"

#include <algorithm>

namespace {

layered_snow::SnowColumn ColumnOf(SoilColumn& c, double* temperature) {
  return {c.thickness, c.thetaSat, c.thetaRes, c.theta, temperature};
}

// The top above the unbroken run of layers with ice from the ground up, and
// the heights of those layers.
void PlaceSnowLayers(SoilColumn& c, const CellSnowValues& s) {
  const int N = c.m;
  // With N = 3 and ice in levels 2 and 3, k stops at 1 and the top is -2. Ice above an empty level
  // does not count.
  int k = N;
  while (k >= 1 && s.levels.solid[k] > 0) --k;
  c.top = k - N;
  for (int j = 0; j > c.top; --j) c.z[j - 1] = c.z[j] + c.thickness[j];
}

}  // namespace

void LoadSnowLayers(SoilColumn& c, double* temperature, CellSnowValues& s) {
  int top = 0;
  s.upperIndex =
      layered_snow::LoadSnowColumn(*c.snow, c.m, s.levels, ColumnOf(c, temperature), top);
  PlaceSnowLayers(c, s);
}

double UpdateColumnSnow(SoilColumn& c, double* temperature, double* liquidShare,
                        const double* unfrozen, CellSnowValues& s) {
  for (int j = 1 - c.m; j <= 0; ++j) liquidShare[j] = unfrozen ? unfrozen[j] : 1.0;
  const layered_snow::SnowLayerArrays arrays{s.levels.solid, s.levels.liquid, s.levels.density,
                                             c.theta,        c.thetaSat,      c.thickness,
                                             liquidShare,    temperature};
  const double released = layered_snow::UpdateSnowLayers(*s.parameters, arrays);
  s.levels.solid[0] = s.levels.liquid[0] = 0;
  PlaceSnowLayers(c, s);
  // Without snow the top is 0 and this gives N + 1.
  s.upperIndex = c.top + c.m + 1;
  return released;
}

double FillTopSoilLayers(SoilColumn& c, double water) {
  for (int j = 1; j <= std::min(2, c.n) && water > 0; ++j) {
    // A content of 0.3 below a saturation of 0.4 in 0.1 m leaves room for 10 mm; an oversaturated
    // layer counts as having none.
    const double room = std::max(0.0, (c.thetaSat[j] - c.theta[j]) * c.thickness[j] * 1000);
    const double taken = std::min(room, water);
    c.theta[j] += taken / (c.thickness[j] * 1000);
    water -= taken;
  }
  return water;
}

double SnowLayerWater(const SoilColumn& c) {
  double water = 0;
  for (int j = c.top + 1; j <= 0; ++j) water += c.theta[j] * c.thickness[j] * 1000;
  return water;
}
