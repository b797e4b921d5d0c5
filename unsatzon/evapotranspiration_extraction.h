#pragma once
// Transpiration of one vegetation layer over its root zone, reduced in layers
// too dry or too wet (the lost share moves down or joins the evaporation),
// and soil evaporation from the layers down to the evaporation depth. Soil
// layers 1..n of the column take part; rates in m/s.

#include "unsatzon/soil_column.h"

struct VegetationLayer {
  double rootDistribution = 0;  // a: shape of the root-density profile
  double dryHead = 0;           // m: suction below which dryness does not reduce
  double wetFraction = 1;       // of saturation above which wetness reduces
  double wetLimit = 1;          // reduction factor reached at saturation
  double coverage = 0;          // 0..1
  double rootDepth = 0;         // m; raised to the first layer's thickness
  double transpiration = 0;     // potential rate, m/s
};

// Fills c.rootFraction, c.rootWeight, c.transpiration and c.evaporation of
// the layers; adds the transpiration to c.extraction[j] and the evaporation
// to c.extraction[0]. Evaporation never takes a layer below the floor of the
// transpiration rule (0 in layer 1, the residual content below) after its
// transpiration. Returns the number of root layers.
int ExtractEvapotranspiration(SoilColumn& c, VegetationLayer& vegetation,
                              double potentialEvaporation, double dt, double evaporationDepth,
                              int groundwaterLayer);
