/*
 * Advances the temperatures of a column of snow and soil layers over a model step. An explicit
 * trial over the whole step, whatever the method, gives the top layer's change, from which the
 * number of equal sub-steps follows. Each sub-step then derives the layer properties anew from the
 * current temperatures before it computes new ones. Trial and passes share the work arrays, so the
 * property accessors show the values of the last call.
 */
#include "unsatzon/heat_column.h"

#include <algorithm>
#include <cmath>

#include "unsatzon/heat_transfer_boundary.h"

namespace soil_heat {

namespace {

constexpr int kExplicitMethods = 10;
constexpr int kImplicitMethod = 11;

// The explicit scheme takes its sub-step in whole seconds; water sub-steps
// shorter than a second (a fast layer under the dynamic solver) set heat
// sub-steps as short, which a cut to 0 s would keep from conducting heat.
double WholeSeconds(double dt) { return dt >= 1 ? std::trunc(dt) : dt; }

}  // namespace

// Keeps a reference to the settings, which must outlive the column.
HeatColumn::HeatColumn(const HeatTransferSettings& settings, int soilLayers, int snowLayers)
    : settings_(settings),
      offset_(snowLayers),
      conductivity_(static_cast<std::size_t>(soilLayers + snowLayers) + 2) {
  // Elements run from -snowLayers to soilLayers + 1: 3 snow and 10 soil layers make 15 elements,
  // index -3 to 11, with element 0 at offset 3.
  const std::size_t size = static_cast<std::size_t>(soilLayers + snowLayers) + 2;
  for (std::vector<double>* v : WorkArrays()) v->resize(size);
  Clear();
}

std::array<std::vector<double>*, 12> HeatColumn::WorkArrays() {
  return {&unfrozen_, &latent_, &lambda_, &capacity_, &previous_, &flux_,
          &change_,   &trial_,  &a_,      &b_,        &c_,        &r_};
}

// The sizes stay, so pointers taken through At remain valid.
void HeatColumn::Clear() {
  for (std::vector<double>* v : WorkArrays()) std::fill(v->begin(), v->end(), 0.0);
}

void HeatColumn::Prepare(const HeatColumnCell& cell) {
  double* U = At(unfrozen_);
  double* G = At(latent_);
  const HeatTransferSettings& s = settings_;
  // The order matters: the unfrozen fractions go into the conductivities, and together with G into
  // the heat capacities.
  cell.soil->UnfrozenFractions(0, U, G, cell.temperature, cell.theta);
  // Snow fills the elements from top + 1 to 0; at top = 0 the column has none and the snow record
  // may be null.
  if (cell.snow && cell.top < 0)
    cell.snow->UnfrozenFractions(-cell.snowLayers, U, G, cell.temperature, cell.theta);
  conductivity_.Compute(offset_, -cell.snowLayers + 1, cell.top, cell.bottom, At(lambda_),
                        cell.layers, U, cell.theta, s.dTModLamWat, s.dTModLamIce);
  ComputeLatentHeat(cell.top, cell.bottom, cell.theta, cell.thetaRes, G, s.dTModLatHeat,
                    s.dTModRhoWater);
  double* C = At(capacity_);
  cell.soil->LayerHeatCapacities(0, cell.temperature, C, U, G, s.dTModRhoWater, s.dTModCWater,
                                 s.dTModCIce0, s.dTModCIce20, cell.theta);
  if (cell.snow && cell.top < 0)
    cell.snow->LayerHeatCapacities(-cell.snowLayers, cell.temperature, C, U, G, s.dTModRhoWater,
                                   s.dTModCWater, s.dTModCIce0, s.dTModCIce20, cell.theta);
}

double HeatColumn::TrialChange(const HeatColumnCell& cell, double stepSeconds) {
  Prepare(cell);
  const int first = cell.top + 1;
  double* T = At(trial_);
  std::copy(cell.temperature + first, cell.temperature + cell.bottom + 1, T + first);
  // Uses the bottom layer's conductivity, so Prepare must have run for this column.
  const double Tlow = LowerBoundaryTemperature(
      cell.lower, T[cell.bottom], cell.thickness[cell.bottom], Conductivity()[cell.bottom]);
  ComputeConductiveHeatFlux(cell.top, cell.bottom, At(flux_), Conductivity(), cell.thickness, T,
                            Tlow, cell.airTemperature, cell.nFactor, cell.surfaceTemperature);
  ComputeLayerHeatFluxes(cell.top, cell.bottom, At(change_), At(flux_), cell.thickness, Capacity(),
                         std::trunc(stepSeconds));
  return At(change_)[first];
}

void HeatColumn::Pass(const HeatColumnCell& cell, double dt) {
  Prepare(cell);
  const int first = cell.top + 1;
  double* T = cell.temperature;
  double* previous = At(previous_);
  // Both schemes get the temperatures at the start of the sub-step beside T, which receives the
  // new ones.
  std::copy(T + first, T + cell.bottom + 1, previous + first);
  const double* lambda = Conductivity();
  if (settings_.method <= kExplicitMethods) {
    const double Tlow = LowerBoundaryTemperature(cell.lower, T[cell.bottom],
                                                 cell.thickness[cell.bottom], lambda[cell.bottom]);
    ComputeConductiveHeatFlux(cell.top, cell.bottom, At(flux_), lambda, cell.thickness, T, Tlow,
                              cell.airTemperature, cell.nFactor, cell.surfaceTemperature);
    ComputeLayerHeatFluxes(cell.top, cell.bottom, At(change_), At(flux_), cell.thickness,
                           Capacity(), WholeSeconds(dt));
    ApplyTemperatureChange(cell.top, cell.bottom, T, previous, At(change_), At(flux_), Tlow,
                           cell.nFactor * cell.airTemperature, cell.surfaceTemperature, true);
    return;
  }
  ImplicitHeatStep step;
  step.dt = dt;
  step.nFactor = cell.nFactor;
  step.airTemperature = cell.airTemperature;
  step.lower = cell.lower;
  // Without water fluxes or macropore inflow, methods from 12 on conduct heat only.
  step.carryWater = settings_.method > kImplicitMethod && cell.q && cell.macropore;
  step.waterTemperature = cell.waterTemperature;
  SolveHeatEquation(cell.top, cell.bottom, lambda, Capacity(), cell.thickness, previous, step,
                    {At(a_), At(b_), At(c_), At(r_)}, T, cell.macropore, cell.q);
}

int HeatColumn::AdvanceStep(const HeatColumnCell& cell, double stepSeconds) {
  const double change = TrialChange(cell, stepSeconds);
  // The trial left the temperatures alone, so the top layer still has its starting value here. For
  // a step of 3600 s, limits of 60 and 3600 s, air at 10, top layer at 2 and a trial change of 9,
  // the allowed change is 0.25 * 8 = 2, so 9 / 2 rounds up to 5 sub-steps of 720 s.
  const int n =
      HeatSubStepCount(stepSeconds, change, cell.airTemperature, cell.temperature[cell.top + 1],
                       settings_.dTModShortestStep, settings_.dTModLongestStep, stepSeconds);
  const double dt = stepSeconds / n;
  for (int k = 0; k < n; ++k) Pass(cell, dt);
  return n;
}

}  // namespace soil_heat
