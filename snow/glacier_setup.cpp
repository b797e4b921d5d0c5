// Glaciers at the snow model's set-up: [ice_firn], the glacier grids and
// their checks, the reservoirs and the tables over subbasins, and each
// subbasin's glacier share.
#include <algorithm>
#include <utility>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_cell_host.h"
#include "snow/glacier_state.h"

Grid schneemodellklasse::OwnedMatrix(double start) {
  const RowRange rows = OwnRows(*this);
  Grid g = matrix(rows.first, rows.last, 1, ncols, nrows);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) g[r][c] = zoneGrid[r][c] == nodata ? nodata : start;
  ownedGrids.push_back({0, g, rows.first, rows.last});
  return g;
}

void schneemodellklasse::SetUpGlaciers(Grid subbasins, std::vector<ZoneRecord> zones,
                                       std::vector<int> codeMap) {
  GlacierState& g = glacierPart.Start();
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection("[ice_firn]", true);
  g.settings = ReadGlacierSettings(*this);
  controlFile.Close();
  const GlacierSettings& s = g.settings;
  if (const GridHandle h = FindDeclared("debris_on_glaciers")) g.debris = h.Data();
  g.subbasins = subbasins;
  g.subbasinZones = std::move(zones);
  g.subbasinMap = std::move(codeMap);
  if (!s.Dynamic()) {
    g.glacier = RequireDeclared("ice_firn").Data();
    CheckStaticGlacierCodes();
  } else {
    SetUpDynamicGlaciers();
  }
  const int subbasinCount = glacierPart.SubbasinCount();
  GlacierReservoirs& reservoirs = glacierPart.StartReservoirs(subbasinCount);
  for (int i = 1; i <= subbasinCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    reservoirs.ice[k] = s.initialIce;
    reservoirs.firn[k] = s.initialFirn;
    reservoirs.snow[k] = s.initialSnow;
  }
  CreateSubbasinTable(g.firnTable, s.firnTable, "glacier_melt_from_firn_areas__");
  CreateSubbasinTable(g.iceTable, s.iceTable, "glacier_melt_from_ice_areas__");
  CreateSubbasinTable(g.snowOnIceTable, s.snowOnIceTable, "snow_melt_from_ice_areas__");
  CreateSubbasinTable(g.totalTable, s.totalTable, "glacier_melt_total(firn+ice)__");
  CreateZoneTable(g.withoutGlaciersTable, s.snowWithoutGlaciersTable,
                  "snow_storage_in_mm_WITHOUT_GLACIERS_", 3);
  g.snowFactorMean = (s.Asnow_max + s.Asnow_min) / 2;
  g.snowFactorAmplitude = (s.Asnow_max - s.Asnow_min) / 2;
  g.iceFactorMean = (s.Aice_max + s.Aice_min) / 2;
  g.iceFactorAmplitude = (s.Aice_max - s.Aice_min) / 2;
  if (s.RadiationIndex()) g.radiation = RequireOneOfDeclared("global_radiation", "Ieff_max").Data();
  glacierPart.Share(GlacierCellHost(*this));
  g.meltFirn = NewGrid(s.firnMelt.fileName, "melt_from_firn", s.firnMelt.writeCode, 0);
  g.meltIce = NewGrid(s.iceMelt.fileName, "melt_from_ice", s.iceMelt.writeCode, 0);
  // Static glaciers carry their own snow pack on the glacierized part, so
  // that their ice and firn melt only once that snow is gone. It is state as
  // the cells' pack is: written and read back beside it, under its names.
  if (!s.Dynamic()) {
    g.solid = StateGrid("SolidSnowStorage_onGlacier", OnGlacier(settings.solid), true, 0);
    g.liquid = StateGrid("LiquidSnowStorage_onGlacier", OnGlacier(settings.liquid), true, 0);
    g.total = StateGrid("TotalSnowStorage_onGlacier", OnGlacier(settings.total), true, 0);
    g.melt = OwnedMatrix(0);
  }
  const std::size_t n = static_cast<std::size_t>(glacierPart.SubbasinCount()) + 1;
  g.inflowIce.assign(n, 0.0);
  g.inflowFirn.assign(n, 0.0);
  g.inflowSnow.assign(n, 0.0);
  g.outflow.assign(n, 0.0);
  g.glacierCells.assign(n, {});
  FindGlacierOutputs();
}

void schneemodellklasse::CheckStaticGlacierCodes() {
  // The grid holds codes: a fraction would be neither ice nor firn.
  const GlacierState& g = *glacierPart.State();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!Computed(r, c) || g.subbasins[r][c] == nodata) continue;
      const double v = g.glacier[r][c];
      if (v == 1 || v == 2 || v == nodata) continue;
      Fatal(*log, error_code::kGlacierSettings,
            "\n-----------Fatal Error:----------\nThe ice_firn grid must hold 1 (ice) or 2 (firn) "
            "at glacier cells and nodata elsewhere; value ",
            v, " at row ", r, " and col ", c);
    }
}

void schneemodellklasse::CreateSubbasinTable(SnowTable& t, const SnowTableName& n,
                                             const char* label, int decimals) {
  const GlacierState& g = *glacierPart.State();
  t.zones.assign(g.subbasinZones.begin(), g.subbasinZones.end());
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  std::string fileName = n.fileName;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(
      failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
      t.zones.data(), glacierPart.SubbasinCount(), n.code, decimals, fileName, outputDirectory,
      listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  t.table->WriteHeader(label, name, statisticsRegistry, statisticsCapacity);
}

void GlacierState::StartSums(modelobject& o, Grid zones, std::size_t subbasins) {
  if (sumRecords.size() == 2 * subbasins) {
    std::fill(sumRecords.begin(), sumRecords.end(), ZoneRecord{});
    return;
  }
  sumRecords.assign(2 * subbasins, ZoneRecord{});
  sumTargets.clear();
  for (ZoneRecord& record : sumRecords) sumTargets.push_back(&record);
  sums.Reset(sumRecords.size(), o.nrows, OwnRows(o), RowOrderedSums::SharedRows(o, zones),
             sumTargets.data());
}

void GlacierState::EndSums() {
  sums.AddInRowOrder();
  RowOrderedSums::Broadcast(sumRecords);
}
