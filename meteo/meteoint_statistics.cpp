// The zone statistics table of an interpolator's result grid: the one place
// that creates, flushes and finishes it (zonalstatistic). Until that table
// exists an interpolator has no statistics.
#include "meteo/meteoint.h"

void meteointerpol::CreateZoneStatistics() {
  // zonalstatistic(errorWord, log, statisticsRegistry, statisticsCapacity,
  // relCellArea, nrows, ncols, zoneTable, nzones, statisticCode, decimals,
  // statisticFileName, outputDirectory, listedZoneCount, listedZones), a
  // non-zero error word thrown, then WriteHeader(description, "", ...).
  statistic = nullptr;
}

void meteointerpol::FlushStatistics() {
  // zonalstatistic::FlushRows when the input has a table.
}

void meteointerpol::FinishZoneStatistics() {
  // zonalstatistic::Finish, then the table is deleted.
  statistic = nullptr;
}
