#pragma once
// Macropores of one soil column: the part of the water input above the
// soil's threshold goes straight into the deeper layers, the deepest
// macropore layer first. Column arrays are indexed by soil layer 1..n.

#include "tables/soil_type_record.h"

namespace soil_exchange {

// rate (m/s) is the water-input rate, lowered by what the macropores take;
// fw the rate factor 1000 dt of the water sub-step. capacity and inflow
// (m/s) receive each layer's macropore capacity and inflow, theta the
// water taken. Returns the water taken (mm).
double InfiltrateMacropores(double& rate, const SoilTypeRecord& soil, const double thickness[],
                            double capacity[], const double thetaSat[], double fw, double theta[],
                            double inflow[]);

}  // namespace soil_exchange
