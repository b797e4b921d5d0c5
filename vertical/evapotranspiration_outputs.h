#pragma once
// The grids evapotranspiration registers and their statistics tables: per
// vegetation layer the potential and real transpiration and the potential
// interception evaporation (layer 0 the totals), the potential, real and
// snow evaporation, the corrected radiation, the cloudiness and the day's
// relative sunshine "SSDTemp". It makes them, begins and ends their steps,
// flushes and releases them.

#include <memory>
#include <vector>

#include "framework/model_types.h"
#include "framework/zonalstatistic.h"

class teilmodellklasse;
struct EvapotranspirationSettings;
struct StatisticsEntry;

// One registered grid with its table.
struct EvapotranspirationGrid {
  int entry = -1;
  Grid grid = nullptr;
  int firstRow = 0, lastRow = 0;
  std::vector<ZoneRecord> zones;
  std::unique_ptr<zonalstatistic> statistic;
};

struct EvapotranspirationLayerOutputs {
  EvapotranspirationGrid transpiration, realTranspiration, interception;
};

class EvapotranspirationOutputs {
 public:
  // Registers every grid over the own rows and makes its table; a warm
  // start's "SSDTemp" is taken as it stands.
  void Register(teilmodellklasse& m, const EvapotranspirationSettings& s, int layers,
                StatisticsEntry* registry, int capacity);

  // The tables of the potential step, of snow evaporation and of the real
  // totals: begun, then ended with the grids written. Collective at the
  // ends.
  void BeginPotentialStep() const;
  void EndPotentialStep(teilmodellklasse& m, const ModelDate& d) const;
  void BeginSnowStep() const { snowEvaporation.statistic->BeginStep(); }
  void EndSnowStep(teilmodellklasse& m, const ModelDate& d) const;
  void BeginRealStep() const;
  void EndRealStep(teilmodellklasse& m, const ModelDate& d) const;

  void Flush() const;
  void Release(teilmodellklasse& m);

  std::vector<EvapotranspirationLayerOutputs> layer;  // 0..layers
  EvapotranspirationGrid evaporation, realEvaporation, snowEvaporation, correctedRadiation,
      cloudiness, ssdTemp;

 private:
  void MakeGrid(teilmodellklasse& m, EvapotranspirationGrid& o, const std::string& fileName,
                const std::string& internalName, int writeCode, double initial);
  void MakeStatistic(teilmodellklasse& m, EvapotranspirationGrid& o, std::string fileName, int code,
                     const std::string& header, const std::string& module, int decimals,
                     StatisticsEntry* registry, int capacity);
  void RegisterLayer(teilmodellklasse& m, const EvapotranspirationSettings& s, int l,
                     StatisticsEntry* registry, int capacity);
  static void ReleaseGrid(teilmodellklasse& m, EvapotranspirationGrid& o);
};
