// The snow model's side of the layered snow pack: what the snow step adds
// to and takes from the layers of a cell, and how the layers follow what
// the slides moved between the packs of cells.
#include <algorithm>

#include "framework/cell_loop.h"
#include "snow/snow_layer_distribution.h"
#include "snow/snow_layer_slide.h"
#include "snow/snowmod.h"

void SnowLayerLink::Hand(double weight, double amount, double airTemperature) const {
  model->AddSnowToLayers(row, column, false, weight, amount, airTemperature);
}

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
      type, SnowLayerCount(), freshSnowTemperatureOffset, cell,
      static_cast<int>(upperSnowIndex[row][column]), weight, amount, airTemperature);
  upperSnowIndex[row][column] = upper;
  return upper;
}

void schneemodellklasse::TakeShareFromLayers(int row, int column, double share) {
  const snow_layers::SnowLayerLevels cell{
      snowSolid[row][column], snowLiquid[row][column], snowLayerThickness[row][column],
      snowDensity[row][column], snowTemperatureStack ? snowTemperatureStack[row][column] : nullptr};
  upperSnowIndex[row][column] = snow_layers::TakeShareOfLayers(
      SnowLayerCount(), cell, static_cast<int>(upperSnowIndex[row][column]), share);
}

double schneemodellklasse::LayerSolid(int row, int column) const {
  double sum = 0;
  for (int k = 1; k <= SnowLayerCount(); ++k) sum += snowSolid[row][column][k];
  return sum;
}

double schneemodellklasse::LayerLiquid(int row, int column) const {
  double sum = 0;
  for (int k = 1; k <= SnowLayerCount(); ++k) sum += snowLiquid[row][column][k];
  return sum;
}

double schneemodellklasse::MidPackSnowTemperature(int row, int column, double fallback) const {
  const int n = SnowLayerCount();
  const double upper = upperSnowIndex[row][column];
  if (!snowTemperatureStack || upper > n) return fallback;
  return snowTemperatureStack[row][column][static_cast<int>((n + upper) * 0.5)];
}

void schneemodellklasse::StartLayeredCell(int row, int column, double airTemperature) {
  snowLiquid[row][column][0] = 0;
  const double evaporation = snowEvaporation ? snowEvaporation[row][column] : 0;
  if (evaporation > 0) AddSnowToLayers(row, column, false, 1, -evaporation, airTemperature);
}

void schneemodellklasse::TakeMeltFromLayers(int row, int column, double melt,
                                            double airTemperature) {
  // The soil receives the ice the layers gave: a request beyond their ice
  // would otherwise create water.
  const double before = LayerSolid(row, column);
  AddSnowToLayers(row, column, false, 1, -melt, airTemperature);
  snowLiquid[row][column][0] += before - snowSolid[row][column][0];
}

void schneemodellklasse::PassLayerRelease(int row, int column) {
  // The soil receives the ice the layers gave and the rain; the models between
  // the snow and the soil take their share of that water.
  outflow[row][column] = snowLiquid[row][column][0] + rainFraction[row][column];
}

void schneemodellklasse::HandGlacierCellToLayers(int row, int column, double solidBefore,
                                                 double airTemperature) {
  // The ice-free part's snowfall enters the layers, then its melt leaves them.
  const double snow = snowFraction[row][column];
  if (snow > 0) AddSnowToLayers(row, column, false, 1, snow, airTemperature);
  const double melt = solidBefore + snow - solid[row][column];
  if (melt > 0) TakeMeltFromLayers(row, column, melt, airTemperature);
  PassLayerRelease(row, column);
}

void schneemodellklasse::AlignSnowLayersWithPack() {
  if (layeredSnowActive == 0 || !packSolidBeforeSlides) return;
  ForEachRow(log, OwnRows(*this), [this](int row) {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(row, c)) continue;
      // Whatever the slides moved: a skipped small change would stay in
      // the pack alone and vanish when the soil step writes the layers'
      // totals back into it. Of the liquid only the share the layers
      // carried: on a cell without soil (a glacier's) the pack keeps its
      // liquid itself.
      const double ice = solid[row][c] - packSolidBeforeSlides[row][c];
      const double before = packLiquidBeforeSlides[row][c];
      const double carried = before > 0 ? std::min(1.0, LayerLiquid(row, c) / before) : 1.0;
      const double water = (liquid[row][c] - before) * carried;
      if (ice != 0 || water != 0) FollowSlideInLayers(row, c, ice, water);
    }
  });
}

void schneemodellklasse::FollowSlideInLayers(int row, int column, double ice, double liquid) {
  const double T = MidPackSnowTemperature(row, column, std::min(0.0, temperature[row][column]));
  const snow_layers::SnowLayerLevels cell{
      snowSolid[row][column], snowLiquid[row][column], snowLayerThickness[row][column],
      snowDensity[row][column], snowTemperatureStack ? snowTemperatureStack[row][column] : nullptr};
  upperSnowIndex[row][column] = snow_layers::FollowSlideInLayers(
      (*snowTypeTable)[1], SnowLayerCount(), freshSnowTemperatureOffset, cell,
      static_cast<int>(upperSnowIndex[row][column]), ice, liquid, T);
}
