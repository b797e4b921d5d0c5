#pragma once
// Corrects the fluxes of the active layers whose predicted content would
// rise above saturation or fall below the residual content (frozen water
// keeps its share), by the boundary cases of each layer: the top or bottom
// flux, the interflow or the river exchange takes the difference. Sweeps run
// from the deepest active layer upwards while one finds a layer out of
// bounds, at most passLimit of them.

#include "unsatzon/soil_column.h"

// Returns the number of sweeps made.
int BalanceTopLayers(SoilColumn& c, const SoilColumnCell& cell, const SoilColumnSettings& settings,
                     int passLimit, double dt, ExchangeSums& sums);
