#pragma once
// The runoff routing: the subbasin runoff routed through the channels, lakes
// and reservoirs of the routing descriptions, on process 0. Abstractions,
// reservoirs, lakes and the observed-discharge comparison are not part of
// this version: a routing that names them stops at set-up.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/routstatistic.h"
#include "routing/flow_arrays.h"
#include "routing/observed_discharge.h"
#include "routing/routing_description.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/teilmod.h"

struct RiverflowEntry;
class DescriptionText;

// The values of [routing_model] ahead of the descriptions, read once.
struct RoutingSettings {
  TableSettings table;
  std::string qstatFile;
  int qstatCode = 0;
  std::string observedFile;
  int descriptorCount = 0;  // D
  int rSquareOffset = 0;
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "routing_model";

  // args.moduleName is set here; the zones are the soil model's. The start
  // date and the tracers serve a switched-on module. On every process but 0
  // the module runs as switched off. Errors of the section head are thrown,
  // later ones go to errorWord.
  abflussmodellklasse(int& errorWord, const SubModelArgs& args, const ModelDate& start,
                      int tracerCount, TracerTable* tracers,
                      StatisticsEntry* statisticsRegistry = nullptr, int statisticsCapacity = 0);

  // Called by the constructor of a switched-on module only.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;

  // --- wiring (a switched-off module stores nothing) -------------------------
  // Keeps Qg [tracer][subbasin 1..nsub] (mm per step) and allocates the
  // flow arrays; returns the module switch. A null Qg: error 43.
  int SetInputDischarges(ConstGrid totalRunoff);
  // Called on every process. Returns at once where the routing is off in
  // the control file; on the other processes of a switched-on routing it
  // reads the lake switch of [lake_model].
  void InitLakeGrids(bool interceptionFirst);
  // Links the flow arrays, checks the internal inflows, fills the channel
  // storages and routes the start-up discharges through the network.
  void InitRouting();
  void SetSurfaceWaterDemandTable(ZoneRecord* table);
  void SetRiverflowTable(RiverflowEntry* table);
  // Keeps the state-file name and, unless the read mode is 0, 2 or 4, reads
  // the [routing_model] block into the descriptions (process 0) and restores
  // the lakes' levels (every process).
  void ReadState(const std::string* fileName, int readMode);
  // [tracer][subbasin] arrays and records for irrigation; null while off.
  double** GetMaxIrrigation() { return active ? maxirrigRows.data() : nullptr; }
  double** GetMaxIrrigationFromReservoirs() { return active ? fromReservoirsRows.data() : nullptr; }
  // Per subbasin 1..n what the rivers still owe irrigation, mm over the subbasin.
  const std::vector<double>& OwedIrrigation() const { return owedIrrigation; }
  // The river and reservoir water owed to irrigation, carried over a split
  // of the run.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  RoutingTargets* GetRoutingTargets() { return active ? &targets : nullptr; }
  AreaShares* GetAreaShares() { return active ? &abfrel : nullptr; }

