/*
 * Passes the column's own arrays to the river exchange, so the layer rates land directly in
 * c.source and c.sink.
 */
#include "unsatzon/river_column.h"

void ExchangeColumnWithRiver(SoilColumn& c, const SoilColumnCell& cell,
                             const SoilColumnSettings& settings, double dt, ExchangeSums& sums) {
  if (!cell.hasRiver) return;
  soil_exchange::RiverCell river = cell.river;
  river.groundwaterDistance = cell.groundwaterDistance;
  const soil_exchange::RiverColumn column{
      c.n,        cell.groundwaterLayer, c.soil,      c.z,      c.head, c.thickness,
      c.thetaSat, c.thetaStart,          c.thetaIter, c.source, c.sink};
  const soil_exchange::RiverExchange e =
      soil_exchange::ExchangeWithRiver(river, cell.riverState, column, dt, settings.cellSize);
  // Assigned, not added: repeated passes of one sub-step leave the last pass's rates instead of
  // their total.
  sums.riverInfiltration = e.infiltration;
  sums.riverExfiltration = e.exfiltration;
}
