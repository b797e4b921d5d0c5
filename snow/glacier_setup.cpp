// Glaciers at the snow model's set-up: [ice_firn], the glacier grids and
// their checks, the reservoirs and the tables over subbasins, and each
// subbasin's glacier share.
#include <algorithm>
#include <utility>

#include "framework/fatal_error.h"
#include "framework/first_cell.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"
#include "snow/snow_glacier_host.h"

// Sets up glaciers once for the run: reads the settings, resolves the grids, sums each subbasin's
// glacier share, then creates the reservoirs, tables and melt grids. The order matters. Share
// needs the glacier grid, which static glaciers check first and dynamic ones prepare in
// SetUpDynamic, and tables over glacierized parts take their weights from the shares. Subbasins
// are numbered from 1, so per-subbasin arrays hold one entry more than there are subbasins.
// StartSums and EndSums bracket every summation over cells, so results do not depend on how
// processes divide the rows.
void SnowGlaciers::SetUp(const SnowGlacierHost& h, ConstGrid subbasins,
                         std::vector<ZoneRecord> zones, std::vector<int> codeMap) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = Start();
  if (!m.controlFile.Open(m.controlFilePath))
    FatalOpen(*m.log, error_code::kControlFileOpen, m.controlFilePath);
  m.SeekSection("[ice_firn]", true);
  // Reading goes on from where SeekSection left the control file, so the file must stay open until
  // the settings are complete.
  settings_ = ReadGlacierSettings(m);
  m.controlFile.Close();
  const GlacierSettings& s = settings_;
  if (const GridView found = m.FindDeclared("debris_on_glaciers")) g.debris = found.Data();
  g.subbasins = subbasins;
  g.subbasinZones = std::move(zones);
  g.subbasinMap = std::move(codeMap);
  GridView radiation;
  m.LookUpTogether([&] {
    if (!s.Dynamic()) {
      g.glacier = m.RequireDeclared("ice_firn").Data();
    } else {
      g.fractionEntry = m.RequireWritable("GlacierizedCells");
      g.codesEntry = m.RequireWritable("GlacierCodes");
    }
    if (s.RadiationIndex()) radiation = m.RequireOneOfDeclared("global_radiation", "Ieff_max");
  });
  if (!s.Dynamic()) {
    CheckStaticCodes(h);
  } else {
    SetUpDynamic(h);
  }
  // Share clamps the grid to 0..1, so static codes 1 and 2 both count as a fully glacierized cell.
  Share(h);
  if (s.Dynamic()) CreateDynamicTables(h);
  const int subbasinCount = subbasinCount_;
  GlacierReservoirs& reservoirs = StartReservoirs(subbasinCount);
  // Subbasins without a glacier get the start contents too; KeepReservoirWater empties them when a
  // first glacier appears there.
  for (int i = 1; i <= subbasinCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    reservoirs.ice[k] = s.initialIce;
    reservoirs.firn[k] = s.initialFirn;
    reservoirs.snow[k] = s.initialSnow;
  }
  CreateSubbasinTable(h, g.firnTable, s.firnTable, "glacier_melt_from_firn_areas__");
  CreateSubbasinTable(h, g.iceTable, s.iceTable, "glacier_melt_from_ice_areas__");
  CreateSubbasinTable(h, g.snowOnIceTable, s.snowOnIceTable, "snow_melt_from_ice_areas__");
  CreateSubbasinTable(h, g.totalTable, s.totalTable, "glacier_melt_total(firn+ice)__");
  h.CreateZoneTable(g.withoutGlaciersTable, s.snowWithoutGlaciersTable,
                    "snow_storage_in_mm_WITHOUT_GLACIERS_", 3);
  // Mean plus or minus amplitude gives back the bounds: a minimum of 2 and a maximum of 4 become 3
  // and 1.
  g.snowFactorMean = (s.Asnow_max + s.Asnow_min) / 2;
  g.snowFactorAmplitude = (s.Asnow_max - s.Asnow_min) / 2;
  g.iceFactorMean = (s.Aice_max + s.Aice_min) / 2;
  g.iceFactorAmplitude = (s.Aice_max - s.Aice_min) / 2;
  // Methods 1 and 11 look up no radiation grid; CellStep then passes 0 to the melt.
  g.radiation = radiation.Data();
  g.meltFirn = h.NewGrid(s.firnMelt.fileName, "melt_from_firn", s.firnMelt.writeCode, 0);
  g.meltIce = h.NewGrid(s.iceMelt.fileName, "melt_from_ice", s.iceMelt.writeCode, 0);
  // Static glaciers carry their own snow pack on the glacierized part, so
  // that their ice and firn melt only once that snow is gone. It is state as
  // the cells' pack is: written and read back beside it, under its names.
  if (!s.Dynamic()) {
    g.solid = h.StateGrid("SolidSnowStorage_onGlacier", OnGlacier(h.Settings().solid), true, 0);
    g.liquid = h.StateGrid("LiquidSnowStorage_onGlacier", OnGlacier(h.Settings().liquid), true, 0);
    g.total = h.StateGrid("TotalSnowStorage_onGlacier", OnGlacier(h.Settings().total), true, 0);
    // The outflow is no state: CellStep clears it and computes it anew each step, so nothing is
    // read back.
    g.melt = h.OwnedMatrix(0);
  }
  const std::size_t n = static_cast<std::size_t>(subbasinCount_) + 1;
  g.inflowIce.assign(n, 0.0);
  g.inflowFirn.assign(n, 0.0);
  g.inflowSnow.assign(n, 0.0);
  g.outflow.assign(n, 0.0);
  g.glacierCells.assign(n, {});
  // Finds grids by their registered names, so it has to come after the grids above have been
  // created.
  FindOutputs(h);
}

