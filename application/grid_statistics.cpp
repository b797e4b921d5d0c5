// The zone statistics tables of standard grids with a "statfile": the
// grid's values averaged or summed per zone of the zone grid, every step.
#include <algorithm>
#include <string>

#include "application/model_domain.h"
#include "application/standard_grids.h"
#include "framework/grid_registry.h"
#include "framework/registry_holder.h"
#include "framework/zone_table_batch.h"

// The reader's grids with a statistics table, in registry order.
template <typename Visit>
void StandardGrids::ForEachStatistic(Visit visit) {
  const int last = std::min(gridCount_ + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 2; index <= last; ++index)
    if (const GridHandle entry = host_.RegisteredAt(index); entry.Entry().zoneStatistics)
      visit(entry.MutableEntry());
}

void StandardGrids::CreateStatistics(StatisticsEntry* registry, int capacity) {
  RegistryHolder& h = host_;
  const int last = std::min(gridCount_ + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 2; index <= last; ++index) {
    GridEntry& e = h.RegisteredAt(index).MutableEntry();
    if (e.statisticsFileName.empty()) continue;
    e.zoneGrid = h.ZoneGridHandle().Data();
    e.zoneCodeMap = &domain_.ZoneCodeMap();
    std::vector<ZoneRecord>& zones = statisticsZones_.emplace_back(domain_.ZoneTable().size());
    for (std::size_t z = 0; z < zones.size(); ++z) {
      zones[z].zonenwert = domain_.ZoneTable()[z].zonenwert;
      zones[z].rel = domain_.ZoneTable()[z].rel;
      zones[z].RelCellSum = domain_.ZoneTable()[z].RelCellSum;
    }
    e.zoneRecords = zones.data();
    int failure = 0;
    std::string fileName = e.statisticsFileName;
    statistics_.push_back(std::make_unique<zonalstatistic>(
        failure, h.log, registry, capacity, h.relCellArea, h.nrows, h.ncols, zones.data(), h.nzones,
        e.statisticsCode, 5, fileName, h.outputDirectory, h.listedZoneCount, h.listedZones));
    if (failure != 0) throw failure;
    // Its cells without a value stay out, so a zone stands by its share.
    statistics_.back()->WeighTotalByShares();
    e.zoneStatistics = statistics_.back().get();
    e.zoneStatistics->WriteHeader(e.internalName, "(default)", registry, capacity);
  }
}

void StandardGrids::ResetStatistics() {
  ForEachStatistic([](GridEntry& e) { e.zoneStatistics->BeginStep(); });
}

void StandardGrids::AccumulateStatistics() {
  RegistryHolder& h = host_;
  h.FindExchangeGrids();
  const double rank = h.processNumber;
  const int first = h.firstOwnRow >= 1 ? h.firstOwnRow : 1;
  const int last = h.firstOwnRow >= 1 ? h.lastOwnRow : h.nrows;
  const ConstGrid mpiRegions = h.mpiRegions;
  const double nodata = h.nodata;
  ForEachStatistic([&](GridEntry& e) {
    zonalstatistic& statistic = *e.zoneStatistics;
    if (!statistic.IsOn()) return;
    const std::vector<int>& codeMap = *e.zoneCodeMap;
    for (int r = first; r <= last; ++r) {
      const RowExtent x = domain_.RowExtents()[static_cast<std::size_t>(r)];
      for (int c = x.first; c <= x.last; ++c) {
        const double zone = e.zoneGrid[r][c];
        // A row can be shared: each cell counts on the process that owns it.
        if (zone == nodata || (mpiRegions && mpiRegions[r][c] != rank)) continue;
        // A cell without a value (no glacier, no lake) is left out, as the
        // grid's sums and means leave it out: -9999 is no value to average.
        const double value = e.grid[r][c];
        if (value == nodata) continue;
        statistic.AddCellValue(r, c, codeMap[static_cast<std::size_t>(zone)], value, 1.0);
      }
    }
  });
}

void StandardGrids::WriteStatistics(const ModelDate& d) {
  ZoneTableBatch tables;
  ForEachStatistic([&](GridEntry& e) { tables.Add(e.zoneStatistics); });
  tables.EndStep(d.year, d.month, d.day, d.hour);
}

void StandardGrids::FlushStatistics() {
  ForEachStatistic([](GridEntry& e) { e.zoneStatistics->FlushRows(); });
}
