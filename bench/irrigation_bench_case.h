// The irrigation benchmarks' shared case: 50 subbasins in a chain with side
// branches, every rule of the table in use, the rivers running short in some.
#pragma once

#include <cstddef>
#include <vector>

#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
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

// The routing's side of the step: a chain 1 -> 2 -> ... -> 50 with every
// fifth subbasin a side branch into the one after the next, and the water it
// leaves for irrigation, renewed before every step.
struct RoutingWater {
  RoutingWater() {
    targets.downstream.assign(kZones + 1, 0);
    for (int z = 1; z < kZones; ++z)
      targets.downstream[static_cast<std::size_t>(z)] =
          z % 5 == 0 && z + 2 <= kZones ? z + 2 : z + 1;
  }
  RoutingWater(const RoutingWater&) = delete;
  RoutingWater& operator=(const RoutingWater&) = delete;

  // The routing runs on one process; the others hand null, as in a run.
  void Attach(irrigationclass& module, bool holdsRouting) {
    module.SetRiverflowTable(flow.data());
    module.SetMaxIrrigationArrays(holdsRouting ? rivers.data() : nullptr,
                                  holdsRouting ? reservoirs.data() : nullptr);
    module.SetRoutingTargets(holdsRouting ? &targets : nullptr);
    module.SetAbfrelArray(holdsRouting ? &shares : nullptr);
  }
  void Refill() {
    for (int z = 1; z <= kZones; ++z) {
      river[static_cast<std::size_t>(z)] = 0.5 + z % 4;
      reservoir[static_cast<std::size_t>(z)] = z % 7 == 0 ? 5.0 : 0.0;
      RiverflowEntry& e = flow[static_cast<std::size_t>(z)];
      e.tgIndex = z % 2;
      e.flowm3s = 1000.0;
      e.area = 10.0 * z;
    }
  }

  std::vector<double> river = std::vector<double>(kZones + 1);
  std::vector<double> reservoir = std::vector<double>(kZones + 1);
  std::vector<double*> rivers = {river.data()};
  std::vector<double*> reservoirs = {reservoir.data()};
  RoutingTargets targets;
  AreaShares shares;
  std::vector<RiverflowEntry> flow = std::vector<RiverflowEntry>(kZones + 1);
};

}  // namespace irrigation_bench
