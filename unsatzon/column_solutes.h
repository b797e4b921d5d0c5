#pragma once
// The solutes of one cell's soil column over a module sub-step: the cell
// loop points them at the cell's profiles and grid values, the water
// sub-steps move them with the water, and the cell's direct-flow and
// interflow values are gathered for the runoff. Made once per thread for
// the tracer count, so nothing is allocated per cell.

#include <vector>

#include "unsatzon/soil_column.h"
#include "unsatzon/solute_transport.h"

class ColumnSolutes {
 public:
  ColumnSolutes(int tracers, int layers);
  int Count() const { return count_; }

  // Set once per step (1..count).
  std::vector<SoluteKind> kinds;
  std::vector<double> decay;  // factor per module sub-step; 1 without decay
  // Set per cell (1..count): the profile (levels 0..n, updated in place),
  // the input's and the silting-up water's values, the first aquifer
  // layer's value (null without the groundwater model) and the river's.
  std::vector<double*> profile;
  std::vector<double> input, siltingUp;
  std::vector<char> siltingUpGrids;  // the solute has a silting-up grid
  std::vector<double*> groundwater;
  std::vector<double> river;
  double aquiferThickness = 0;  // m

  // Clears the sums for a column of n layers; decay spreads over the water
  // sub-steps.
  void BeginCell(int n, double waterSubSteps);
  // The layers below table layer g take the groundwater's value.
  void FillBelowTable(const SoilColumn& c, int g);
  // The sub-step's input water (mm) reaches the surface; pond mm with ponding.
  void AddInput(bool ponding, double pond, double water);
  // The layers' water after the evapotranspiration, before the table takes
  // its baseflow or brings rising water: the start water of the transport,
  // whose fluxes include both.
  void KeepStartWater(const SoilColumn& c);
  const double* StartWater() const { return startWater_.data(); }
  // Moves every solute with the sub-step's water; g the table layer.
  void Transport(const SoluteWater& w, int g);
  // The direct flow leaves the surface: without ponding the rate direct,
  // then siltingUp mm of silting-up water joining it (directWater mm in
  // all); with ponding overflow mm of the water mm left on the surface.
  void TakeDirectFlow(bool ponding, double direct, double f, double siltingUpWater,
                      double directWater, double water, double overflow);
  // Decay of one water sub-step.
  void Decay();
  // The module sub-step's values of solute t: amounts, or flow-weighted
  // concentrations.
  double DirectValue(int t) const;
  double InterflowValue(int t) const;
  // The last sub-step's change of the amount solutes against their loads
  // (mm x concentration), the largest over the solutes.
  double residual = 0;

 private:
  int count_, n_ = 0;
  SoluteScaling scaling_;
  std::vector<double> start_, startWater_, stepDecay_;
  std::vector<double> direct_, directWater_, interflow_, interflowWater_;
  std::vector<double> before_, loads_;
  std::size_t I(int t) const { return static_cast<std::size_t>(t); }
};
