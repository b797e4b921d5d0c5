/*
 * Carries a slide's change of ice and liquid into the layers of one cell, negative amounts being
 * losses and positive ones gains. Losses come first, ice before liquid, and the upper index they
 * leave is where the gains go in. Unlike ordinary removal, the liquid of an emptied layer passes
 * to the layer below and not to level 0.
 */
#include "snow/snow_layer_slide.h"

#include <algorithm>

namespace snow_layers {

namespace {

// The layer's thickness at its density once its water changed.
void Resize(const SnowLayerLevels& cell, int k) {
  // An empty layer's density is the negative kAbsent, so its thickness stays marked absent.
  if (cell.density[k] > 0)
    cell.thickness[k] = (cell.solid[k] + cell.liquid[k]) / cell.density[k] / 1000.0;
}

void Clear(const SnowLayerLevels& cell, int k) {
  cell.solid[k] = cell.liquid[k] = 0;
  cell.density[k] = cell.thickness[k] = kAbsent;
  if (cell.temperature) cell.temperature[k] = kAbsent;
}

// Ice off the top; `carried` grows by the liquid that left with the bottom
// layer. Returns the new upper index.
int SlideIce(int layers, const SnowLayerLevels& cell, int k, double ice, double& carried) {
  for (; ice > 0 && k <= layers; ++k) {
    if (ice < cell.solid[k]) {
      cell.solid[k] -= ice;
      Resize(cell, k);
      return k;
    }
    ice -= cell.solid[k];
    if (k < layers) {
      cell.liquid[k + 1] += cell.liquid[k];
      Resize(cell, k + 1);
    } else {
      carried += cell.liquid[k];
    }
    Clear(cell, k);
  }
  return k;
}

void SlideLiquid(int layers, const SnowLayerLevels& cell, int k, double liquid) {
  for (; liquid > 0 && k <= layers; ++k) {
    const double taken = std::min(liquid, cell.liquid[k]);
    cell.liquid[k] -= taken;
    Resize(cell, k);
    liquid -= taken;
  }
}

}  // namespace

int FollowSlideInLayers(const SoilTypeRecord& type, int layers, double freshSnowOffset,
                        const SnowLayerLevels& cell, int upperIndex, double ice, double liquid,
                        double airTemperature) {
  int k = upperIndex;
  double carried = 0;
  if (ice < 0) k = SlideIce(layers, cell, k, -ice, carried);
  // Liquid that left with the bottom layer already counts towards the loss: of 5 mm with 3 mm
  // carried, only 2 mm are still taken.
  if (liquid < 0) SlideLiquid(layers, cell, k, -liquid - carried);
  if (ice > 0)
    k = DistributeSnowInLayers(type, layers, freshSnowOffset, cell, k, 1, ice, airTemperature);
  if (liquid > 0 && k <= layers && cell.solid[k] > 0) {
    cell.liquid[k] += liquid;
    Resize(cell, k);
  } else if (liquid > 0) {
    // With no ice in the upper layer to hold it, the liquid is added as new snow, so no layer has
    // liquid without ice.
    k = DistributeSnowInLayers(type, layers, freshSnowOffset, cell, k, 1, liquid, airTemperature);
  }
  double total = 0;
  for (int l = 1; l <= layers; ++l) total += cell.solid[l];
  cell.solid[0] = total;
  return k;
}

}  // namespace snow_layers
