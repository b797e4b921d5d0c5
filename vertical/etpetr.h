#pragma once
// Evapotranspiration: potential evapotranspiration of every vegetation
// layer by Penman-Monteith, Hamon, Wendling or Haude, with radiation from
// sunshine duration, cloudiness and the day and night temperature split.
// Whether on or off, the module keeps the snow method, the sub-step count
// and the lake settings of [lake_model]. Snow evaporates at the potential
// rates; the totals of real evapotranspiration add up what interception,
// snow and the soil took (real_evapotranspiration.cpp).

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "submodel_base/teilmod.h"

// The file names and codes of one output of the section.
struct EvapotranspirationOutput {
  std::string gridFile;
  int writeCode = 0;
  std::string statisticsFile;
  int statisticsCode = 0;
};

// The section [evapotranspiration] after its head, as read. Monthly tables
// hold December in entry 0 and January in entry 13.
struct EvapotranspirationSettings {
  int method = 1;  // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
  std::array<double, 14> pec{}, fh{}, amplitude{};
  double fk = 0;
  EvapotranspirationOutput transpiration, realTranspiration, evaporation, realEvaporation,
      snowEvaporation, interception;
  std::string radiationStatisticsFile;
  int radiationStatisticsCode = 0;
  std::string cloudinessStatisticsFile = "cloudiness";
  int cloudinessStatisticsCode = 0;
  std::array<double, 4> c{}, cs{};
  double tau0 = 0, tau1 = 0;
  double heightScale = 0;
  double dayFraction = 0, nightFraction = 0, annualVariability = 0;
  // Relative radiation below which the relative sunshine is 0.
  double sunshineThreshold = 0;
};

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
  void SetRadiationCorrectionGrid(ConstGrid grid) { radiationCorrection = active ? grid : nullptr; }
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

  // The real roots of x² + a·x + b = 0: their count, the smaller in x1.
  static int SolveQuadratic(double& x1, double& x2, double a, double b);
  // The relative radiation below which the cubic of relative sunshine is
  // taken as 0; false when it has none in 0..1.
  static bool SunshineThreshold(const std::array<double, 4>& cs, double& threshold);

  const EvapotranspirationSettings& Settings() const { return settings_; }
  int LayerCount() const { return layers; }

  // [lake_model]: 0 off.
  int LakeSwitch() const { return lakeSwitch; }
  // The open water of a lake cell.
  double OpenWaterAlbedo() const { return openWaterAlbedo; }
  double OpenWaterRoughnessLength() const { return openWaterRoughnessLength; }
  double OpenWaterLeafAreaIndex() const { return openWaterLeafAreaIndex; }
  ConstGrid LakeCodes() const { return lakeCodes; }
  ConstGrid PondingGrid() const { return pondingGrid; }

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

  // One registered grid with its table.
  struct Output {
    int entry = -1;
    Grid grid = nullptr;
    int firstRow = 0, lastRow = 0;
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> statistic;
  };
  // The linked grids of one vegetation layer.
  struct Layer {
    ConstGrid landuse = nullptr, leafArea = nullptr, rootDepth = nullptr, coverage = nullptr,
              canopyResistance = nullptr, interceptionResistance = nullptr, roughness = nullptr;
    Output transpiration, realTranspiration, interception;
  };
  // Values of one cell and step shared by its layers.
  struct CellState;
  // The inputs of the step's cell loop, fixed before it.
  struct StepValues;

  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp(StatisticsEntry* registry, int capacity);
  EvapotranspirationSettings ReadSection();
  void ReadMonthly(std::array<double, 14>& table, const char* parameter, const char* method);
  // Lines 26-31: numbers of one line, their count checked.
  bool ReadWholeWords(std::string_view line, const std::vector<double*>& targets,
                      const std::string& where, const std::string& key);
  // label names the line for a label watch (framework/label_watch.h).
  std::vector<double> ReadNumberLine(int line, std::size_t count, std::string_view label);
  // Where the lines of the radiation coefficients and of the day's share of
  // the temperature amplitude start, for the refusals of their values.
  struct CoefficientLines {
    std::size_t c = 0, cs = 0, fraction = 0;
  };
  void CheckSettings(const EvapotranspirationSettings& s, const CoefficientLines& at);
  void FindInputs();
  void LinkGrids();
  void RegisterOutputs(StatisticsEntry* registry, int capacity);
  void MakeOutput(Output& o, const std::string& fileName, const std::string& internalName,
                  int writeCode, double initial);
  void MakeStatistic(Output& o, std::string fileName, int code, const std::string& header,
                     const std::string& module, int decimals, StatisticsEntry* registry,
                     int capacity);
  void ReleaseOutput(Output& o);
  void ReadLakeSettings(const std::string& section);

  void Announce(const ModelDate& date);
  // The step's date with its hour in local time.
  void ComputeSunTable(const ModelDate& local);
  void KeepSunshineBookkeeping();
  void DailyAmplitude(const ModelDate& date);
  void CellLoop();
  void ComputeCell(int r, int c, const StepValues& v) const;
  double Radiation(int r, int c, const StepValues& v, double& s, double& h,
                   double& netShortwave) const;
  void PenmanMonteithCell(int r, int c, const StepValues& v, double s, double h,
                          double netShortwave) const;
  double PenmanMonteithLayer(int l, int r, int c, bool day, double& soilEvaporation, double t,
                             double frac, double& eip, CellState& cell, const StepValues& v) const;
  double EmpiricalMethod(int r, int c, const StepValues& v, double radiation) const;
  // The cell's air pressure in hPa at temperature t: the "air_pressure"
  // input where it is above 0, else the barometric pressure of the cell's
  // elevation, as without the input; a replaced value is marked for the
  // step's one WARNING.
  double CellPressure(int r, int c, double t) const;
  void WarnReplacedPressure(const ModelDate& date);
  // Cells without an HRU number: counted once a run (one WARNING), then
  // skipped. The unit of a member cell whose master this process holds, or
  // null.
  const HRURecord* MasterOf(int r, int c) const;
  void CountUnnumberedCells();
  void CopyFromMastersAndCount();
  bool Computed(int r, int c) const;
  double GlacierShare(int r, int c) const;
  bool Present(int k, int r, int c) const;
  // A member cell of a response unit whose unit names no master: skipped.
  bool Unnumbered(int r, int c) const;
  void CopySnowFromMaster(int r, int c);
  void SnowEvaporationCell(int r, int c);
  void LinkGlacierSnow();
  void AnnounceRealET(const ModelDate& date);
  void FinishRealETCell(int r, int c, int zone);
  void RealETCell(int r, int c, int zone);
  // Takes x from the relative soil store; what it lacks comes off x.
  double TakeFromSoil(int r, int c, double x) const;
  void EndRealETStatistics(const ModelDate& date);
  void EndStatistics(const ModelDate& date);

  int snowMethod = 0;

  // [lake_model]: 0 off.
  int lakeSwitch = 0;
  // 1 no change of grids, 2 adjust DEM, slope and drainage.
  int lakeInitialisationMethod = 0;
  // Parameters of open water that replace the vegetation on lake cells.
  double openWaterCanopyResistance = 0;
  double openWaterRoughnessLength = 0;
  double openWaterLeafAreaIndex = 0;
  double openWaterAlbedo = 0;
  double openWaterCoverage = 0;
  ConstGrid lakeCodes = nullptr;
  // Open water evaporates from it (the soil's, or the TOPMODEL set-up's).
  Grid pondingGrid = nullptr;

  ConstGrid radiationCorrection = nullptr;
  // Snow evaporation takes from snow's stores.
  Grid solidSnowStorage = nullptr;

  // What a step leaves for the next: the relative sunshine bookkeeping.
  int daylightSteps = 0;
  bool countingDaylight = false;

  EvapotranspirationSettings settings_;
  int layers = 1;
  std::vector<Layer> layer;  // 0..layers
  Output evaporation, realEvaporation, snowEvaporation, correctedRadiation, cloudiness, ssdTemp;

  ConstGrid temperature = nullptr, nightTemperature = nullptr;
  // The grids a daily Penman-Monteith step shifts: temperature and
  // nightTemperature, written.
  struct DaytimeShift {
    Grid day = nullptr, night = nullptr;
  } daytimeShift;
  ConstGrid albedo = nullptr, elevation = nullptr, humidity = nullptr, vapourPressure = nullptr,
            airPressure = nullptr, sunshine = nullptr, wind = nullptr,
            evaporationResistance = nullptr, glacierFraction = nullptr;
  // Rewritten on the slopes by the radiation correction.
  Grid radiation = nullptr;
  bool netRadiation = false;
  // Set by any thread of the cell loop that replaced an air pressure; said
  // once a run.
  mutable std::atomic<bool> pressureReplaced{false};
  bool pressureWarned = false;

  // Per step.
  double dayOfYear = 0;
  int sunCount = 0;
  double sunInterval = 0;
  std::vector<double> sunTable;  // 1..capacity, sized from the interval
  double transmissivity = 0;
  double dailyAmplitude = 0, annualTerm = 0;
  bool unnumberedCounted = false;

  // Snow evaporation and the totals.
  bool snowFirstCall = true;
  Grid glacierSnowEvaporation = nullptr, glacierSolidSnow = nullptr;
  ConstGrid interceptionEvaporation = nullptr;
  Grid soilStorage = nullptr;
  ConstGrid availableSoilMoisture = nullptr;
};
