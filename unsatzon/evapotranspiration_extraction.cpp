/*
 * Spreads one vegetation layer's transpiration over its root zone and then takes the soil
 * evaporation from the upper layers. RootWeights shares the demand by root density,
 * ReduceForStress cuts and shifts the shares, and the weight left unmet is added to the
 * evaporation demand. Evaporate runs last because it limits itself to the water the transpiration
 * leaves. The extraction sums are added to, not cleared, so the caller has to reset them.
 */
#include "unsatzon/evapotranspiration_extraction.h"

#include <algorithm>

namespace {

constexpr double kRootTolerance = 1e-5;  // m

double InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return (x - x0) / (x1 - x0) * y1 + (x1 - x) / (x1 - x0) * y0;
}

// Root fractions and normalised weights; returns the root layer count.
int RootWeights(SoilColumn& c, const VegetationLayer& v) {
  const double depth = v.rootDepth;
  const double bottom = c.z[0] - depth - kRootTolerance;
  int roots = 0;
  double sum = 0;
  for (int j = 1; j <= c.n; ++j) {
    roots = j;
    const bool last = c.z[j] <= bottom;
    // In the last layer only the rooted part counts: with a root depth of 0.25 m and layers of 0.1
    // m, the third layer has d = 0.05 and its relative mid-depth x is (0.25 - 0.025) / 0.25 = 0.9.
    const double d = last ? c.z[j - 1] - bottom - kRootTolerance : c.thickness[j];
    const double x = last ? (depth - d / 2) / depth : (c.z[0] - c.z[j] - d / 2) / depth;
    c.rootFraction[j] = d / depth;
    // A steep negative profile gives no negative weight.
    c.rootWeight[j] = std::max(0.0, (1 + v.rootDistribution * x) * (1 - x) * d / depth);
    sum += c.rootWeight[j];
    if (last) break;
  }
  // No positive weight at all: the roots' thicknesses share the demand.
  if (sum <= 0) {
    for (int j = 1; j <= roots; ++j) sum += c.rootWeight[j] = std::max(0.0, c.rootFraction[j]);
  }
  for (int j = 1; j <= roots; ++j) c.rootWeight[j] /= sum;
  return roots;
}

double StressFactor(const SoilColumn& c, const VegetationLayer& v, int j) {
  double dry = c.soil->ThetaFromSuction(j, v.dryHead);
  // Keeps the dry limit above the residual content, so the division below has a positive divisor:
  // 0.45 and 0.06 give (0.45 + 0.12) / 3 = 0.19.
  if (c.thetaRes[j] >= dry) dry = (c.thetaSat[j] + 2 * c.thetaRes[j]) / 3;
  const double theta = c.theta[j];
  if (theta > v.wetFraction * c.thetaSat[j])
    return InterpolateLinear(v.wetFraction * c.thetaSat[j], 1, c.thetaSat[j], v.wetLimit,
                             std::min(c.thetaSat[j], theta));
  if (theta < dry)
    return theta > c.thetaRes[j] ? (theta - c.thetaRes[j]) / (dry - c.thetaRes[j]) : 0;
  return 1;
}

// Moves the weight the stress takes down the root zone; returns the unmet
// weight.
double ReduceForStress(SoilColumn& c, const VegetationLayer& v, int roots, int groundwaterLayer) {
  double unmet = 0;
  for (int j = 1; j <= roots; ++j) {
    const double f = StressFactor(c, v, j);
    if (f >= 1) continue;
    const double lost = (1 - f) * c.rootWeight[j];
    if (j < roots && j < groundwaterLayer) {
      // The next layer can at most triple its weight. If 0.2 is lost above a weight of 0.05, 0.1
      // moves down and 0.1 is unmet. The moved part then meets that layer's own stress.
      const double moved = std::min(lost, 2 * c.rootWeight[j + 1]);
      c.rootWeight[j + 1] += moved;
      unmet += lost - moved;
    } else {
      unmet += lost;
    }
    c.rootWeight[j] -= lost;
  }
  return unmet;
}

void Evaporate(SoilColumn& c, double demand, double coverage, double dt, double depth) {
  double done = 0;
  for (int k = 1; k <= c.n && (k == 1 || done < depth); ++k) {
    const double ts = c.thetaSat[k], theta = c.theta[k], d = c.thickness[k];
    const double deficit = (ts - theta) / ts;
    double e = demand * (1 - deficit * deficit);
    if (theta <= (c.transpiration[k] * coverage + e) * dt / d) e = (1 - coverage) * theta * d / dt;
    const double floor = k == 1 ? 0.0 : c.thetaRes[k];
    const double available = std::max(0.0, (theta - floor) * d / dt - c.transpiration[k]);
    c.evaporation[k] = std::min({demand, e, available});
    c.extraction[0] += c.evaporation[k];
    demand -= c.evaporation[k];
    done += d;
  }
}

}  // namespace

int ExtractEvapotranspiration(SoilColumn& c, VegetationLayer& vegetation,
                              double potentialEvaporation, double dt, double evaporationDepth,
                              int groundwaterLayer) {
  for (int j = 1; j <= c.n; ++j) c.transpiration[j] = c.evaporation[j] = 0;
  // Written back to the caller's vegetation; it also keeps the divisions by the root depth from
  // meeting zero.
  vegetation.rootDepth = std::max(vegetation.rootDepth, c.thickness[1]);
  const int roots = RootWeights(c, vegetation);
  const double unmet = ReduceForStress(c, vegetation, roots, groundwaterLayer);
  const double potential = vegetation.coverage * vegetation.transpiration;
  for (int j = 1; j <= roots; ++j) {
    c.transpiration[j] = potential * c.rootWeight[j];
    c.extraction[j] += c.transpiration[j];
  }
  Evaporate(c, unmet * potential + potentialEvaporation, vegetation.coverage, dt, evaporationDepth);
  return roots;
}
