#pragma once
// The TOPMODEL soil model: per cell a root-zone store, a drainage store, an
// interflow store and a local saturation deficit that follows the
// subbasin's mean deficit by the cell's topographic index; per subbasin the
// direct runoff through flow-time zones and a reservoir, interflow, base
// flow and (method 2) delayed base flow, summed into the total runoff that
// routing reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/statistics_registry.h"
#include "submodel_base/teilmod.h"
#include "topmodel/soil_model_settings.h"
#include "topmodel/topmodel_subbasins.h"

// What the soil model receives beside the settings of every sub-model.
struct SoilModelArgs {
  SubModelArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
};

// The per-subbasin state, index 1..count.
struct TopmodelSubbasinState {
  std::vector<double> lambda;  // mean topographic index
  std::vector<double> q0;      // base flow at zero deficit, mm per step
  std::vector<double> sdMean;  // mean saturation deficit, mm
  std::vector<double> qb, qi, qdOut, qdZone, qbb, qbc, qbbc;
  std::vector<int> glacier;  // empty without "ice_firn"
};

// The grids the step reads and writes; null where absent.
struct SoilGrids {
  ConstGrid soilZones = nullptr, nfk = nullptr;
  // The conductivity in mm per step, converted into a grid of the soil's own.
  ConstGrid k = nullptr;
  // The set-up's grids the soil converts in place (ti, the flow times) or
  // carries on (sb, the relative fill of the root zone).
  Grid ti = nullptr, sb = nullptr, flowTimes = nullptr;
  ConstGrid soilTypes = nullptr;
  std::vector<ConstGrid> rootDepth;  // layers 1..L at index 0..L-1
  ConstGrid snowSolid = nullptr, iceFirn = nullptr, lakeCodes = nullptr;
  // The lakes' water, with lakes on.
  Grid ponding = nullptr;
  // The water reaching the soil, less the direct runoff over snow.
  Grid input = nullptr;
  Grid infiltrationExcess = nullptr;
  // Registered by the model.
  Grid sd = nullptr, suz = nullptr, sif = nullptr, sbia = nullptr, nfkia = nullptr, ssp = nullptr;
  Grid sbOld = nullptr, directflow = nullptr, interflow = nullptr, peakflow = nullptr;
  // Slope stability: all or none.
  ConstGrid rootCohesion = nullptr, soilCohesion = nullptr, wetDensity = nullptr,
            friction = nullptr;
  ConstGrid soilDepth = nullptr, slope = nullptr;
  Grid stability = nullptr;
};

class bodenmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "soil_model";

  // args.base.moduleName is set here. Errors of the section head are thrown,
  // later ones go to errorWord.
  bodenmodellklasse(int& errorWord, const SoilModelArgs& args);

  // An active, initialised model writes the "peakflow" grid and its state
  // block first (unless WriteState did already), then releases everything.
  void Cleanup() override;
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  // The root zone's table, once the step's evapotranspiration has drawn on
  // the store: the store as the step leaves it, as its grid "soil_storage".
  void WriteStoreStatistics();
  virtual void FlushStatistics();

  // --- the [soil_model] block of the state file ------------------------------
  // At the end of the run of an active, initialised model: the "peakflow"
  // grid, then the block (append false starts the file). Returns whether it
  // wrote; an unwritable file is error 18.
  bool WriteState(bool append) override;
  // The soil parameters and the water reaching the soil in; the stores and
  // the runoff out.
  std::span<const GridDeclaration> DeclaredGrids() const override { return kSoilGrids; }
  // Finds the block in the state file of the input directory, checks the
  // stored parameters and loads the zone records and QDout, with read mode 1
  // also SDmean, QB and QBB (64, 71).
  void ReadState();
  // What a step leaves the next beside the grids and the block: every
  // cell's root-zone storage after its infiltration ("soil_storage_old"),
  // against which the next step's capillary rise measures what
  // evapotranspiration took. A warm start copied SB there instead.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  // Reads one stored number from the block of path and compares it with value.
  void CheckStoredValue(std::FILE* file, double value, std::string_view label,
                        std::string_view path);
  // A stored 0 matches only 0; any other value within a relative 1e-5.
  static bool StoredValueMatches(double stored, double value);
  // facts: where in the state file and what stands there.
  [[noreturn]] void ReportStateMismatch(std::string_view label, double current, double stored,
                                        std::string_view facts = {});
  [[noreturn]] void ReportStateMismatch(std::string_view label, double current,
                                        const std::string& stored, std::string_view facts = {});

  // The state file name while on, else null.
  const std::string* GetStateFileName() const {
    return active != 0 ? &settings.stateFileName : nullptr;
  }
  // Qg[0][1..count] in mm per step when the switch is exactly 1, else null.
  double** GetTotalRunoff() { return active == 1 ? totalRunoffRows : nullptr; }
  // What the snow model's glacier reservoirs release per subbasin and step
  // (mm, index 1..count); null while off.
  double* GetGlacierOutflow() { return active != 0 ? glacierOutflow.data() : nullptr; }
  int GetStorageReadMode() const { return settings.readMode; }

  void ReadLakeSection(const std::string& section);
  void SelectInputWater(int interceptionFirst);
  void FindInputWaterGrid(int interceptionFirst);

  // --- what the tests and the infiltration model look at -------------------
  const SoilModelSettings& Settings() const { return settings; }
  const TopmodelSubbasins& Parameters() const { return parameters; }
  const TopmodelSubbasinState& Runoff() const { return runoff; }
  const SoilGrids& Cells() const { return cells; }
  int SubbasinCount() const { return subbasinCount; }
  // The subbasins as routing takes them: code -> index 1..count, the
  // records 0..count and the largest code.
  const std::vector<int>& SubbasinCodeMap() const { return soilCodeMap; }
  ZoneRecord* SubbasinTable() { return soilZones.data(); }
  int LargestSubbasinCode() const { return largestCode; }
  // Flow-time zone records of a subbasin, 1..maxzeit.
  const std::vector<ZoneRecord>& FlowTimeZones(int subbasin) const {
    return zoneFZT[static_cast<std::size_t>(subbasin)];
  }
  bool StabilityOn() const { return cells.stability != nullptr; }
  int LakeSwitch() const { return lakeSwitch; }
  // The subbasin index of a soil-zone value (1..count), 0 for none.
  int SubbasinAt(double zoneValue) const {
    const int code = static_cast<int>(zoneValue);
    return code >= 1 && code <= largestCode ? soilCodeMap[static_cast<std::size_t>(code)] : 0;
  }
  // The largest root depth of a cell over the land-use layers.
  double RootDepth(int r, int c, bool skipNodata) const;
  double DrainablePorosity(int r, int c) const {
    return (*soilTypeTable)[static_cast<std::size_t>(cells.soilTypes[r][c])].drainablePorosity;
  }
  double Suction(int r, int c) const {
    return (*soilTypeTable)[static_cast<std::size_t>(cells.soilTypes[r][c])].suction;
  }

 protected:
  static constexpr GridDeclaration kSoilGrids[] = {
      {GridDeclaration::kRequires, "zonegrid_soilmodel", "-"},
      {GridDeclaration::kRequires, "hydraulic_conductivity", "m/s"},
      // Converted in place: the index to its distance from the subbasin's mean.
      {.use = GridDeclaration::kRequires,
       .name = "topographic_faktor",
       .unit = "-",
       .rewrites = true},
      // The relative fill of the root zone, which the soil carries on.
      {.use = GridDeclaration::kRequires, .name = "soil_storage", .unit = "mm", .rewrites = true},
      {GridDeclaration::kRequires, "available_soil_moisture", "mm"},
      {GridDeclaration::kRequires, "root_depth1", "m"},
      {GridDeclaration::kRequires, "soil_types", "-"},
      {GridDeclaration::kOptional, "root_depth*", "m"},
      // The water reaching the soil: the first of these the run holds.
      // The direct runoff over snow leaves it.
      {.use = GridDeclaration::kOptional,
       .name = "snowcover_outflow",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional, .name = "throughfall0", .unit = "mm", .rewrites = true},
      {.use = GridDeclaration::kOptional, .name = "precipitation", .unit = "mm", .rewrites = true},
      {GridDeclaration::kOptional, "snowstorage_solid", "mm"},
      // Taken over as the flow-time zones of the cells.
      {.use = GridDeclaration::kOptional, .name = "flow_times", .unit = "s", .rewrites = true},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kOptional, "lake_codes", "-"},
      // A lake cell's water input joins the lake's ponding.
      {.use = GridDeclaration::kOptional,
       .name = "ponding_storage_top",
       .unit = "mm",
       .rewrites = true},
      // A lake converts its maximum storage to mm and, set up by lowering
      // the ground (method 2), lowers the elevation model by it.
      {.use = GridDeclaration::kOptional,
       .name = "max_ponding_storage",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "[elevation_model]",
       .unit = "m",
       .rewrites = true},
      // The slope stability, computed when all of them are there.
      {GridDeclaration::kOptional, "root_cohesion", "kPa"},
      {GridDeclaration::kOptional, "soil_cohesion", "kPa"},
      {GridDeclaration::kOptional, "wet_soil_density", "kg/m3"},
      {GridDeclaration::kOptional, "internal_friction_angle", "deg"},
      {GridDeclaration::kOptional, "soil_depth", "m"},
      {.use = GridDeclaration::kOptional,
       .name = "soil_stability_index",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kOptional, "slope_angle", "deg"},
      {GridDeclaration::kProvides, "saturation_deficite", "mm"},
      {GridDeclaration::kProvides, "unsaturated_zone_storage", "mm"},
      {GridDeclaration::kProvides, "interflow_storage", "mm"},
      {GridDeclaration::kProvides, "inaktive_soil_moisture", "-"},
      {GridDeclaration::kProvides, "inaktive_field_capacity", "mm"},
      {GridDeclaration::kProvides, "saturated_soil_partition", "-"},
      {GridDeclaration::kProvides, "soil_storage_old", "mm"},
      {GridDeclaration::kProvides, "directflow", "mm"},
      {GridDeclaration::kProvides, "interflow", "mm"},
      {GridDeclaration::kProvides, "peakflow", "mm"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kProvides, "soil_total_runoff", "double**", CouplingKind::kArray},
      {GridDeclaration::kProvides, "glacier_outflow", "double*", CouplingKind::kArray},
      {GridDeclaration::kProvides, "state_file", "StateFile", CouplingKind::kStateName},
      {GridDeclaration::kProvides, "soil_zones", "SoilZones", CouplingKind::kTable},
      {GridDeclaration::kProvides, "storage_read_mode", "int", CouplingKind::kValue},
      {GridDeclaration::kOptional, "interception_first", "bool", CouplingKind::kValue},
  };
  // The handle of the grid RegisterNewGrid made last.
  WritableGrid LastOwnGrid() const { return OwnGrid(ownEntries.back()); }
  // The grid of the infiltration model's excess, added to the direct runoff.
  void SetInfiltrationExcessGrid(Grid g) { cells.infiltrationExcess = g; }
  std::vector<ZoneRecord>& SubbasinRecords() { return soilZones; }
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  // A cell held saturated: a glacier cell, or a lake cell while lakes are on.
  bool GlacierCell(int r, int c) const {
    return cells.iceFirn && static_cast<int>(cells.iceFirn[r][c]) != static_cast<int>(nodata);
  }
  bool LakeCell(int r, int c) const {
    return cells.lakeCodes && static_cast<int>(cells.lakeCodes[r][c]) != static_cast<int>(nodata);
  }
  // A new grid registered in the first free entry: value on cells with a
  // soil zone, nodata elsewhere (12 when the registry is full).
  Grid RegisterNewGrid(const std::string& fileName, const std::string& internalName, int writeCode,
                       double value, const char* noFreeEntry);
  void ReleaseOwnGrids();
  // The cell weight: "RelCellArea", else 1.
  double Weight(int r, int c) const { return relCellArea ? relCellArea[r][c] : 1.0; }

 private:
  void SetUp(const SoilModelArgs& args);
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void RankSubbasins();
  void LinkGrids();
  void CheckSoilZones();
  // Stops with 25 at a cell of a subbasin where the grid holds no value.
  void RequireNoHoles(std::string_view gridName, const char* what) const;
  // Flow-time zones (flow_time_zones.cpp).
  void MakeFlowTimeZones();
  void CountFlowTimeZones(std::vector<int>& belowOne);
  void WriteFlowTimeReport();
  void CumulateFlowTimeWeights();
  // Statistics (soil_model_statistics.cpp).
  void CreateTables();
  void WriteStepStatistics();
  // A table of a grid's cells, their mean over each subbasin.
  void WriteCellStatistics(SoilTable t, ConstGrid g);
  // Initial state (soil_model_initial_state.cpp).
  void RegisterStateGrids();
  void ReadOrInitialiseStateGrid(SoilGridName& name, const std::string& internalName, Grid& g,
                                 double (*start)(const bodenmodellklasse&, int, int, int));
  void ConvertConductivity();
  void TransformTopography();
  void InitialDeficits();
  // Each cell's deficit from its subbasin's mean, and the first total runoff.
  void SpreadMeanDeficits();
  void FindGlaciers();
  void LinkStabilityGrids();
  // The step (soil_model_step.cpp).
  void ShiftFlowTimeZones();
  void StepCell(int r, int c, int u);
  void HoldSaturated(int r, int c, int u, int zone);
  double CapillaryRise(int r, int c, double& sd, double v);
  void StepSubbasins();
  void WriteStepGrids();
  // State block (soil_model_state.cpp).
  // The cells of the soil zones in row order.
  template <typename Body>
  void ForEachSoilCell(Body body) const;
  std::string StatePath(const std::string* directory) const;
  void ReadZoneRecords(std::FILE* file, int subbasin, const std::string& path);
  // The subbasins' SDmean, QB and QBB; false for a block without them.
  bool ReadStoredMeans(std::FILE* file, const std::string& path);
  void ReadStoredMean(const std::string& line, const char* fileLabel, std::vector<double>& values,
                      const std::string& path);
  void WriteStateBlock(bool append);

  SoilModelSettings settings;
  TopmodelSubbasins parameters;
  TopmodelSubbasinState runoff;
  SoilGrids cells;
  int layerCount = 1;
  int subbasinCount = 0, largestCode = 0;
  std::vector<int> soilCodeMap;
  std::vector<ZoneRecord> soilZones;  // shared with the tables, scratch of the drainage
  std::vector<ZoneRecord> sdSums, qiSums, qbbSums;
  std::vector<std::vector<ZoneRecord>> zoneFZT;         // 1..count, each 0..maxzeit
  std::vector<std::unique_ptr<zonalstatistic>> tables;  // by SoilTable, null when not made
  std::vector<double> totalRunoff;                      // 0..count
  double* totalRunoffRows[1] = {nullptr};
  std::vector<double> glacierOutflow;  // 0..count
  int lakeSwitch = 0;
  int lakeMethod = 0;
  int interceptionFirst = 0;
  // Registry entries of the grids this model registered, in order.
  std::vector<int> ownEntries;
  // The conductivity in mm per step: a copy of its own, as the grid it comes
  // from belongs to the set-up, which writes it as the soil table gives it.
  Grid conductivityPerStep = nullptr;
  // Kept: at the end of the run the entries before it may be released.
  int peakflowEntry = 0;
  // The end-of-run outputs (peakflow grid and state block) are written once.
  bool endOfRunWritten = false;
};
