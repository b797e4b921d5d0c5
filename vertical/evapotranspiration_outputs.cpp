/*
 * Creates, steps and releases the output grids of evapotranspiration and their zonal statistics
 * tables. Register builds the layer vector and pairs nearly all grids with a table; after that
 * each Begin call opens a group of tables and the matching End call closes it with the date and
 * passes grids on for output. The potential, snow and real groups are separate, so each can run at
 * its own point of the model step. Release finishes the tables and gives back the grids and
 * registry entries.
 */
#include "vertical/evapotranspiration_outputs.h"

#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/string_tools.h"
#include "framework/zone_table_batch.h"
#include "submodel_base/teilmod.h"
#include "vertical/evapotranspiration_settings.h"

namespace {

// The label ends the header of the potential transpiration tables. Method 4 falls to the default,
// as the settings' reader admits only 1 to 4.
const char* MethodLabel(int method) {
  switch (method) {
    case 1:
      return "(Penman/Monteith)_";
    case 2:
      return "(HAMON)_";
    case 3:
      return "(WENDLING)_";
    default:
      return "(HAUDE)_";
  }
}

}  // namespace

void EvapotranspirationOutputs::MakeGrid(teilmodellklasse& m, EvapotranspirationGrid& o,
                                         const std::string& fileName,
                                         const std::string& internalName, int writeCode,
                                         double initial) {
  // Entry 0 means the registry is full. A valid entry is above 0, which ReleaseGrid later takes as
  // the sign that the grid was made here.
  o.entry = m.FirstFreeGridEntry();
  if (o.entry == 0) Fatal(*m.log, error_code::kNoFreeEntry, "no free grid left", 1000);
  // Own rows on every process: the lakes take their evapotranspiration in a
  // grid of their own.
  o.firstRow = m.firstOwnRow;
  o.lastRow = m.lastOwnRow;
  o.grid = m.NewCellGrid({o.firstRow, o.lastRow});
  for (int r = o.firstRow; r <= o.lastRow; ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // A cell counts as own when it lies in a zone and, where a region map exists, is assigned to
      // this process. The rest get nodata, not the initial value.
      const bool own = r >= m.firstOwnRow && r <= m.lastOwnRow && m.zoneGrid[r][c] != m.nodata &&
                       (!m.mpiRegions || static_cast<int>(m.mpiRegions[r][c]) == m.processNumber);
      o.grid[r][c] = own ? initial : m.nodata;
    }
  }
  m.RegisterGrid(o.entry, fileName, o.grid, nullptr, 1, internalName, writeCode, o.firstRow,
                 o.lastRow);
}

void EvapotranspirationOutputs::MakeStatistic(teilmodellklasse& m, EvapotranspirationGrid& o,
                                              std::string fileName, int code,
                                              const std::string& header, const std::string& module,
                                              int decimals, StatisticsEntry* registry,
                                              int capacity) {
  // Each table sums into its own copy of the nzones + 1 zone records, with the count and sum
  // cleared so that nothing carried by the module's table enters. The statistic is handed a
  // pointer into this vector, so don't resize or reassign it while the statistic lives.
  o.zones.assign(m.zoneTable, m.zoneTable + m.nzones + 1);
  for (ZoneRecord& z : o.zones) z.n = z.sx = 0;
  int failure = 0;
  o.statistic = std::make_unique<zonalstatistic>(
      failure, m.log, registry, capacity, m.relCellArea, m.nrows, m.ncols, o.zones.data(), m.nzones,
      code, decimals, fileName, m.outputDirectory, m.listedZoneCount, m.listedZones);
  // The failure code leaves as a plain int, so a handler has to catch int.
  if (failure != 0) throw failure;
  o.statistic->WriteHeader(header, module, registry, capacity);
}

