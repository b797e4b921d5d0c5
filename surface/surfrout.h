#pragma once
// Surface routing: ponded water moved between neighbouring cells, and the
// direct runoff and interflow carried to the subbasin outlets in place of
// the unsaturated zone. Switched on, the module reads its section, registers
// its grids, stacks and statistics and sets up its tracers. Each inner step
// routes the ponded water in sub-steps, and each model step moves the
// flow-time zones and routes their outflow through two linear storages.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/dump_files.h"
#include "framework/row_ordered_sums.h"
#include "framework/row_range.h"
#include "submodel_base/dump_options.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"
#include "surface/cell_fluxes.h"
#include "surface/cell_updates.h"
#include "surface/flow_directions.h"
#include "surface/surface_cells.h"
#include "surface/surfrout_settings.h"

// The per-subbasin statistics tables, in the order of their records.
enum class SurfaceRoutingTable { kDirectRunoff, kInterflow, kBaseflow, kTotalRunoff, kStorage };

class ZoneTableBatch;

struct SurfaceRoutingArgs {
  // base.subStepCount is the number of inner sub-steps.
  SubModelArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
};

class surfaceroutingclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "SurfaceRoutingModel";
  static constexpr int kTables = 5;

  // args.base.moduleName is set here. With hydrologic response units the
  // module runs as switched off. Errors of the section head are thrown,
  // later ones go to errorWord.
  surfaceroutingclass(int& errorWord, const SurfaceRoutingArgs& args);

  // --- base operations ------------------------------------------------------
  // Returns at once while the module is off.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kSubStep; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  // --- own operations -------------------------------------------------------
  virtual void InitFlowTimeZones();
  // (hour, day, month, year) of the step.
  virtual void BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                         std::int64_t year);
  virtual void RouteSubbasinFlows();
  // Frees and releases what the module made; the state block is written
  // before, by the application's WriteState.
  virtual void FinishRun(bool append);
  virtual void FlushStatistics();
  // [tracer][subbasin] total runoff; null while off, so that the routing
  // takes the unsaturated zone's.
  // A switched-on module without its arrays is a wiring fault (57).
  virtual double** GetTotalRunoff();
  // Stored by a switched-on module only; each returns whether it is on.
  virtual bool SetBaseflow(ConstGrid baseflow);
  virtual bool SetInterflowArray(double** interflow);
  virtual bool SetDirectFlowArray(double** directFlow);
  virtual bool SetDirectFlowRecession(const double* minutes);
  virtual bool SetInterflowRecession(const double* minutes);
  // The unsaturated zone's glacier outflow per subbasin (mm per step), added
  // to the total runoff; stored by a switched-on module only.
  virtual bool SetGlacierOutflow(const double* outflow);
  virtual double FillFromNeighbours(int row, int column, Grid grid, int& count);
  virtual void ComputePlanCurvature();
  virtual void SlopeAspect(int row, int column, double& slope, double& aspect, int& type);
  virtual void FlowWeights(int row, int column, int& type, int k, double slope, double aspect);
  virtual void CellFluxes(int row, int column, int k, int refresh, int type);
  // The shortest travel time of water across a cell (s), 1e36 when none moves.
  virtual double CourantTimeStep();
  // Q_in, Q_out and the tracer masses of tracerInflow for one cell.
  virtual void GatherInflows(int row, int column, double dt);
  virtual double FlowResistance(int row, int column, int position, int type, double v, double h,
                                double residue, double root);
  virtual void StartIteration();
  // Iteration j (1 for the first) over the current sub-step; returns the
  // largest head change of the own cells.
  virtual double IterateOnce(int j);
  virtual void FinishIteration();
  // Keeps the name (the soil model's state file of this process) and, for
  // the read modes that ask for it, reads the block over the zones and
  // storages set up (surfrout_state.cpp).
  virtual void ReadState(const std::string* fileName, int readMode);
  // The [SurfaceRoutingModel] block follows those of routing and soil;
  // false when nothing was written (off, no name or no zones yet).
  bool WriteState(bool append) override;
  virtual bool CheckStoredValue(double stored, double expected, const std::string& label);
  // facts: where in the state file and what stands there.
  [[noreturn]] virtual void ReportStateMismatch(const std::string& label, double current,
                                                double stored, std::string_view facts = {});
  // A stored number that cannot be read counts as a mismatch.
  [[noreturn]] void ReportUnreadable(const std::string& label, double current,
                                     std::string_view facts = {});
  // Stored whether the module is on or off.
  virtual void SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }

  // --- what the application calls over its list -----------------------------
  void FlushBuffers() override { FlushStatistics(); }
  // Overland flow runs beside the soil columns, before evapotranspiration.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}
  void Finish() override { FinishRun(false); }

  // --- read access ----------------------------------------------------------
  const SurfaceRoutingSettings& Settings() const { return settings; }
  // The grids and settings of the per-cell operations.
  const surface_routing::SurfaceCells& Cells() const { return cells; }
  zonalstatistic* Table(SurfaceRoutingTable t) const {
    return tables[static_cast<std::size_t>(t)].get();
  }
  const std::vector<ZoneRecord>& TableRecords(SurfaceRoutingTable t) const {
    return tableRecords[static_cast<std::size_t>(t)];
  }
  // Registry entries of the module's grids in the order of registration.
  std::vector<int> RegisteredEntries() const;
  double InnerStepSeconds() const { return innerStep; }
  // The current sub time step, s.
  double SubStep() const { return subStep; }
  // Dump events so far, files written or not.
  std::uint64_t DumpEvents() const { return static_cast<std::uint64_t>(dumpEvents.Events()); }
  // Sub-steps and iterations of the last call.
  int SubStepsRun() const { return subStepsRun; }
  std::int64_t IterationsRun() const { return iterationsRun; }
  const DumpOptions& GetDumpOptions() const { return dumpOptions; }
  const std::string& StateFileName() const { return stateFileName; }
  // What the wiring handed over; null while off.
  ConstGrid Baseflow() const { return baseflowArray; }
  const double* DirectRecession() const { return directRecession; }
  const double* InterflowRecession() const { return interflowRecession; }
  // Null unless the run gives the cell sizes.
  ConstGrid CellSizeX() const { return cellSizeX; }
  ConstGrid CellSizeY() const { return cellSizeY; }
  // Per tracer 0..T and subbasin 0..n: direct runoff and interflow into and
  // out of the subbasin storages, and the total runoff.
  using SubbasinFlows = std::vector<std::vector<double>>;
  const SubbasinFlows& QD() const { return qd; }
  const SubbasinFlows& QDD() const { return qdd; }
  const SubbasinFlows& QI() const { return qi; }
  const SubbasinFlows& QII() const { return qii; }
  const SubbasinFlows& QG() const { return qg; }
  // The zone records [tracer][subbasin][zone].
  using ZoneFlows = std::vector<std::vector<std::vector<ZoneRecord>>>;
  const ZoneFlows& ZoneQD() const { return zoneQD; }
  const ZoneFlows& ZoneQI() const { return zoneQI; }
  // Per tracer 1..T the surface storage concentration and its entry, -1
  // when taken from the registry.
  const std::vector<Grid>& StorageConcentration() const { return storageConcentration; }
  const std::vector<int>& StorageConcentrationEntry() const { return storageConcentrationEntry; }
  bool StorageConcentrationFromRegistry() const { return storageConcentrationFromRegistry; }

 private:
  // The given grids of Plancurvature, QIn, QOut and CriticalShearStress are
  // taken as they are; the tracers' surface storage comes from the
  // silting-up model when it has one. The module's own tracer grids end in
  // its name.
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "[elevation_model]", "m"},
      {GridDeclaration::kRequires, "landuse1", "-"},
      {GridDeclaration::kRequires, "vegetation_coverage_degree1", "-"},
      {GridDeclaration::kOptional, "landuse*", "-"},
      {GridDeclaration::kOptional, "vegetation_coverage_degree*", "-"},
      {GridDeclaration::kRequires, "soil_types", "-"},
      // The water the silting-up model left on the surface runs off.
      {.use = GridDeclaration::kRequires,
       .name = "SurfStorSiltingUp",
       .unit = "mm",
       .rewrites = true},
      // The soil's direct flow and its solutes go on over the surface.
      {.use = GridDeclaration::kRequires, .name = "directflow", .unit = "mm", .rewrites = true},
      {GridDeclaration::kRequires, "interflow", "mm"},
      {GridDeclaration::kRequires, "river_depth", "m"},
      {GridDeclaration::kRequires, "river_width", "m"},
      {GridDeclaration::kRequires, "river_links", "-"},
      {GridDeclaration::kOptional, "flow_times", "-"},
      {GridDeclaration::kOptional, "RelCellArea", "-"},
      {GridDeclaration::kOptional, "CellSizeX", "m"},
      {GridDeclaration::kOptional, "CellSizeY", "m"},
      {GridDeclaration::kOptional, "GlacierizedCells", "-"},
      {GridDeclaration::kOptional, "GlacierCodes", "-"},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kOptional, "DirectRunoffSiltingUp", "mm"},
      {.use = GridDeclaration::kOptional, .name = "_CONC_QD_*", .unit = "-", .rewrites = true},
      {GridDeclaration::kOptional, "_CONC_QI_*", "-"},
      // The surface storage's solutes, the silting-up model's where it has them.
      {.use = GridDeclaration::kOptional,
       .name = "concstor_tracer_*_SiltingUpModel",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kOptional, "Plancurvature", "1/m"},
      // Given (by a warm start), they go on from the values given.
      {.use = GridDeclaration::kOptional,
       .name = "SurfaceRoutingQIn",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "SurfaceRoutingQOut",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "CriticalShearStress",
       .unit = "N/m2",
       .rewrites = true},
      {GridDeclaration::kProvides, "SurfaceRoutingVelocity", "m/s"},
      {GridDeclaration::kProvides, "SurfaceRoutingFluxes", "m3/s"},
      {GridDeclaration::kProvides, "SurfaceRoutingWeights", "-"},
      {GridDeclaration::kProvides, "SurfaceRoutingHead", "m"},
      {GridDeclaration::kProvides, "SurfaceRoutingHeadOld", "m"},
      {GridDeclaration::kProvides, "SurfaceRoutingRoughnessX", "m1/3/s"},
      {GridDeclaration::kProvides, "SurfaceRoutingRoughnessY", "m1/3/s"},
      {GridDeclaration::kProvides, "SurfaceRoutingManningCoeff", "m1/3/s"},
      {GridDeclaration::kProvides, "concstor_tracer_*_SurfaceRoutingModel", "-"},
      {GridDeclaration::kProvides, "concflux_tracer_*_SurfaceRoutingModel", "-"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kProvides, "surface_total_runoff", "double**", CouplingKind::kArray,
       StepPhase::kEndStep},
      {GridDeclaration::kProvides, "surface_routing_active", "bool", CouplingKind::kValue},
      {GridDeclaration::kRequires, "soil_baseflow", "double**", CouplingKind::kArray,
       StepPhase::kSubStep},
      {GridDeclaration::kRequires, "direct_runoff_recession", "const double*",
       CouplingKind::kArray},
      {GridDeclaration::kRequires, "interflow_recession", "const double*", CouplingKind::kArray},
      {GridDeclaration::kOptional, "glacier_outflow", "double*", CouplingKind::kArray},
      {GridDeclaration::kOptional, "state_file", "StateFile", CouplingKind::kStateName},
  };
  // The grid whose file name the flow-time zones report, and the silting-up
  // model's direct runoff, whose presence lets the storage carry over.
  GridView flowTimesGrid, siltingUpRunoff;
  struct OwnedGrid {
    int entry;
    Grid grid;
    Stack stack;
    RowRange rows;
  };
  // The constructor's work of a switched-on module.
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp();
  void RefuseGlaciers();
  void LinkInputGrids();
  void LinkLateGrids();
  void KeepFixedPaths();
  void SetUpActiveSet();
  // Every own valid cell restless, at a call's start.
  void WakeAllCells();
  // The columns of own row r whose cells a sub-step's fluxes may change, and
  // those whose inflow may change: the restless ones and their neighbours.
  RowRange RestlessColumns(int r) const;
  RowRange InflowColumns(int r) const;
  // The active marks of the own rows beside other processes' cells.
  void MarkActiveBorderCells();
  // The heads' halo fields, with the active marks where they are kept.
  std::vector<HaloField> HeadHalos(bool withOld) const;
  // Grids and stacks (surfrout_grids.cpp).
  int NextEntry();
  // A stack of levels 0..9 with its grid over rows: levels 0..setLevels-1
  // of own valid cells 0, of the others nodata; returns the entry.
  int NewStack(const SurfaceRoutingOutput& output, const std::string& internalName, int setLevels,
               RowRange rows);
  // A grid over rows, ownValue at own valid cells; returns the entry. Each
  // row holds its stored columns alone unless wholeRows is asked for.
  int NewGrid(const std::string& internalName, RowRange rows, double ownValue, double otherValue,
              const SurfaceRoutingOutput& output = {}, bool wholeRows = false);
  // The registry's grid of that name, or a new one of the module.
  Grid TakeOrNew(const std::string& internalName, RowRange rows, double ownValue);
  void RegisterGrids();
  void ReadStoredVelocities();
  void SetManningCoefficients();
  void SetUpPlanCurvature();
  // Drops the rows of an owned grid outside keep; they read as null.
  void KeepRows(int entry, RowRange keep);
  // Process 0, or a process that works alone on the whole grid.
  bool HoldsEveryRow();
  void CreateTables();
  void LinkTracerGrids(int i, const TracerState& state);
  void AllocateRunoffArrays();
  void ReleaseOwned(int entry);
  void ReadBlock(std::FILE* file, const std::string& path);
  void WriteBlock(std::FILE* file) const;
  // One call's parts (surfrout_step.cpp).
  void StepStart();
  // A merged halo exchange posted and not yet finished.
  struct HalosInFlight {
    std::span<const HaloField> fields;
    Parallel::RequestList& requests;
  };
  // The own rows of a sweep: all, those beside no other process's cells
  // (which read no halo cell), or those beside some.
  enum class RowSet { kAll, kInside, kBorder };
  bool InSweep(RowSet set, int r) const;
  // Runs sweep(set) over every own row and finishes the halos: where the
  // rows beside other processes' cells are known, first the rows beside none
  // while the halos travel, then the others. A sweep's cells write only
  // themselves and read their neighbours, so the order changes nothing.
  template <typename Sweep>
  void AroundHalos(HalosInFlight halos, Sweep&& sweep);
  // The explicit methods' fluxes of sub-step k. With limit > 0 the same
  // sweep limits the outflows for a sub-step of that length (see
  // LimitOutflowsKeepConcentrations): after the first sub-step, whose
  // Courant step sets the length from its fluxes, the length is known
  // before them, and a cell's limit reads nothing a neighbour's fluxes
  // write, so one sweep on the team saves a sweep of its own alone.
  // The heads of the sub-step before arrive during the sweep.
  void ExplicitSubStep(int k, int refresh, double limit, HalosInFlight heads);
  void ImplicitSubStep();
  // Each cell's outflow limited to its storage, and its tracer
  // concentrations kept as those the neighbours' inflows carry in the
  // sub-step: both touch only the cell, so one sweep does both.
  void LimitOutflowsKeepConcentrations(double dt);
  void LimitOutflowKeepConcentrations(int r, int c, double dt, std::size_t tracers);
  // The halos a sub-step's inflows read: the flux stack and the start
  // concentrations of every tracer.
  std::vector<HaloField> InflowHalos() const;
  std::size_t TracerSlots() const;
  // k the sub-step counter; the explicit methods exchange the inflows'
  // halos here.
  void CollectInflows(double dt, int k, std::span<const HaloField> inflows);
  void ImplicitSums(std::vector<ZoneRecord>& records, bool end, double dt);
  void ExchangeSums(std::vector<ZoneRecord>& records);
  void ClearSums(int first);
  // The subbasin position of a valid cell.
  int SubbasinOf(int r, int c) const;
  // Counts the own cells whose head is not finite; one WARNING per call.
  void WarnNonFiniteHeads();
  // A head of (r, c) that became non-finite in iteration j, with dump mode
  // on: the dump file while below the maximum, and the end of the run with
  // close-after-dump. Runs inside the iteration's region.
  void DumpHead(int r, int c, int j, const surface_routing::DumpValues& values);
  surface_routing::ImplicitGrids Implicit() const;
  // The flow-time zones (surfrout_zones.cpp).
  int ZoneNumberOf(int r, int c) const;
  double WeightOf(int r, int c) const;
  void DistributeZones(const std::vector<double>& below);
  void StartZoneSums();
  ZoneRecord& ZoneSum(bool interflow, std::size_t t, std::size_t s, std::size_t z) {
    const std::size_t kinds = zoneQD.size() * static_cast<std::size_t>(nzones + 1);
    return zoneSums.At(
        firstZoneSlot[(interflow ? kinds : 0) + t * static_cast<std::size_t>(nzones + 1) + s] + z);
  }
  void AppendToModelLog(const std::string& text, const char* failure);
  void StartWeights();
  void HandOverToZones();
  void HandOverTracers(int r, int c, std::size_t b, std::size_t q, double a, bool river);
  // Process 0: zone 1 of subbasin s through the two storages to Qg.
  void RouteSubbasin(int s);
  // The tracers' total runoff concentrations and their tables' sums; the
  // tables join the step's batch.
  void MixTracers(ZoneTableBatch& tables);
  bool OwnedValid(int r, int c) const {
    return zoneGrid[r][c] != nodata && (!mpiRegions || mpiRegions[r][c] == processNumber);
  }

  DumpOptions dumpOptions;
  std::string stateFileName;
  // Handed in by the application; the unsaturated zone's.
  ConstGrid baseflowArray = nullptr;
  const double* directRecession = nullptr;
  const double* interflowRecession = nullptr;
  const double* glacierOutflow = nullptr;
  // Zones per subbasin 1..n, and the zone records [tracer][subbasin][zone].
  // Process 0 holds every zone's sums over all processes, the others zeros.
  std::vector<int> maxzeit;
  std::vector<std::vector<std::vector<ZoneRecord>>> zoneQD, zoneQI;
  // The zones' sums, alike on every division of the rows: a slot for each
  // zone record, the first slot of each interflow switch, tracer and
  // subbasin, and the record of each slot.
  RowOrderedSums zoneSums;
  std::vector<std::size_t> firstZoneSlot;
  std::vector<ZoneRecord*> zoneTargets;
  // Per tracer 0..T and subbasin 0..n, zero after the tracer set-up.
  std::vector<std::vector<double>> qd, qdd, qi, qii, qg;
  // Per tracer 1..T: "_CONC_QD_%i_", "_CONC_QI_%i_" and the surface storage
  // concentration grid with its entry (-1 when taken from the silting-up
  // model, else the entry of the module's tracer store).
  // The module moves the storage's solutes last in a step, so it writes
  // their grid, its own or the one it takes (storageConcentrationGrid).
  std::vector<Grid> directConcentration, storageConcentration;
  std::vector<ConstGrid> interflowConcentration;
  std::vector<int> storageConcentrationEntry;
  std::vector<WritableGrid> storageConcentrationGrid;
  bool storageConcentrationFromRegistry = false;
  // The tracer masses GatherInflows brought in, 1..T.
  std::vector<double> tracerInflow;
  // The numerics' per-subbasin sums: before, after, river; the river cells'
  // own water at a sub-step's start (mm); and the losses.
  std::vector<ZoneRecord> before, after, river, riverStart;
  std::vector<double> losses;
  // The soil's direct flow, which the surface takes over.
  Grid directFlow = nullptr;
  ConstGrid interflowGrid = nullptr, flowTimes = nullptr;
  ConstGrid cellSizeX = nullptr, cellSizeY = nullptr, riverLinks = nullptr;
  Grid headOld = nullptr, roughnessX = nullptr, roughnessY = nullptr;
  ConstGrid soilTypes = nullptr;
  // Static glaciers' codes: no soil column takes the surface water of a cell
  // under glacier whole, so it stays on the surface and runs on.
  ConstGrid iceFirn = nullptr;
  std::vector<ConstGrid> coverage;  // 1..layers
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  SurfaceRoutingSettings settings;
  double innerStep = 0;  // s
  surface_routing::SurfaceCells cells;
  std::vector<OwnedGrid> owned;
  std::vector<ZoneRecord> tableRecords[kTables];
  std::unique_ptr<zonalstatistic> tables[kTables];
  std::vector<double*> qgRows;
  // Registry entries of the grids and stacks the step exchanges.
  int headEntry = 0, headOldEntry = 0, fluxEntry = 0, velocityEntry = 0;
  int roughnessXEntry = 0, roughnessYEntry = 0;
  double subStep = 0;  // s
  int subStepsRun = 0;
  // Whether the soil model leaves the surface storage alone (it takes the
  // silting-up model's direct runoff instead): then the calls after the
  // first of a model step carry the storage the call before left.
  bool carriesStorage = false;
  int callsThisStep = 0;
  // The dump events of the run, and the date of the current call.
  DumpCounter dumpEvents;
  ModelDate callDate;
  std::int64_t iterationsRun = 0;
  // The surface concentrations of a sub-step's start, 1..T, over halo rows.
  std::vector<Grid> startConcentration;
  // The tracers' grids and statistics, 1..tracerCount.
  TracerStores tracerStates{*this};
  // The own cells' fixed flow paths of methods 1 and 2 (cells.fixedPaths).
  std::vector<std::uint8_t> fixedPaths;
  // The active set of methods 1 and 2, per own row: the columns that hold
  // every cell that is not settled dry land (an empty range: none); the
  // sub-steps leave the others alone. Empty for the other methods.
  std::vector<RowRange> restless, nextRestless;
  // Per own row: whether it or a row beside it holds valid cells of another
  // process, whose water this process does not follow.
  std::vector<char> nearForeign;
  // Divided runs of methods 1 and 2, over the halo rows: 1 where a cell of a
  // row beside another process's cells lies in its row's active set, else 0.
  // It travels with the heads, so that such a row collects inflows only
  // beside active cells, as on one process, not along its whole length.
  Grid activeMarks = nullptr;
};
