// The snow model's side of the layered snow pack over the stacks of the
// unsaturated zone.
#include "snow/snow_layer_stacks.h"

#include <algorithm>

#include "snow/snow_layer_distribution.h"
#include "snow/snow_layer_slide.h"

namespace {

// The temperature stack is tested before it is indexed, because it is null without heat transfer.
snow_layers::SnowLayerLevels CellLevels(const SnowLayerStacks& s, int row, int column) {
  return {s.Solid()[row][column], s.Liquid()[row][column], s.Thickness()[row][column],
          s.Density()[row][column], s.Temperature() ? s.Temperature()[row][column] : nullptr};
}

}  // namespace

// Entry 1 of the table is read only once size() > 1 holds, as && stops at the first false test.
// The count tested is entry 1's, while LayerCount reads entry 0's.
bool SnowLayerStacks::Layered() const {
  return active_ != 0 && links_.types && links_.types->size() > 1 &&
         (*links_.types)[1].layerCount >= 2;
}

int SnowLayerStacks::Distribute(int row, int column, double weight, double amount,
                                double airTemperature) const {
  const int upper = snow_layers::DistributeSnowInLayers(
      (*links_.types)[1], LayerCount(), links_.freshSnowTemperatureOffset,
      CellLevels(*this, row, column), static_cast<int>(links_.upperIndex[row][column]), weight,
      amount, airTemperature);
  // The new upper index goes back into the grid at once, as the next change of the cell's layers
  // starts from it.
  links_.upperIndex[row][column] = upper;
  return upper;
}

void SnowLayerStacks::TakeShare(int row, int column, double share) const {
  links_.upperIndex[row][column] =
      snow_layers::TakeShareOfLayers(LayerCount(), CellLevels(*this, row, column),
                                     static_cast<int>(links_.upperIndex[row][column]), share);
}

double SnowLayerStacks::LayerSolid(int row, int column) const {
  double sum = 0;
  for (int k = 1; k <= LayerCount(); ++k) sum += links_.solid[row][column][k];
  return sum;
}

double SnowLayerStacks::LayerLiquid(int row, int column) const {
  double sum = 0;
  // The sum starts at 1: level 0 holds the water released to the soil, not a layer's.
  for (int k = 1; k <= LayerCount(); ++k) sum += links_.liquid[row][column][k];
  return sum;
}

double SnowLayerStacks::MidPackTemperature(int row, int column, double fallback) const {
  const int n = LayerCount();
  const double upper = links_.upperIndex[row][column];
  if (!links_.temperature || upper > n) return fallback;
  // With 10 layers and upper index 7 the level is 8.5, cut to 8.
  return links_.temperature[row][column][static_cast<int>((n + upper) * 0.5)];
}

void SnowLayerStacks::StartCell(int row, int column, double evaporation,
                                double airTemperature) const {
  // Cleared before the step's melt, which TakeMelt adds with +=; a value left from the last step
  // would be released again.
  links_.liquid[row][column][0] = 0;
  // A loss is positive here but negative for Distribute, hence the sign.
  if (evaporation > 0) Distribute(row, column, 1, -evaporation, airTemperature);
}

void SnowLayerStacks::TakeMelt(int row, int column, double melt, double airTemperature) const {
  // The soil receives the ice the layers gave: a request beyond their ice
  // would otherwise create water.
  const double before = LayerSolid(row, column);
  Distribute(row, column, 1, -melt, airTemperature);
  links_.liquid[row][column][0] += before - links_.solid[row][column][0];
}

void SnowLayerStacks::FollowSlide(int row, int column, double ice, double liquid,
                                  double airTemperature) const {
  // Read before the layers change, so that gained ice gets the temperature the pack had before the
  // slide.
  const double T = MidPackTemperature(row, column, std::min(0.0, airTemperature));
  links_.upperIndex[row][column] = snow_layers::FollowSlideInLayers(
      (*links_.types)[1], LayerCount(), links_.freshSnowTemperatureOffset,
      CellLevels(*this, row, column), static_cast<int>(links_.upperIndex[row][column]), ice, liquid,
      T);
}
