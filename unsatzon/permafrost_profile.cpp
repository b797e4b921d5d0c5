/*
 * Derives a starting temperature profile for one soil column from degree days. The temperature at
 * the top of the permafrost is computed first, with the conductivities of one representative
 * layer, and its sign selects the profile: anchored at the reference layer when negative,
 * otherwise built down from the annual mean at layer 1.
 */
#include "unsatzon/permafrost_profile.h"

#include <cmath>

#include "unsatzon/heat_transfer_layers.h"

namespace soil_heat {

namespace {

constexpr double kDaysPerYear = 365;

// The first layer whose bottom reaches the reference depth, or the last.
int ReferenceLayer(const PermafrostColumn& c) {
  double depth = 0;
  for (int l = 1; l <= c.layers; ++l) {
    depth += c.thickness[l];
    if (depth >= kPermafrostReferenceDepth) return l;
  }
  return c.layers;
}

double Conductivity(const PermafrostColumn& c, int l, double lambdaPhase) {
  return PureConductivity(c.lambdaDry[l], c.thetaSat[l], c.theta[l], lambdaPhase);
}

}  // namespace

double PureConductivity(double lambdaDry, double thetaSat, double theta, double lambdaPhase) {
  // e is the share of solids and water; the rest of the volume is air. The two exponents add up to
  // 1: with thetaSat 0.4 and theta 0.3, e is 0.9 and they are 2/3 and 1/3.
  const double e = theta + 1.0 - thetaSat;
  return kAirConductivity * (thetaSat - theta) +
         e * std::pow(lambdaDry, (1.0 - thetaSat) / e) * std::pow(lambdaPhase, theta / e);
}

double PreSpinUpProfile(const DegreeDayClimate& climate, const PermafrostColumn& c,
                        double lambdaWater, double lambdaIce, double T[]) {
  const int k = ReferenceLayer(c);
  // Integer division: k = 7 gives layer 2, while k below 3 would give 0 and is raised to 1.
  const int r = k / 3 == 0 ? 1 : k / 3;
  const double thawed = Conductivity(c, r, lambdaWater);
  const double frozen = Conductivity(c, r, lambdaIce);
  const double ttop = (climate.nThawing * thawed * climate.thawingDays -
                       climate.nFreezing * frozen * climate.freezingDays) /
                      (frozen * kDaysPerYear * climate.years);
  const double G = climate.heatFlux;
  if (ttop < 0) {
    // T[k] must be set first, as the loop below it takes both the value and the choice of water or
    // ice from the layer above.
    T[k] = ttop;
    for (int l = k + 1; l <= c.layers; ++l)
      T[l] = T[l - 1] +
             G * c.thickness[l] / Conductivity(c, l, T[l - 1] > 0 ? lambdaWater : lambdaIce);
    for (int l = k - 1; l >= 1; --l)
      T[l] =
          climate.annualMean + (ttop - climate.annualMean) * (c.z[0] - c.z[l]) / (c.z[0] - c.z[k]);
  } else {
    T[1] = climate.annualMean;
    for (int l = 2; l <= c.layers; ++l)
      T[l] = T[l - 1] + G * c.thickness[l] / Conductivity(c, l, lambdaWater);
  }
  return ttop;
}

}  // namespace soil_heat
