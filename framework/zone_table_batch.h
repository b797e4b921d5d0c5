#pragma once
// The zone tables whose step a module ends at one point: their sums cross
// the processes in one exchange instead of one a table, so that a step
// meets the other processes once there rather than once a table.

#include <cstdint>
#include <vector>

class zonalstatistic;

class ZoneTableBatch {
 public:
  // A null table, and one that is off, take no part.
  void Add(zonalstatistic* table);
  // Collective: sums every table's zones over the processes, then process 0
  // ends each table's step as its own reducing end would, in the order of
  // adding. The batch is empty afterwards.
  void EndStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);

 private:
  std::vector<zonalstatistic*> tables_;
};
