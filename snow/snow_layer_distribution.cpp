/*
 * Moves ice into and out of the layers of one cell's snow pack. Gains fill the layers from the
 * current upper index upwards, losses empty them downwards, and a share can be taken from all
 * layers at once. The caller must keep the returned upper index for its next call; layers + 1
 * means an empty pack. Level 0 of the solid stack is summed anew from the layers each time.
 */
#include "snow/snow_layer_distribution.h"

#include <algorithm>

namespace snow_layers {

namespace {

double Present(double value) { return value == kAbsent ? 0.0 : value; }

int Add(const SoilTypeRecord& type, int layers, double offset, const SnowLayerLevels& cell,
        int upper, double water, double air) {
  // An empty pack has the index layers + 1, so its first snow starts in the bottom layer.
  int k = std::min(upper, layers);
  while (water > 0 && k > 0) {
    const std::size_t l = static_cast<std::size_t>(k);
    const double rho = type.DryDensity[l] / 1000.0;
    double taken = water;
    if (k > 1) {
      // Room in mm: 0.1 m nominal less 0.04 m filled, at a density of 0.1, leaves 6 mm.
      const double room = (type.thickness[l] - Present(cell.thickness[k])) * rho * 1000.0;
      if (room <= 0) {
        --k;
        continue;
      }
      taken = std::min(water, room);
    }
    if (cell.temperature) {
      const double fresh = std::min(air + offset, 0.0);
      const double old = Present(cell.temperature[k]);
      // Mean weighted by ice mass, taken before the new ice is added to solid; taken is above 0,
      // so the divisor is too.
      cell.temperature[k] = (fresh * taken + old * cell.solid[k]) / (cell.solid[k] + taken);
    }
    cell.solid[k] += taken;
    cell.thickness[k] = Present(cell.thickness[k]) + taken / 1000.0 / rho;
    cell.density[k] = cell.thickness[k] == 0
                          ? 0.0
                          : (cell.liquid[k] + cell.solid[k]) / (cell.thickness[k] * 1000.0);
    water -= taken;
    if (k != 1 && water > 0) --k;
  }
  return k;
}

int Remove(int layers, const SnowLayerLevels& cell, int k, double water) {
  while (water > 0 && k <= layers) {
    // Equality also empties the layer, so no layer is left with liquid but no ice; a loss beyond
    // the whole pack is dropped.
    if (water >= cell.solid[k]) {
      water -= cell.solid[k];
      cell.solid[k] = 0;
      cell.liquid[0] += cell.liquid[k];
      cell.liquid[k] = 0;
      cell.density[k] = cell.thickness[k] = kAbsent;
      if (cell.temperature) cell.temperature[k] = kAbsent;
      ++k;
    } else {
      cell.solid[k] -= water;
      cell.thickness[k] = (cell.solid[k] + cell.liquid[k]) / cell.density[k] / 1000.0;
      water = 0;
    }
  }
  return k;
}

}  // namespace

int TakeShareOfLayers(int layers, const SnowLayerLevels& cell, int upperIndex, double share) {
  const bool all = share >= 1;
  const double keep = all ? 0.0 : 1 - share;
  double total = 0;
  for (int k = 1; k <= layers; ++k) {
    cell.solid[k] *= keep;
    cell.liquid[k] *= keep;
    if (all) {
      cell.thickness[k] = cell.density[k] = kAbsent;
      if (cell.temperature) cell.temperature[k] = kAbsent;
    } else if (cell.thickness[k] != kAbsent) {
      // Ice, liquid and thickness shrink by the same factor, which leaves the density valid.
      cell.thickness[k] *= keep;
    }
    total += cell.solid[k];
  }
  cell.solid[0] = total;
  return all ? layers + 1 : upperIndex;
}

int DistributeSnowInLayers(const SoilTypeRecord& type, int layers, double freshSnowOffset,
                           const SnowLayerLevels& cell, int upperIndex, double weight,
                           double amount, double airTemperature) {
  const int k = amount >= 0 ? Add(type, layers, freshSnowOffset, cell, upperIndex, weight * amount,
                                  airTemperature)
                            : Remove(layers, cell, upperIndex, weight * -amount);
  double total = 0;
  for (int l = 1; l <= layers; ++l) total += cell.solid[l];
  cell.solid[0] = total;
  return k;
}

}  // namespace snow_layers
