#pragma once
// The new water contents of the active layers from the fluxes of the pass,
// clipped to [0, 1] (snow layers only below, at 0), and the damped iterate: the mean of the last
// two results for passes 1 to 3, then a running mean that gives the earlier iterate the weight pass
// - 3. The water the clip moves is summed in c.clippedWater (mm).

#include "unsatzon/soil_column.h"

// Returns the largest change of water content over the range (0 when it is
// empty); dampingWeight receives pass - 3 from pass 4 on.
double UpdateSaturation(SoilColumn& c, const SoilColumnCell& cell, int pass, double dt,
                        int& dampingWeight);
