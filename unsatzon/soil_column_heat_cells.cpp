// The heat values of a cell for the soil-column step and its results: the
// temperatures of the "Soil_Temperature_Stack", the boundaries, the thaw
// depth and the frozen soil below the groundwater table.
#include <algorithm>

#include "framework/cell_loop.h"
#include "unsatzon/heat_transfer_boundary.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

void unsatzonmodellklasse::LoadHeat(SoilColumnWork& w, CellStepValues& v, int r, int c,
                                    const ModelDate* date) const {
  for (int j = 0; j <= maxSoilLayers; ++j) w.Temperature()[j] = soilTemperature[r][c][j];
  CellHeatValues& h = v.heat;
  h = CellHeatValues{};
  h.airTemperature = temperature[r][c];
  const Grid landuse = vegetation[1].landuse;
  if (landuse[r][c] != nodata) {
    const LanduseRecord& record = (*landuseTable)[static_cast<std::size_t>(landuse[r][c])];
    if (date)
      h.nFactorOnDate =
          record.NFactorOnDate(*log, static_cast<int>(date->day), static_cast<int>(date->month),
                               static_cast<int>(date->year), 1, r, c);
    h.nFactorFreezing = record.GetNfFreezing();
    h.nFactorThawing = record.GetNfThawing();
  }
  h.lower.heatFlux = heatFluxLowerBoundary != nullptr;
  h.lower.value =
      heatFluxLowerBoundary ? heatFluxLowerBoundary[r][c] : lowerBoundaryTemperature[r][c];
  // Water under a snow cover enters at the melting point.
  h.waterTemperature = snowSolid && snowSolid[r][c] > 0 ? 0.0 : h.airTemperature;
  const soil_heat::ConductivityLayer* soil =
      soilConductivity.Layers(static_cast<int>(soilTypes[r][c])).data();
  h.layers = soil;
  h.frozenThresholds = frozenThresholds.Layers(static_cast<int>(soilTypes[r][c]));
  if (!layeredSnow.Active()) return;
  // The snow layers' factors over the soil's in one column.
  const soil_heat::ConductivityLayer* snow = snowConductivity.Layers(1).data();
  soil_heat::ConductivityLayer* layers = w.Conductivity();
  for (int j = 1 - maxSnowLayers; j <= 0; ++j) layers[j] = snow[j + maxSnowLayers];
  for (int j = 1; j <= maxSoilLayers; ++j) layers[j] = soil[j];
  h.layers = layers;
}

void unsatzonmodellklasse::StoreHeat(const SoilColumnWork& w, const CellStepValues& v, int r,
                                     int c) {
  for (int j = 1; j <= maxSoilLayers; ++j)
    soilTemperature[r][c][j] = w.temperature[static_cast<std::size_t>(j + w.snowLayers)];
  const SoilStepGrids& g = *stepGrids;
  if (g.thawDepth) g.thawDepth[r][c] = v.heat.thawDepth;
  if (g.frozenInGroundwater && groundwaterFlowActive != 0)
    g.frozenInGroundwater[r][c] = v.heat.frozenBelowTable;
}

void unsatzonmodellklasse::InitSoilTemperatureProfile() {
  const int n = maxSoilLayers;
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      double* T = soilTemperature[r][c];
      if (!OwnedValid(r, c)) {
        std::fill(T + 1, T + n + 1, nodata);
        continue;
      }
      const double bottom = lowerBoundaryTemperature[r][c];
      const double* z = geodeticHeads[r][c];
      T[0] = bottom;
      for (int k = 1; k <= n; ++k)
        T[k] =
            soil_heat::ColdStartTemperature(z[0], z[n], z[k - 1], z[k], temperature[r][c], bottom);
    }
  });
  soilTemperatureInitPending = false;
}
