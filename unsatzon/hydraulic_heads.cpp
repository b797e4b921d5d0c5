/*
 * Computes layer heads from the top down for an iterative water step; pass 0 must come first,
 * since later passes reuse its start suctions.
 */
#include "unsatzon/hydraulic_heads.h"

#include <algorithm>

void ComputeHydraulicHeads(SoilColumn& c, const SoilColumnCell& cell, int pass) {
  const int g = cell.groundwaterLayer;
  const int last = std::min(c.WidenedStart(std::max(cell.deepestActive, g)) + 2, c.n - 1);
  const double table = cell.groundwaterDistance + c.z[0];
  for (int j = c.top + 1; j <= last; ++j) {
    const double f = c.iceFactor[j];
    if (pass == 0) c.suctionStart[j] = c.Suction(j, f * c.thetaStart[j]);
    const double suction = 0.5 * (c.Suction(j, f * c.thetaIter[j]) + c.suctionStart[j]);
    const double unsaturated = c.MidHeight(j) - suction;
    // Layers below g compare their mid-height with head[g], so the groundwater layer has to be set
    // before them.
    if (j < g || (j == g && !(c.z[j - 1] >= table && table >= c.z[j])))
      c.head[j] = unsaturated;
    else if (j == g)
      c.head[j] = table;
    else
      c.head[j] = c.head[g] > c.MidHeight(j) ? c.head[g] : unsaturated;
  }
}
