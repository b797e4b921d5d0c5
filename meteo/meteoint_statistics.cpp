// The zone statistics table of an interpolator's result grid: the one place
// that creates, flushes and finishes it.
#include "framework/zonalstatistic.h"
#include "meteo/meteoint.h"

namespace {

constexpr int kDecimals = 5;

}  // namespace

void meteointerpol::CreateZoneStatistics() {
  // A table of its own: the shared zone table must keep its counts.
  statisticZones.clear();
  if (zoneTable) statisticZones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : statisticZones) z.n = z.sx = 0;
  int failure = 0;
  statistic = std::make_unique<zonalstatistic>(
      failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
      statisticZones.data(), nzones, settings_.statisticCode, kDecimals,
      settings_.statisticFileName, outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  statistic->WriteHeader(description, "", statisticsRegistry, statisticsCapacity);
}

void meteointerpol::FlushStatistics() {
  if (statistic) statistic->FlushRows();
}

void meteointerpol::FinishZoneStatistics() {
  if (!statistic) return;
  statistic->Finish();
  statistic.reset();
}
