/*
 * Connects a cell's soil column with the heat solver: it gathers the inputs of a heat pass, sizes
 * the heat sub-steps from a trial pass, and derives the thaw depth from the resulting
 * temperatures. HeatCellOf builds the cell that TrialHeatSubSteps takes, and CellHeatValues
 * carries inputs in and thaw results out.
 */
#include "unsatzon/column_heat.h"

#include "unsatzon/heat_transfer_boundary.h"

soil_heat::HeatColumnCell HeatCellOf(const SoilColumn& c, double* T, const double* macropore,
                                     const CellHeatValues& h, const HeatTransferSettings& s) {
  soil_heat::HeatColumnCell cell;
  cell.top = c.top;
  cell.bottom = c.n;
  cell.soil = c.soil;
  cell.snow = c.snow;
  cell.snowLayers = c.m;
  cell.layers = h.layers;
  cell.theta = c.theta;
  cell.thetaRes = c.thetaRes;
  cell.thickness = c.thickness;
  cell.temperature = T;
  cell.q = c.q;
  cell.macropore = macropore;
  cell.airTemperature = h.airTemperature;
  // Resolved from the values for the date and for freezing and thawing, with the settings'
  // defaults at hand.
  cell.nFactor =
      soil_heat::ResolveNFactor(h.nFactorOnDate, h.nFactorFreezing, h.nFactorThawing,
                                h.airTemperature, s.dTModNFactorFreezing, s.dTModNFactorThawing);
  cell.waterTemperature = h.waterTemperature;
  cell.lower = h.lower;
  return cell;
}

int TrialHeatSubSteps(soil_heat::HeatColumn& heat, SoilColumn& c,
                      const soil_heat::HeatColumnCell& cell, const CellHeatValues& h,
                      double modelSeconds, double moduleSeconds, const HeatTransferSettings& s) {
  const double change = heat.TrialChange(cell, modelSeconds);
  // Has to follow TrialChange, so that the column gets the fractions of this trial.
  c.unfrozen = heat.Unfrozen();
  return soil_heat::HeatSubStepCount(modelSeconds, change, h.airTemperature,
                                     cell.temperature[c.top + 1], s.dTModShortestStep,
                                     s.dTModLongestStep, moduleSeconds);
}

void FindThawDepth(const SoilColumn& c, const double* T, int groundwaterLayer,
                   double bottomConductivity, CellHeatValues& h) {
  // The lower temperature starts as 0 and is set next, before either depth function reads the
  // column.
  ThawColumn column{c.n, c.z, c.thickness, T, h.frozenThresholds, 0};
  column.lowerTemperature =
      soil_heat::LowerBoundaryTemperature(h.lower, T[c.n], c.thickness[c.n], bottomConductivity);
  h.thawDepth = ThawDepth(column);
  // Needs the thaw depth just found, so the two calls cannot be swapped.
  h.frozenBelowTable = FrozenThicknessBelowTable(column, h.thawDepth, groundwaterLayer);
}