// Each process scans its own rows up to its first bad cell, then all settle on one cell to report.
// Cells that are not computed or lie outside the subbasins may hold any value.
void SnowGlaciers::CheckStaticCodes(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  // The grid holds codes: a fraction would be neither ice nor firn.
  const GlacierState& g = *state_;
  const RowRange rows = OwnRows(m);
  // The first cell of the basin, on any number of processes.
  FirstCell first(m.ncols);
  for (int r = rows.first; r <= rows.last && !first.Found(); ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last && !first.Found(); ++c) {
      if (!h.Computed(r, c) || g.subbasins[r][c] == m.nodata) continue;
      const double v = g.glacier[r][c];
      if (v != 1 && v != 2 && v != m.nodata) first.Offer(r, c, v);
    }
  }
  // Agreed stands outside the loops so that a process whose own rows are in order takes part as
  // well.
  if (const auto bad = first.Agreed())
    Fatal(*m.log, error_code::kGlacierSettings,
          "\n-----------Fatal Error:----------\nThe ice_firn grid must hold 1 (ice) or 2 (firn) "
          "at glacier cells and nodata elsewhere; value ",
          bad->value, " at row ", bad->row, " and col ", bad->column);
}

// Gives a table its own copy of the subbasin records, so that tables do not add into each other's
// sums. With overGlaciers set, Share must have run before.
void SnowGlaciers::CreateSubbasinTable(const SnowGlacierHost& h, SnowTable& t,
                                       const SnowTableName& n, const char* label, int decimals,
                                       bool overGlaciers) {
  schneemodellklasse& m = h.Model();
  const GlacierState& g = *state_;
  t.zones.assign(g.subbasinZones.begin(), g.subbasinZones.end());
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  // A table over the glacierized parts gives each subbasin's share of the
  // glacierized area, by which its total weighs the subbasins.
  if (overGlaciers) {
    double glacierized = 0;
    for (std::size_t i = 1; i < g.shares.size(); ++i) glacierized += g.shares[i].glacier;
    // Glacier areas of 3 and 1 give weights of 0.75 and 0.25. Without any glacier the weights are
    // 0, which avoids a division by zero.
    for (std::size_t i = 1; i < g.shares.size() && i < t.zones.size(); ++i)
      t.zones[i].rel = glacierized > 0 ? g.shares[i].glacier / glacierized : 0;
  }
  std::string fileName = n.fileName;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(
      failure, m.log, h.StatisticsRegistry(), h.StatisticsCapacity(), m.relCellArea, m.nrows,
      m.ncols, t.zones.data(), subbasinCount_, n.code, decimals, fileName, m.outputDirectory,
      m.listedZoneCount, m.listedZones);
  // The constructor reports an error through this code, which is thrown on as a plain int.
  if (failure != 0) throw failure;
  t.table->WriteHeader(label, m.name, h.StatisticsRegistry(), h.StatisticsCapacity());
}

// Callers pass the subbasin count plus one: 3 subbasins give 4, hence 8 records, of which subbasin
// 3 uses 6 and 7. Call it before each summation.
void GlacierState::StartSums(modelobject& o, ConstGrid zones, std::size_t subbasins) {
  if (sumRecords.size() == 2 * subbasins) {
    // With an unchanged size the records are cleared in place, which keeps the pointers in
    // sumTargets valid.
    std::fill(sumRecords.begin(), sumRecords.end(), ZoneRecord{});
    return;
  }
  sumRecords.assign(2 * subbasins, ZoneRecord{});
  sumTargets.clear();
  // The pointers are taken only after the assignment, which may move the records.
  for (ZoneRecord& record : sumRecords) sumTargets.push_back(&record);
  sums.Reset(sumRecords.size(), o.nrows, OwnRows(o), RowOrderedSums::SharedRows(o, zones),
             sumTargets.data());
}

// Adding row by row in a fixed order keeps floating-point rounding independent of the division of
// rows. Read sumRecords only after this call.
void GlacierState::EndSums() {
  sums.AddInRowOrder();
  RowOrderedSums::Broadcast(sumRecords);
}
