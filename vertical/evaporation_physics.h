#pragma once
// The physical relations of potential evapotranspiration, in the units the
// model keeps: temperatures in °C, pressures in hPa, energy in Wh/m² and
// water in mm.

#include <cmath>

namespace evaporation {

inline constexpr double kStandardPressure = 1013;
inline constexpr double kZeroCelsius = 273.15;
// Density times heat capacity of air over the psychrometric constant and
// latent heat, per hPa of deficit and s/m of resistance, in mm K per second.
inline constexpr double kAerodynamicFactor = 0.216876;

// Saturation vapour pressure over water.
inline double SaturationVapourPressure(double t) {
  return 6.1078 * std::exp(17.269 * t / (237.3 + t));
}
// Slope of the saturation curve, hPa/K.
inline double SaturationSlope(double t) {
  return 25029 * std::exp(17.26 * t / (237.3 + t)) / ((237.3 + t) * (237.3 + t));
}
// Latent heat of vaporisation, Wh per m² and mm of water.
inline double LatentHeat(double t) { return 694.67 - 0.6589 * t; }
// Barometric pressure at elevation z (m).
inline double AirPressure(double z, double t) {
  return kStandardPressure * std::exp(-z / (7991 + 29.33 * t));
}
// Psychrometric constant, hPa/K.
inline double Psychrometric(double p, double t) { return 1.6158 * p / (2500.8 - 2.372 * t); }

}  // namespace evaporation
