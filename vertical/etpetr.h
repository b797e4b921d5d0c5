#pragma once
// Evapotranspiration: potential evapotranspiration of every vegetation
// layer by Penman-Monteith, Hamon, Wendling or Haude, with radiation from
// sunshine duration, cloudiness and the day and night temperature split.
// Whether on or off, the module keeps the snow method, the sub-step count
// and the lake settings of [lake_model]. Snow evaporates at the potential
// rates; the totals of real evapotranspiration add up what interception,
// snow and the soil took (real_evapotranspiration.cpp). The module wires
// its parts and runs the phases: the section (evapotranspiration_settings),
// the inputs, the registered grids and tables (evapotranspiration_outputs),
// the day's sunshine (sunshine_bookkeeping), the physics of a cell
// (evapotranspiration_radiation, penman_monteith,
// empirical_evapotranspiration) and the response units (master_cell_copy).

#include <array>
#include <string>
#include <vector>

#include "submodel_base/teilmod.h"
#include "vertical/empirical_evapotranspiration.h"
#include "vertical/evapotranspiration_inputs.h"
#include "vertical/evapotranspiration_outputs.h"
#include "vertical/evapotranspiration_radiation.h"
#include "vertical/evapotranspiration_settings.h"
#include "vertical/master_cell_copy.h"
#include "vertical/penman_monteith.h"
#include "vertical/sunshine_bookkeeping.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "evapotranspiration";

  // args.moduleName is set here. Errors after the section head go to
  // errorWord.
  verdunstungsmodellklasse(int& errorWord, const SubModelArgs& args,
                           StatisticsEntry* statisticsRegistry = nullptr,
                           int statisticsCapacity = 0);

  // Only an active module keeps the radiation correction and the solid
  // snow storage.
  void SetRadiationCorrectionGrid(ConstGrid grid) {
    inputs_.radiationCorrection = active ? grid : nullptr;
  }
  void SetSolidSnowStorageGrid(Grid grid) { solidSnowStorage = active ? grid : nullptr; }
  // The snow model's method, 0 when snow is off.
  void SetSnowMethod(int method) { snowMethod = method; }
  // Reads the lake switch (and, with lakes on, the lake settings) from the
  // section when a grid "lake_codes" exists; the constructor reads
  // [lake_model]. Errors are thrown.
  void ReadLakeSection(const std::string& section);
  // The soil's ponding, which its hand-over gives once the soil is built,
  // in place of the set-up's: with lakes on and neither, the lake FATAL
  // entry (28).
  void TakeSoilPonding(Grid ponding);
  // The weather and the land surface in; the potential rates the soil,
  // interception and snow take out.
  std::optional<StepPhase> GridPhase() const override {
    return StepPhase::kPotentialEvapotranspiration;
  }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  // Potential evapotranspiration of the step. Collective.
  void RunPotentialET(const ModelDate& date);
  // Snow evaporates at the potential rates of the layers and of the soil,
  // which lose what it takes. Collective.
  void RunSnowEvaporation(const ModelDate& date);
  // Richards build: the soil model fills the real values between these
  // two; the finish adds them up with interception and snow evaporation.
  void BeginRealETStep(const ModelDate& date);
  void RealETSubStep(const ModelDate&) {}
  void FinishRealETStep(const ModelDate& date);
  // TOPMODEL build: the soil store of the real evapotranspiration (33 when
  // a grid is missing), and the step that draws on it.
  void LinkSoilMoistureGrids();
  void RunRealET(const ModelDate& date);
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void FlushStatistics();
  void FlushBuffers() override { FlushStatistics(); }
  void Cleanup() override;
  // The day's sunshine so far, which dusk turns into the night's: whether
  // the day's bright steps are counted, their count, and "SSDTemp" (their
  // running sum by day, the day's mean by night) at the own valid cells.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;

  const EvapotranspirationSettings& Settings() const { return settings_; }
  int LayerCount() const { return layers; }

  // [lake_model]: 0 off.
  int LakeSwitch() const { return lakeSwitch; }
  // The open water of a lake cell.
  double OpenWaterAlbedo() const { return inputs_.openWater.albedo; }
  double OpenWaterRoughnessLength() const { return inputs_.openWater.roughnessLength; }
  double OpenWaterLeafAreaIndex() const { return inputs_.openWater.leafAreaIndex; }
  ConstGrid LakeCodes() const { return inputs_.openWater.lakeCodes; }
  ConstGrid PondingGrid() const { return inputs_.openWater.ponding; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "[elevation_model]", "m"},
      {GridDeclaration::kRequires, "landuse1", "-"},
      // The weather: what the method takes and the run holds.
      // A daily Penman-Monteith step shifts the day's and the night's
      // temperatures.
      {.use = GridDeclaration::kOptional, .name = "temperature", .unit = "degC", .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "corr_temperature",
       .unit = "degC",
       .rewrites = true},
      {GridDeclaration::kOptional, "temperature_14", "degC"},
      {.use = GridDeclaration::kOptional,
       .name = "temperature_night",
       .unit = "degC",
       .rewrites = true},
      {GridDeclaration::kOptional, "air_pressure", "hPa"},
      {GridDeclaration::kOptional, "air_humidity", "-"},
      {GridDeclaration::kOptional, "air_humidity_14", "-"},
      {GridDeclaration::kOptional, "vapor_pressure", "hPa"},
      {GridDeclaration::kOptional, "vapor_pressure_14", "hPa"},
      // Rewritten on the slopes by the radiation correction.
      {.use = GridDeclaration::kOptional,
       .name = "net_radiation",
       .unit = "Wh/m2",
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "global_radiation",
       .unit = "Wh/m2",
       .rewrites = true},
      {GridDeclaration::kOptional, "sunshine_duration", "-"},
      {GridDeclaration::kOptional, "wind_speed", "m/s"},
      // The land surface: layer 0 and the further layers of a multi-layer
      // table, and the Penman-Monteith parameters.
      {GridDeclaration::kOptional, "landuse*", "-"},
      {GridDeclaration::kOptional, "leaf_area_index*", "m2/m2"},
      {GridDeclaration::kOptional, "root_depth*", "m"},
      {GridDeclaration::kOptional, "vegetation_coverage_degree*", "-"},
      {GridDeclaration::kOptional, "SurfaceCanopyResistance*", "s/m"},
      {GridDeclaration::kOptional, "SurfaceIntercepResistance*", "s/m"},
      {GridDeclaration::kOptional, "RoughnessLength*", "m"},
      {GridDeclaration::kOptional, "SurfaceEvaporationResistance", "s/m"},
      {GridDeclaration::kOptional, "albedo", "-"},
      {GridDeclaration::kOptional, "RelCellArea", "-"},
      {GridDeclaration::kOptional, "GlacierizedCells", "-"},
      {GridDeclaration::kOptional, "ice_firn", "-"},
      {GridDeclaration::kOptional, "HydrologicResponseUnits", "-"},
      {GridDeclaration::kOptional, "MasterHydrologicResponseUnits", "-"},
      {GridDeclaration::kOptional, "lake_codes", "-"},
      // The soil's ponding and snow's glacier pack of the step before; the
      // TOPMODEL build's lakes evaporate from the ponding.
      {.use = GridDeclaration::kOptional,
       .name = "ponding_storage",
       .unit = "mm",
       .phase = StepPhase::kPotentialEvapotranspiration,
       .lagged = true,
       .rewrites = true},
      {.use = GridDeclaration::kOptional,
       .name = "ponding_storage_top",
       .unit = "mm",
       .rewrites = true},
      {GridDeclaration::kOptional, "interception_evaporation0", "mm", CouplingKind::kGrid,
       StepPhase::kEndStepAfterSurface},
      {.use = GridDeclaration::kOptional,
       .name = "SnowEvaporation_onGlacier",
       .unit = "mm",
       .phase = StepPhase::kSnowEvaporation,
       .lagged = true,
       .rewrites = true},
      {GridDeclaration::kOptional, "TotalSnowStorage_onGlacier", "mm", CouplingKind::kGrid,
       StepPhase::kSnowEvaporation, true},
      {.use = GridDeclaration::kOptional,
       .name = "SolidSnowStorage_onGlacier",
       .unit = "mm",
       .phase = StepPhase::kSnowEvaporation,
       .lagged = true,
       .rewrites = true},
      // The TOPMODEL soil store.
      {.use = GridDeclaration::kOptional,
       .name = "soil_storage",
       .unit = "mm",
       .phase = StepPhase::kEndStepAfterSurface,
       .rewrites = true},
      {GridDeclaration::kOptional, "available_soil_moisture", "mm", CouplingKind::kGrid,
       StepPhase::kEndStepAfterSurface},
      {GridDeclaration::kProvides, "pot_transpiration*", "mm"},
      // The soil fills the real values in its sub-steps; they are whole at
      // the end of the step.
      {GridDeclaration::kProvides, "real_transpiration*", "mm", CouplingKind::kGrid,
       StepPhase::kEndStepAfterSurface},
      {GridDeclaration::kProvides, "potential_InterceptionEvap*", "mm"},
      {GridDeclaration::kProvides, "potential_evaporation", "mm"},
      {GridDeclaration::kProvides, "real_evaporation", "mm", CouplingKind::kGrid,
       StepPhase::kEndStepAfterSurface},
      {GridDeclaration::kProvides, "snow_evaporation", "mm", CouplingKind::kGrid,
       StepPhase::kSnowEvaporation},
      {GridDeclaration::kProvides, "AspectCorrectedGlobalRadiation", "Wh/m2"},
      {GridDeclaration::kProvides, "cloudiness", "-"},
      // A warm start hands it in as a standard grid.
      {GridDeclaration::kProvides, "SSDTemp", "-"},
      // Handed over by the set-up's wiring.
      {GridDeclaration::kOptional, "radiation_correction", "-"},
      {.use = GridDeclaration::kOptional,
       .name = "snowstorage_solid",
       .unit = "mm",
       .phase = StepPhase::kSnowEvaporation,
       .lagged = true,
       .rewrites = true},
      {GridDeclaration::kOptional, "snow_method", "int", CouplingKind::kValue},
      // Its real evapotranspiration runs in the soil's sub-steps.
      {GridDeclaration::kOptional, "soil_sub_steps", "SubStepTiming", CouplingKind::kValue},
  };

  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp(StatisticsEntry* registry, int capacity);
  void ReadLakeSettings(const std::string& section);

  void Announce(const ModelDate& date);
  void CellLoop();
  void ComputeCell(int r, int c, const PotentialStepValues& v) const;
  void WarnReplacedPressure(const ModelDate& date);
  bool Computed(int r, int c) const;
  double GlacierShare(int r, int c) const;
  bool Present(int k, int r, int c) const;
  void SnowEvaporationCell(int r, int c);
  void LinkGlacierSnow();
  void AnnounceRealET(const ModelDate& date);
  void FinishRealETCell(int r, int c, int zone);
  void RealETCell(int r, int c, int zone);
  // Takes x from the relative soil store; what it lacks comes off x.
  double TakeFromSoil(int r, int c, double x) const;

  int snowMethod = 0;

  // [lake_model]: 0 off.
  int lakeSwitch = 0;
  // 1 no change of grids, 2 adjust DEM, slope and drainage.
  int lakeInitialisationMethod = 0;

  EvapotranspirationSettings settings_;
  int layers = 1;
  EvapotranspirationInputs inputs_;
  EvapotranspirationOutputs outputs_;
  SunshineBookkeeping sunshine_;
  EvapotranspirationRadiation radiation_{settings_, inputs_, outputs_, timeInterval};
  PenmanMonteith penmanMonteith_{settings_,    inputs_, outputs_, layers, multilayerLanduseTable,
                                 timeInterval, nodata};
  EmpiricalEvapotranspiration empirical_{settings_, inputs_, timeInterval};
  MasterCellCopy masters_{*this};
  // Said once a run.
  bool pressureWarned = false;
  // Per step.
  double dayOfYear = 0;

  // Snow evaporation and the totals: snow evaporates from snow's stores.
  Grid solidSnowStorage = nullptr;
  bool snowFirstCall = true;
  Grid glacierSnowEvaporation = nullptr, glacierSolidSnow = nullptr;
  ConstGrid glacierFraction = nullptr;
  ConstGrid interceptionEvaporation = nullptr;
  Grid soilStorage = nullptr;
  ConstGrid availableSoilMoisture = nullptr;
};
