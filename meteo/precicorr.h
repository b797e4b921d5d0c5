#pragma once
// Precipitation correction: precipitation times a factor that grows
// linearly with wind speed, one constant and slope for rain and one for
// snow, told apart by the air temperature against a threshold. It corrects
// either the precipitation input's current station values and the
// coefficients of its elevation regression before the interpolation, or
// the interpolated grid "precipitation" after it; the application asks
// GridCorrection() which one.

#include <array>
#include <string>
#include <vector>

#include "framework/registry_holder.h"
#include "meteo/interpolation_method.h"

class meteointerpol;

// What the application hands to the correction, mostly from its model
// settings.
struct PrecipitationCorrectionArgs {
  // The log, the expanded control file, directories, the domain and MPI
  // lists; and the registry, which the correction holds.
  ModelObjectArgs base;
  GridEntry* registry = nullptr;
  // The application's interpolators and their input names, 1..count
  // (element 0 unused); the interpolators are borrowed.
  std::vector<meteointerpol*> interpolators;
  std::vector<std::string> inputNames;
  int regionCount = 0;
};

// The section [precipitation_correction] as read.
struct PrecipitationCorrectionSettings {
  // 0: off, every operation returns at once.
  int correctionSwitch = 1;
  // Above it precipitation falls as rain, at or below it as snow.
  double thresholdTemperature = 0;
  double rainConstant = 0, rainSlope = 0, snowConstant = 0, snowSlope = 0;
};

class precicorrclass : public RegistryHolder {
 public:
  static constexpr const char* kModuleName = "precipitation_correction";
  // Segment 3 is sampled in at most this many points, however close the
  // basin's top comes to the upper inversion height.
  static constexpr int kMaxSegmentSamples = 1001;

  // Errors go to errorWord (103 for an exception that is no int); nothing
  // is thrown out of the constructor.
  precicorrclass(int& errorWord, const PrecipitationCorrectionArgs& args);

  void Cleanup() override;
  // The station values and the regression of the precipitation input, before
  // the interpolation of the step; nothing while the correction works on the
  // grid.
  virtual void CorrectStationPrecipitation();
  // The own cells of "precipitation", after the interpolation of the step.
  virtual void CorrectGridPrecipitation();
  virtual void SetMaximumElevation(double elevation) { maximumElevation = elevation; }

  // The section as read; fixed for the run.
  const PrecipitationCorrectionSettings& Settings() const { return settings_; }

  // What the set-up found among the inputs.
  int InputCount() const { return inputCount; }
  int PrecipitationIndex() const { return precipitationIndex; }
  int TemperatureIndex() const { return temperatureIndex; }
  int WindIndex() const { return windIndex; }
  InterpolationMethod PrecipitationMethod() const { return precipitationMethod; }
  int StationCount() const { return stationCount; }
  // 1 when that input is missing and its replacement value stands in.
  int TemperatureMissing() const { return temperatureMissing; }
  int WindMissing() const { return windMissing; }
  // True when the correction must work on the grids.
  bool GridCorrection() const { return gridCorrection; }
  double MaximumElevation() const { return maximumElevation; }
  // The step's values at the precipitation stations, 1..StationCount.
  const std::vector<double>& StationTemperatures() const { return stationTemperatures; }
  const std::vector<double>& StationWindSpeeds() const { return stationWindSpeeds; }
  // The precipitation input's regression as corrected, 1..regionCount.
  const std::vector<std::array<double, 4>>& Intercepts() const { return intercepts; }
  Grid PrecipitationGrid() const { return precipitationGrid; }

 private:
  PrecipitationCorrectionSettings ReadSection();
  void FindInputs(const PrecipitationCorrectionArgs& args);
  // The position of the input of that name, 0 when there is none.
  int InputPosition(const std::string& inputName, const PrecipitationCorrectionArgs& args) const;
  // The method of the input at that position; none for a missing input.
  bool MethodIs(int index, InterpolationMethod method) const;
  void BorrowStations();
  // A precipitation station whose altitude marks an unknown one, where the
  // temperature or wind speed at a point depends on the point's altitude.
  void RefuseUnknownAltitudes() const;

  // The factor of the rain or the snow pair.
  double Factor(double temperature, double wind) const {
    const PrecipitationCorrectionSettings& s = settings_;
    return temperature > s.thresholdTemperature ? wind * s.rainSlope + s.rainConstant
                                                : wind * s.snowSlope + s.snowConstant;
  }
  // Temperature and wind at a point, with the replacements for missing
  // values; weights is the scratch of the point evaluations. station: the
  // precipitation station at (x, y, z), 0 for a point of the elevation
  // profile.
  double TemperatureAt(double x, double y, double z, int station);
  double WindAt(double x, double y, double z, int station);
  // The first point of a run without a value of that input: the replacement
  // changes the correction silently, so it is reported once.
  void WarnOfMissingValue(bool& reported, const meteointerpol& input, int station, double z,
                          const char* replacement);
  // The factor along the elevation profile of the regression, counted into
  // the mean that carries the trend plane.
  double ProfileFactor(double z);
  void CorrectStationValues();
  void CorrectRegression();
  // Refits segment k over the points start, start + step, ... up to top.
  void FitSegment(int k, double start, double step, double top);
  void ScaleSegment(int k, double z);
  void WarnUncorrectedMiddleSegment(double lower, double upper);
  // The grid correction's limit of valid precipitation values.
  double GridNodataLimit() const;

  PrecipitationCorrectionSettings settings_;
  std::vector<meteointerpol*> interpolators;  // 1..inputCount, borrowed
  int inputCount = 0;

  // --- the precipitation input ----------------------------------------------
  // Of its first station file, 1..stationCount (borrowed; null for the pure
  // regression methods 2 and 10).
  const double* stationAltitudes = nullptr;
  const double* stationX = nullptr;
  const double* stationY = nullptr;
  InterpolationMethod precipitationMethod{};
  int stationCount = 0;
  // At least 1; only region 1 is corrected.
  int regionCount = 1;
  std::vector<double> lowerInversionHeights, upperInversionHeights;  // 1..regionCount
  std::vector<std::array<double, 4>> intercepts, gradients;          // 1..regionCount
  double maximumElevation = 0;
  // Temperature and wind speed at the precipitation stations, 1..stationCount.
  std::vector<double> stationTemperatures, stationWindSpeeds;
  // The current values of the first station file, corrected in place
  // (borrowed), and of the second file of methods 6 and 8, which holds the
  // elevation gradients of the same stations.
  double* stationPrecipitation = nullptr;
  double* stationGradients = nullptr;

  // Positions among the inputs (1-based); -1 for a missing input. The
  // precipitation index is the last input when no input is "precipitation".
  int precipitationIndex = 0;
  int temperatureIndex = -1;
  int windIndex = -1;
  Grid temperatureGrid = nullptr;
  Grid windGrid = nullptr;
  Grid precipitationGrid = nullptr;
  int windMissing = 0;
  int temperatureMissing = 0;
  // True when the correction must work on the grids.
  bool gridCorrection = false;
  std::vector<double> weights;
  // The factors met while the regression is corrected: their mean carries
  // the trend plane.
  double factorSum = 0;
  int factorCount = 0;
  bool middleSegmentWarned = false;
  bool temperatureMissingReported = false, windMissingReported = false;
};
