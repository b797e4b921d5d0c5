#pragma once
// The heat of a cell's soil column inside the column step: the values the
// step reads of the cell's grids, the trial pass that sizes the heat
// sub-steps, the passes of each water sub-step and the thaw depth after
// the last one.

#include "unsatzon/heat_column.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/thaw_depth.h"

// The cell's heat values; the grids' values in, the thaw depth out.
struct CellHeatValues {
  double airTemperature = 0;  // degC
  // The n-factor of the first vegetation layer for the day, its freezing
  // and thawing values and the defaults; below -9999: not given.
  double nFactorOnDate = -99999, nFactorFreezing = -99999, nFactorThawing = -99999;
  soil_heat::LowerBoundary lower;
  double waterTemperature = 0;  // of infiltrating water
  const soil_heat::ConductivityLayer* layers = nullptr;
  const double* frozenThresholds = nullptr;  // of the soil type's layers
  // Results after the last water sub-step.
  double thawDepth = 0, frozenBelowTable = 0;
};

// The heat column of cell c with its temperatures T (element 0 the surface)
// and the macropore inflow.
soil_heat::HeatColumnCell HeatCellOf(const SoilColumn& c, double* T, const double* macropore,
                                     const CellHeatValues& h, const HeatTransferSettings& s);

// The heat sub-steps of a model step of modelSeconds from the trial pass,
// each dividing a module sub-step of moduleSeconds; the unfrozen fractions
// of the column follow the trial's preparation.
int TrialHeatSubSteps(soil_heat::HeatColumn& heat, SoilColumn& c,
                      const soil_heat::HeatColumnCell& cell, const CellHeatValues& h,
                      double modelSeconds, double moduleSeconds, const HeatTransferSettings& s);

// The thaw depth and the frozen thickness below the table of the column,
// bottomConductivity that of the bottom layer (for a heat-flux lower
// boundary).
void FindThawDepth(const SoilColumn& c, const double* T, int groundwaterLayer,
                   double bottomConductivity, CellHeatValues& h);
