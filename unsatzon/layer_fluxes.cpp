/*
 * Turns the heads of one column into fluxes through the layer bottoms for a sub-step dt. Saturated
 * conductivities are loaded first; then one walk down the interfaces sets each Darcy flux and
 * interflow, and a second lets the limiter cut the fluxes. Both walks run in increasing j, because
 * each interface hands a value of its lower layer to the next. Fluxes in q are positive upwards,
 * whereas inputRate is positive downwards.
 */
#include "unsatzon/layer_fluxes.h"

#include <algorithm>

#include "unsatzon/darcy_flux.h"
#include "unsatzon/layer_flux_limiter.h"
#include "unsatzon/reduced_ksat.h"
#include "unsatzon/river_column.h"

namespace {

// Refills the array at every call, so a permafrost reduction made in an earlier sub-step does not
// carry over into this one.
void LoadConductivities(SoilColumn& c, const SoilColumnCell& cell,
                        const SoilColumnSettings& settings, double& inputRate) {
  const std::vector<double>& soilKsat = c.soil->GetKsat();
  for (int j = 0; j <= c.n; ++j) c.conductivity[j] = soilKsat[j];
  if (c.snow && c.m > 0) {
    const std::vector<double>& snowKsat = c.snow->GetKsat();
    // Snow entries are shifted by m: with m = 3, element -3 takes entry 0 and element 0 takes
    // entry 3, replacing the soil value written there just before.
    for (int j = -c.m; j <= 0; ++j) c.conductivity[j] = snowKsat[c.m + j];
  }
  if (cell.permafrost && cell.thawDepth > settings.nodata)
    ReducedKsat(cell.thawDepth, settings.reducedKsat, c.thickness, c.n, c.conductivity, inputRate);
}

double MaxRatio(const SoilColumn& c, int j) {
  if (j < 0) return c.snow->maxratio;
  if (j == 0 && c.snow && c.m > 0) return std::max(c.snow->maxratio, c.soil->maxratio);
  return c.soil->maxratio;
}

// Lateral outflow of layer j above the groundwater layer, with its drainage.
double Interflow(const SoilColumn& c, const SoilColumnCell& cell,
                 const SoilColumnSettings& settings, int j, double dt, ExchangeSums& sums) {
  if (cell.groundwaterLayer <= j || c.z[j] - c.head[j] >= SoilTypeRecord::kFieldCapacitySuction)
    return 0.0;
  const double fieldCapacity =
      j > 0 ? c.fieldCapacity[j]
            : c.snow->ThetaFromSuction(c.TypeLayer(j), SoilTypeRecord::kFieldCapacitySuction);
  // The rate that would bring the layer down to field capacity within dt, and the cap on all
  // lateral outflow: 0.10 excess content in 0.2 m over 1000 s gives 2e-5 m/s.
  const double drainable = std::max(0.0, (c.thetaIter[j] - fieldCapacity) * c.thickness[j] / dt);
  const double f = c.iceFactor[j];
  const double lateral = c.RelativeK(j, c.thetaIter[j], f) * c.conductivity[j] * c.thickness[j];
  double interflow = 0;
  if (c.conductivity[j] > c.conductivity[j + 1])
    interflow = j > 0 ? lateral * cell.channelDensity * std::min(1.0, cell.tanBeta)
                      : lateral * settings.snowDrainageDensity;
  if (cell.drainage && j == cell.drainageLevel) {
    const double spacing = cell.drainageDistance;
    const double drained = std::min(drainable, 2 * lateral / spacing * settings.cellSize / spacing);
    sums.drainage = drained;
    interflow += drained;
  }
  return std::min(interflow, drainable);
}

// The relative conductivity of layer j + 1 at its mean content that
// interface j leaves for interface j + 1, whose upper layer it is.
struct CarriedConductivity {
  bool known = false;
  double kr = 0;
};

double RelativeAtMean(const SoilColumn& c, int j) {
  return c.RelativeK(j, 0.5 * (c.thetaStart[j] + c.thetaIter[j]), c.iceFactor[j]);
}

double InterfaceConductivity(const SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, int j,
                             CarriedConductivity& carried) {
  // Cleared before the early returns below, so that a clay or groundwater interface leaves no
  // stale value for the next one.
  const bool upperKnown = carried.known;
  carried.known = false;
  const int clay = cell.clayLayer;
  if (j == clay || j + 1 == clay)
    return settings.ksatClay *
           c.RelativeK(j, 0.5 * (c.thetaStart[clay] + c.thetaIter[clay]), c.iceFactor[j]);
  const int g = cell.groundwaterLayer;
  if (g < j) return c.conductivity[j];
  double upper = upperKnown ? carried.kr : RelativeAtMean(c, j);
  double lower = RelativeAtMean(c, j + 1);
  // Handed on before the adjustments below, which hold for this pair of layers only; interface j +
  // 1 needs the unadjusted value.
  carried = {true, lower};
  // A dry layer takes its neighbour's value; then the ratio is bounded.
  if (upper == 0) upper = lower;
  if (lower == 0) lower = upper;
  // The smaller value is raised, never the larger one lowered: with r = 10, 0.5 over 0.001 becomes
  // 0.5 over 0.05. A ratio of zero or less switches the bound off.
  if (const double r = MaxRatio(c, j); r > 0) {
    if (upper > r * lower)
      lower = upper / r;
    else if (lower > r * upper)
      upper = lower / r;
  }
  const double kUpper = upper * c.conductivity[j], kLower = lower * c.conductivity[j + 1];
  // Well above the groundwater layer the larger conductivity counts; at g - 1 and g it is the
  // thickness-weighted harmonic mean, so 1e-6 and 4e-6 across equal layers give 1.6e-6.
  if (g - 1 > j) return std::max(kUpper, kLower);
  const double dUpper = c.thickness[j], dLower = c.thickness[j + 1];
  const double denominator = kUpper * dLower + kLower * dUpper;
  return denominator > 0 ? (dUpper + dLower) * kUpper * kLower / denominator : 0.0;
}

}  // namespace

