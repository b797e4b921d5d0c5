#pragma once
// Permafrost: the layers whose bottom lies below the thaw depth conduct only
// reducedKsat. When that reaches the top layer, the water input is cut to it
// too, keeping its direction.

// thickness and ksat hold layers 1..layers; ksat is changed in place.
void ReducedKsat(double thawDepth, double reducedKsat, const double* thickness, int layers,
                 double* ksat, double& inputRate);
