// The heat values of a cell for the soil-column step and its results: the
// temperatures of the "Soil_Temperature_Stack", the boundaries, the thaw
// depth and the frozen soil below the groundwater table.
#include "framework/cell_loop.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/soil_heat_part.h"
#include "unsatzon/soil_step_grids.h"

void SoilHeatPart::LoadCell(SoilColumnWork& w, CellStepValues& v, int r, int c,
                            const ModelDate* date, const soil_heat::ConductivityLayer* snow,
                            int snowLayers) const {
  const int n = soil_.layers;
  for (int j = 0; j <= n; ++j) w.Temperature()[j] = temperature_[r][c][j];
  CellHeatValues& h = v.heat;
  h = CellHeatValues{};
  h.airTemperature = airTemperature_[r][c];
  const ConstGrid landuse = soil_.landuse;
  if (landuse[r][c] != host_.nodata) {
    const LanduseRecord& record = (*host_.landuseTable)[static_cast<std::size_t>(landuse[r][c])];
    if (date)
      h.nFactorOnDate = record.NFactorOnDate(*host_.log, static_cast<int>(date->day),
                                             static_cast<int>(date->month),
                                             static_cast<int>(date->year), 1, r, c);
    h.nFactorFreezing = record.GetNfFreezing();
    h.nFactorThawing = record.GetNfThawing();
  }
  h.lower.heatFlux = heatFluxLowerBoundary_ != nullptr;
  h.lower.value =
      heatFluxLowerBoundary_ ? heatFluxLowerBoundary_[r][c] : lowerBoundaryTemperature_[r][c];
  // Water under a snow cover enters at the melting point.
  const ConstGrid snowSolid = soil_.snowSolid;
  h.waterTemperature = snowSolid && snowSolid[r][c] > 0 ? 0.0 : h.airTemperature;
  const int type = static_cast<int>(soil_.soilTypes[r][c]);
  const soil_heat::ConductivityLayer* soil = conductivity_.Layers(type).data();
  h.layers = soil;
  h.frozenThresholds = frozenThresholds_.Layers(type);
  if (!snow) return;
  // The snow layers' factors over the soil's in one column.
  soil_heat::ConductivityLayer* layers = w.Conductivity();
  for (int j = 1 - snowLayers; j <= 0; ++j) layers[j] = snow[j + snowLayers];
  for (int j = 1; j <= n; ++j) layers[j] = soil[j];
  h.layers = layers;
}

void SoilHeatPart::StoreCell(const SoilColumnWork& w, const CellStepValues& v, int r, int c,
                             const SoilStepGrids& g, bool groundwaterFlow) {
  for (int j = 1; j <= soil_.layers; ++j)
    temperature_[r][c][j] = w.temperature[static_cast<std::size_t>(j + w.snowLayers)];
  if (g.thawDepth) g.thawDepth[r][c] = v.heat.thawDepth;
  if (g.frozenInGroundwater && groundwaterFlow)
    g.frozenInGroundwater[r][c] = v.heat.frozenBelowTable;
}
