#pragma once
// The unsaturated zone: the soil column of every cell between the land
// surface and the groundwater table, and the runoff it hands to the
// subbasins. Switched on, it reads its sections, ranks its subbasins, links
// and registers its grids and makes the initial state; every step it runs
// the soil column of every cell and hands the subbasins their runoff.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/hru_copy.h"
#include "framework/row_range.h"
#include "framework/statistics_registry.h"
#include "submodel_base/dump_options.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/teilmod.h"
#include "tables/irrigation_record.h"
#include "unsatzon/control_point_output.h"
#include "unsatzon/flux_stack.h"
#include "unsatzon/layered_snow_pack.h"
#include "unsatzon/soil_heat_part.h"
#include "unsatzon/soil_step_grids.h"
#include "unsatzon/subbasin_runoff.h"
#include "unsatzon/unsatzon_dumps.h"
#include "unsatzon/unsatzon_owned_arrays.h"
#include "unsatzon/unsatzon_runoff.h"
#include "unsatzon/unsatzon_settings.h"
#include "unsatzon/unsatzon_solutes.h"
#include "unsatzon/unsatzon_state_block.h"
#include "unsatzon/unsatzon_step_outputs.h"
#include "unsatzon/unsatzon_tables.h"

struct SoilColumnWork;
struct SoilColumnCell;
struct SoilColumnSettings;
struct CellStepOptions;
struct CellStepValues;
struct WaterBalanceTrace;

// The glacier share of one subbasin; travels between processes as laid out.
struct SubbasinGlacierShare {
  bool hasGlacier = false;
  double glacierCells = 0;
  double freeCells = 0;
};

// The four sums of the start-of-run soil water, reduced to process 0.
struct StartWaterSums {
  double unglacierized = 0, glacierized = 0;  // m water
  double unglacierizedArea = 0, glacierizedArea = 0;
};

// The grids of one vegetation layer.
struct VegetationLayerGrids {
  ConstGrid landuse = nullptr, rootDepth = nullptr, coverage = nullptr, leafAreaIndex = nullptr;
  ConstGrid canopyResistance = nullptr, interceptionResistance = nullptr, roughness = nullptr;
};

// What the unsaturated zone receives beside the settings of every sub-model.
struct UnsatzonArgs {
  // base.subStepCount is the number of inner sub-steps.
  SubModelArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
};

class unsatzonmodellklasse : public teilmodellklasse, private UnsatzonOwnedArrays {
 public:
  static constexpr const char* kModuleName = "unsatzon_model";

  // args.base.moduleName is set here. The irrigation table is null when
  // irrigation is off. Errors of the section head are thrown, later ones go
  // to errorWord.
  unsatzonmodellklasse(int& errorWord, const UnsatzonArgs& args,
                       const IrrigationTable* irrigationTable);

  // --- wiring ---------------------------------------------------------------
  // Groundwater coupling (groundwater_coupling.cpp): the water that can be
  // pumped per cell and the table forced to "GWTableExtern".
  void ComputeMaxPumping();
  // The flow-time zones, the runoff arrays and the initial total runoff
  // (unsatzon_runoff.cpp) and the solutes (solute_setup.cpp); nothing while off.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FreeTracers() override;
  // How the initial state is made; 0 (a cold start) while off.
  int GetStorageReadMode() const { return settings.storageReadMode; }
  // The state file of this process; null while off.
  const std::string* GetStateFileName() const {
    return active != 0 ? &settings.stateFileName : nullptr;
  }
  // Lets a test hand the soil-column step a table of its own.
  void SetRiverflowTable(RiverflowEntry* table) { riverflow = table; }

