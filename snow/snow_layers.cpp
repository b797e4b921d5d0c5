// The snow model's side of the layered snow pack: the stacks linked, and
// what the snow step adds to and takes from the layers of a cell.
#include "snow/snow_slide_step.h"
#include "snow/snowmod.h"

void SnowLayerLink::Hand(double weight, double amount, double airTemperature) const {
  stacks->Distribute(row, column, weight, amount, airTemperature);
}

void schneemodellklasse::AttachSnowLayerStacks(int layeredSnow, const SoilTypeTable* snowTypes,
                                               double freshSnowOffset) {
  snowLayers.SetActive(layeredSnow);
  if (layeredSnow == 0) return;
  SnowLayerStacks::Links links;
  links.types = snowTypes;
  links.solid = RequireWritable("SnowWaterEquivalentSolid").Entry().stack;
  links.liquid = RequireWritable("SnowWaterEquivalentLiquid").Entry().stack;
  links.upperIndex = RequireWritable("upperIndexSnow").Data();
  links.thickness = RequireWritable("SnowLayerThickness").Entry().stack;
  links.density = RequireWritable("SnowDensity").Entry().stack;
  if (heatTransferActive != 0)
    links.temperature = RequireWritable("Temperature_Stack_Snow").Entry().stack;
  links.freshSnowTemperatureOffset = freshSnowOffset;
  snowLayers.Attach(links);
  if (slides) slides->FollowWithLayers(snowLayers, OwnedMatrix(0), OwnedMatrix(0));
}

void schneemodellklasse::AddSnowToLayers(int row, int column, bool glacierPart, double weight,
                                         double amount, double airTemperature) {
  if (glacierPart) return;
  snowLayers.Distribute(row, column, weight, amount, airTemperature);
}

void schneemodellklasse::StartLayeredCell(int row, int column, double airTemperature) {
  snowLayers.StartCell(row, column, snowEvaporation ? snowEvaporation[row][column] : 0,
                       airTemperature);
}

void schneemodellklasse::PassLayerRelease(int row, int column) {
  // The soil receives the ice the layers gave and the rain; the models between
  // the snow and the soil take their share of that water.
  outflow[row][column] = snowLayers.Released(row, column) + rainFraction[row][column];
}

void schneemodellklasse::HandGlacierCellToLayers(int row, int column, double solidBefore,
                                                 double airTemperature) {
  // The ice-free part's snowfall enters the layers, then its melt leaves them.
  const double snow = snowFraction[row][column];
  if (snow > 0) snowLayers.Distribute(row, column, 1, snow, airTemperature);
  const double melt = solidBefore + snow - solid[row][column];
  if (melt > 0) snowLayers.TakeMelt(row, column, melt, airTemperature);
  PassLayerRelease(row, column);
}
