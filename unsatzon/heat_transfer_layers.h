#pragma once
// The thermal properties of the layers of one soil or snow column: the
// conductivity of the mixture of solids, water, ice and air, and the
// apparent heat capacity of freezing water. Column arrays are the caller's
// work arrays passed as a pointer to element 0, so snow layers above the
// soil have negative indices; the computed layers are top + 1 .. bottom.

#include <vector>

#include "tables/soil_type_record.h"
#include "unsatzon/heat_transfer_settings.h"

namespace soil_heat {

inline constexpr double kAirConductivity = 0.0262;  // W/(m K)
inline constexpr double kAbsent = -9999;

// What the conductivity of one layer needs of its soil: the dry
// conductivity, the saturated water content and the two powers that depend
// on them alone, computed once at set-up.
struct ConductivityLayer {
  double dry = 0;                   // lambda_s
  double thetaSat = 0;              //
  double solidFactor = 0;           // lambda_s^(1 - theta_s)
  double saturatedWaterFactor = 0;  // lambda_w^theta_s
};

ConductivityLayer MakeConductivityLayer(double lambdaDry, double thetaSat, double lambdaWater);

// Layers 0..layerCount of every soil (or snow) type of a table, built once
// at set-up so that no thread ever writes into the shared records.
class ConductivityLayerTable {
 public:
  ConductivityLayerTable() = default;
  // Entry 0 of the table is its header and gets no layers.
  ConductivityLayerTable(const SoilTypeTable& table, double lambdaWater);
  const std::vector<ConductivityLayer>& Layers(int type) const {
    return layers_[static_cast<std::size_t>(type)];
  }

 private:
  std::vector<std::vector<ConductivityLayer>> layers_;
};

// lambda of the layers top + 1 .. bottom from the unfrozen fraction and the
// water content; the absent layers first .. top get kAbsent.
void ComputeThermalConductivity(int first, int top, int bottom, double lambda[],
                                const ConductivityLayer layer[], const double unfrozen[],
                                const double theta[], double lambdaWater, double lambdaIce);

// One layer's conductivity; e = 1 - theta_s + theta is the share of solids
// and water.
double LayerConductivity(const ConductivityLayer& layer, double unfrozen, double theta,
                         double lambdaWater, double lambdaIce);

// On entry latent[j] holds dU/dT, on return the apparent latent heat
// capacity (theta - theta_r) L rho_w dU/dT, 0 at or below theta_r.
void ComputeLatentHeat(int top, int bottom, const double theta[], const double thetaRes[],
                       double latent[], double latentHeat, double rhoWater);

// Completes the thermal values of a soil or snow type under heat transfer:
// the dry heat capacity, density and conductivity of every layer and the
// smallest conductivity of frozen soil that the table left out (negative)
// take the settings' values, and every layer gets its freezing curve.
void CompleteThermalLayers(SoilTypeRecord& type, const HeatTransferSettings& settings);

}  // namespace soil_heat
