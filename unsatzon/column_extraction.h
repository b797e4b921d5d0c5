#pragma once
// Takes the transpiration and soil evaporation that the extraction computed
// out of the column's water contents.

#include "unsatzon/soil_column.h"

// Transpiration of the root layers 1..roots with groundwaterLayer g. A root
// layer below g asks its demand of layer g and then of each deeper layer
// down to roots, each giving at most its water above its field capacity
// (fieldCapacity[j]); what none could give is not taken. demand is scratch of
// the column's size. Returns the summed transpiration rate taken (m/s).
double TakeTranspiration(SoilColumn& c, int roots, int groundwaterLayer, double dt,
                         const double* fieldCapacity, double* demand);

// Soil evaporation from layer 1 down while a layer evaporates; raises
// deepestActive to the deepest such layer. Returns the summed rate (m/s).
double TakeEvaporation(SoilColumn& c, int roots, double dt, int& deepestActive);
