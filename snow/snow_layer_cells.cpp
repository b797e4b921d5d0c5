// The snow model's side of the layered snow pack: what the snow step adds
// to and takes from the layers of a cell.
#include "snow/snow_layer_distribution.h"
#include "snow/snowmod.h"

void schneemodellklasse::AddSnowToLayers(int row, int column, bool glacierPart, double weight,
                                         double amount, double airTemperature) {
  if (glacierPart) return;
  DistributeSnowInLayers(row, column, weight, amount, airTemperature);
}

int schneemodellklasse::DistributeSnowInLayers(int row, int column, double weight, double amount,
                                               double airTemperature) {
  const SoilTypeRecord& type = (*snowTypeTable)[1];
  const snow_layers::SnowLayerLevels cell{
      snowSolid[row][column], snowLiquid[row][column], snowLayerThickness[row][column],
      snowDensity[row][column], snowTemperatureStack ? snowTemperatureStack[row][column] : nullptr};
  const int upper = snow_layers::DistributeSnowInLayers(
      type, (*snowTypeTable)[0].layerCount, freshSnowTemperatureOffset, cell,
      static_cast<int>(upperSnowIndex[row][column]), weight, amount, airTemperature);
  upperSnowIndex[row][column] = upper;
  return upper;
}
