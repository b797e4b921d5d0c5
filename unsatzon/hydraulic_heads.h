#pragma once
// The hydraulic heads of the active layers: elevation minus a suction centred
// between the start of the water sub-step and the current iterate, the table
// elevation in the groundwater layer and a hydrostatic head below it. The
// bottom layer keeps the head it was loaded with: the fixed lower boundary.

#include "unsatzon/soil_column.h"

// pass 0 also computes the start suctions.
void ComputeHydraulicHeads(SoilColumn& c, const SoilColumnCell& cell, int pass);
