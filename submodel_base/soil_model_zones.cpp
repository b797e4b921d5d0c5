/*
 * Turns a grid of zone codes into a table of zones in ascending order, with a map from each code
 * to its slot in the table. Process 0 does the scan: one pass collects the distinct codes, a sort
 * gives them their slots, and a second pass adds up cells and weights, from which the shares
 * follow. With several processes the outcome, an error included, is then broadcast, so all of them
 * have to make the call together. Slot 0 stands for the whole catchment, and zones count from 1.
 */
#include "submodel_base/soil_model_zones.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/parallel.h"

void SoilModelZoneRanking::Rank(ConstGrid& zoneGridOut, std::vector<ZoneRecord>& zones,
                                std::vector<int>& codeMap, int& zoneCount, int& largestCode) const {
  // The counts must start at zero here, because RankZonesOfGrid counts zoneCount up and only ever
  // raises largestCode.
  zoneGridOut = nullptr;
  zones.clear();
  codeMap.clear();
  zoneCount = 0;
  largestCode = 0;
  const GridView soilZones = model_.RequireDeclared("zonegrid_soilmodel");
  zoneGridOut = soilZones.Data();
  int status = 0;
  if (model_.processNumber == 0) {
    try {
      try {
        RankZonesOfGrid(zoneGridOut, soilZones.Entry().fileName, zones, codeMap, zoneCount,
                        largestCode);
      } catch (const std::bad_alloc&) {
        model_.ThrowAllocError(1);
      }
    } catch (int code) {
      // With other processes waiting in the broadcast, the code is kept in status and thrown only
      // after it has been shared; thrown here, it would leave them waiting.
      if (model_.processCount == 1) throw;
      status = code;
    }
  }
  if (model_.processCount > 1) ShareZoneRanking(status, zones, codeMap, zoneCount, largestCode);
}

void SoilModelZoneRanking::ShareZoneRanking(int status, std::vector<ZoneRecord>& zones,
                                            std::vector<int>& codeMap, int& zoneCount,
                                            int& largestCode) const {
  // The error of process 0 travels with the sizes, so that no process waits
  // for records that never come.
  int head[3] = {status, zoneCount, largestCode};
  Parallel::Broadcast(head, sizeof head, 0);
  // Process 0 receives its own status back as well, so all processes leave with the same code.
  if (head[0] != 0) throw head[0];
  zoneCount = head[1];
  largestCode = head[2];
  // On process 0 both vectors already have these sizes and keep their contents; the others make
  // room for the data that follows.
  codeMap.resize(static_cast<std::size_t>(largestCode) + 1);
  zones.resize(static_cast<std::size_t>(zoneCount) + 1);
  Parallel::Broadcast(codeMap.data(), codeMap.size() * sizeof(int), 0);
  // The records are sent as plain bytes, so ZoneRecord must stay trivially copyable: a string or
  // vector in it would arrive as a dangling pointer.
  Parallel::Broadcast(zones.data(), zones.size() * sizeof(ZoneRecord), 0);
}

