/*
 * Balances the water of one sub-step around a moving table: the storage gained or lost between the
 * old and the new table, plus what left the column, minus what entered it, in mm.
 */
#include "unsatzon/groundwater_table_exchange.h"

namespace {

double StorageChange(const SoilColumn& c, const TableMove& move, double dt, const double* supply) {
  const int o = move.groundwaterLayer, g = move.tableLayer;
  const double from = move.oldElevation, to = move.newElevation;
  if (g == o) {
    const bool rising = from < to;
    const double delta = c.z[o - 1] - (rising ? from : to);
    if (delta == 0) return 0.0;
    // The water above the lower of the two tables; over delta it gives the mean content there.
    // Layer 1 m, content 0.3, saturation 0.4, table from 0.2 to 0.3 m above its bottom: 0.22 / 0.8
    // = 0.275, so 12.5 mm.
    const double held = rising ? c.thickness[o] * c.thetaStart[o] - (from - c.z[o]) * c.thetaSat[o]
                               : c.thickness[o] * c.theta[o] - (to - c.z[o]) * c.thetaSat[o];
    return (c.thetaSat[o] - held / delta) * (to - from) * 1000;
  }
  double r = 0;
  if (g > o) {
    r = (c.z[o] - from) * (c.thetaSat[o] - c.theta[o]);
    for (int k = o + 1; k <= g; ++k) r -= (c.thetaStart[k] - c.theta[k]) * c.thickness[k];
    return 1000 * r;
  }
  for (int k = g + 1; k <= o; ++k) r += (c.theta[k] - c.thetaStart[k]) * c.thickness[k];
  // The room in the new table layer before the rising supply entered it.
  const double filled = c.thetaSat[g] - (c.theta[g] - dt * supply[g] / c.thickness[g]);
  return 1000 * r + 1000 * filled * (to - c.z[g]);
}

}  // namespace

double ExchangeAtGroundwaterTable(const SoilColumn& c, const SoilColumnSettings& settings,
                                  const TableMove& move, double dt, double rateFactor,
                                  const double* supply, const ExchangeSums& sums) {
  // q is positive upwards, so the minus counts downward flow as recharge.
  if (move.externalTable) return move.tableLayer > 1 ? -rateFactor * c.q[move.tableLayer - 1] : 0.0;
  double recharge = StorageChange(c, move, dt, supply) + (move.baseflow + supply[0]) * rateFactor;
  if (settings.groundwaterFlowActive)
    recharge += (sums.riverExfiltration - sums.riverInfiltration) * rateFactor;
  return recharge;
}