  // --- steps and end of run -------------------------------------------------
  // Routes the step's runoff and writes the routed-discharge and tracer
  // tables; the other processes only record the date.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushOutput();
  void FlushBuffers() override { FlushOutput(); }
  // The inflow, abstraction and observed-discharge files back at the start
  // date, on process 0, where they are read.
  void RewindInputs() override;
  // Routes once per step, after the soil, surface routing and groundwater.
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kEndStepAfterSurface) RunStep(d.hour, d.day, d.month, d.year);
  }
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kEndStepAfterSurface; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }
  // The [routing_model] block starts the state file, once the set-up has
  // completed; a file that cannot be written is error 18.
  bool WriteState(bool append) override;
  // The tracer tables go with the state block, in Finish.
  void ReleaseTracers() override {}
  void FreeTracers() override;

  // The lake cells of every process, known on every process after the lake
  // set-up; level 0 of tracer i's storage at the lake cells, whole on
  // process 0 between gather and scatter.
  const std::vector<std::int64_t>& LakeCellsPerRank() const { return lakeCellsPerRank; }
  Grid LakeTracerLevel0(int i) const { return lakeTracerGrids[static_cast<std::size_t>(i)]; }
  // Stands in for the lake elements on process 0, between the gather and
  // the scatter of every routing step (tests).
  void SetLakeStepHook(std::function<void(abflussmodellklasse&)> hook) {
    lakeStepHook = std::move(hook);
  }

  const FlowArrays& Flows() const { return flows; }
  // Description k (1..) for the step's tests.
  routingclass& MutableDescription(int k) { return *descriptions[static_cast<std::size_t>(k - 1)]; }
  int InitialPasses() const { return initialPasses; }
  // The start-up passes through the network for the descriptions' longest
  // travel times (hours, summed) and the routing step: ceil(60 hours / step),
  // at least 1. More than any module may count stop with 38.
  static int InitialPassCount(DiagnosticsLog& log, double hours, double stepMinutes);
  const std::string& StateFileName() const { return stateFileName; }

  // Reads the lake switch and the "readgrids" value of the section when the
  // grid "lake_codes" exists.
  void ReadLakeSection(const std::string& section);

  void Cleanup() override;

  // Occurrences of pattern in text, overlapping ones counted.
  virtual int CountSubstring(const std::string& text, const std::string& pattern) const;

  const RoutingSettings& Settings() const { return settings; }
  const DescriptionCounts& Totals() const { return totals; }
  int DescriptionCount() const { return static_cast<int>(descriptions.size()); }
  // Descriptions 1..DescriptionCount() in control-file order.
  const routingclass& Description(int k) const {
    return *descriptions[static_cast<std::size_t>(k - 1)];
  }
  int ObservedColumn(int slot) const { return observedColumn[static_cast<std::size_t>(slot)]; }
  const ObservedDischarge& Observed() const { return observed; }
  int DischargeUnit() const { return dischargeUnit; }
  int PrecOnLakesIndex() const { return precOnLakesIndex; }
  int StatisticsPosition() const { return statisticsPosition; }
  int MaxStorageElements() const { return maxStorageElements; }

  // 1 on process 0; elsewhere the switch as the control file gives it.
  int RoutingConfigured() const { return routingConfigured; }
  int LakeSwitch() const { return lakeSwitch; }
  // The storage read mode, or the lakes' own when lakes are read.
  int ReadGrids() const { return readGrids; }

 private:
  // Everything but the routed runoff's own grid belongs to lakes: looked up
  // only when the run has them.
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kOptional, "lake_codes", "-"},
      // A lake's level stands in its cells' ponding, and their solutes'
      // surface level in the soil's tracer stores.
      {.use = GridDeclaration::kOptional,
       .name = "ponding_storage",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "ponding_storage_top",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "max_ponding_storage", "mm"},
      {GridDeclaration::kOptional, "real_transpiration0", "mm"},
      {GridDeclaration::kOptional, "interception_evaporation0", "mm"},
      {GridDeclaration::kOptional, "snow_evaporation", "mm"},
      // Process 0's copies receive the other processes' lake cells: the water
      // of the step from the ground below them, and the silting-up water
      // their surface took in.
      {.use = GridDeclaration::kOptional, .name = "q_downext", .unit = "mm", .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "surface_water_taken",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "snowcover_outflow", "mm"},
      {GridDeclaration::kOptional, "throughfall0", "mm"},
      {GridDeclaration::kOptional, "precipitation", "mm"},
      {.use = GridDeclaration::kOptional,
       .name = "concstor_tracer_*_unsatzon_model",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kOptional, "zonegrid_soilmodel", "-"},
      {GridDeclaration::kOptional, "[elevation_model]", "m"},
      {GridDeclaration::kProvides, "PrecOnLakes", "mm"},
      {GridDeclaration::kProvides, "lake_tracer_*", "-"},
      {GridDeclaration::kProvides, "lake_evapotranspiration", "mm"},
      // Taken by the constructor: the soil model's subbasins, on which it
      // builds its descriptions.
      {GridDeclaration::kOptional, "soil_zones", "SoilZones", CouplingKind::kTable},
      // Handed over by the set-up's wiring, and taken in this order: the
      // read mode of its stores, the lakes, the runoff with which the routing starts, the
      // tables, and last the state, which replaces the start.
      {GridDeclaration::kOptional, "storage_read_mode", "int", CouplingKind::kValue},
      {GridDeclaration::kOptional, "interception_first", "bool", CouplingKind::kValue},
      {GridDeclaration::kRequires, "surface_total_runoff|soil_total_runoff", "double**",
       CouplingKind::kArray, StepPhase::kEndStepAfterSurface},
      {.use = GridDeclaration::kOptional,
       .name = "surface_water_demand",
       .unit = "ZoneRecord*",
       .kind = CouplingKind::kTable,
       .phase = StepPhase::kEndStepAfterSurface,
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "riverflow_table",
       .unit = "RiverflowEntry*",
       .kind = CouplingKind::kTable,
       .rewrites = true},
      {GridDeclaration::kOptional, "state_file", "StateFile", CouplingKind::kStateName},
      {GridDeclaration::kProvides, "max_irrigation", "double**", CouplingKind::kArray,
       StepPhase::kEndStepAfterSurface},
      {GridDeclaration::kProvides, "max_irrigation_from_reservoirs", "double**",
       CouplingKind::kArray, StepPhase::kEndStepAfterSurface},
      {GridDeclaration::kProvides, "routing_targets", "RoutingTargets*", CouplingKind::kTable},
      {GridDeclaration::kProvides, "area_shares", "AreaShares*", CouplingKind::kTable},
  };
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void Construct();
  void ReadSettings();
  void ReadDescriptors();
  void CheckTableSettings(std::size_t lineStart) const;
  // What the routing's value line holds, for its refusals.
  std::string ValueLineFacts(std::size_t lineStart) const;
  void CountDescriptions();
  void CheckEndOfDescriptions(const std::string& ending);
  void LogTotals() const;

  void MakePrecOnLakes();
  void SkipToDescriptions();
  void ReadDescriptions();
  // Joins the lines of the description at lineStart and moves lineStart to
  // the line that ends it; false when that line ends the descriptions.
  bool JoinDescription(std::size_t& lineStart, std::string& text);
  // The description's lines joined, the first on line firstLine of the copy.
  void ParseDescription(const std::string& text, int k, int firstLine);
  // Where the entry at position of d stands: "control file basin.ctl, line
  // 12, section [routing_model], routing description of TG 2, OL 4 line".
  std::string EntryAt(const DescriptionText& d, std::size_t position, int tg,
                      const std::string& entry) const;
  // "\n<file>, [routing_model], routing description of TG <tg>: ", for the
  // refusals of a description.
  std::string DescriptionPlace(int tg) const;
  // "basin.ctl, [routing_model], routing description of TG 5".
  std::string DescriptionWhere(int tg) const;
  // The subbasin codes a description may name, for its refusals.
  std::string SubbasinCodes() const;
  std::pair<double, double> AreaAndFactor(DescriptionText& d, int tg) const;
  // Each element from just after its keyword at the position of d; j is
  // its running number.
  void ParseOutlet(DescriptionText& d, routingclass& r, int j);
  void ParseSumTributary(DescriptionText& d, routingclass& r, int j);
  void ParseInflow(DescriptionText& d, routingclass& r, int j);
  void ParseAbstraction(DescriptionText& d, routingclass& r, int j);
  void ParseReservoir(DescriptionText& d, routingclass& r, int j);
  // The entry whose keyword starts at keyword, up to the next element; d
  // moves to its end.
  std::string EntryText(DescriptionText& d, std::size_t keyword) const;
  void LinkLakeGrids();
  void ConnectAbstractions(std::size_t d, int k);
  // The codes joined by "&" to a SUMTRIB code; after moves past them.
  std::vector<int> JoinedCodes(const std::string& text, std::size_t& after, int tg, int j);
  void CheckSource(int code, int tg, int j, bool lineEnd) const;
  // The entries of one kind of element (AL, SP) met so far: by number, the
  // TG of the description and the copy's line of the entry.
  using NumberedEntries = std::map<int, std::pair<int, int>>;
  // A second entry of an AL or SP number is refused (code), naming both
  // lines: what stands under its number is one element of the network.
  // entry names the kind ("abstraction"), element what it is here ("lake"),
  // why what goes by its number.
  void RequireOneEntry(NumberedEntries& entries, int code, std::string_view entry,
                       std::string_view element, std::string_view why, int number, int tg,
                       int line);
  void AddTarget(int code, int tg);
  void OrderTargets(const routingclass& r);
  int OutletOf(int slot) const;
  void CheckDescriptionOrder() const;
  void CheckLoops() const;
  void WarnUnroutedSubbasins() const;
  void CheckResultFiles() const;
  void MakeRoutedStatistic();
  void AllocateIrrigationArrays();
  void ReadDischargeUnit();
  // The lake exchange (lake_exchange.cpp).
  void FindLakeGrids(bool interceptionFirst);
  // The grid itself.
  template <typename Handle>
  Handle WholeOnProcessZero(Handle grid) const;
  void MakeLakeTracerGrids();
  // A grid of the lake exchange, zeroed: every row on process 0, the own
  // rows elsewhere, each row its stored columns.
  Grid MakeLakeExchangeGrid(const std::string& internalName, int& entry);
  void FreeLakeExchangeGrid(Grid& grid, int& entry);
  void ComputeLakeEvapotranspiration();
  void CountLakeCells();
  template <typename Visit>
  void ForEachOwnLakeCell(Visit visit) const;
  void GatherLakes();
  void ScatterLakes();
  void CopyTracerLevel0(bool toGrids);
  void FreeLakeTracerGrids();
  // The run (routing_run.cpp).
  void CheckInternalInflows();
  int CountInitialPasses() const;
  void RouteInitialDischarges();
  void PrepareDemand();
  void AccumulateUpstreamDemand();
  void WithholdOwedIrrigation();
  void WriteRoutedTable(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  void WriteTracerTables(std::int64_t year, std::int64_t month, std::int64_t day,
                         std::int64_t hour);
  int InflowSlots() const { return nzones + totals.zl; }
  // The routed discharge of subbasin i in the table's unit.
  double RoutedValue(int i) const;
  void CompareObserved(const ModelDate& date);
  void PublishObserved();
  // The state block and the tracer tables (routing_state.cpp).
  void InitTracerTable(int i, StatisticsEntry* registry, int capacity);
  std::string StatePath(const std::string* directory) const;
  void ReadStateBlock(const std::string* fileName, bool warm);
  void RestoreLakeLevels();
  void WriteIrrigationWater(std::FILE* file) const;
  void ReadIrrigationWater(std::FILE* file, const std::string& path);
  bool IsSubbasin(int code) const;
  int Slot(int code) const { return (*zoneCodeMap)[static_cast<std::size_t>(code)]; }

  int routingConfigured = 0;
  int useObserved = 0;
  int lakeSwitch = 0;
  // The soil model's storage read mode (handed over), unless the lake
  // section gave the lakes' own.
  int readGrids = 0;
  bool lakesGaveReadGrids_ = false;
  ModelDate start;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  RoutingSettings settings;
  DescriptionCounts totals;
  int descriptionTotal = 0;         // nTG of the first pass
  std::vector<int> observedColumn;  // per subbasin slot 0..nsub
  RoutingTargets targets;
  AreaShares abfrel;
  std::vector<std::unique_ptr<routingclass>> descriptions;
  std::vector<int> descriptionLines;  // where each description begins (copy's lines)
  std::vector<bool> inflowUsed;       // 1..nZL
  NumberedEntries abstractionEntries, reservoirEntries;
  int maxStorageElements = 0;
  int precOnLakesIndex = 0;
  Grid precOnLakes = nullptr;
  int dischargeUnit = 0;
  // The lake grids, empty handles for the optional ones absent; the tracer
  // entries are those of the storage stacks and their level-0 grids.
  struct LakeGrids {
    GridView lakeCodes, transpiration, input;
    // Process 0's copies receive the other processes' lake cells.
    WritableGrid ponding, qDownExt, surfaceWater;
    // What of the real evapotranspiration did not leave the ground.
    GridView interceptionEvaporation, snowEvaporation;
    std::vector<WritableGrid> tracers;  // 1..ntr
    std::vector<int> tracerLevel0;      // 1..ntr
  } lakeGrids;
  std::vector<std::int64_t> lakeCellsPerRank;
  std::vector<Grid> lakeTracerGrids;  // 1..ntr
  // The evapotranspiration that left a lake cell's pond and soil, mm.
  Grid lakeEvapotranspiration = nullptr;
  int lakeEvapotranspirationEntry = 0;
  // The lake switch and the lake grids every reservoir element shares.
  ReservoirContext reservoirTemplate;
  bool lakesSetUp = false;
  std::function<void(abflussmodellklasse&)> lakeStepHook;
  std::unique_ptr<routstatistic> routedStatistic;
  // Its sums per subbasin: the soil model's zones are the routing's to read.
  std::vector<ZoneRecord> routedZones;
  int statisticsPosition = 0;
  ObservedDischarge observed;

  ConstGrid qgInput = nullptr;
  FlowArrays flows;
  IrrigationArray maxirrig, maxirrigFromReservoirs;
  std::vector<double*> maxirrigRows, fromReservoirsRows;
  // Per subbasin the demand of a subbasin heading no description; nothing
  // fills it, so such a subbasin adds no demand downstream.
  std::vector<double> ownDemand;
  // Per subbasin the river water (mm over the subbasin) irrigation gave that
  // the river did not carry when the routing took it; taken in later steps.
  std::vector<double> owedIrrigation;
  RiverflowEntry* riverflowTable = nullptr;
  ZoneRecord* surfaceWaterDemand = nullptr;
  int initialPasses = 0;
  bool hasStateFileName = false;
  std::string stateFileName;
  struct TracerTableRecord {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> statistic;
    std::string fileName;
  };
  std::vector<TracerTableRecord> tracerTables;  // 1..ntr
};

// The routing's occurrence count as a free function.
int CountPatternOccurrences(const abflussmodellklasse& object, const std::string& text,
                            const std::string& pattern);
