#pragma once
// Keeps the flux through the bottom of layer j from overfilling the layer
// from below or from reversing the head order of the two layers within the
// water sub-step; an overshooting flux, and the interflow of the layer with
// it, is bisected (at most 51 trials, the last one stands). When every
// trial is certain to overshoot, the trials only halve the flux and their
// predictions are not made.

#include "unsatzon/soil_column.h"

// Returns the limited q[j]; interflow[j] is updated in place.
double LimitLayerFlux(SoilColumn& c, int j, double dt);

// The predicted head of layer j + 1 that the limiter of interface j leaves
// behind: made with the flux that stands at j and the present flux and
// interflow of layer j + 1, it is the upper head that interface j + 1 would
// predict first, and spares it that look-up.
struct CarriedHead {
  bool known = false;
  double head = 0;  // m
};

// The same, for the interfaces in order from the top: carried comes from
// interface j - 1 (or is not known) and is left for interface j + 1.
double LimitLayerFlux(SoilColumn& c, int j, double dt, CarriedHead& carried);
