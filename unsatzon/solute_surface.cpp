/*
 * Inputs mix or replace an evaporating solute's concentration but add to any other's amount; the
 * two outflows from the surface return that concentration unchanged, or subtract the amount they
 * carry.
 */
#include "unsatzon/solute_surface.h"

#include <algorithm>

#include "submodel_base/teilmod.h"

void FillBelowTable(double* x, const double* theta, const double* d, int g, int n, bool evaporating,
                    double groundwater) {
  for (int l = g + 1; l <= n; ++l)
    x[l] = evaporating ? groundwater : theta[l] * d[l] * 1000 * groundwater;
}

void AddSoluteInput(double& surface, bool evaporating, bool ponding, double pond, double water,
                    double input) {
  if (!evaporating)
    surface += water * input;
  else if (ponding)
    surface = teilmodellklasse::WeightedMean(surface, input, pond, water);
  else
    surface = input;
}

double DirectFlowSolute(double& surface, const SoluteKind& kind, double direct, double f) {
  if (kind.evaporating) return surface;
  if (!(direct > 0)) return 0;
  // With 4 mm of direct flow, maxConc 5 and a surface amount of 12, the flow could carry 20 but
  // takes 12.
  const double out = std::min(direct * f * kind.maxConc, surface);
  surface -= out;
  return out;
}

double AddSiltingUpSolute(double directValue, const SoluteKind& kind, double directWater,
                          double siltingUp, double value) {
  if (kind.evaporating)
    return teilmodellklasse::WeightedMean(value, directValue, siltingUp, directWater);
  return directValue + siltingUp * value;
}

double PondOverflowSolute(double& surface, const SoluteKind& kind, double water, double overflow) {
  if (!(overflow > 0 && water > 0)) return 0;
  if (kind.evaporating) return surface;
  // An overflow of 2 out of 8 mm takes a quarter of the amount, unless 2 * maxConc is less.
  const double out = std::min(kind.maxConc * overflow, overflow / water * surface);
  surface -= out;
  return out;
}
