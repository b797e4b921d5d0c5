#pragma once
// The elevation-dependent regression of an input (one region): up to three
// linear segments of value over elevation, split at a lower and an upper
// inversion height, with an optional horizontal trend plane of the lower
// intercept. Methods 2 and 3 take it from the regression file's records,
// methods 10 and 11 fit it to the stations every step.

#include <array>

#include "meteo/meteo_input_settings.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"

// Elements 1..3 of the arrays are the segments from below.
struct RegressionCoefficients {
  std::array<double, 4> intercepts{}, gradients{};
  double lowerInversionHeight = 0, upperInversionHeight = 0;
  double trendConstant = 0, trendX = 0, trendY = 0;
  // Whether the trend plane applies. A regression record says so by a
  // constant of at least -N; a plane fitted to the stations always applies,
  // whatever its value at the map origin.
  bool trendPlane = false;
};

class ElevationRegression {
 public:
  explicit ElevationRegression(const MeteoInputSettings& settings) : settings_(settings) {}

  const RegressionCoefficients& Coefficients() const { return c_; }
  // Coefficients changed elsewhere (the precipitation correction).
  void Use(const RegressionCoefficients& c) { c_ = c; }
  // A regression record's coefficients.
  void Take(const RegressionFile::Record& record);
  // The regression of the file's current values.
  void Fit(const StationFile& f);
  // Whether there is a regression: else every value is the missing marker.
  bool Held() const { return !(c_.intercepts[1] < -settings_.stationNodata); }

  // The value at altitude z; the trend plane applies at a point (x, y) other
  // than noValue.
  double Value(double x, double y, double z, double noValue) const {
    if (!Held()) return settings_.Missing();
    const RegressionCoefficients& c = c_;
    const double I1 = c.intercepts[1];
    const double L = c.lowerInversionHeight, U = c.upperInversionHeight;
    const bool trend = c.trendPlane && x != noValue && y != noValue;
    // The trend plane replaces the lower intercept and shifts the others.
    const double base = trend ? c.trendConstant + c.trendX * x + c.trendY * y : I1;
    if (z > U) return base - I1 + c.intercepts[3] + c.gradients[3] * z;
    if (z < L) return base + c.gradients[1] * z;
    return base - I1 + c.intercepts[2] + c.gradients[2] * z;
  }

 private:
  const MeteoInputSettings& settings_;
  RegressionCoefficients c_;
};
