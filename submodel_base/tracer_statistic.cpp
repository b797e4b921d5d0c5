/*
 * Builds tracer file names and header labels and opens a tracer's concentration table, taking the
 * grid size, zones and output directory from the host sub-model.
 */
#include "submodel_base/tracer_statistic.h"

#include "submodel_base/teilmod.h"

std::string TracerFileName(const TracerRecord& r, const std::string& name,
                           const std::string& extension) {
  // A part shorter than its limit is taken whole, while an extension "grid" is cut to "gri".
  return r.path + r.id.substr(0, 3) + name.substr(0, 5) + "." + extension.substr(0, 3);
}

std::string TracerConcentrationLabel(int i, const TracerRecord& r) {
  return "tracer concentration for tracer " + std::to_string(i) + " (" + r.id + ") ";
}

void OpenTracerStatistic(std::unique_ptr<zonalstatistic>& table, const teilmodellklasse& host,
                         int i, const TracerRecord& r, ZoneRecord* zones, int zoneCount,
                         StatisticsEntry* registry, int capacity) {
  int failure = 0;
  std::string fileName = TracerFileName(r, host.name, r.statext);
  table = std::make_unique<zonalstatistic>(
      failure, host.log, registry, capacity, host.relCellArea, host.nrows, host.ncols, zones,
      zoneCount, r.statcode, zonalstatistic::kGeneralFormatDecimals, fileName, host.outputDirectory,
      host.listedZoneCount, host.listedZones);
  // Thrown before the header is written, so a table that failed to open gets none from here.
  if (failure != 0) throw failure;
  table->WeighTotalByShares();
  table->WriteHeader(TracerConcentrationLabel(i, r), host.name, registry, capacity);
}