  // --- steps --------------------------------------------------------------
  // (hour, day, month, year) of the step; nothing to do while off.
  // Zones, sub-steps and the end of the step (unsatzon_step.cpp).
  void BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // One inner sub-step: the columns, the member cells, the runoff collection.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void EndStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // The member cells of the response units take their master's results.
  void CopyMasterHRUResults();
  // Every own cell's runoff and statistics values of the sub-step, serially.
  void CollectRunoff();
  // The runoff arrays and zones, whole on process 0: the other processes
  // hand their cells' sums to it.
  const SubbasinRunoff& Runoff() const { return runoff.Subbasins(); }
  // Cells skipped as members without a unit.
  // The temperature pre-spin-up (unsatzon_pre_spin_up.cpp): one step of
  // degree days, then the soil temperatures from them. Both need the soil
  // heat transfer and the air temperature (1040).
  void AccumulateDegreeDays(std::int64_t hour, std::int64_t, std::int64_t, std::int64_t) {
    soilHeat.AccumulateDegreeDays(hour);
  }
  // Begin, sub-step and end of the soil columns; the maximum pumping is
  // renewed before the end of each step.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void SetPreSpinUpSoilTemperatures() { soilHeat.SetPreSpinUpTemperatures(); }
  // One module sub-step of the soil column of every own computed cell; a
  // trace receives the worst per-sub-step water balance of the cells. With
  // the step's date, water sub-steps that needed many passes go to the text
  // log of process 0.
  void SolveSoilColumns(WaterBalanceTrace* trace = nullptr, const ModelDate* date = nullptr);
  // Every later step of the run checks its cells' water balance into trace
  // (null: no check); for checking whole runs.
  void TraceWaterBalance(WaterBalanceTrace* trace) { balanceTrace = trace; }
  void ApplyExternalGroundwaterTable(int externalTimeStep);

