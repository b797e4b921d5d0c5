// The irrigation benchmarks' shared case: 50 subbasins in a chain with side
// branches, every rule of the table in use, the rivers running short in some.
#pragma once

#include <cstddef>
#include <vector>

#include "routing/riverflow_entry.h"
#include "vertical/irrigate.h"

namespace irrigation_bench {

constexpr int kZones = 50;

inline const char* kSection = "[irrigation]\n1\n60\ngw.txt 1001\nsw.txt 1001\n";

inline IrrigationTable Entries() {
  IrrigationTable t(5);
  t[0].code = 4;
  t[1].method = IrrigationRecord::kEventTable;
  t[1].origin = 2;
  t[1].tabcnt = 1;
  t[1].month = {0, 5};
  t[1].day = {0, 15};
  t[1].amount = {0, 24};
  t[2].method = IrrigationRecord::kSuctionDemand;
  t[2].origin = 1;
  t[3].method = IrrigationRecord::kEvapotranspirationDemand;
  t[3].origin = 2;
  t[3].min_ETR2ETP = 0.6;
  t[4].method = IrrigationRecord::kSuctionDemand;
  t[4].origin = 2;
  return t;
}

// A chain 1 -> 2 -> ... -> 50 with every fifth subbasin a side branch into
// the one after the next.
inline std::vector<int> Downstream() {
  std::vector<int> downstream(kZones + 1, 0);
  for (int z = 1; z < kZones; ++z)
    downstream[static_cast<std::size_t>(z)] = z % 5 == 0 && z + 2 <= kZones ? z + 2 : z + 1;
  return downstream;
}

// The water the routing leaves for irrigation, renewed before every step.
inline void Refill(std::vector<double>& river, std::vector<double>& reservoir,
                   std::vector<RiverflowEntry>& flow) {
  for (int z = 1; z <= kZones; ++z) {
    river[static_cast<std::size_t>(z)] = 0.5 + z % 4;
    reservoir[static_cast<std::size_t>(z)] = z % 7 == 0 ? 5.0 : 0.0;
    RiverflowEntry& e = flow[static_cast<std::size_t>(z)];
    e.tgIndex = z % 2;
    e.flowm3s = 1000.0;
    e.area = 10.0 * z;
  }
}

}  // namespace irrigation_bench
