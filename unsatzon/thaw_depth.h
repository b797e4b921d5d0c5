#pragma once
// Where a column's thawed layers meet the frozen ones below, from the layer
// temperatures and the temperature at which each layer's unfrozen share
// falls to the frozen-soil threshold.

#include <vector>

#include "tables/soil_type_record.h"

// The temperature (degC) of the first freezing-curve entry of the layer at
// or below share: -k / (N / 10) for entry k of N, N when none is.
double FrozenThreshold(const SoilTypeRecord& soil, int layer, double share);

// The frozen thresholds of layers 1..layerCount of every soil type of a
// table, found once at set-up: each is a search through a freezing curve.
class FrozenThresholdTable {
 public:
  FrozenThresholdTable() = default;
  // Entry 0 of the table is its header and gets none.
  FrozenThresholdTable(const SoilTypeTable& table, double share);
  // Element j is the threshold of layer j.
  const double* Layers(int type) const {
    return thresholds_[static_cast<std::size_t>(type)].data();
  }

 private:
  std::vector<std::vector<double>> thresholds_;
};

// A column of layers 1..n with their bottoms z (z[0] the surface),
// thicknesses, temperatures and thresholds.
struct ThawColumn {
  int layers = 0;
  const double* z;
  const double* thickness;
  const double* temperature;
  const double* threshold;
  double lowerTemperature = 0;  // below the bottom layer
};

// The level of the deepest thawed-over-frozen boundary minus the surface
// (m, negative below it); 0 without one.
double ThawDepth(const ThawColumn& c);

// The thickness of the frozen layers that lie wholly below the thaw depth
// and at or below the groundwater layer.
double FrozenThicknessBelowTable(const ThawColumn& c, double thawDepth, int groundwaterLayer);
