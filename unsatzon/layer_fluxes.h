#pragma once
// The fluxes through the bottoms of the active layers from the heads, with
// the interflow and tile drainage of the layers above the groundwater layer,
// then the flux limiter. The river exchange, when groundwater flow is
// active, has filled source and sink before this call.

#include "unsatzon/soil_column.h"

// inputRate (m/s, positive downwards) may be cut by the permafrost.
void ComputeLayerFluxes(SoilColumn& c, const SoilColumnCell& cell,
                        const SoilColumnSettings& settings, double& inputRate, double dt,
                        ExchangeSums& sums);

// The conductivity between layers j and j + 1 (m/s), c.conductivity holding
// the saturated conductivity of every layer.
double InterfaceConductivity(const SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, int j);
