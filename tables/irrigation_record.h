#pragma once
// The rows of [irrigation_table].

#include <vector>

struct IrrigationRecord {
  // Record 0 holds the number of entries here; entries 1.. their code.
  int code = 0;
};
using IrrigationTable = std::vector<IrrigationRecord>;
