/*
 * Follows the tracers of one cell through its water sub-steps and checks their mass balance.
 * BeginCell comes first, as it sets the layer count and clears the sums; in a sub-step AddInput
 * opens the balance, Transport adds the loads and TakeDirectFlow closes it. Evaporating kinds are
 * summed as value times water and divided by the water at the end, the others as plain loads.
 */
#include "unsatzon/column_solutes.h"

#include <algorithm>
#include <cmath>

#include "unsatzon/solute_surface.h"

ColumnSolutes::ColumnSolutes(int tracers, int layers)
    : kinds(static_cast<std::size_t>(tracers) + 1),
      decay(kinds.size(), 1.0),
      profile(kinds.size(), nullptr),
      input(kinds.size(), 0.0),
      siltingUp(kinds.size(), 0.0),
      siltingUpGrids(kinds.size(), 0),
      groundwater(kinds.size(), nullptr),
      river(kinds.size(), 0.0),
      count_(tracers),
      scaling_(layers),
      start_(static_cast<std::size_t>(layers) + 2, 0.0),
      startWater_(start_.size(), 0.0),
      stepDecay_(kinds.size(), 1.0),
      direct_(kinds.size(), 0.0),
      directWater_(kinds.size(), 0.0),
      interflow_(kinds.size(), 0.0),
      interflowWater_(kinds.size(), 0.0),
      before_(kinds.size(), 0.0),
      loads_(kinds.size(), 0.0) {}

// A decay factor of 0.81 over two water sub-steps gives 0.9 for each.
void ColumnSolutes::BeginCell(int n, double waterSubSteps) {
  n_ = n;
  for (int t = 1; t <= count_; ++t) {
    const std::size_t i = I(t);
    direct_[i] = directWater_[i] = interflow_[i] = interflowWater_[i] = 0;
    // Each water sub-step decays by its root, so the module sub-step decays
    // by its factor once, whatever the number of water sub-steps.
    stepDecay_[i] = decay[i] == 1.0 ? 1.0 : std::pow(decay[i], 1.0 / std::max(1.0, waterSubSteps));
  }
}

void ColumnSolutes::FillBelowTable(const SoilColumn& c, int g) {
  for (int t = 1; t <= count_; ++t)
    if (groundwater[I(t)])
      ::FillBelowTable(profile[I(t)], c.theta, c.thickness, g, c.n, kinds[I(t)].evaporating,
                       *groundwater[I(t)]);
}

void ColumnSolutes::KeepStartWater(const SoilColumn& c) {
  for (int l = 0; l <= c.n; ++l) startWater_[I(l)] = c.theta[l];
}

void ColumnSolutes::AddInput(bool ponding, double pond, double water) {
  for (int t = 1; t <= count_; ++t) {
    double* x = profile[I(t)];
    // The stored sum is taken before the input is added; the input itself enters loads_ with a
    // negative sign, since loads_ counts outflow as positive.
    before_[I(t)] = 0;
    for (int l = 0; l <= n_; ++l) before_[I(t)] += x[l];
    loads_[I(t)] = kinds[I(t)].evaporating ? 0.0 : -water * input[I(t)];
    AddSoluteInput(x[0], kinds[I(t)].evaporating, ponding, pond, water, input[I(t)]);
  }
}

void ColumnSolutes::Transport(const SoluteWater& w, int g) {
  // The scaling depends on the water and the table only, so it is prepared once and shared by all
  // tracers.
  scaling_.Prepare(w, g);
  for (int t = 1; t <= count_; ++t) {
    const std::size_t i = I(t);
    double* x = profile[i];
    const SoluteLoads loads =
        TransportSolute(w, scaling_, g, kinds[i], river[i], groundwater[i], x, start_.data());
    // Weighting by the lateral water makes sub-steps with more flow count more in the mean that
    // InterflowValue returns.
    const double lateral = kinds[i].evaporating ? w.interflowSum * w.f : 1.0;
    interflow_[i] += loads.interflow * lateral;
    interflowWater_[i] += w.interflowSum * w.f;
    loads_[i] += loads.interflow + loads.baseflow + loads.riverOut + loads.bottom - loads.riverIn;
  }
}

void ColumnSolutes::TakeDirectFlow(bool ponding, double direct, double f, double siltingUpWater,
                                   double directWater, double water, double overflow) {
  // Becomes the largest relative error among the non-evaporating tracers of this call.
  residual = 0;
  for (int t = 1; t <= count_; ++t) {
    const std::size_t i = I(t);
    const SoluteKind& kind = kinds[i];
    double* x = profile[i];
    double value;
    if (ponding) {
      value = PondOverflowSolute(x[0], kind, water, overflow);
    } else {
      value = DirectFlowSolute(x[0], kind, direct, f);
      if (siltingUpGrids[i] && siltingUpWater > 0) {
        value = AddSiltingUpSolute(value, kind, direct * f, siltingUpWater, siltingUp[i]);
        // This solute enters from outside the profile, so it lowers the net outflow.
        loads_[i] -= kind.evaporating ? 0.0 : siltingUpWater * siltingUp[i];
      }
    }
    direct_[i] += kind.evaporating ? value * directWater : value;
    directWater_[i] += directWater;
    if (kind.evaporating) continue;
    double after = 0;
    for (int l = 0; l <= n_; ++l) after += x[l];
    loads_[i] += value;
    const double scale = std::max({1.0, std::fabs(before_[i]), std::fabs(after)});
    // Content after, less content before, plus net outflow should vanish: 10 before, 2 in and 3
    // out leave 9, and 9 - 10 + 1 = 0. The scale of at least 1 avoids dividing by a tiny content.
    residual = std::max(residual, std::fabs(after - before_[i] + loads_[i]) / scale);
  }
}

void ColumnSolutes::Decay() {
  for (int t = 1; t <= count_; ++t)
    if (stepDecay_[I(t)] != 1.0) DecaySolute(profile[I(t)], n_, stepDecay_[I(t)]);
}

double ColumnSolutes::DirectValue(int t) const {
  const std::size_t i = I(t);
  if (!kinds[i].evaporating) return direct_[i];
  // Values 3 and 5 with waters 2 and 6 give 36 / 8 = 4.5; without any direct water the result is
  // 0.
  return directWater_[i] > 0 ? direct_[i] / directWater_[i] : 0.0;
}

double ColumnSolutes::InterflowValue(int t) const {
  const std::size_t i = I(t);
  if (!kinds[i].evaporating) return interflow_[i];
  return interflowWater_[i] > 0 ? interflow_[i] / interflowWater_[i] : 0.0;
}
