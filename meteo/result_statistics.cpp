// The one place that creates, feeds, flushes and finishes the zone
// statistics of an interpolator's result grid.
#include "meteo/result_statistics.h"

#include "framework/zonalstatistic.h"

namespace {

constexpr int kDecimals = 5;

}  // namespace

ResultStatistics::ResultStatistics() = default;
ResultStatistics::~ResultStatistics() = default;

void ResultStatistics::Create(const ResultStatisticsContext& c) {
  // A table of its own: the shared zone table must keep its counts.
  zones_.clear();
  if (c.zoneTable) zones_.assign(c.zoneTable, c.zoneTable + c.nzones + 1);
  for (ZoneRecord& z : zones_) z.n = z.sx = 0;
  nzones_ = c.nzones;
  int failure = 0;
  table_ = std::make_unique<zonalstatistic>(
      failure, c.log, c.registry, c.capacity, c.weights, c.nrows, c.ncols, zones_.data(), c.nzones,
      c.code, kDecimals, *c.fileName, c.outputDirectory, c.listedCount, *c.listedZones);
  if (failure != 0) throw failure;
  table_->WriteHeader(*c.description, "", c.registry, c.capacity);
}

void ResultStatistics::BeginStep() {
  if (table_) table_->BeginStep();
}

bool ResultStatistics::Collects() const { return table_ && table_->IsOn(); }

void ResultStatistics::AddRuns(Grid result) { table_->AddZoneRuns(runs_, result, 1.0); }

void ResultStatistics::EndStep(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour) {
  if (table_) table_->EndStep(year, month, day, hour, 1);
}

void ResultStatistics::Flush() {
  if (table_) table_->FlushRows();
}

void ResultStatistics::Finish() {
  if (!table_) return;
  table_->Finish();
  table_.reset();
}
