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

// The two halves of it: the Darcy fluxes with interflow and drainage, and
// the limiter over the same interfaces.
void ComputeUnlimitedFluxes(SoilColumn& c, const SoilColumnCell& cell,
                            const SoilColumnSettings& settings, double& inputRate, double dt,
                            ExchangeSums& sums);
void LimitLayerFluxes(SoilColumn& c, const SoilColumnCell& cell, double dt);
// The deepest interface of the flux range.
int LastFluxInterface(const SoilColumn& c, const SoilColumnCell& cell);

// The conductivity between layers j and j + 1 (m/s), c.conductivity holding
// the saturated conductivity of every layer.
double InterfaceConductivity(const SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, int j);
