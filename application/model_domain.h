#pragma once
// What the set-up learns about the model's area and hands to every model
// object: the zones of the zone grid, the regression regions and the
// division of the valid cells among the MPI processes. Built once by the
// set-up steps, then only read.

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/model_types.h"

// The zones numbered in ascending order of their codes: the table
// 0..zoneCount (entry 0 holds the catchment area), the number of every code
// 0..largest code, and the valid columns of every row 0..nrows: of the
// process's own rows, and of every row for what stacks store.
struct ZoneRanking {
  std::vector<ZoneRecord> table;
  std::vector<int> codeMap;
  std::vector<RowExtent> rowExtents;
  std::vector<RowExtent> storedColumns;
};

// The regression regions numbered in ascending order of their codes: the
// table 0..count and the number of every code 0..largest code.
struct RegionRanking {
  std::vector<RegionRecord> table;
  std::vector<int> codeMap;
  int count = 0;
  int largestCode = 0;
};

// Valid cells per process, the lists of the halo exchange, and the strips
// of the gathers and scatters (with several processes).
struct CellDivision {
  std::vector<std::int64_t> cellCounts;
  std::vector<HaloDescriptor> haloSend;
  std::vector<HaloDescriptor> haloReceive;
  std::vector<HaloDescriptor> strips;
};

class ModelDomain {
 public:
  const std::vector<ZoneRecord>& ZoneTable() const { return zones_.table; }
  const std::vector<int>& ZoneCodeMap() const { return zones_.codeMap; }
  const std::vector<RowExtent>& RowExtents() const { return zones_.rowExtents; }
  const std::vector<RowExtent>& StoredColumns() const { return zones_.storedColumns; }
  // The zone table as every model object borrows it; zone statistics keep
  // their sums in it.
  ZoneRecord* LentZoneTable() { return zones_.table.data(); }

  const std::vector<RegionRecord>& RegionTable() const { return regions_.table; }
  const std::vector<int>& RegionCodeMap() const { return regions_.codeMap; }
  int RegionCount() const { return regions_.count; }
  int LargestRegionCode() const { return regions_.largestCode; }

  const std::vector<std::int64_t>& CellCounts() const { return division_.cellCounts; }
  const std::vector<HaloDescriptor>& HaloSend() const { return division_.haloSend; }
  const std::vector<HaloDescriptor>& HaloReceive() const { return division_.haloReceive; }
  const std::vector<HaloDescriptor>& Strips() const { return division_.strips; }
  // The grid of halo marks ("MPIHalo"); null before the division.
  Grid HaloGrid() const { return haloGrid_; }

  // The set-up steps hand over what they built; the vectors keep their
  // storage, so pointers lent before stay valid only for the zones.
  void AdoptZones(ZoneRanking zones) { zones_ = std::move(zones); }
  void AdoptRegions(RegionRanking regions) { regions_ = std::move(regions); }
  void AdoptDivision(CellDivision division) { division_ = std::move(division); }
  // The halo grid belongs to its registry entry, which frees it.
  void SetHaloGrid(Grid haloGrid) { haloGrid_ = haloGrid; }
  void Clear() {
    zones_ = ZoneRanking{};
    regions_ = RegionRanking{};
  }

 private:
  ZoneRanking zones_;
  RegionRanking regions_;
  CellDivision division_;
  Grid haloGrid_ = nullptr;
};
