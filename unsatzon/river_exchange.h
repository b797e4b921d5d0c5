#pragma once
// The water a river cell exchanges with its soil column: exfiltration
// from the layers between the groundwater table and the river bed, or
// infiltration from the river into the layers below its water surface.
// Column arrays are indexed by soil layer 1..n, z[0] the surface.

#include "tables/soil_type_record.h"

namespace soil_exchange {

struct RiverCell {
  double depth = 0;                // of the bed below the surface, m
  double width = 0;                // m
  double leakance = 0;             // of the bed, 1/s
  double groundwaterDistance = 0;  // table minus surface, m
  bool infiltrates = false;        // infiltration from rivers on and a river link here
};

// The river's state as the caller read it: its flow and speed and the
// flow not yet booked by other cells (m3/s).
struct RiverState {
  double flow = 0, speed = 0, freeFlow = 0;
};

struct RiverColumn {
  int layers = 0;
  int groundwaterLayer = 0;
  const SoilTypeRecord* soil = nullptr;
  const double* z;  // bottoms, z[0] the surface
  const double* head;
  const double* thickness;
  const double* thetaSat;
  const double* thetaStart;
  const double* thetaIter;
  double* inflow;   // Sin, m/s
  double* outflow;  // Sout, m/s
};

// Rates over the cell (m/s).
struct RiverExchange {
  double infiltration = 0;  // A_in, from the river
  double exfiltration = 0;  // A_out, into the river
};

// One water sub-step of dt s on a cell of cellSize m.
RiverExchange ExchangeWithRiver(const RiverCell& cell, const RiverState& river,
                                const RiverColumn& column, double dt, double cellSize);

}  // namespace soil_exchange