double InterfaceConductivity(const SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, int j) {
  CarriedConductivity none;
  return InterfaceConductivity(c, cell, settings, j, none);
}

int LastFluxInterface(const SoilColumn& c, const SoilColumnCell& cell) {
  return std::min(c.WidenedStart(std::max(cell.deepestActive, cell.groundwaterLayer + 1)), c.n - 1);
}

void ComputeUnlimitedFluxes(SoilColumn& c, const SoilColumnCell& cell,
                            const SoilColumnSettings& settings, double& inputRate, double dt,
                            ExchangeSums& sums) {
  LoadConductivities(c, cell, settings, inputRate);
  // Set after the conductivities are loaded, since the permafrost may have cut inputRate there.
  c.q[c.top] = -inputRate;
  if (settings.groundwaterFlowActive) ExchangeColumnWithRiver(c, cell, settings, dt, sums);
  const int last = LastFluxInterface(c, cell);
  CarriedConductivity carried;
  for (int j = c.top + 1; j <= last; ++j) {
    const double k = InterfaceConductivity(c, cell, settings, j, carried);
    c.q[j] = DarcyFlux(k, c.head[j], c.head[j + 1], c.thickness[j], c.thickness[j + 1]);
    // Soil water never rises into the snow pack.
    if (j == 0 && c.q[j] > 0) c.q[j] = 0;
    c.interflow[j] = Interflow(c, cell, settings, j, dt, sums);
  }
}

// Needs the unlimited fluxes of the whole range first, because the limiter at j also reads q and
// interflow of layer j + 1.
void LimitLayerFluxes(SoilColumn& c, const SoilColumnCell& cell, double dt) {
  const int last = LastFluxInterface(c, cell);
  CarriedHead carried;
  for (int j = c.top + 1; j <= last; ++j) {
    if (j == 0) {
      // The carried head belongs to layer 0, but the next limited interface has layer 1 on top, so
      // it must be dropped.
      carried = CarriedHead{};
      continue;
    }
    c.q[j] = LimitLayerFlux(c, j, dt, carried);
  }
}

void ComputeLayerFluxes(SoilColumn& c, const SoilColumnCell& cell,
                        const SoilColumnSettings& settings, double& inputRate, double dt,
                        ExchangeSums& sums) {
  ComputeUnlimitedFluxes(c, cell, settings, inputRate, dt, sums);
  LimitLayerFluxes(c, cell, dt);
}
