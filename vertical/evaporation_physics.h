#pragma once
// The physical relations of potential evapotranspiration, in the units the
// model keeps: temperatures in °C, pressures in hPa, energy in Wh/m² and
// water in mm. Each constant says where it comes from; FAO Irrigation and
// Drainage Paper 56 (Allen et al. 1998, "FAO-56") gives the same relations
// with its own rounding, which the tests compare.

#include <cmath>

namespace evaporation {

inline constexpr double kStandardPressure = 1013;  // hPa at sea level
inline constexpr double kZeroCelsius = 273.15;     // K

// Saturation vapour pressure over water after Magnus and Tetens with
// Murray's (1967) coefficients: es = 6.1078 exp(17.269 T / (237.3 + T)).
inline constexpr double kMagnusPressure = 6.1078;  // hPa at 0 °C
inline constexpr double kMagnusFactor = 17.269;
inline constexpr double kMagnusTemperature = 237.3;  // °C
// Its derivative: 6.1078 x 17.269 x 237.3 = 25029 (with the exponent's
// factor rounded to 17.26).
inline constexpr double kSlopeScale = 25029;  // hPa K
inline constexpr double kSlopeFactor = 17.26;

// Latent heat of vaporisation 2500.8 - 2.372 T kJ/kg, and the same over
// 3.6 in Wh per m² and mm of water.
inline constexpr double kLatentHeat0 = 2500.8;  // kJ/kg at 0 °C
inline constexpr double kLatentHeatSlope = 2.372;
inline constexpr double kLatentHeat0Wh = 694.67;
inline constexpr double kLatentHeatSlopeWh = 0.6589;

// Psychrometric constant cp p / (eps lambda): the heat capacity of dry air
// 1.005 kJ/(kg K) over the ratio of the molar masses of water and air
// 0.622 (FAO-56 eq. 8 takes cp = 1.013 kJ/(kg K)).
inline constexpr double kHeatCapacityOverMassRatio = 1.6158;  // kJ/(kg K)

// Barometric formula p0 exp(-z / H) with the scale height of air H = R T / g,
// 29.33 m/K x (272.45 + T).
inline constexpr double kScaleHeight0 = 7991;       // m
inline constexpr double kScaleHeightSlope = 29.33;  // m/K

// Density times heat capacity of air over the psychrometric constant and
// latent heat, per hPa of deficit and s/m of resistance, in mm K per second:
// eps x 100 Pa/hPa over the gas constant of air, 286.8 J/(kg K).
inline constexpr double kAerodynamicFactor = 0.216876;

// Net long-wave radiation sigma T^4 (0.48 - 0.065 sqrt(e)) with e in hPa:
// the net emissivity of surface and sky in Brunt's form a - b sqrt(e).
inline constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m² K^4)
inline constexpr double kNetEmissivity = 0.48;
inline constexpr double kNetEmissivityPerRootVapour = 0.065;  // 1/sqrt(hPa)

// The share of the daytime net radiation left to the canopy: FAO-56 (eq.
// 45) takes 0.1 Rn for the soil heat flux of daylight hours.
inline constexpr double kDaytimeEnergyShare = 0.9;

// Aerodynamic resistance after Thom and Oliver (1977): 4.72 ln(z / z0)² /
// (1 + 0.54 u) s/m for wind u (m/s), a reference height z of 20 m and a
// roughness length z0; above z0 = 2 m the constant 25 / (1 + 0.54 u), about
// the logarithmic form's value at 2 m.
inline constexpr double kThomOliverFactor = 4.72;
inline constexpr double kWindFactor = 0.54;     // s/m
inline constexpr double kWindHeight = 20;       // m
inline constexpr double kRoughestLength = 2;    // m
inline constexpr double kRoughResistance = 25;  // s/m

// Surface resistance of a canopy of leaf area index LAI and cover v: by day
// r_sc / (1 - 0.6^(LAI v)), which tends to r_sc as the canopy closes; by
// night a conductance of 4e-4 m/s per unit of leaf area and cover, r_s =
// 1 / (4e-4 LAI v); without leaves 2500 s/m.
inline constexpr double kLeafShelter = 0.6;
inline constexpr double kNightConductance = 4e-4;    // m/s
inline constexpr double kLeaflessResistance = 2500;  // s/m

// Saturation vapour pressure over water, hPa.
inline double SaturationVapourPressure(double t) {
  return kMagnusPressure * std::exp(kMagnusFactor * t / (kMagnusTemperature + t));
}
// Slope of the saturation curve, hPa/K.
inline double SaturationSlope(double t) {
  return kSlopeScale * std::exp(kSlopeFactor * t / (kMagnusTemperature + t)) /
         ((kMagnusTemperature + t) * (kMagnusTemperature + t));
}
// Latent heat of vaporisation, Wh per m² and mm of water.
inline double LatentHeat(double t) { return kLatentHeat0Wh - kLatentHeatSlopeWh * t; }
// Barometric pressure at elevation z (m).
inline double AirPressure(double z, double t) {
  return kStandardPressure * std::exp(-z / (kScaleHeight0 + kScaleHeightSlope * t));
}
// Psychrometric constant, hPa/K.
inline double Psychrometric(double p, double t) {
  return kHeatCapacityOverMassRatio * p / (kLatentHeat0 - kLatentHeatSlope * t);
}
// Aerodynamic resistance, s/m.
inline double AerodynamicResistance(double z0, double u) {
  const double logarithm = std::log(kWindHeight / z0);
  return z0 > kRoughestLength ? kRoughResistance / (1 + kWindFactor * u)
                              : kThomOliverFactor * logarithm * logarithm / (1 + kWindFactor * u);
}

}  // namespace evaporation
