/*
 * Diverts the part of a water input above the soil's threshold into the layers reached by
 * macropores, filling from the deepest upwards. A helper first finds those layers and their
 * capacities; the main loop then spends the excess rate on them, and the input rate is finally
 * lowered by the amount taken. Rates times fw are mm.
 */
#include "unsatzon/macropore_infiltration.h"

#include <algorithm>
#include <cmath>

namespace soil_exchange {

namespace {

// The deepest layer whose centre lies above the macropore depth, with the
// capacity of each layer down to it; 0 when not even the first one's does.
int MacroporeLayers(const SoilTypeRecord& soil, const double d[], double capacity[]) {
  if (soil.MacroDepth - d[1] / 2 <= 0) return 0;
  double bottom = 0;
  int i = 0;
  do {
    ++i;
    bottom += d[i];
    // The capacity falls with the depth of the layer centre, by the factor CapacityRedu per metre.
    capacity[i] = soil.MacroCapacity * std::pow(soil.CapacityRedu, bottom - d[i] / 2);
  } while (i < soil.layerCount && bottom + d[i + 1] / 2 < soil.MacroDepth);
  return i;
}

}  // namespace

double InfiltrateMacropores(double& rate, const SoilTypeRecord& soil, const double d[],
                            double capacity[], const double thetaSat[], double fw, double theta[],
                            double inflow[]) {
  for (int l = 1; l <= soil.layerCount; ++l) inflow[l] = 0;
  if (rate <= soil.PMacroThresh) return 0;
  const int deepest = MacroporeLayers(soil, d, capacity);
  double excess = std::min(soil.MacroCapacity, rate - soil.PMacroThresh);
  double taken = 0;  // mm
  for (int k = deepest; k >= 1 && excess > 0; --k) {
    const double room = (thetaSat[k] - theta[k]) * d[k] * 1000.0;
    if (room <= 0) continue;
    // Both the excess and the capacity must exceed the room for the layer to be saturated. With fw
    // = 60000, a room of 3 mm, an excess of 1e-4 and a capacity of 8e-5, inflow is 5e-5 and 5e-5
    // is left for the layer above.
    if (fw * excess > room && fw * capacity[k] > room) {
      inflow[k] = room / fw;
      theta[k] = thetaSat[k];
      excess -= room / fw;
      taken += room;
    } else if (excess > capacity[k]) {
      theta[k] += capacity[k] * fw / (d[k] * 1000.0);
      inflow[k] = capacity[k];
      excess -= capacity[k];
      taken += capacity[k] * fw;
    } else {
      theta[k] += excess * fw / (d[k] * 1000.0);
      inflow[k] = excess;
      taken += excess * fw;
      break;
    }
  }
  rate -= taken / fw;
  return taken;
}

}  // namespace soil_exchange
