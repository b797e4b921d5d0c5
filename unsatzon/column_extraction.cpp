#include "unsatzon/column_extraction.h"

#include <algorithm>

namespace {

// Layer j at or above the table gives its own transpiration; a layer that
// would fall below 0 (layer 1) or its residual content gives what it has.
double TakeOwn(SoilColumn& c, int j, double dt) {
  const double before = c.theta[j];
  c.theta[j] -= c.transpiration[j] * dt / c.thickness[j];
  if (c.theta[j] < 0) {
    c.theta[j] = j == 1 ? 0.0 : c.thetaRes[j];
    c.transpiration[j] = (before - c.theta[j]) * c.thickness[j] / dt;
  }
  return c.transpiration[j];
}

// Demand (m of water) asked of layers g..roots in turn; returns what they gave.
double TakeBelowTable(SoilColumn& c, int g, int roots, double water, double dt,
                      const double* fieldCapacity) {
  double given = 0;
  for (int i = g; i <= roots && water > 0; ++i) {
    const double spare = std::max(0.0, (c.theta[i] - fieldCapacity[i]) * c.thickness[i]);
    const double take = std::min(water, spare);
    if (take <= 0) continue;
    c.theta[i] -= take / c.thickness[i];
    c.transpiration[i] += take / dt;
    water -= take;
    given += take;
  }
  return given / dt;
}

}  // namespace

double TakeTranspiration(SoilColumn& c, int roots, int groundwaterLayer, double dt,
                         const double* fieldCapacity, double* demand) {
  const int g = std::max(groundwaterLayer, 1);
  // The demands below the table first, since the layers that give book it.
  for (int j = g + 1; j <= roots; ++j) {
    demand[j] = c.transpiration[j] * dt;
    c.transpiration[j] = 0;
  }
  double taken = 0;
  for (int j = 1; j <= std::min(roots, g); ++j) taken += TakeOwn(c, j, dt);
  for (int j = g + 1; j <= roots; ++j)
    taken += TakeBelowTable(c, g, roots, demand[j], dt, fieldCapacity);
  return taken;
}

double TakeEvaporation(SoilColumn& c, int roots, double dt, int& deepestActive) {
  double taken = 0;
  for (int j = 1; j <= roots && c.evaporation[j] > 0; ++j) {
    c.theta[j] -= c.evaporation[j] * dt / c.thickness[j];
    taken += c.evaporation[j];
    deepestActive = std::max(deepestActive, j);
  }
  return taken;
}
