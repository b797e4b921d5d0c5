/*
 * Advances the layer temperatures of a column by one sub-step in either of two ways. The explicit
 * way is a chain: ComputeConductiveHeatFlux fills the fluxes, ComputeLayerHeatFluxes turns their
 * differences into temperature changes, and ApplyTemperatureChange adds these, using the same
 * fluxes to choose its limits. The implicit way is SolveHeatEquation alone, which builds and
 * solves its system in one call. Both place a layer's temperature at its centre, so a boundary
 * lies half a layer away.
 */
#include "unsatzon/heat_transfer_schemes.h"

#include <algorithm>

#include "unsatzon/heat_transfer_layers.h"

namespace soil_heat {

double SurfaceTemperature(double airTemperature, double nFactor, double surfaceTemperature) {
  return surfaceTemperature > kAbsent ? surfaceTemperature : nFactor * airTemperature;
}

double LowerBoundaryTemperature(const LowerBoundary& boundary, double bottomTemperature,
                                double bottomThickness, double bottomConductivity) {
  if (!boundary.heatFlux) return boundary.value;
  // The flux crosses half the bottom layer: 0.05 W/m2 through 1 m at 2 W/(m K) puts the boundary
  // 0.0125 K above the layer.
  return bottomTemperature + boundary.value * bottomThickness / (2.0 * bottomConductivity);
}

void ComputeConductiveHeatFlux(int top, int bottom, double flux[], const double lambda[],
                               const double thickness[], const double temperature[],
                               double lowerTemperature, double airTemperature, double nFactor,
                               double surfaceTemperature) {
  const int first = top + 1;
  const double Ts = SurfaceTemperature(airTemperature, nFactor, surfaceTemperature);
  // Negative when the surface is warmer, as heat then flows down: 5 degC over a layer of 3 degC,
  // 0.1 m thick with lambda 2, gives -80 W/m2.
  flux[top] = -2.0 * lambda[first] / thickness[first] * (Ts - temperature[first]);
  for (int j = first; j < bottom; ++j)
    flux[j] = (temperature[j] - temperature[j + 1]) * lambda[j] /
              (-(thickness[j] + thickness[j + 1]) / 2.0);
  flux[bottom] =
      -2.0 * lambda[bottom] / thickness[bottom] * (temperature[bottom] - lowerTemperature);
}

void ComputeLayerHeatFluxes(int top, int bottom, double change[], const double flux[],
                            const double thickness[], const double capacity[], double dtSeconds) {
  // With fluxes positive upwards, flux[j] enters through the bottom and flux[j - 1] leaves through
  // the top. A gain of 6 W/m2 over 60 s warms 0.1 m of capacity 2e6 by 0.0018 K.
  for (int j = top + 1; j <= bottom; ++j)
    change[j] = (flux[j] - flux[j - 1]) * dtSeconds / (capacity[j] * thickness[j]);
}

namespace {

// The bound of a layer's new temperature by the directions of the heat
// through its top (upFlux) and bottom (downFlux).
double Clipped(double value, double upFlux, double downFlux, double below, double above) {
  // Heat passing upwards cannot warm the layer beyond the one below, nor heat passing downwards
  // beyond the one above. A layer losing heat both ways stops at the colder neighbour, one gaining
  // both ways at the warmer.
  if (upFlux >= 0 && downFlux >= 0) return std::min(value, below);
  if (upFlux >= 0) return std::max(value, std::min(below, above));
  if (downFlux < 0) return std::min(value, above);
  return std::min(value, std::max(below, above));
}

}  // namespace

void ApplyTemperatureChange(int top, int bottom, double temperature[], const double previous[],
                            const double change[], const double flux[], double lowerTemperature,
                            double secondSurface, double surfaceTemperature, bool clip) {
  const double surface = surfaceTemperature > kAbsent ? surfaceTemperature : secondSurface;
  // previous must be a separate copy: going up in place, the layer below has already moved when
  // its temperature is needed as a limit.
  for (int j = bottom; j > top; --j) {
    temperature[j] += change[j];
    if (!clip) continue;
    const double below = j == bottom ? lowerTemperature : previous[j + 1];
    const double above = j == top + 1 ? surface : previous[j - 1];
    const double clipped = Clipped(temperature[j], flux[j - 1], flux[j], below, above);
    // The table bounds one side only; an overshoot on the other side would
    // leave the range a conductive step can reach.
    const double own = previous[j];
    // With above 2, own 3 and below 5 and heat rising through both faces, a new value of 6 is cut
    // to 5 and one of 1 is raised to 2.
    temperature[j] =
        std::clamp(clipped, std::min({below, above, own}), std::max({below, above, own}));
  }
}

void SolveHeatEquation(int top, int bottom, const double lambda[], const double capacity[],
                       const double thickness[], const double previous[],
                       const ImplicitHeatStep& step, TridiagonalWork work, double temperature[],
                       const double macropore[], const double q[]) {
  double* a = work.a;
  double* b = work.b;
  double* c = work.c;
  double* r = work.r;
  const int first = top + 1;
  const double dt = step.dt;
  const double* d = thickness;
  const double Tb =
      LowerBoundaryTemperature(step.lower, previous[bottom], d[bottom], lambda[bottom]);
  double Ts = step.nFactor * step.airTemperature;
  for (int j = first; j <= bottom; ++j) {
    const double k = dt / (d[j] * capacity[j]);
    // The end rows have no neighbour on one side; their boundary exchange goes into the diagonal
    // and the right-hand side further down.
    a[j] = j == first ? 0.0 : -2.0 * k * lambda[j - 1] / (d[j - 1] + d[j]);
    c[j] = j == bottom ? 0.0 : -2.0 * k * lambda[j] / (d[j] + d[j + 1]);
    r[j] = previous[j];
    // Each row sums to 1 before the boundary terms, so a column at one temperature with equal
    // boundary temperatures stays unchanged.
    double diagonal = 1.0 - a[j] - c[j];
    if (step.carryWater) {
      // Upwind: water from above brings the upper temperature, water from
      // below the lower one; water leaving carries the layer's own.
      const double heat = kWaterVolumetricHeat * k;
      if (j > first && q[j - 1] < 0) a[j] += q[j - 1] * heat;
      if (j < bottom && q[j] > 0) c[j] -= q[j] * heat;
      const double inflow = macropore[j] * heat;
      // The diagonal is formed again because a and c have just changed; otherwise the incoming
      // water would break the row balance.
      diagonal = 1.0 - a[j] - c[j] + inflow;
      r[j] += inflow * step.waterTemperature;
    }
    if (j == first) {
      double v = 2.0 * dt * lambda[j] / (d[j] * d[j] * capacity[j]);
      if (step.carryWater) {
        // Replaces the n-factor temperature for conduction through the surface as well, not just
        // for the infiltrating water.
        Ts = step.waterTemperature;
        if (q[top] < 0) v -= q[top] * kWaterVolumetricHeat * k;
      }
      diagonal += v;
      r[j] += v * Ts;
    }
    if (j == bottom) {
      double h = 2.0 * dt * lambda[j] / (d[j] * d[j] * capacity[j]);
      if (step.carryWater && q[bottom] > 0) h += q[bottom] * kWaterVolumetricHeat * k;
      diagonal += h;
      r[j] += h * Tb;
    }
    b[j] = diagonal;
  }
  // Elimination without pivoting. It relies on positive thicknesses and capacities and on
  // conductivities and macropore inflow not below zero: each diagonal then exceeds the sizes of
  // its off-diagonals together, and no division meets zero. b and r are overwritten.
  for (int j = first + 1; j <= bottom; ++j) {
    const double mu = a[j] / b[j - 1];
    b[j] -= c[j - 1] * mu;
    r[j] -= mu * r[j - 1];
  }
  temperature[bottom] = r[bottom] / b[bottom];
  for (int j = bottom - 1; j >= first; --j)
    temperature[j] = (r[j] - c[j] * temperature[j + 1]) / b[j];
}

}  // namespace soil_heat
