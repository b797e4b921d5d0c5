// What the zone statistics of an interpolator's result grid take from it:
// the table's settings and, every step, the cells that enter it.
#include <utility>

#include "meteo/meteoint.h"

ResultStatisticsContext meteointerpol::StatisticsContext() {
  ResultStatisticsContext c;
  c.log = log;
  c.registry = statisticsRegistry;
  c.capacity = statisticsCapacity;
  c.weights = relCellArea;
  c.nrows = nrows;
  c.ncols = ncols;
  c.zoneTable = zoneTable;
  c.nzones = nzones;
  c.code = settings_.statisticCode;
  c.fileName = &settings_.statisticFileName;
  c.outputDirectory = outputDirectory;
  c.listedCount = listedZoneCount;
  c.listedZones = &listedZones;
  c.description = &description;
  return c;
}

void meteointerpol::AddStatistics() {
  if (!zoneCodeMap) return;
  const double rank = processNumber;
  const auto columns = [this](int row) {
    int first = 1, last = 0;
    OwnColumns(row, first, last);
    return std::pair{first, last};
  };
  const auto zoneOf = [&](int row, int c) {
    const double zone = zoneGrid[row][c];
    if (zone == nodata || (mpiRegions && mpiRegions[row][c] != rank) || hruCopy.Skips(row, c))
      return -1;
    return (*zoneCodeMap)[static_cast<std::size_t>(zone)];
  };
  statistics_.Add(resultGrid, firstOwnRow, lastOwnRow, columns, zoneOf);
}
