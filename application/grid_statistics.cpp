// The zone statistics tables of standard grids with a "statfile": the
// grid's values averaged or summed per zone of the zone grid, every step.
#include <algorithm>
#include <string>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"

namespace {

// The reader's grids with a statistics table, in registry order.
template <typename Visit>
void ForEachStatistic(defaultini& d, Visit visit) {
  const int last = std::min(d.gridCount + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 2; index <= last; ++index)
    if (d.grids[index].zoneStatistics) visit(d.grids[index]);
}

}  // namespace

void defaultini::CreateGridStatistics() {
  const int last = std::min(gridCount + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 2; index <= last; ++index) {
    GridEntry& e = grids[index];
    if (e.statisticsFileName.empty()) continue;
    e.zoneGrid = grids[1].grid;
    e.zoneCodeMap = &domain_.ZoneCodeMap();
    std::vector<ZoneRecord>& zones = gridStatisticsZones.emplace_back(domain_.ZoneTable().size());
    for (std::size_t z = 0; z < zones.size(); ++z) {
      zones[z].zonenwert = domain_.ZoneTable()[z].zonenwert;
      zones[z].rel = domain_.ZoneTable()[z].rel;
      zones[z].RelCellSum = domain_.ZoneTable()[z].RelCellSum;
    }
    e.zoneRecords = zones.data();
    int failure = 0;
    std::string fileName = e.statisticsFileName;
    gridStatistics.push_back(std::make_unique<zonalstatistic>(
        failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
        zones.data(), nzones, e.statisticsCode, 5, fileName, outputDirectory, listedZoneCount,
        listedZones));
    if (failure != 0) throw failure;
    e.zoneStatistics = gridStatistics.back().get();
    e.zoneStatistics->WriteHeader(e.internalName, "(default)", statisticsRegistry,
                                  statisticsCapacity);
  }
}

void defaultini::ResetGridStatistics() {
  ForEachStatistic(*this, [](GridEntry& e) { e.zoneStatistics->BeginStep(); });
}

void defaultini::AccumulateGridStatistics() {
  FindExchangeGrids();
  const double rank = processNumber;
  const int first = firstOwnRow >= 1 ? firstOwnRow : 1;
  const int last = firstOwnRow >= 1 ? lastOwnRow : nrows;
  ForEachStatistic(*this, [&](GridEntry& e) {
    zonalstatistic& statistic = *e.zoneStatistics;
    if (!statistic.IsOn()) return;
    const std::vector<int>& codeMap = *e.zoneCodeMap;
    for (int r = first; r <= last; ++r) {
      const RowExtent x = domain_.RowExtents()[static_cast<std::size_t>(r)];
      for (int c = x.first; c <= x.last; ++c) {
        const double zone = e.zoneGrid[r][c];
        // A row can be shared: each cell counts on the process that owns it.
        if (zone == nodata || (mpiRegions && mpiRegions[r][c] != rank)) continue;
        statistic.AddCellValue(r, c, codeMap[static_cast<std::size_t>(zone)], e.grid[r][c], 1.0);
      }
    }
  });
}

void defaultini::WriteGridStatistics(std::int64_t hour, std::int64_t day, std::int64_t month,
                                     std::int64_t year) {
  ForEachStatistic(*this,
                   [&](GridEntry& e) { e.zoneStatistics->EndStep(year, month, day, hour, 1); });
}

void defaultini::FlushGridStatistics() {
  ForEachStatistic(*this, [](GridEntry& e) { e.zoneStatistics->FlushRows(); });
}
