/*
 * Sums layer thicknesses downwards and overwrites the conductivity of layers that end below the
 * thaw depth, limiting the input at layer 1.
 */
#include "unsatzon/reduced_ksat.h"

#include <cmath>

void ReducedKsat(double thawDepth, double reducedKsat, const double* thickness, int layers,
                 double* ksat, double& inputRate) {
  double depth = 0;
  for (int j = 1; j <= layers; ++j) {
    depth += thickness[j];
    // A layer whose bottom lies exactly at the thaw depth still counts as thawed.
    if (depth <= thawDepth) continue;
    ksat[j] = reducedKsat;
    if (j == 1 && std::fabs(inputRate) > reducedKsat)
      inputRate = std::copysign(reducedKsat, inputRate);
  }
}
