#pragma once
// The model-wide control-file reader and set-up object of one model run.
// Its operations live in files named for their concern; this header groups
// its members by the same concerns.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "tables/irrigation_record.h"
#include "tables/landuse_record.h"
#include "tables/soil_type_record.h"

struct StatisticsEntry;

class defaultini : public modelobject {
 public:
  // Soil-model variants: 1 TOPMODEL, 2 Richards.
  static constexpr int kTopmodelVariant = 1;
  static constexpr int kRichardsVariant = 2;

  defaultini(int& errorWord, DiagnosticsLog* log, const std::string& controlFilePath,
             StatisticsEntry* statisticsRegistry, int statisticsCapacity, int soilModelVariant,
             GridEntry* gridRegistry);

  // --- set-up state --------------------------------------------------------
  int setupStep = 0;
  int setupDone = 0;
  int soilModelVariant = kRichardsVariant;
  int subStepCount = 1;
  std::string compiledName;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;

  // --- control-file symbols and expanded copy ------------------------------

  // --- model time, output settings and inputs list -------------------------

  // --- standard and variable grids, zones ----------------------------------
  int standardGridCount = 0;
  Grid elevationGrid = nullptr;
  Grid zoneGrid = nullptr;
  double maxElevation = 0;

  // --- MPI domain decomposition ----------------------------------------------
  // The grid of halo marks; "MPIRegions" and "MPIHelper" are the model-object
  // exchange grids. The counts and lists are handed to every model object.
  Grid mpiHalo = nullptr;
  std::vector<std::int64_t> mpiCellCounts;
  std::vector<HaloDescriptor> haloSendList;
  std::vector<HaloDescriptor> haloReceiveList;
  void MakeMPIRegions(std::vector<std::int64_t>& cellCounts, std::vector<HaloDescriptor>& sendList,
                      std::vector<HaloDescriptor>& receiveList, int& firstRow, int& lastRow);

  // --- land-use and soil tables ----------------------------------------------
  MultilayerLanduseTable multilayerLanduseTable;  // empty without the section
  LanduseTable landuseTable;
  SoilTypeTable soilTypeTable;
  IrrigationTable irrigationTable;
  int irrigationSwitch = 0;
  void ReadMultilayerLanduse(int variant);
  void ReadLanduseTable(int variant);
  void ReadSoilTable(int variant);
  void ReadIrrigationTablesIfNeeded(int variant);
  void ReadIrrigationTables();
  [[noreturn]] void ThrowIrrigationScheduleError(int irrigationType);

  // --- land-use layers and vegetation parameter grids ------------------------
  int landuseLayerCount = 0;
  std::vector<Grid> landuseLayers;  // positions 0 and 1..count

  // --- derived grids and regions ---------------------------------------------
  int radiationCorrectionSwitch = 0;

  // --- external coupling -------------------------------------------------------
  int couplingMode = 0;
  int couplingWaitInterval = 100;
  char couplingPeriod = 'I';
};
