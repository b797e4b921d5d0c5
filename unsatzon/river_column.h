#pragma once
// The river exchange of a river cell inside the layer fluxes of every
// iteration pass: the exfiltration and infiltration rates of its layers and
// the cell's two accumulators.

#include "unsatzon/soil_column.h"

// Fills c.source and c.sink of the layers 1..n and sets the accumulators
// of sums; nothing on a cell without a river.
void ExchangeColumnWithRiver(SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, double dt, ExchangeSums& sums);
