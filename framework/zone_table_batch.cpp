/*
 * Gathers tables, then ends their step with one shared reduction.
 */
#include "framework/zone_table_batch.h"

#include "framework/mpi_exchange.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"

void ZoneTableBatch::Add(zonalstatistic* table) {
  if (table && table->IsOn()) tables_.push_back(table);
}

void ZoneTableBatch::EndStep(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour) {
  std::vector<ZoneTableRecords> records;
  records.reserve(tables_.size());
  for (zonalstatistic* t : tables_) records.push_back({t->Zones(), t->ZoneCount()});
  MPIReduceZoneTables(records);
  // Runs only after the reduction, as the tables end their step on the summed zones; clearing on
  // every process starts the next step empty.
  if (Parallel::Rank() == 0)
    for (zonalstatistic* t : tables_) t->EndStep(year, month, day, hour, 0);
  tables_.clear();
}
