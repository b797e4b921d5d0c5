#pragma once
// The groundwater recharge (mm) of a water sub-step that a moving table
// causes in the column: the storage change between the groundwater layer and
// the new table layer, the baseflow and the river exchange.

#include "unsatzon/soil_column.h"

struct TableMove {
  int groundwaterLayer = 0;                   // o
  int tableLayer = 0;                         // g', the layer of the new table
  double oldElevation = 0, newElevation = 0;  // m
  bool externalTable = false;                 // a table imposed from outside
  double baseflow = 0;                        // the cell's "baseflow" value, m/s
};

// supply is the per-layer rate array of the groundwater section (element 0
// what leaves at the surface); rateFactor = 1000 dt.
double ExchangeAtGroundwaterTable(const SoilColumn& c, const SoilColumnSettings& settings,
                                  const TableMove& move, double dt, double rateFactor,
                                  const double* supply, const ExchangeSums& sums);
