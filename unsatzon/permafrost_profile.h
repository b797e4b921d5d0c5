#pragma once
// The soil temperatures the pre-spin-up sets from a period of air
// temperatures: the temperature at the top of the permafrost (TTOP) from
// the freezing and thawing degree days, and a profile that is frozen below
// the reference depth when TTOP is negative. Column arrays are indexed by
// soil layer 1..n; z[0] is the surface, z[l] the bottom of layer l.

namespace soil_heat {

inline constexpr double kDefaultGeothermalFlux = 0.06;  // W/m2
inline constexpr double kPermafrostReferenceDepth = 1;  // m

struct DegreeDayClimate {
  double annualMean = 0;    // degC
  double freezingDays = 0;  // FDD, degC day
  double thawingDays = 0;   // TDD, degC day
  double years = 0;         // length of the period
  double nFreezing = 1, nThawing = 1;
  double heatFlux = kDefaultGeothermalFlux;  // from below, W/m2
};

struct PermafrostColumn {
  int layers = 0;
  const double* thickness;
  const double* thetaSat;
  const double* theta;
  const double* lambdaDry;
  const double* z;
};

// The conductivity of a layer at its water content, all of it liquid
// (water) or all of it ice.
double PureConductivity(double lambdaDry, double thetaSat, double theta, double lambdaPhase);

// Fills T[1..n] and returns TTOP.
double PreSpinUpProfile(const DegreeDayClimate& climate, const PermafrostColumn& column,
                        double lambdaWater, double lambdaIce, double temperature[]);

}  // namespace soil_heat
