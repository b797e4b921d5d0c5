#pragma once
// New snow into the layered snow pack of one cell and melt out of it. The
// arrays are the cell's levels 0..N of the snow-layer stacks: level 1 the
// highest place, N the layer on the ground; level 0 of the solid stack
// holds the pack's ice, level 0 of the liquid stack the water handed to the
// soil.

#include "tables/soil_type_record.h"

namespace snow_layers {

inline constexpr double kAbsent = -9999;

struct SnowLayerLevels {
  double* solid;        // mm
  double* liquid;       // mm
  double* thickness;    // m, kAbsent when empty
  double* density;      // relative to water, kAbsent when empty
  double* temperature;  // degC; null without heat transfer
};

// Adds (amount >= 0) or removes (amount < 0) weight x |amount| mm of ice,
// new snow at min(air + offset, 0) degC filling the top layer up to its
// nominal thickness at its nominal density, then the places above, layer 1
// taking any rest. Removal takes ice from the top down and hands the
// liquid of every emptied layer to level 0. Returns the new upper index.
int DistributeSnowInLayers(const SoilTypeRecord& type, int layers, double freshSnowOffset,
                           const SnowLayerLevels& cell, int upperIndex, double weight,
                           double amount, double airTemperature);

// Takes the share (0..1) of every layer's ice and liquid away, the layers
// keeping their density and temperature; a share of 1 or more empties the
// pack. Level 0 of the solid stack takes the new sum; returns the new upper
// index.
int TakeShareOfLayers(int layers, const SnowLayerLevels& cell, int upperIndex, double share);

}  // namespace snow_layers
