#pragma once
// Five subbasins for irrigation: the chain 1 -> 2 -> 4 -> 5 with the side
// branch 3 -> 4, routed channels at 2, 4 and 5. The grids the unsaturated
// zone would register, an irrigation table of every method and origin, and
// the arrays the routing hands over, for a reader of one process or a run
// divided among several (anything with Give(name, file, value)).

#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "serial_reader.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
#include "tables/irrigation_record.h"
#include "vertical/irrigate.h"

namespace kalmo_test {

inline const std::vector<std::string> kIrrigationBasin = {
    "1111222.", "11112222", "11122223", "44422333", "44445533", ".4445553", "..445555", "...4555.",
};
// Outlet of each zone code (0: none).
inline const std::vector<int> kIrrigationOutlet = {0, 2, 4, 4, 5, 0};

inline const char* kIrrigationSection =
    "[irrigation]\n1 switch\n60 interval\ngw_irr.txt 1001\nsw_irr.txt 1001\n";

// Positions 1..5: events of 15 May (24 mm a day) from rivers; suction
// demand from groundwater; evapotranspiration demand from rivers; suction
// demand from rivers; events from an origin the model does not know.
inline IrrigationTable IrrigationEntries() {
  IrrigationTable t(6);
  t[0].code = 5;
  auto events = [](IrrigationRecord& e, double amount) {
    e.method = IrrigationRecord::kEventTable;
    e.tabcnt = 1;
    e.month = {0, 5};
    e.day = {0, 15};
    e.amount = {0, amount};
  };
  events(t[1], 24);
  t[1].origin = 2;
  t[2].method = IrrigationRecord::kSuctionDemand;
  t[2].origin = 1;
  t[3].method = IrrigationRecord::kEvapotranspirationDemand;
  t[3].origin = 2;
  t[3].min_ETR2ETP = 0.6;
  t[4].method = IrrigationRecord::kSuctionDemand;
  t[4].origin = 2;
  events(t[5], 12);
  t[5].origin = 7;
  for (int i = 1; i <= 5; ++i) t[static_cast<std::size_t>(i)].code = 10 * i;
  return t;
}

// Table positions by cell; 0 is a cell without an entry. Zone 3 holds only
// the unknown origin, so it has no surface-water cell.
inline double IrrigationPosition(int r, int c) {
  const char zone =
      kIrrigationBasin[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
  if (zone == '.') return kNodata;
  if (zone == '3') return 5;
  return (r * 3 + c) % 5;
}

// The soil grids of a step, valid cells only.
inline double IrrigationSoil(const std::string& name, int step, int r, int c) {
  if (name == "SB_1_grid") return 0.1 + 0.04 * ((r + c + step) % 6);
  if (name == "ETR2ETP") return 0.3 + 0.1 * ((r * c + step) % 6);
  if (name == "SBLOW_grid") return 0.2;
  if (name == "SBHIGH_grid") return 0.3;
  if (name == "root_depth1") return 0.4 + 0.05 * (c % 3);
  if (name == "Max_Pumping") return 5.0 + 3 * ((r + 2 * c) % 4);
  if (name == "RelCellArea") return 0.5 + 0.25 * ((r + c) % 3);
  if (name == "precipitation") return 0.2 * ((r + step) % 4);
  return 0;  // irrigation_amounts
}

inline const std::vector<std::string> kIrrigationSoilGrids = {
    "precipitation", "Max_Pumping", "irrigation_amounts", "SB_1_grid",   "SBLOW_grid",
    "SBHIGH_grid",   "ETR2ETP",     "root_depth1",        "RelCellArea",
};

template <typename Reader>
void GiveIrrigationGrids(Reader& reader, const std::vector<std::string>& zoneRows) {
  const CellValue zone = ZonesDrawn(zoneRows);
  for (const std::string& name : kIrrigationSoilGrids)
    reader.Give(name, name + ".asc", [&](int r, int c) {
      return zone(r, c) == kNodata ? kNodata : IrrigationSoil(name, 0, r, c);
    });
  reader.Give("irrigation_codes", "irrigation_codes.asc", IrrigationPosition);
}

// Sets the step's values at every cell the entry holds.
inline void SetStepValues(GridEntry& e, const std::vector<std::string>& zoneRows, int step) {
  const CellValue zone = ZonesDrawn(zoneRows);
  for (int r = e.firstRow; r <= e.lastRow; ++r)
    for (int c = 1; c <= static_cast<int>(zoneRows[0].size()); ++c)
      if (zone(r, c) != kNodata) e.grid[r][c] = IrrigationSoil(e.internalName, step, r, c);
}

// What the routing hands to irrigation, indexed by zone position.
struct IrrigationRouting {
  int n;
  std::vector<std::vector<double>> river, reservoir;  // [tracer][zone]
  std::vector<double*> riverRows, reservoirRows;
  RoutingTargets targets;
  AreaShares shares;
  std::vector<RiverflowEntry> flow;

  IrrigationRouting(int nzones, int tracers, const std::vector<int>& zoneOfCode,
                    const std::vector<int>& outletOfCode = kIrrigationOutlet)
      : n(nzones),
        river(static_cast<std::size_t>(tracers) + 1, std::vector<double>(nzones + 1, 0.0)),
        reservoir(river),
        flow(static_cast<std::size_t>(nzones) + 1) {
    for (auto* a : {&river, &reservoir})
      for (std::vector<double>& row : *a)
        (a == &river ? riverRows : reservoirRows).push_back(row.data());
    targets.downstream.assign(static_cast<std::size_t>(nzones) + 1, 0);
    for (std::size_t code = 1; code < outletOfCode.size(); ++code)
      if (outletOfCode[code] > 0)
        targets.downstream[static_cast<std::size_t>(zoneOfCode[code])] =
            zoneOfCode[static_cast<std::size_t>(outletOfCode[code])];
    shares.share.assign(static_cast<std::size_t>(nzones) + 1, 0.0);
  }
  // Availability and discharge of a step: some subbasins run short.
  void Refill(int step, const std::vector<int>& zoneOfCode) {
    const double rivers[] = {0, 3, 6, 1, 2.5, 40};
    const double reservoirs[] = {0, 50, 0, 0, 0.5, 0};
    for (int code = 1; code <= 5; ++code) {
      const std::size_t z = static_cast<std::size_t>(zoneOfCode[static_cast<std::size_t>(code)]);
      river[0][z] = rivers[code] * (1 + 0.5 * (step % 3));
      reservoir[0][z] = reservoirs[code];
      for (std::size_t t = 1; t < river.size(); ++t) river[t][z] = 10.0 * t + code;
      RiverflowEntry& e = flow[z];
      e.tgIndex = code == 2 || code == 4 || code == 5 ? code : 0;
      e.flowm3s = 500.0 + 100 * code;
      e.area = 0.5 * code;
      e.flow_mm[0] = 0;
    }
  }
  void Wire(irrigationclass& m) {
    m.SetRiverflowTable(flow.data());
    m.SetTotalRunoffArray(nullptr);
    m.LinkSoilTracerStorage();
    m.SetMaxIrrigationArrays(riverRows.data(), reservoirRows.data());
    m.SetRoutingTargets(&targets);
    m.SetAbfrelArray(&shares);
  }
};

}  // namespace kalmo_test
