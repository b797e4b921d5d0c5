// The soil grids of the TOPMODEL soil model: available soil moisture,
// saturated conductivity and fillable porosity per cell, from the soil type
// of the cell and the root depth of its first land-use layer.
#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"

namespace {

// What a soil-type record gives the cell.
enum class SoilQuantity { kAvailableMoisture, kConductivity, kFillablePorosity };

struct SoilGrid {
  const char* name;
  const char* suffix;
  SoilQuantity quantity;
  const char* noFreeEntry;
};

constexpr SoilGrid kSoilGrids[] = {
    {"available_soil_moisture", ".$fk", SoilQuantity::kAvailableMoisture,
     "FATAL: no free grid found in memory (at position 1000"},
    {"hydraulic_conductivity", ".$k", SoilQuantity::kConductivity,
     "FATAL: no free grid found in memeory (at position 1000)"},
    {"fillable_porosity", ".$na", SoilQuantity::kFillablePorosity,
     "FATAL: no free grid found in memeory (at position 1000)"},
};

}  // namespace

void defaultini::make_nFK_kWert_and_Na() {
  const GridHandle soilTypes = FindRegistered("soil_types");
  if (!soilTypes) return;
  const Grid soil = soilTypes.Data();
  const Grid zones = ZoneGridHandle().Data();
  const std::string soilFile = soilTypes.Entry().fileName;
  // Process 0 holds every row; the others fill their own rows, whose cells
  // the writing gathers, and receive their halo cells.
  int first = 1, last = nrows;
  SetUpGridRows(first, last);
  for (const SoilGrid& made : kSoilGrids) {
    if (FindRegistered(made.name)) continue;
    // The root depth is needed before anything is registered, so that a
    // run without it stops with its name.
    Grid rootDepth = nullptr;
    if (made.quantity == SoilQuantity::kAvailableMoisture)
      rootDepth = RequireRegistered("root_depth1").Data();
    const int index = RegisterDerivedGrid(DerivedFileName(soilFile, made.suffix, made.suffix),
                                          made.name, first, last, made.noFreeEntry);
    const Grid grid = RegisteredAt(index).Data();
    for (int r = first; r <= last; ++r) {
      const RowExtent e = (*rowExtent)[static_cast<std::size_t>(r)];
      for (int c = e.first; c <= e.last; ++c) {
        if (!(zones[r][c] > nodata)) {
          grid[r][c] = nodata;
          continue;
        }
        const SoilTypeRecord& s = tables_.Soil()[static_cast<std::size_t>(soil[r][c])];
        switch (made.quantity) {
          case SoilQuantity::kAvailableMoisture:
            grid[r][c] = s.FCap * rootDepth[r][c] * 10;
            break;
          case SoilQuantity::kConductivity:
            grid[r][c] = s.ksat_topmodel;
            break;
          case SoilQuantity::kFillablePorosity:
            grid[r][c] = s.mSB * 0.01;
            break;
        }
      }
    }
    MPIExchangeHaloGrid(index, grid);
    WriteGridOnce(index);
  }
}
