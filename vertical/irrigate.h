#pragma once
// Irrigation: the water the rules of the irrigation table ask for, taken
// from groundwater (up to what may be pumped) or from surface water
// (reservoirs first, then the rivers along the routing network) and added
// to the precipitation. Each process computes its own cells; the sums per
// subbasin pass from process to process in the order of the cells, so that
// they are those of a single process, and process 0 serves the subbasins.
// With hydrologic response units the module is inactive whatever its switch
// says.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/row_range.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"
#include "tables/irrigation_record.h"
#include "vertical/irrigation_supply.h"

class irrigationclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "irrigation";
  // The code of a switched-on irrigation without routing.
  static constexpr int kRoutingMissing = error_code::kIrrigationWithoutRouting;
  // The code of a downstream map whose walk would never end.
  static constexpr int kCyclicDownstreamMap = error_code::kCyclicDownstreamMap;
  static constexpr const char* kGroundwaterLabel = "irrigation water amount from groundwater [mm]";
  static constexpr const char* kSurfaceLabel = "irrigation water amount from  surface water [mm]";

  // args (with the unsaturated zone's zones) gets its moduleName here.
  // Errors after the section head go to errorWord.
  irrigationclass(int& errorWord, const SubModelArgs& args, const IrrigationTable* table,
                  StatisticsEntry* statisticsRegistry = nullptr, int statisticsCapacity = 0);

  // The setters keep their arrays while the switch is on; a switched-on
  // module stops the run when the routing hands null to process 0 (code 60);
  // the others, where the routing does not run, take copies of its arrays. The
  // routing targets fix the order of the river withdrawals once; a cyclic
  // downstream map stops the run (code 67).
  void SetTotalRunoffArray(ConstGrid runoff);
  void SetRiverflowTable(RiverflowEntry* table);
  void SetMaxIrrigationArrays(double** fromRivers, double** fromReservoirs);
  void SetRoutingTargets(const RoutingTargets* targets);
  void SetAbfrelArray(const AreaShares* shares);
  // The surface-water demand per subbasin that the routing serves from its
  // reservoirs; null unless the module computes.
  ZoneRecord* GetSurfaceWaterDemandTable() {
    return surfaceZones_.empty() ? nullptr : surfaceZones_.data();
  }
  // Finds the soil's tracer storage of every tracer (code 33 when missing).
  void LinkSoilTracerStorage();
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  void FlushStatistics();
  // The end of a run flushes before any module finishes.
  void FlushBuffers() override {
    FlushStatistics();
    KeepBlockOfStep();
  }
  void FlushTables() override { FlushStatistics(); }
  // The demand methods carry an amount through a dry spell, and decide on
  // the root zone and the transpiration ratio of the step before: a warm
  // start takes them from the "[irrigation]" block of the state file, which
  // is written only when the table holds such a method.
  void ReadState(const std::string* fileName, int readMode);
  bool WriteState(bool append) override;
  void Cleanup() override;
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kIrrigation) RunStep(d.hour, d.day, d.month, d.year);
  }
  // The hand-overs of the wiring always, the grids while it computes.
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kIrrigation; }
  std::span<const GridDeclaration> DeclaredGrids() const override {
    return Computes() ? std::span<const GridDeclaration>(kAll)
                      : std::span<const GridDeclaration>(kHandOvers);
  }

  // The last step's supply per subbasin; null before the routing is wired.
  const IrrigationSupply* Supply() const { return supply_.get(); }

  // What the wiring handed over; null while off.
  ConstGrid TotalRunoff() const { return totalRunoff; }
  RiverflowEntry* RiverflowTable() const { return riverflowTable; }
  double** MaxIrrigation() const { return maxirrig; }
  double** MaxIrrigationFromReservoirs() const { return maxirrigFromReservoirs; }
  const RoutingTargets* Targets() const { return routingTargets; }
  const AreaShares* Shares() const { return abfrel; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      // Its water joins the precipitation of the step.
      {.use = GridDeclaration::kRequires, .name = "precipitation", .unit = "mm", .rewrites = true},
      {GridDeclaration::kRequires, "irrigation_codes", "-"},
      // The soil as the step before left it: irrigation runs before the soil.
      {GridDeclaration::kRequires, "Max_Pumping", "mm", CouplingKind::kGrid, StepPhase::kIrrigation,
       true},
      // The soil's grid of the water applied, which irrigation writes.
      {.use = GridDeclaration::kRequires,
       .name = "irrigation_amounts",
       .unit = "mm",
       .phase = StepPhase::kIrrigation,
       .fills = true},
      // A warm start puts back those of the step before.
      {.use = GridDeclaration::kRequires,
       .name = "SB_1_grid",
       .unit = "-",
       .phase = StepPhase::kIrrigation,
       .lagged = true,
       .rewrites = true},
      {GridDeclaration::kRequires, "SBLOW_grid", "-", CouplingKind::kGrid, StepPhase::kIrrigation,
       true},
      {GridDeclaration::kRequires, "SBHIGH_grid", "-", CouplingKind::kGrid, StepPhase::kIrrigation,
       true},
      {.use = GridDeclaration::kRequires,
       .name = "ETR2ETP",
       .unit = "-",
       .phase = StepPhase::kIrrigation,
       .lagged = true,
       .rewrites = true},
      {GridDeclaration::kRequires, "root_depth1", "m"},
      {GridDeclaration::kOptional, "RelCellArea", "-"},
      // The tracers: what comes down with the water and the soil's store.
      {GridDeclaration::kOptional, "concflux_tracer_*_input", "-"},
      {GridDeclaration::kOptional, "concstor_tracer_*_unsatzon_model", "-", CouplingKind::kGrid,
       StepPhase::kIrrigation, true},
      {GridDeclaration::kProvides, "concstor_tracer_*_irrigation", "-"},
      {GridDeclaration::kProvides, "concflux_tracer_*_irrigation", "-"},
  };
  // Handed over by the set-up's wiring.
  static constexpr GridDeclaration kHandOvers[] = {
      // Taken by the constructor: its sums and supply are per subbasin.
      {GridDeclaration::kOptional, "soil_zones", "SoilZones", CouplingKind::kTable},
      {GridDeclaration::kProvides, "surface_water_demand", "ZoneRecord*", CouplingKind::kTable,
       StepPhase::kIrrigation},
      // What it takes lowers the rivers' discharge and is left in the
      // routing's arrays of what the rivers and reservoirs can give.
      {.use = GridDeclaration::kOptional,
       .name = "riverflow_table",
       .unit = "RiverflowEntry*",
       .kind = CouplingKind::kTable,
       .rewrites = true},
      {GridDeclaration::kOptional, "soil_total_runoff", "double**", CouplingKind::kArray},
      {.use = GridDeclaration::kOptional,
       .name = "max_irrigation",
       .unit = "double**",
       .kind = CouplingKind::kArray,
       .phase = StepPhase::kIrrigation,
       .lagged = true,
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "max_irrigation_from_reservoirs",
       .unit = "double**",
       .kind = CouplingKind::kArray,
       .phase = StepPhase::kIrrigation,
       .lagged = true,
       .rewrites = true},
      {GridDeclaration::kOptional, "routing_targets", "RoutingTargets*", CouplingKind::kTable},
      {GridDeclaration::kOptional, "area_shares", "AreaShares*", CouplingKind::kTable},
      {GridDeclaration::kOptional, "state_file", "StateFile", CouplingKind::kStateName},
  };
  static constexpr auto kAll = JoinedDeclarations(kGrids, kHandOvers);
  // A statistics file of the section.
  struct TableFile {
    std::string name;
    int code = 0;
  };
  // The soil's tracer storage of one tracer, whose layer-1 concentration
  // groundwater irrigation carries: an evaporating tracer's stack holds
  // concentrations, read at level 1; any other tracer's holds amounts, so
  // the entry's concentration grid of layer 1 is read instead.
  struct SoilTracer {
    StackView storage;
    bool fromStack = false;
  };
  // The grids one step reads at the process's cells.
  struct StepGrids {
    Grid precipitation;
    ConstGrid pumping, sb1, sbLow, sbHigh, ratio, root;
    std::vector<ConstGrid> tracerInput;  // 1..tracerCount
    std::vector<ConstGrid> soilGrid;     // 1..tracerCount
    std::vector<ConstStack> soilStack;   // 1..tracerCount
  };

  bool Computes() const { return active != 0 && hruSwitch == 0; }
  // Several processes hold the grids, each its own cells.
  bool Divided();
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp(const IrrigationTable* table, StatisticsEntry* registry, int capacity);
  void LinkGrids();
  void MakeTable(std::unique_ptr<zonalstatistic>& table, std::vector<ZoneRecord>& zones,
                 TableFile& file, const char* label, StatisticsEntry* registry, int capacity);
  void BuildSupply();
  // The first step finds what the wiring left undone.
  void PrepareForSteps();
  // The rows this process computes and whether a cell in them is one of
  // its own.
  RowRange StepRows() const;
  bool Mine(int row, int column) const {
    return !divided_ || mpiRegions[row][column] == processNumber;
  }
  // Every cell of the rows it computes that is its own, in row order.
  template <typename Body>
  void ForEachHeldCell(Body body) const {
    const RowRange rows = StepRows();
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = ValidColumns(rowExtent, r, ncols);
      for (int c = columns.first; c <= columns.last; ++c)
        if (Mine(r, c)) body(r, c);
    }
  }
  void ReceiveRoutingArrays();
  // Whether the table holds a method that carries values from step to step,
  // and whether a cell follows one.
  bool CarriesState() const;
  bool Carries(int row, int column) const;
  int StoredCellCount() const;
  void ReadCarriedState();
  void ReadCarriedBlock(std::FILE* file, const std::string& path);
  // The soil grids belong to the unsaturated zone, which is gone when this
  // module writes its block: the block is taken when the run flushes.
  void KeepBlockOfStep();

  void BeginTables();
  void LinkStepGrids();
  // The passes compute the cells; the additions to the zone sums follow in
  // passes of their own, which alone wait for the processes above.
  void DemandPass(std::int64_t month, std::int64_t day);
  void AddDemands();
  void ShareSupply();
  void ApplyPass();
  void AddApplied();
  void MixTracers(int row, int column, int zone, int origin, double amount, double rain);
  // The records of the tables the apply pass sums: the surface-water, the
  // groundwater and every tracer's.
  std::vector<ZoneRecord*> AppliedTables();
  void EndTables(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  void ShareRoutingArrays();
  void AddSurface(int row, int column, int zone, double amount);
  int Position(int row, int column) const;

  ConstGrid totalRunoff = nullptr;
  RiverflowEntry* riverflowTable = nullptr;
  double** maxirrig = nullptr;
  // The routing's array for the rivers as handed over, until the array for
  // the reservoirs completes the pair.
  double** handedMaxIrrigation_ = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  const RoutingTargets* routingTargets = nullptr;
  const AreaShares* abfrel = nullptr;
  const IrrigationTable* table_ = nullptr;
  int entryCount_ = 0;
  TableFile groundwaterFile_, surfaceFile_;
  // Irrigation adds its water to the precipitation and fills the soil's
  // grid of the amounts applied.
  WritableGrid precipitation_, amounts_;
  GridView codes_, pumping_;
  // A warm start puts back the soil's values of the step before.
  WritableGrid sb1_, ratio_;
  GridView sbLow_, sbHigh_, root_;
  std::vector<ZoneRecord> groundwaterZones_, surfaceZones_;
  std::unique_ptr<zonalstatistic> groundwaterTable_, surfaceTable_;
  std::unique_ptr<IrrigationSupply> supply_;
  // The amount each own cell asked for in the last step, carried through a
  // spell of the demand methods; rows heldRows_.
  Grid held_ = nullptr;
  RowRange heldRows_{1, 0};
  // Several processes divide the cells, each computing its own.
  bool divided_ = false;
  bool preparedForSteps_ = false;
  // This process's state file; a warm start reads its block at the first
  // step, once the cells the process computes are known.
  std::string stateFileName_;
  bool readsState_ = false;
  bool carriesState_ = false;
  // The values of the block, cell by cell in its order.
  std::vector<double> blockOfStep_;
  StepGrids step_;
  // Per subbasin: the factor of its surface-water amounts, which process 0
  // works out and every process applies.
  std::vector<double> scale_;
  // The broadcasts' pieces travel through it together.
  std::vector<std::byte> broadcastScratch_;
  // Processes other than 0: where the routing's arrays of process 0 are
  // copied to (the river rows of every tracer and the reservoir row).
  std::vector<double> receivedRiver_, receivedReservoir_;
  std::vector<double*> receivedRows_;
  bool receivesRoutingArrays_ = false;
  std::vector<GridView> tracerInput_;   // 1..tracerCount
  std::vector<SoilTracer> soilTracer_;  // 1..tracerCount
  // The tracers' grids and statistics, 1..tracerCount.
  TracerStores tracerStates{*this};
};
