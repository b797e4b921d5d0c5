#pragma once
// The upper boundary of a column's heat transfer (n-factor, snow surface,
// the energy that reaches the top snow layer) and the number of heat
// sub-steps a model step needs.

namespace soil_heat {

// The n-factor of the land use for the day, or when not given (below
// -9999) its freezing or thawing value by the sign of the air
// temperature, or when that is not given either the default.
double ResolveNFactor(double onDate, double freezing, double thawing, double airTemperature,
                      double defaultFreezing, double defaultThawing);

// The snow layers at the top of the column with what the boundary needs of
// them; index 0 the top layer.
struct TopSnowLayer {
  double temperature = 0;   // degC
  double thickness = 0;     // m
  double theta = 0;         // water equivalent per volume
  double unfrozen = 1;      // liquid fraction
  double conductivity = 0;  // W/(m K)
};

struct UpperBoundaryInput {
  double airTemperature = 0;  // degC
  double landuseNFactor = 1;  // already resolved
  double nFactorFreezing = 1, nFactorThawing = 1;
  int snowLayers = 0;  // layers holding snow
  TopSnowLayer top[2];
  double energyBalance = 0;       // W/m2 of the snow surface
  double surfaceTemperature = 0;  // K of the snow surface
  double stepSeconds = 0;         // the model step
  double cWater = 4187, cIce0 = 2090;
};

struct UpperBoundary {
  double temperature = 0;
  double nFactor = 1;
  // The energy balance after its limit; written back when it changed.
  double energyBalance = 0;
};

UpperBoundary ComputeUpperBoundary(const UpperBoundaryInput& in);

// Heat sub-steps of a model step of stepSeconds from the trial pass's
// change of the top layer: more while a sub-step is longer than longestStep,
// or while the top layer changes by more than a quarter of its distance to
// the air temperature per sub-step and a sub-step is longer than
// shortestStep. The sub-steps divide each module sub-step of moduleSeconds
// (the step itself without module sub-steps): at most its whole seconds, so
// that they last a second or more, and at most kMostSubSteps, whatever the
// numbers.
int HeatSubStepCount(double stepSeconds, double topChange, double airTemperature,
                     double topTemperature, double shortestStep, double longestStep,
                     double moduleSeconds);

// The cold-start temperature of a layer between the levels upper and lower
// (m) of a column from surface to bottom: linear in depth from the air
// temperature at the surface to the lower-boundary one at the bottom.
double ColdStartTemperature(double surface, double bottom, double upper, double lower,
                            double airTemperature, double lowerTemperature);

}  // namespace soil_heat
