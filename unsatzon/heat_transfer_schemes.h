#pragma once
// The two schemes that advance the temperatures of one column by a heat
// sub-step: the explicit one (conductive fluxes, their temperature change,
// its application with optional clipping) and the implicit one, a
// tridiagonal system with or without the heat carried by water. Column
// arrays as in heat_transfer_layers.h; fluxes are positive upwards.

namespace soil_heat {

inline constexpr double kWaterVolumetricHeat = 4187000;  // J/(m3 K)

// The surface temperature: T_surf when given, else the n-factor times the
// air temperature.
double SurfaceTemperature(double airTemperature, double nFactor, double surfaceTemperature);

// The temperature below the bottom layer: the lower-boundary grid's value,
// or with a heat flux G across the bottom, T_n + G d_n / (2 lambda_n).
struct LowerBoundary {
  bool heatFlux = false;
  double value = 0;  // degC, or W/m2 with heatFlux
};
double LowerBoundaryTemperature(const LowerBoundary& boundary, double bottomTemperature,
                                double bottomThickness, double bottomConductivity);

// F[top] .. F[bottom]: F[top] through the top of the column, F[j] through
// the bottom of layer j.
void ComputeConductiveHeatFlux(int top, int bottom, double flux[], const double lambda[],
                               const double thickness[], const double temperature[],
                               double lowerTemperature, double airTemperature, double nFactor,
                               double surfaceTemperature);

// dT of the layers top + 1 .. bottom over dtSeconds (whole seconds).
void ComputeLayerHeatFluxes(int top, int bottom, double change[], const double flux[],
                            const double thickness[], const double capacity[], double dtSeconds);

// T += dT from the bottom up; with clip the new value stays within the
// range its neighbours' previous temperatures allow for the directions of
// the heat through its top and bottom. The top layer's upper neighbour is
// T_surf when given, else secondSurface.
void ApplyTemperatureChange(int top, int bottom, double temperature[], const double previous[],
                            const double change[], const double flux[], double lowerTemperature,
                            double secondSurface, double surfaceTemperature, bool clip);

// The coefficient rows of the tridiagonal system (caller's work arrays).
struct TridiagonalWork {
  double* a;
  double* b;
  double* c;
  double* r;
};

// What the implicit scheme needs beyond the column arrays.
struct ImplicitHeatStep {
  double dt = 0;              // s
  double nFactor = 1;         //
  double airTemperature = 0;  // degC, the upper boundary
  LowerBoundary lower;
  // Heat carried by water: the water fluxes q (positive upwards) and the
  // macropore inflow W (m/s, positive into the layer) bring water of
  // waterTemperature from the surface and of the lower-boundary
  // temperature from below.
  bool carryWater = false;
  double waterTemperature = 0;
};

// T of the layers top + 1 .. bottom from previous; linear in the layers.
// q and macropore may be null when carryWater is off.
void SolveHeatEquation(int top, int bottom, const double lambda[], const double capacity[],
                       const double thickness[], const double previous[],
                       const ImplicitHeatStep& step, TridiagonalWork work, double temperature[],
                       const double macropore[], const double q[]);

}  // namespace soil_heat
