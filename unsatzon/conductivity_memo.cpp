/*
 * Keeps one entry per layer with its last inputs and conductivity, and calls LayerConductivity
 * again just for a layer where one of those inputs has changed its bits.
 */
#include "unsatzon/conductivity_memo.h"

#include <bit>
#include <cstdint>

namespace soil_heat {

namespace {

// Equal bits: a NaN matches itself, 0 and -0 do not match.
bool Same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool Same(const ConductivityLayer& a, const ConductivityLayer& b) {
  return Same(a.dry, b.dry) && Same(a.thetaSat, b.thetaSat) && Same(a.solidFactor, b.solidFactor) &&
         Same(a.saturatedWaterFactor, b.saturatedWaterFactor);
}

}  // namespace

void ConductivityMemo::Compute(int offset, int first, int top, int bottom, double lambda[],
                               const ConductivityLayer layer[], const double unfrozen[],
                               const double theta[], double lambdaWater, double lambdaIce) {
  for (int j = first; j <= top; ++j) lambda[j] = kAbsent;
  Entry* entry = entries_.data() + offset;
  for (int j = top + 1; j <= bottom; ++j) {
    Entry& e = entry[j];
    // lambdaWater and lambdaIce are not compared, so one memo has to be used with the same pair
    // throughout. The known flag makes the first call compute, whatever inputs the empty entry
    // holds.
    if (!e.known || !Same(e.unfrozen, unfrozen[j]) || !Same(e.theta, theta[j]) ||
        !Same(e.layer, layer[j])) {
      e = {true, layer[j], unfrozen[j], theta[j],
           LayerConductivity(layer[j], unfrozen[j], theta[j], lambdaWater, lambdaIce)};
    }
    lambda[j] = e.lambda;
  }
}

}  // namespace soil_heat
