#pragma once
// What the slides took from a cell's pack or brought to it, carried into
// the cell's snow layers, ice and liquid water alike: the layers of all
// cells then hold the water they held before, as the packs do.

#include "snow/snow_layer_distribution.h"

namespace snow_layers {

// The cell's pack changed by `ice` and `liquid` mm. A loss leaves the top
// of the layers: ice from the top layer down, the liquid of an emptied
// layer passing to the layer below (the bottom layer's leaving with it),
// then liquid from the top layer down. Gained ice enters as new snow at
// min(air + offset, 0) degC; gained liquid enters the top layer, or comes
// as ice when no layer holds ice. A layer keeps its density, its thickness
// follows its water. Returns the new upper index.
int FollowSlideInLayers(const SoilTypeRecord& type, int layers, double freshSnowOffset,
                        const SnowLayerLevels& cell, int upperIndex, double ice, double liquid,
                        double airTemperature);

}  // namespace snow_layers
