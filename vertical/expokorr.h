#pragma once
// Radiation correction: the ratio of the clear-sky direct radiation on each
// cell's slope (zero in a terrain shadow) to that on a horizontal plane,
// summed over sub-intervals of the step, and optionally the temperature
// corrected by it. Whether on or off, the module owns the night temperature
// grid that evapotranspiration lowers for steps longer than half a day.

#include <cstdint>
#include <string>

#include "submodel_base/teilmod.h"
#include "vertical/terrain_shadow.h"

// The section [radiation_correction] after its head, as read.
struct RadiationCorrectionSettings {
  // 1 shadow, 2 shadow and temperature, 3 neither, 4 temperature only.
  int method = 2;
  std::string temperatureFileName;
  int temperatureWriteCode = 0;
  double temperatureScaling = 0;
  std::string correctionFileName;
  int correctionWriteCode = 0;
  std::string shadowFileName;
  int shadowWriteCode = 0;
  // The correction is computed in every N-th step.
  int recomputeInterval = 1;
  int splittings = 1;

  bool Shading() const { return method == 1 || method == 2; }
  bool CorrectsTemperature() const { return method == 2 || method == 4; }
};

class expokorrklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "radiation_correction";
  // Steps longer than this many minutes split the temperature into a day
  // and a night value.
  static constexpr double kHalfDayMinutes = 720;
  // Below this elevation (radians) the sun gives no direct radiation.
  static constexpr double kLowSun = 0.017;

  // args.moduleName is set here. Errors after the section head go to
  // errorWord.
  expokorrklasse(int& errorWord, const SubModelArgs& args);

  // The correction factor grid when the module is on, else null.
  Grid GetCorrectionGrid() const { return active == 1 ? correction : nullptr; }
  // Copies the temperature into the night temperature for steps longer than
  // half a day; with the module on, computes the correction in every N-th
  // step. Collective.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void Cleanup() override;
  // Computed every N-th step, the correction holds in between: the steps
  // since the last computation and, at the computed cells in row order, its
  // factor, its beam ("Ieff_max") and, when it corrects the temperature,
  // its corrected temperature.
  std::vector<double> StepState() const override;
  bool RestoreStepState(const std::vector<double>& numbers) override;
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kRadiation; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  const RadiationCorrectionSettings& Settings() const { return settings_; }

  // One sub-interval's sun, as the slope accumulation takes it.
  struct SubIntervalSun {
    bool day = false;
    double azimuth = 0, zenith = 0, cosZenith = 1;
    double beam = 0;  // W/m² × h over the daylight part
  };
  // The sun of the sub-interval a..a+length around t (local hours), given
  // the day's sunrise and sunset.
  SubIntervalSun SunOfSubInterval(double t, double length, double sunrise, double sunset) const;
  // The correction grid gains the beam on each computed cell's slope.
  void AccumulateSlopeRadiation(const SubIntervalSun& sun);
  // Factor and corrected temperature from the step's sums, the slope's in
  // the correction grid and the horizontal plane's given.
  void ComputeCorrectionGrids(double horizontal);

  // "temperature", else "temperature_14"; null without either.
  ConstGrid TemperatureGrid() const { return temperatureGrid; }
  // "temperature_night" for long steps, else the temperature grid itself.
  ConstGrid NightTemperatureGrid() const { return nightTemperatureGrid; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "[zone_grid]", "-"},
      {GridDeclaration::kRequires, "[elevation_model]", "m"},
      {GridDeclaration::kRequires, "slope_aspect", "deg"},
      {GridDeclaration::kRequires, "slope_angle", "deg"},
      {GridDeclaration::kOptional, "sunshine_duration", "-"},
      {GridDeclaration::kOptional, "temperature", "degC"},
      {GridDeclaration::kOptional, "temperature_14", "degC"},
      {GridDeclaration::kOptional, "HydrologicResponseUnits", "-"},
      {GridDeclaration::kOptional, "MasterHydrologicResponseUnits", "-"},
      {GridDeclaration::kProvides, "radiation_correction", "-"},
      {GridDeclaration::kProvides, "Shadow", "-"},
      {GridDeclaration::kProvides, "Ieff_max", "W/m2"},
      {GridDeclaration::kProvides, "corr_temperature", "degC"},
      {GridDeclaration::kProvides, "temperature_night", "degC"},
  };

  RadiationCorrectionSettings ReadSection();
  // The ends of its hand-overs (submodel_base/hand_over_ports.h).
  void OpenPorts();
  void SetUp();
  void FindTemperature();
  void RegisterNightTemperature();
  // A new grid in the first free entry: the own rows (or firstRow..lastRow),
  // 0 on the basin's cells, nodata elsewhere.
  Grid RegisterOwnGrid(const std::string& fileName, const std::string& internalName, int writeCode,
                       int& entry, int firstRow, int lastRow);
  void ReleaseOwnGrid(int& entry);
  // The grids that hold between computations: factor, beam and the kept
  // corrected temperature (when there is one).
  std::vector<Grid> HeldGrids() const;
  // The computed cells in row order, one after the other.
  template <typename Body>
  void ForEachComputedCellInOrder(Body body) const;
  bool LongSteps() const { return timeInterval > kHalfDayMinutes; }
  bool Computed(int r, int c) const {
    return zoneGrid[r][c] != nodata &&
           (!mpiRegions || static_cast<int>(mpiRegions[r][c]) == processNumber) &&
           (!masterHruGrid || masterHruGrid[r][c] != nodata);
  }
  void ComputeStep(std::int64_t day, std::int64_t month);
  void StartSums();
  // With response units the terrain casts no shadow.
  bool CastsShadows() const { return settings_.Shading() && hruSwitch == 0; }
  // Collective: every process takes the terrain whole from process 0.
  void ShareShadowTerrain();
  void ShadeSubInterval(const SubIntervalSun& sun);
  void KeepCorrectedTemperature(bool restore);

  ConstGrid temperatureGrid = nullptr;
  // The own grid of long steps, else the temperature.
  ConstGrid nightTemperatureGrid = nullptr;
  Grid ownNightTemperature = nullptr;
  // Registry entry of "temperature_night"; -1 when it was not registered.
  int nightTemperatureEntry = -1;

  Grid correction = nullptr;
  Grid shadow = nullptr;
  Grid effectiveRadiation = nullptr;
  Grid correctedTemperature = nullptr;
  ConstGrid aspect = nullptr, slope = nullptr, sunshine = nullptr, elevation = nullptr;
  int correctionEntry = -1, shadowEntry = -1, effectiveEntry = -1, correctedTemperatureEntry = -1;
  // The step's clear-sky sum on the horizontal plane.
  double horizontalSum = 0;
  // Steps since the last computation.
  int stepCounter = 0;
  // The corrected temperature of the last computation: steps in between
  // start from it again, whatever later modules did to the shared grid.
  Grid lastCorrectedTemperature = nullptr;
  RadiationCorrectionSettings settings_;
  // The terrain whole, this process's cells marked, when it casts shadows.
  ShadowTerrain terrain;
};
