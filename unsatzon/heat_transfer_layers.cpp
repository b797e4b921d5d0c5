/*
 * Set-up turns soil records into constants per layer, from which conductivity is later computed
 * for a given water content and unfrozen fraction. CompleteThermalLayers has to run before the
 * ConductivityLayerTable is built: a dry conductivity still negative would enter a power with a
 * fractional exponent and give NaN. ComputeThermalConductivity reads the finished constants
 * through LayerConductivity; ComputeLatentHeat needs none of them, only water contents and the
 * slope of the freezing curve.
 */
#include "unsatzon/heat_transfer_layers.h"

#include <algorithm>
#include <cmath>

namespace soil_heat {

namespace {

// Below this share of solids and water a layer is all air: it keeps the
// dry conductivity rather than dividing by the share.
constexpr double kSmallestSolidShare = 1e-5;
// Closer than this to saturation the air term vanishes.
constexpr double kNearlySaturated = 0.01;
// At this unfrozen fraction and above the ice term is left out.
constexpr double kUnfrozen = 0.99;

}  // namespace

ConductivityLayer MakeConductivityLayer(double lambdaDry, double thetaSat, double lambdaWater) {
  return {lambdaDry, thetaSat, std::pow(lambdaDry, 1.0 - thetaSat),
          std::pow(lambdaWater, thetaSat)};
}

ConductivityLayerTable::ConductivityLayerTable(const SoilTypeTable& table, double lambdaWater)
    : layers_(table.size()) {
  for (std::size_t type = 1; type < table.size(); ++type) {
    const SoilTypeRecord& soil = table[type];
    // Layers count from 1, so a type with 3 layers gets 4 entries and entry 0 stays zero. Entries
    // past the end of theta_sat or DryThermalConduct stay zero too.
    const std::size_t count = static_cast<std::size_t>(soil.layerCount) + 1;
    std::vector<ConductivityLayer>& layers = layers_[type];
    layers.resize(count);
    for (std::size_t l = 1;
         l < count && l < soil.theta_sat.size() && l < soil.DryThermalConduct.size(); ++l)
      layers[l] = MakeConductivityLayer(soil.DryThermalConduct[l], soil.theta_sat[l], lambdaWater);
  }
}

double LayerConductivity(const ConductivityLayer& layer, double unfrozen, double theta,
                         double lambdaWater, double lambdaIce) {
  const double thetaSat = layer.thetaSat;
  // The cap takes effect when theta exceeds theta_s. With theta_s 0.4 and theta 0.1 the share is
  // 0.7, the other 0.3 being air.
  const double e = std::min(1.0, 1.0 - thetaSat + theta);
  if (e < kSmallestSolidShare) return layer.dry;
  const bool frozen = unfrozen < kUnfrozen;
  // This also catches theta above theta_s, where the air term at the end would turn negative.
  if (thetaSat - theta < kNearlySaturated) {
    if (!frozen) return layer.solidFactor * layer.saturatedWaterFactor;
    return layer.solidFactor * std::pow(lambdaWater, unfrozen * theta) *
           std::pow(lambdaIce, (1.0 - unfrozen) * theta);
  }
  // A geometric mean with exponents relative to e: for theta_s 0.4 and theta 0.1 the solids weigh
  // 0.6/0.7 and the moisture 0.1/0.7, split between water and ice by the unfrozen fraction.
  double mixture =
      std::pow(layer.dry, (1.0 - thetaSat) / e) * std::pow(lambdaWater, unfrozen * theta / e);
  if (frozen) mixture *= std::pow(lambdaIce, (1.0 - unfrozen) * theta / e);
  return kAirConductivity * (thetaSat - theta) + e * mixture;
}

void ComputeThermalConductivity(int first, int top, int bottom, double lambda[],
                                const ConductivityLayer layer[], const double unfrozen[],
                                const double theta[], double lambdaWater, double lambdaIce) {
  for (int j = first; j <= top; ++j) lambda[j] = kAbsent;
  for (int j = top + 1; j <= bottom; ++j)
    lambda[j] = LayerConductivity(layer[j], unfrozen[j], theta[j], lambdaWater, lambdaIce);
}

void ComputeLatentHeat(int top, int bottom, const double theta[], const double thetaRes[],
                       double latent[], double latentHeat, double rhoWater) {
  for (int j = top + 1; j <= bottom; ++j) {
    const double freezable = theta[j] - thetaRes[j];
    // Overwrites dU/dT in place, so a second call without fresh slopes would apply the factor
    // twice.
    latent[j] = freezable > 0 ? freezable * latentHeat * rhoWater * latent[j] : 0.0;
  }
}

void CompleteThermalLayers(SoilTypeRecord& type, const HeatTransferSettings& settings) {
  const auto fill = [](std::vector<double>& values, double value) {
    for (double& v : values)
      if (v < 0) v = value;
  };
  fill(type.DryHeatCapacity, settings.dTModCDrySoil);
  fill(type.DryDensity, settings.dTModRhoDrySoil);
  fill(type.DryThermalConduct, settings.dTModLamDrySoil);
  // The logarithm is renewed only with a substituted value; a value given by the table leaves it
  // as it was.
  if (type.KMinFrozenSoil < 0) {
    type.KMinFrozenSoil = settings.dTModKmin;
    if (type.KMinFrozenSoil > 0) type.logKMinFrozenSoil = std::log(type.KMinFrozenSoil);
  }
  for (int l = 1; l <= type.layerCount; ++l) type.BuildFreezingCurve(l, settings.dTModFactor);
}

}  // namespace soil_heat