void EvapotranspirationOutputs::RegisterLayer(teilmodellklasse& m,
                                              const EvapotranspirationSettings& s, int l,
                                              StatisticsEntry* registry, int capacity) {
  EvapotranspirationLayerOutputs& g = layer[static_cast<std::size_t>(l)];
  const std::string n = std::to_string(l);
  // Layer 0 keeps the configured file name; the others get a name derived from it and their
  // number, so that the layers don't share a file.
  const auto named = [l](const std::string& file) {
    return l == 0 ? file : LayerFileName(file, l);
  };
  MakeGrid(m, g.transpiration, named(s.transpiration.gridFile), "pot_transpiration" + n,
           s.transpiration.writeCode, 0);
  MakeStatistic(m, g.transpiration, named(s.transpiration.statisticsFile),
                s.transpiration.statisticsCode, "pot_transpiration" + n + MethodLabel(s.method),
                m.name, 5, registry, capacity);
  MakeGrid(m, g.realTranspiration, named(s.realTranspiration.gridFile), "real_transpiration" + n,
           s.realTranspiration.writeCode, 0);
  // The table of layer 0 is headed as the sum of all evapotranspiration parts, while its grid is
  // still registered as "real_transpiration0".
  MakeStatistic(m, g.realTranspiration, named(s.realTranspiration.statisticsFile),
                s.realTranspiration.statisticsCode,
                l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                       : "real_transpiration" + n,
                m.name, 5, registry, capacity);
  MakeGrid(m, g.interception, named(s.interception.gridFile), "potential_InterceptionEvap" + n,
           s.interception.writeCode, 0);
  MakeStatistic(m, g.interception, named(s.interception.statisticsFile),
                s.interception.statisticsCode, "potential_InterceptionEvap" + n, m.name, 5,
                registry, capacity);
}

void EvapotranspirationOutputs::Register(teilmodellklasse& m, const EvapotranspirationSettings& s,
                                         int layers, StatisticsEntry* registry, int capacity) {
  // Sized before the loop, since RegisterLayer indexes into it: 2 layers give the elements 0, 1
  // and 2.
  layer = std::vector<EvapotranspirationLayerOutputs>(static_cast<std::size_t>(layers) + 1);
  for (int l = 0; l <= layers; ++l) RegisterLayer(m, s, l, registry, capacity);
  MakeGrid(m, evaporation, s.evaporation.gridFile, "potential_evaporation", s.evaporation.writeCode,
           0);
  MakeGrid(m, realEvaporation, s.realEvaporation.gridFile, "real_evaporation",
           s.realEvaporation.writeCode, 0);
  MakeGrid(m, snowEvaporation, s.snowEvaporation.gridFile, "snow_evaporation",
           s.snowEvaporation.writeCode, 0);
  // These two have fixed names and write code 0; only their tables are configured by the settings.
  MakeGrid(m, correctedRadiation, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0);
  MakeGrid(m, cloudiness, "cloudiness", "cloudiness", 0, 0);
  // A warm start hands the relative sunshine of the last daylight step in as
  // a standard grid of that name; the control file's reader owns it then.
  if (const WritableGrid h = m.FindWritable("SSDTemp"))
    ssdTemp.grid = h.Data();
  else
    MakeGrid(m, ssdTemp, "SSDTemp", "SSDTemp", 0, 0.5);
  MakeStatistic(m, evaporation, s.evaporation.statisticsFile, s.evaporation.statisticsCode,
                "potential_evaporation", "", 5, registry, capacity);
  MakeStatistic(m, realEvaporation, s.realEvaporation.statisticsFile,
                s.realEvaporation.statisticsCode, "real_evaporation", "", 5, registry, capacity);
  MakeStatistic(m, snowEvaporation, s.snowEvaporation.statisticsFile,
                s.snowEvaporation.statisticsCode, "snow_evaporation", "", 5, registry, capacity);
  // Radiation and cloudiness are written with 2 decimals, the evaporation tables with 5.
  MakeStatistic(m, correctedRadiation, s.radiationStatisticsFile, s.radiationStatisticsCode,
                "Global_Radiation_corrected_by_Exposition_", m.name, 2, registry, capacity);
  MakeStatistic(m, cloudiness, s.cloudinessStatisticsFile, s.cloudinessStatisticsCode, "cloudiness",
                m.name, 2, registry, capacity);
}

// Opens the same tables that EndPotentialStep closes; a table added to one has to be added to the
// other.
void EvapotranspirationOutputs::BeginPotentialStep() const {
  for (const EvapotranspirationLayerOutputs& g : layer) {
    g.transpiration.statistic->BeginStep();
    g.interception.statistic->BeginStep();
  }
  evaporation.statistic->BeginStep();
  correctedRadiation.statistic->BeginStep();
  cloudiness.statistic->BeginStep();
}