void SoilModelZoneRanking::RankZonesOfGrid(ConstGrid grid, const std::string& fileName,
                                           std::vector<ZoneRecord>& zones,
                                           std::vector<int>& codeMap, int& zoneCount,
                                           int& largestCode) const {
  *model_.log << "ranking zones from " << fileName << " for " << model_.name << "[end-entry]";
  std::vector<ZoneRecord> work(1);
  work[0] = ZoneRecord{0, 0, 1, 1, 0};
  // Indexed by code, the number of the zone in the order of meeting; 0 means not met yet.
  std::vector<int> map(kMaxRankedZoneCode + 1, 0);
  for (int r = 1; r <= model_.nrows; ++r) {
    const RowExtent& e = (*model_.rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      const double v = grid[r][c];
      if (v == model_.nodata) continue;
      const double code = std::floor(v + 0.5);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
      // test has to precede the cast to an index.
      if (!(code >= 0 && code <= kMaxRankedZoneCode)) {
        Fatal(*model_.log, error_code::kInvalidZoneCode, "wrong zone index in ", fileName,
              "!\n Zones have to range from 0 to ", kMaxRankedZoneCode, "! Row ", r, ", column ", c,
              ": ", FormatRoundTrip(v), " read");
      }
      int& k = map[static_cast<std::size_t>(code)];
      if (k != 0) continue;
      if (zoneCount + 1 > kMaxRankedZones) {
        Fatal(*model_.log, error_code::kTooManyZones, "too much zones in ", fileName, ", (max. ",
              kMaxRankedZones, "!)");
      }
      // The first cell of a code supplies the zone's value unrounded: 2.4 met before 2.0 leaves
      // 2.4 for code 2.
      k = ++zoneCount;
      work.push_back(ZoneRecord{0, 0, v, 0, 0});
      largestCode = std::max(largestCode, static_cast<int>(code));
    }
  }
  // Ascending by value; equal values keep the order in which they were met.
  std::vector<int> order(static_cast<std::size_t>(zoneCount));
  for (int k = 1; k <= zoneCount; ++k) order[static_cast<std::size_t>(k - 1)] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return work[static_cast<std::size_t>(a)].zonenwert <
           work[static_cast<std::size_t>(b)].zonenwert;
  });
  // Turns the sorted order round. Codes met as 7, 3, 5 have the numbers 1, 2, 3; order becomes 2,
  // 3, 1, and rank gives 7 slot 3, 3 slot 1 and 5 slot 2.
  std::vector<int> rank(static_cast<std::size_t>(zoneCount) + 1, 0);
  zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
  zones[0] = work[0];
  for (int k = 1; k <= zoneCount; ++k) {
    const int old = order[static_cast<std::size_t>(k - 1)];
    rank[static_cast<std::size_t>(old)] = k;
    zones[static_cast<std::size_t>(k)] = work[static_cast<std::size_t>(old)];
  }
  // A code that no cell carries has map 0 and so ends at slot 0, while a code 0 that does occur
  // gets a slot of its own from 1 on.
  codeMap.assign(static_cast<std::size_t>(largestCode) + 1, 0);
  for (int code = 0; code <= largestCode; ++code)
    codeMap[static_cast<std::size_t>(code)] =
        rank[static_cast<std::size_t>(map[static_cast<std::size_t>(code)])];

  CountZoneCells(grid, zones, codeMap);
  // A sum of doubles: fractional cell weights must add up to whole shares.
  double total = 0;
  for (int k = 1; k <= zoneCount; ++k) total += zones[static_cast<std::size_t>(k)].n;
  // A total of 0 is possible with zones present when all weights are 0, and would divide by zero
  // below.
  if (zoneCount == 0 || total == 0) {
    Fatal(*model_.log, error_code::kAllZonesNodata, "all cells in ", fileName, " are NODATA!");
  }
  for (int k = 1; k <= zoneCount; ++k)
    zones[static_cast<std::size_t>(k)].rel = zones[static_cast<std::size_t>(k)].n / total;
  // Square metres to km²: 500 full cells of 100 m give 500 * 100 * 100 / 1000000 = 5.
  zones[0].rel = total * model_.cellsize * model_.cellsize / 1000000;
  if (zoneCount > kMaxSoilModelZones) {
    Fatal(*model_.log, error_code::kTooManyZones, "too much subbasins (", zoneCount, ") in ",
          model_.name, " (max. ", kMaxSoilModelZones, "). Ende!");
  }
}

// Adds to what the records hold, so a second call on the same table would double the sums. The
// codes are used as indices unchecked: RankZonesOfGrid has to have passed the same grid first.
void SoilModelZoneRanking::CountZoneCells(ConstGrid grid, std::vector<ZoneRecord>& zones,
                                          const std::vector<int>& codeMap) const {
  for (int r = 1; r <= model_.nrows; ++r) {
    const RowExtent& e = (*model_.rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      const double v = grid[r][c];
      if (v == model_.nodata) continue;
      const auto code = static_cast<std::size_t>(std::floor(v + 0.5));
      ZoneRecord& z = zones[static_cast<std::size_t>(codeMap[code])];
      const double weight = model_.relCellArea ? model_.relCellArea[r][c] : 1.0;
      z.sx += 1;
      z.n += weight;
      z.RelCellSum += weight;
    }
  }
}