  // --- end of run -----------------------------------------------------------
  void Cleanup() override;
  // Appends the control cell's point records (65 when a file cannot be
  // appended to) and the statistics rows held (Ctrl-C choice 3, end of run).
  void FlushBuffers() override;
  // A tracer's point file with its header and its buffer, on the process
  // of the control cell only; stored is the tracer's soil stack, amounts
  // unless evaporating (65 when the file cannot be made).
  void AddTracerPointBuffer(const std::string& fileName, const std::string& label, Stack stored,
                            bool evaporating) {
    points.AddTracer(fileName, label, stored, evaporating);
  }
  // The control cell's point output and the dump mode, read-only.
  const ControlPointOutput& ControlPoint() const { return points; }
  const UnsatzonDumps& Dumps() const { return dumps; }
  // The land surface and the water reaching it in; runoff, recharge and the
  // soil's state out.
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kSubStep; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }
  // The [unsatzon_model] block (unsatzon_state.cpp): written after the
  // routing's at the end of a run whose set-up completed, starting the file
  // unless an earlier block of this run is in it (18 when it cannot be
  // written); read by the tracer set-up with read mode 1 (64, 71).
  bool WriteState(bool append) override;
  // The root zone's relative moisture and suction and the profile's water
  // the last step left ("SB_1_grid", "MeanThetaInRootZone", "SB_2_grid"),
  // which irrigation, the vegetation and a glacier's resizing read before
  // the next soil step, and which cells under glacier whole keep: a warm
  // start continues them (unsatzon_state.cpp).
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  std::array<Grid, 3> StepStateGrids() const;
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}
  // The end-of-run soil water lines, the tracers, then the clean-up.
  void Finish() override;

  // --- settings -----------------------------------------------------------
  const UnsatzonSettings& Settings() const { return settings; }
  // The soil types as this model uses them: entry 0 carries the deepest
  // profile and, under heat transfer, the thermal values the table left out
  // are completed from [heat_transfer]. The run's shared table stays as read.
  const SoilTypeTable& SoilTypes() const { return soilTypeRecords; }
  // Process 0's sums after the set-up; zeros elsewhere.
  const StartWaterSums& StartWater() const { return startWater; }
  // Index 0..SubbasinCount; empty without glacier grid.
  const std::vector<SubbasinGlacierShare>& GlacierShare() const { return glacierShare; }
  const std::string& ConfigTag() const { return configTag; }
  // The soil heat transfer (settings, conductivities, frozen thresholds)
  // and the layered snow pack, read-only.
  const SoilHeatPart& SoilHeat() const { return soilHeat; }
  const LayeredSnowPack& SnowPack() const { return snowPack; }
  // The cold-start soil temperatures, linear in depth from the air to the
  // lower boundary, once while SoilTemperatureInitPending (the first soil
  // step runs it when nothing ran it before).
  void InitSoilTemperatureProfile() { soilHeat.InitTemperatureProfile(); }
  // The temperatures of the snow layers between the air and soil layer 1,
  // once after a cold start.
  void InitSnowLayerTemperatures() {
    snowPack.InitTemperatures(soilHeat.AirTemperature(), soilHeat.Temperatures());
  }
  // The statistics tables in order of creation.
  const std::vector<UnsatzonZoneTable>& Tables() const { return statistics.All(); }
  // The solutes 1..tracer count after the tracer set-up (solute_setup.cpp).
  const UnsatzonSolutes& Solutes() const { return solutes; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "[zone_grid]", "-"},
      // A lake set up by lowering the ground (method 2) lowers the elevation
      // model by the pond and flattens the slope; it is not irrigated.
      {.use = GridDeclaration::kRequires,
       .name = "[elevation_model]",
       .unit = "m",
       .rewrites = true},
      {GridDeclaration::kRequires, "zonegrid_soilmodel", "-"},
      {GridDeclaration::kRequires, "landuse1", "-"},
      {GridDeclaration::kRequires, "root_depth1", "m"},
      {GridDeclaration::kRequires, "vegetation_coverage_degree1", "-"},
      {GridDeclaration::kRequires, "leaf_area_index1", "m2/m2"},
      {GridDeclaration::kRequires, "SurfaceCanopyResistance1", "s/m"},
      {GridDeclaration::kRequires, "SurfaceIntercepResistance1", "s/m"},
      {GridDeclaration::kRequires, "RoughnessLength1", "m"},
      {GridDeclaration::kRequires, "pot_transpiration0", "mm"},
      // The soil's share of the real evapotranspiration, which evapotranspiration
      // completes at the end of the step.
      {GridDeclaration::kRequires, "real_transpiration0", "mm", CouplingKind::kGrid,
       StepPhase::kSubStep, false, true},
      {GridDeclaration::kRequires, "SurfaceEvaporationResistance", "s/m"},
      {GridDeclaration::kRequires, "albedo", "-"},
      {GridDeclaration::kRequires, "potential_evaporation", "mm"},
      {GridDeclaration::kRequires, "real_evaporation", "mm", CouplingKind::kGrid,
       StepPhase::kSubStep, false, true},
      {.use = GridDeclaration::kRequires, .name = "slope_angle", .unit = "deg", .rewrites = true},
      {GridDeclaration::kRequires, "soil_types", "-"},
      {GridDeclaration::kOptional, "landuse*", "-"},
      {GridDeclaration::kOptional, "root_depth*", "m"},
      {GridDeclaration::kOptional, "vegetation_coverage_degree*", "-"},
      {GridDeclaration::kOptional, "leaf_area_index*", "m2/m2"},
      {GridDeclaration::kOptional, "SurfaceCanopyResistance*", "s/m"},
      {GridDeclaration::kOptional, "SurfaceIntercepResistance*", "s/m"},
      {GridDeclaration::kOptional, "RoughnessLength*", "m"},
      {GridDeclaration::kOptional, "pot_transpiration*", "mm"},
      {GridDeclaration::kOptional, "real_transpiration*", "mm", CouplingKind::kGrid,
       StepPhase::kSubStep, false, true},
      // Read in m, converted to mm in place.
      {.use = GridDeclaration::kOptional,
       .name = "max_ponding_storage",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "drainage_depth", "m"},
      {GridDeclaration::kOptional, "drainage_distance", "m"},
      {GridDeclaration::kOptional, "clay_depth", "m"},
      {GridDeclaration::kOptional, "temperature", "degC"},
      {GridDeclaration::kOptional, "HeatFlux_Lower_Boundary_Condition", "W/m2"},
      {.use = GridDeclaration::kOptional,
       .name = "irrigation_codes",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kOptional, "HydrologicResponseUnits", "-"},
      {GridDeclaration::kOptional, "MasterHydrologicResponseUnits", "-"},
      // The layered pack replaces snow's pack and outflow of the step.
      {.use = GridDeclaration::kOptional,
       .name = "snowcover_outflow",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "throughfall0", "mm"},
      {GridDeclaration::kOptional, "precipitation", "mm"},
      {.use = GridDeclaration::kOptional,
       .name = "DirectRunoffSiltingUp",
       .unit = "mm",
       .rewrites = true},
      // The surface storage the soil takes in.
      {.use = GridDeclaration::kOptional,
       .name = "SurfStorSiltingUp",
       .unit = "mm",
       .rewrites = true},
      // The storage coefficient at the table, every sub-step.
      {.use = GridDeclaration::kOptional,
       .name = "gw_storage_coeff_1",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kOptional, "gw_k_x_1", "m/s"},
      {GridDeclaration::kOptional, "gw_k_y_1", "m/s"},
      {GridDeclaration::kOptional, "aquifer_thickness_1", "m"},
      // Taken over as the flow-time zones of the cells.
      {.use = GridDeclaration::kOptional, .name = "flow_times", .unit = "s", .rewrites = true},
      {GridDeclaration::kOptional, "lake_codes", "-"},
      {GridDeclaration::kOptional, "river_depth", "m"},
      {GridDeclaration::kOptional, "river_width", "m"},
      {GridDeclaration::kOptional, "river_links", "-"},
      {GridDeclaration::kOptional, "kolmation", "1/s"},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kOptional, "GlacierizedCells", "-"},
      {GridDeclaration::kOptional, "GlacierizedCellsOld", "-"},
      {GridDeclaration::kOptional, "GlacierMassBalance", "mm"},
      {GridDeclaration::kOptional, "PermafrostThawDepth", "m"},
      {GridDeclaration::kOptional, "SnowFreeDaysGrid", "d"},
      {GridDeclaration::kOptional, "ThawCoeffPermaFrost", "m/d^0.5"},
      {.use = GridDeclaration::kOptional,
       .name = "snowstorage_solid",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "snowstorage_liquid",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "snow_storage_total",
       .unit = "mm",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "melt_from_snowcover",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "rain_fraction", "-"},
      {GridDeclaration::kOptional, "surftemp", "degC"},
      {.use = GridDeclaration::kOptional,
       .name = "EnergyBalance",
       .unit = "W/m2",
       .rewrites = true},
      {GridDeclaration::kOptional, "surftemp_onGlacier", "degC"},
      {GridDeclaration::kOptional, "EnergyBalance_onGlacier", "W/m2"},
      {GridDeclaration::kOptional,
       "concflux_tracer_*_interception_model|concflux_tracer_*_snow_model|"
       "concflux_tracer_*_irrigation|concflux_tracer_*_input",
       "-"},
      {GridDeclaration::kOptional, "concflux_tracer_*_SiltingUpModel", "-"},
      // The aquifer's tracer store of the step before.
      {GridDeclaration::kOptional, "concstor_tracer_*_layer_1_groundwater_flow", "-",
       CouplingKind::kGrid, StepPhase::kSubStep, true, false, true},
      // The step's water of a cell from the ground below its column (positive
      // upwards) and the silting-up water its surface took in: a lake's terms.
      {GridDeclaration::kProvides, "q_downext", "mm"},
      {GridDeclaration::kProvides, "surface_water_taken", "mm"},
      {GridDeclaration::kProvides, "SB_1_grid", "-"},
      {GridDeclaration::kProvides, "MeanThetaInRootZone", "m"},
      {GridDeclaration::kProvides, "irrigation_amounts", "mm"},
      {GridDeclaration::kProvides, "Max_Pumping", "mm"},
      {GridDeclaration::kProvides, "SBLOW_grid", "-"},
      {GridDeclaration::kProvides, "SBHIGH_grid", "-"},
      {GridDeclaration::kProvides, "ETR2ETP", "-"},
      {GridDeclaration::kProvides, "GWTableExtern", "m"},
      {GridDeclaration::kProvides, "Balance", "mm"},
      {GridDeclaration::kProvides, "tangens_beta", "-"},
      {GridDeclaration::kProvides, "SB_2_grid", "mm"},
      {GridDeclaration::kProvides, "macropore_infiltration", "mm"},
      {GridDeclaration::kProvides, "number_of_substeps", "-"},
      {GridDeclaration::kProvides, "ROOTgrid", "mm"},
      {GridDeclaration::kProvides, "groundwater_recharge", "mm"},
      {GridDeclaration::kProvides, "Capillar_Uprise", "mm"},
      {GridDeclaration::kProvides, "Percolation", "mm"},
      {GridDeclaration::kProvides, "directflow", "mm"},
      {GridDeclaration::kProvides, "interflow", "mm"},
      {GridDeclaration::kProvides, "infiltration_excess", "mm"},
      {GridDeclaration::kProvides, "total_infiltration", "mm"},
      {GridDeclaration::kProvides, "infiltration_saturation", "-"},
      {GridDeclaration::kProvides, "frozenSoilInGroundwater", "m"},
      {GridDeclaration::kProvides, "ThawDepthTMod", "m"},
      {GridDeclaration::kProvides, "drainage_flow", "mm"},
      {GridDeclaration::kProvides, "drainage_level", "-"},
      {GridDeclaration::kProvides, "river_infiltration", "mm"},
      {GridDeclaration::kProvides, "river_exfiltration", "mm"},
      {GridDeclaration::kProvides, "theta", "-"},
      {GridDeclaration::kProvides, "geodetic_heads", "m"},
      {GridDeclaration::kProvides, "hydraulic_heads", "m"},
      {GridDeclaration::kProvides, "q_down", "mm"},
      {GridDeclaration::kProvides, "groundwater_distance", "m"},
      {GridDeclaration::kProvides, "groundwater_level", "-"},
      {GridDeclaration::kProvides, "Theta_in_GWLEVEL", "-"},
      {GridDeclaration::kProvides, "baseflow", "mm"},
      {GridDeclaration::kProvides, "ponding_storage", "mm"},
      {GridDeclaration::kProvides, "T_Lower_Boundary_Condition", "degC"},
      {GridDeclaration::kProvides, "Soil_Temperature_Stack", "degC"},
      {GridDeclaration::kProvides, "FreezingDegreeDays", "degC d"},
      {GridDeclaration::kProvides, "thawingDegreeDays", "degC d"},
      {GridDeclaration::kProvides, "DailyTemperature", "degC"},
      {GridDeclaration::kProvides, "AnnualTemperature", "degC"},
      {GridDeclaration::kProvides, "theta_Snow", "-"},
      {GridDeclaration::kProvides, "geodetic_height_Snow", "m"},
      {GridDeclaration::kProvides, "hydraulic_heads_Snow", "m"},
      {GridDeclaration::kProvides, "SnowWaterEquivalentSolid", "mm"},
      {GridDeclaration::kProvides, "SnowWaterEquivalentLiquid", "mm"},
      {GridDeclaration::kProvides, "SnowLayerThickness", "m"},
      {GridDeclaration::kProvides, "SnowDensity", "kg/m3"},
      {GridDeclaration::kProvides, "upperIndexSnow", "-"},
      {GridDeclaration::kProvides, "Temperature_Stack_Snow", "degC"},
      {GridDeclaration::kProvides, "q_down_Snow", "mm"},
      {GridDeclaration::kProvides, "_CONC_QD_*", "-"},
      {GridDeclaration::kProvides, "_CONC_QI_*", "-"},
      {GridDeclaration::kProvides, "concstor_tracer_*_unsatzon_model", "-"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kProvides, "soil_total_runoff", "double**", CouplingKind::kArray,
       StepPhase::kEndStep},
      {GridDeclaration::kProvides, "soil_baseflow", "double**", CouplingKind::kArray,
       StepPhase::kSubStep},
      {GridDeclaration::kProvides, "glacier_outflow", "double*", CouplingKind::kArray},
      {GridDeclaration::kProvides, "direct_runoff_recession", "const double*",
       CouplingKind::kArray},
      {GridDeclaration::kProvides, "interflow_recession", "const double*", CouplingKind::kArray},
      {GridDeclaration::kProvides, "riverflow_table", "RiverflowEntry*", CouplingKind::kTable},
      {GridDeclaration::kProvides, "snow_type_table", "const SoilTypeTable*", CouplingKind::kTable},
      {GridDeclaration::kProvides, "state_file", "StateFile", CouplingKind::kStateName},
      {GridDeclaration::kProvides, "heat_transfer", "bool", CouplingKind::kValue},
      {GridDeclaration::kProvides, "layered_snow", "bool", CouplingKind::kValue},
      {GridDeclaration::kProvides, "fresh_snow_temperature_offset", "double", CouplingKind::kValue},
      {GridDeclaration::kProvides, "soil_sub_steps", "SubStepTiming", CouplingKind::kValue},
      {GridDeclaration::kProvides, "soil_zones", "SoilZones", CouplingKind::kTable},
      {GridDeclaration::kProvides, "storage_read_mode", "int", CouplingKind::kValue},
      {GridDeclaration::kOptional, "interception_first", "bool", CouplingKind::kValue},
      {GridDeclaration::kOptional, "groundwater_flow_active", "bool", CouplingKind::kValue},
      {GridDeclaration::kOptional, "surface_routing_active", "bool", CouplingKind::kValue},
  };

  const double* OnOrNull(const std::vector<double>& values) const {
    return active != 0 ? values.data() : nullptr;
  }
  // The ends of its hand-overs (submodel_base/hand_over_ports.h): the
  // [tracer][subbasin] runoff arrays and the glacier outflow are a
  // programming error (57) before the tracer set-up; everything is null,
  // false or 0 while off.
  void OpenPorts();
  // The grid of the water reaching the soil (the first choice stays)
  // (groundwater_coupling.cpp).
  void SelectWaterInputGrid(bool interceptionFirst);
  // The runoff generation's zones (unsatzon_step.cpp).
  void InitFlowTimeZones();
  // The state block's writing and reading (unsatzon_state.cpp).
  bool WriteUnsatzonState(bool append);
  void ReadUnsatzonState();
  // The constructor's work of a switched-on module.
  void SetUp();
  void RankSubbasins();
  void ReadSections();
  // Reopens the control file that the reading of a section closed (28).
  void ReopenControlFile();
  // The dynamic solver's shortest water sub-step keeps their count within
  // what a module sub-step may be split into.
  void CheckDynamicSubSteps() const;
  void ReadPermafrost();

  // Grids of the other models (unsatzon_grids.cpp): those every run
  // needs, looked up together, then those the settings ask for.
  void LinkGrids();
  void LinkInputGrids();
  void LinkOptionalGrids();
  void CheckInputGrids() const;
  void LinkPondingGrid();
  void LinkHruGrids();
  ConstGrid Linked(const std::string& internalName) const;
  ConstGrid LinkedIfPresent(const std::string& internalName) const;
  // Whether process 0's routing gathers every process's lake cells into
  // this process's grids (those of the lakes' water), which must then hold
  // every row: on process 0 of a basin with lakes.
  bool GathersLakeCells() const;
  // The registry entries the module owns, which its parts make too; the
  // first free entry, or 12.
  int NextEntry() override;
  Grid NewGrid(const NamedOutput& output, const std::string& internalName, RowRange rows,
               double ownValue = 0, double otherValue = kNodata) override;
  Stack NewStack(const NamedOutput& output, const std::string& internalName) override;
  void Keep(int entry, Grid grid, Stack stack, RowRange rows) override;
  void KeepInstead(int entry, Stack stack) override;
  void ReleaseOwnedEntry(int entry) override;
  bool OwnedValid(int r, int c) const {
    return zoneGrid[r][c] != nodata && (!mpiRegions || mpiRegions[r][c] == processNumber);
  }
  bool Valid(int r, int c) const { return zoneGrid[r][c] != nodata; }
  const SoilTypeRecord& SoilAt(int r, int c) const {
    return soilTypeRecords[static_cast<std::size_t>(soilTypes[r][c])];
  }
  void RegisterOutputGrids();
  void RegisterLakeTermGrid(const char* internalName);
  void RegisterIrrigationGrids();
  void RegisterDrainageGrids();
  // The river-exchange grids and tables beside groundwater flow
  // (river_exchange_grids.cpp).
  void RegisterRiverExchange();

  // The tag of the configuration in the periodic log line.
  void BuildConfigTag();

  // The initial state (unsatzon_initial_state.cpp).
  // Takes the model's own copy of the soil table and checks its layering.
  void CheckSoilLayers();
  void CreateInitialState();
  void ReadStoredState();
  Stack ReadStoredStack(const NamedOutput& output, const std::string& internalName) override;
  // Stored water contents within what their layers hold; error 22 otherwise.
  void RequireStoredWaterContents(const std::string& where) const;
  Grid ReadStoredGrid(const NamedOutput& output, const std::string& internalName, bool fill,
                      StateRows rows) override;
  void ColdStart();
  void SetGeodeticHeads(Stack heads, bool everyValidCell);
  void SetHydraulicHeads();
  void FindGroundwaterTable(bool fromProfile);
  // The soil grids the heat reads, once the initial state is made.
  HeatSoilGrids HeatSoil() const;
  void CreateFluxStack();
  // The cells the flux stacks hold, at the first step, once every reader
  // has found them (the step grids are found earlier, at set-up).
  void HoldFluxStacks();
  bool fluxStacksHeld = false;

  // Lake cells (lake_cells.cpp).
  void InitLakeCells(const std::string& section);
  void SetUpLakeCells();
  void LowerLakeElevations();
  // The soil-column step's cell loop (soil_column_cells.cpp).
  ConstGrid GridIfPresent(const char* internalName) const;
  Grid OwnGridIfPresent(const char* internalName) const;
  void ResolveStepGrids();
  CellStepOptions StepOptions() const;
  SoilColumnSettings ColumnSettings() const;
  void SolveCell(SoilColumnWork& w, SoilColumnCell& cell, CellStepValues& v,
                 const CellStepOptions& options, const SoilColumnSettings& columnSettings,
                 WaterBalanceTrace* trace, int r, int c);
  void LoadCell(SoilColumnWork& w, SoilColumnCell& cell, CellStepValues& v,
                const CellStepOptions& options, int r, int c);
  void StoreCell(SoilColumnWork& w, const CellStepValues& v, const CellStepOptions& options, int r,
                 int c);
  // "q_downext" and "surface_water_taken", the lakes' terms of the step.
  void StoreLakeTerms(const CellStepValues& v, const CellStepOptions& options, int r, int c);
  void ZeroGlacierCell(int r, int c);
  // "SB_1_grid", "MeanThetaInRootZone", "SB_2_grid" and "ROOTgrid".
  void StoreRootZone(const SoilColumnWork& w, int r, int c);
  // "ETR2ETP" of a cell.
  double TranspirationRatio(const SoilColumnWork& w, int r, int c) const;
  std::unique_ptr<SoilStepGrids> stepGrids;
  // River cells (soil_column_rivers.cpp). Cells that take water from their
  // river run after the parallel region in row order, so that each one sees
  // what the cells before it booked.
  bool RiverInfiltrationOn() const;
  bool TakesFromRiver(int r, int c) const;
  RiverflowEntry* RiverEntry(int r, int c) const;
  void LoadRiver(SoilColumnCell& cell, CellStepValues& v, int r, int c) const;
  void SolveRiverCellsInOrder(SoilColumnWork& w, const CellStepOptions& options,
                              const SoilColumnSettings& columnSettings, WaterBalanceTrace* trace);
  RiverflowEntry* riverflow = nullptr;
  std::vector<RiverflowEntry> riverflowTable;

  // Glacier share and start-of-run water (unsatzon_start_of_run.cpp).
  void ShareGlaciers();
  void LogStartWater();
  void LogEndWater();
  // Free and glacierized water and areas of the own cells, reduced to
  // process 0, water weighted by "RelCellArea" like the areas.
  StartWaterSums SoilWaterSums() const;
  double ControlPointWater() const;
  std::string StatePath(const std::string* directory) const;
  double Glacier(int r, int c) const;

  const std::vector<int>* soilZoneCodeMap = nullptr;
  const ZoneRecord* soilZoneTable = nullptr;
  int soilZoneCount = 0, soilLargestZoneCode = 0;
  const IrrigationTable* irrigationTable = nullptr;
  bool surfaceRoutingActive = false;
  int groundwaterFlowActive = 0;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  UnsatzonSettings settings;
  ConstGrid permafrostThawDepth = nullptr;
  int vegetationLayers = 1;
  // The subbasins of "zonegrid_soilmodel": 1..count by ascending code.
  ConstGrid subbasinGrid = nullptr;
  std::vector<ZoneRecord> subbasinZones;
  std::vector<int> subbasinCodeMap;

  int maxSoilLayers = 0;
  SoilTypeTable soilTypeRecords;
  // Lakes set up by lowering the ground change the elevation and slope.
  Grid elevation = nullptr, slopeAngle = nullptr;
  ConstGrid soilTypes = nullptr;
  std::vector<VegetationLayerGrids> vegetation;  // 1..vegetationLayers
  // 0..vegetationLayers; the soil fills its share of the real values.
  std::vector<ConstGrid> potentialTranspiration;
  std::vector<Grid> realTranspiration;
  ConstGrid evaporationResistance = nullptr, albedo = nullptr;
  ConstGrid potentialEvaporation = nullptr;
  Grid realEvaporation = nullptr;
  ConstGrid gwStorageCoefficient = nullptr, gwKx = nullptr, gwKy = nullptr;
  ConstGrid drainageDepth = nullptr, drainageDistance = nullptr;
  ConstGrid clayDepth = nullptr, snowSolid = nullptr;
  // Taken over as the flow-time zones of the cells.
  Grid flowTimes = nullptr;
  ConstGrid siltingUp = nullptr;
  // Converted to mm, and a lake cell's code cleared, in place.
  Grid maxPonding = nullptr, irrigationCodes = nullptr;
  bool siltingUpStorageKind = false;
  ConstGrid glacier = nullptr, glacierOld = nullptr;
  bool glacierResizing = false;

  // State.
  Stack theta = nullptr, geodeticHeads = nullptr, hydraulicHeads = nullptr;
  FluxStack qDown;
  Grid groundwaterDistance = nullptr, ponding = nullptr, groundwaterLevel = nullptr;
  Grid thetaInGroundwaterLevel = nullptr, baseflow = nullptr;
  // The soil heat transfer and the layered snow pack.
  SoilHeatPart soilHeat{*this, *this};
  LayeredSnowPack snowPack{*this, *this};

  struct OwnedArray {
    int entry;
    Grid grid;
    Stack stack;
    RowRange rows;
    // Made by NewGrid: each row holds its stored columns alone.
    bool cellGrid = false;
  };
  void FreeOwned(const OwnedArray& a);
  std::vector<OwnedArray> owned;
  UnsatzonTables statistics{*this, settings, soilHeat.Settings(), statisticsRegistry,
                            statisticsCapacity};
  std::vector<SubbasinGlacierShare> glacierShare;
  StartWaterSums startWater;
  std::string configTag;
  ControlPointOutput points{*this, settings, soilHeat.Settings()};
  UnsatzonDumps dumps{
      *this, DumpCellGrids{soilTypes, realTranspiration, vegetation, vegetationLayers, snowPack}};

  // The step (unsatzon_step.cpp).
  void Announce(const ModelDate& date);
  // Groundwater coupling (groundwater_coupling.cpp): the layer holding the
  // groundwater table, 1 at least; the cell's irrigation of this step came
  // from its groundwater, which leaves its layers at the start of the step.
  int TableLayer(int r, int c) const;
  bool PumpsGroundwater(int r, int c) const;
  void TakePumpedGroundwater();
  StepOutputChoices OutputChoices() const;
  UnsatzonStepOutputs stepOutputs{*this};
  int subStepsRun = 0;
  HruCopy hruCopy;
  // The runoff generation (unsatzon_runoff.cpp).
  UnsatzonRunoff runoff{
      RunoffSources{*this, subbasinGrid, soilZoneCodeMap, soilZoneCount, soilLargestZoneCode,
                    subbasinZones, flowTimes, baseflow, groundwaterDistance, glacier, glacierOld,
                    maxPonding, ponding, surfaceRoutingActive, groundwaterFlowActive},
      settings.subbasins, statistics, solutes, hruCopy};
  WaterBalanceTrace* balanceTrace = nullptr;
  ConstGrid waterInputGrid = nullptr;
  ConstGrid irrigationAmounts = nullptr;
  WritableGrid maxPumping;
  bool gwStorageLookedUp = false;
  UnsatzonSolutes solutes{
      *this, SoluteSoil{soilTypeRecords, soilTypes, theta, groundwaterLevel, maxSoilLayers},
      points};
  // Groundwater coupling (groundwater_coupling.cpp): the table of an own
  // cell moved to zext, which is kept within the profile.
  void ForceTable(int r, int c, double& zext, double& balance);
};