void EvapotranspirationOutputs::EndPotentialStep(teilmodellklasse& m, const ModelDate& d) const {
  // The tables are gathered and ended in one call. With 2 layers that makes 3 x 2 + 3 = 9 tables.
  // The call is collective, so every process has to reach it with the same tables in the same
  // order.
  ZoneTableBatch tables;
  for (const EvapotranspirationLayerOutputs& g : layer) {
    tables.Add(g.transpiration.statistic.get());
    tables.Add(g.interception.statistic.get());
  }
  for (const EvapotranspirationGrid* o : {&evaporation, &correctedRadiation, &cloudiness})
    tables.Add(o->statistic.get());
  tables.EndStep(d.year, d.month, d.day, d.hour);
  ModuleOutputs& outputs = m.StartOutputs();
  for (const EvapotranspirationLayerOutputs& g : layer) {
    outputs.Grid(m.OwnGrid(g.transpiration.entry));
    outputs.Grid(m.OwnGrid(g.interception.entry));
  }
  // Of the three single grids of this step only the potential evaporation is handed to the output;
  // the corrected radiation and the cloudiness end with their tables.
  outputs.Grid(m.OwnGrid(evaporation.entry));
  m.OutputRegistryGrids(outputs);
}

void EvapotranspirationOutputs::EndSnowStep(teilmodellklasse& m, const ModelDate& d) const {
  // A single table needs no batch and is ended directly.
  snowEvaporation.statistic->EndStep(d.year, d.month, d.day, d.hour, 1);
  m.OutputRegistryGrid(m.OwnGrid(snowEvaporation.entry));
}

void EvapotranspirationOutputs::BeginRealStep() const {
  for (const EvapotranspirationLayerOutputs& g : layer) g.realTranspiration.statistic->BeginStep();
  realEvaporation.statistic->BeginStep();
}

// Closes what BeginRealStep opened: the real transpiration of layers 0 to n and the real
// evaporation.
void EvapotranspirationOutputs::EndRealStep(teilmodellklasse& m, const ModelDate& d) const {
  ZoneTableBatch tables;
  for (const EvapotranspirationLayerOutputs& g : layer)
    tables.Add(g.realTranspiration.statistic.get());
  tables.Add(realEvaporation.statistic.get());
  tables.EndStep(d.year, d.month, d.day, d.hour);
  ModuleOutputs& outputs = m.StartOutputs();
  for (const EvapotranspirationLayerOutputs& g : layer)
    outputs.Grid(m.OwnGrid(g.realTranspiration.entry));
  outputs.Grid(m.OwnGrid(realEvaporation.entry));
  m.OutputRegistryGrids(outputs);
}

// The null checks let this run before Register and after Release, when the layer vector is empty
// and the single grids have no table.
void EvapotranspirationOutputs::Flush() const {
  for (const EvapotranspirationLayerOutputs& g : layer)
    for (const EvapotranspirationGrid* o :
         {&g.transpiration, &g.interception, &g.realTranspiration})
      if (o->statistic) o->statistic->FlushRows();
  for (const EvapotranspirationGrid* o :
       {&correctedRadiation, &cloudiness, &realEvaporation, &evaporation, &snowEvaporation})
    if (o->statistic) o->statistic->FlushRows();
}

void EvapotranspirationOutputs::ReleaseGrid(teilmodellklasse& m, EvapotranspirationGrid& o) {
  // The statistic goes first, while the zone records it points into still exist.
  if (o.statistic) o.statistic->Finish();
  o.statistic.reset();
  // A "SSDTemp" taken from a warm start has no entry of its own, so its grid is not freed here;
  // the control file's reader owns it.
  if (o.entry > 0) {
    // Freed with the row range it was allocated with, which is why the range is kept in the
    // struct.
    m.FreeCellGrid(o.grid, {o.firstRow, o.lastRow});
    m.ReleaseGrid(o.entry);
  }
  // Back to the unregistered state, so a second release frees nothing twice.
  o.entry = -1;
  o.grid = nullptr;
}

// The single tables are finished before the layers are released. ReleaseGrid calls Finish on them
// again, so Finish has to bear a repeated call.
void EvapotranspirationOutputs::Release(teilmodellklasse& m) {
  for (EvapotranspirationGrid* o :
       {&correctedRadiation, &cloudiness, &evaporation, &realEvaporation, &snowEvaporation})
    if (o->statistic) o->statistic->Finish();
  for (EvapotranspirationLayerOutputs& g : layer) {
    ReleaseGrid(m, g.transpiration);
    ReleaseGrid(m, g.realTranspiration);
    ReleaseGrid(m, g.interception);
  }
  for (EvapotranspirationGrid* o : {&evaporation, &realEvaporation, &snowEvaporation,
                                    &correctedRadiation, &cloudiness, &ssdTemp})
    ReleaseGrid(m, *o);
  layer.clear();
}
