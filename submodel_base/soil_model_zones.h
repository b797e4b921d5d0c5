#pragma once
// The subbasins the soil models compute on: the zones of
// "zonegrid_soilmodel", ranked on process 0 and shared with every process.

#include <string>
#include <vector>

#include "framework/model_types.h"
#include "submodel_base/teilmod.h"

class SoilModelZoneRanking {
 public:
  static constexpr int kMaxRankedZones = 16000;
  static constexpr int kMaxRankedZoneCode = 32767;
  static constexpr int kMaxSoilModelZones = 10000;

  // For a sub-model that declares "zonegrid_soilmodel" required.
  explicit SoilModelZoneRanking(teilmodellklasse& model) : model_(model) {}

  // Ranks the zones of "zonegrid_soilmodel" by ascending code on process 0
  // and gives every process the result. Collective.
  void Rank(ConstGrid& zoneGridOut, std::vector<ZoneRecord>& zones, std::vector<int>& codeMap,
            int& zoneCount, int& largestCode) const;

 private:
  // Process 0's ranking; throws its error codes.
  void RankZonesOfGrid(ConstGrid grid, const std::string& fileName, std::vector<ZoneRecord>& zones,
                       std::vector<int>& codeMap, int& zoneCount, int& largestCode) const;
  void CountZoneCells(ConstGrid grid, std::vector<ZoneRecord>& zones,
                      const std::vector<int>& codeMap) const;
  void ShareZoneRanking(int status, std::vector<ZoneRecord>& zones, std::vector<int>& codeMap,
                        int& zoneCount, int& largestCode) const;

  teilmodellklasse& model_;
};
