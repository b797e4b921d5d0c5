#pragma once
// Keeps the flux through the bottom of layer j from overfilling the layer
// from below or from reversing the head order of the two layers within the
// water sub-step; an overshooting flux, and the interflow of the layer with
// it, is bisected (at most 51 trials, the last one stands). When every
// trial is certain to overshoot, the trials only halve the flux and their
// predictions are not made.

#include "unsatzon/soil_column.h"

// Returns the limited q[j]; interflow[j] is updated in place.
double LimitLayerFlux(SoilColumn& c, const SoilColumnSettings& settings, int j, double dt);
