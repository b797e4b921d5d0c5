#pragma once
// Brings the snow layers of one cell back into a consistent state after the
// column of snow and soil was solved: splits each layer's water into ice
// and liquid, drains the liquid above the holding capacity and the pore
// space, removes layers without ice, compacts and merges thin layers, and
// returns the water released to the soil.
//
// Layer k (1 the highest place, N the layer on the ground) is level k of
// the stack arrays (ice, liquid, density) and element k - N of the column
// arrays, whose pointers are element 0 (the soil surface).

#include "tables/soil_type_record.h"

namespace layered_snow {

inline constexpr double kAbsent = -9999;

// What the update reads of the settings and of the first snow type.
struct SnowLayerParameters {
  int layers = 0;                // N
  double holdingCapacity = 0.1;  // liquid per ice
  double freezingFactor = 1.22;  // dTModFactor
  double cIce = 2090, cWater = 4187;
  const SoilTypeRecord* type = nullptr;  // thickness, DryDensity, alpha, Par_n, Par_m
};

// The cell's arrays.
struct SnowLayerArrays {
  double* solid;    // levels 1..N, mm
  double* liquid;   // levels 1..N, mm
  double* density;  // levels 1..N, relative to water
  double* theta;    // column: water content; negative or absent = no layer
  const double* thetaSat;
  double* thickness;    // column, m
  double* liquidShare;  // column, 0..1
  double* temperature;  // column, degC
};

// Returns the water (mm) released by the layers. Every mm of water held by
// the layers on entry (theta x thickness) is afterwards either in a layer's
// ice or liquid or released.
double UpdateSnowLayers(const SnowLayerParameters& p, const SnowLayerArrays& a);

}  // namespace layered_snow
