// Dump mode of the unsaturated zone.

#include "unsatzon/unsatzon_dumps.h"

#include "unsatzon/layered_snow_pack.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

// Connects dump mode to the soil-column step. The dumper is made once and kept here, so its event
// count runs on over the steps while each step's options only borrow the pointer. The cell's
// values go into the work's dump arrays, which PrepareStep has to enable first.
void UnsatzonDumps::PrepareStep(CellStepOptions& options, SoilColumnWork& initial) {
  if (!options_.dumpMode) return;
  if (!dumper_)
    dumper_ = std::make_unique<soil_dump::ColumnDumper>(options_, host_.processNumber, *host_.log);
  options.dumper = dumper_.get();
  initial.EnableDump();
}

void UnsatzonDumps::LoadCell(SoilColumnWork& w, int r, int c) const {
  soil_dump::ColumnState& d = w.dumpCell;
  d.soilType = static_cast<int>(cell_.soilTypes[r][c]);
  for (int k = 0; k <= cell_.vegetationLayers; ++k)
    w.dumpTranspiration[static_cast<std::size_t>(k)] =
        cell_.realTranspiration[static_cast<std::size_t>(k)][r][c];
  for (int k = 1; k <= cell_.vegetationLayers; ++k)
    w.dumpLanduse[static_cast<std::size_t>(k)] =
        cell_.vegetation[static_cast<std::size_t>(k)].landuse[r][c];
  const SnowModelGrids& m = cell_.snowPack.ModelGrids();
  const double nodata = host_.nodata;
  // A snow grid that is not linked is null and is reported as nodata.
  d.solidStorage = m.solid ? m.solid[r][c] : nodata;
  d.liquidStorage = m.liquid ? m.liquid[r][c] : nodata;
  d.totalStorage = m.total ? m.total[r][c] : nodata;
}
