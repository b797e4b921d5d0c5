#pragma once
// The shadow the terrain casts for one sun position: rays run over the whole
// grid away from the sun, carrying the height of the sun's line over the
// last lit cell, and a cell below that line lies in shadow. The walk uses
// integer error terms, one elevation read and one comparison per cell.

#include "framework/model_types.h"

struct ShadowTerrain {
  Grid zone = nullptr;       // rows and columns 1..n, nodata outside the basin
  Grid elevation = nullptr;  // the elevation model, whole
  int nrows = 0, ncols = 0;
  double cellsize = 0;
  double nodata = kNodata;
};

// Writes 1 (shadow) or 0 (lit) into every basin cell a ray reaches; other
// cells keep their value. azimuth clockwise from north and elevation in
// radians; a cell reached by several rays keeps the last ray's value.
void ComputeTerrainShadow(const ShadowTerrain& terrain, double azimuth, double elevation,
                          Grid shadow);
