/*
 * Computes the water passing between a river cell and its soil layers, as one rate per layer and a
 * total over the cell. The groundwater table's elevation against that of the river bed decides the
 * direction. Either way a wanted rate comes from the bed's leakance and is then shared out layer
 * by layer, each limited by the water it can give or hold within dt. The total reports only what
 * the layers took part in, so it matches their rates.
 */
#include "unsatzon/river_exchange.h"

#include <algorithm>

namespace soil_exchange {

namespace {

// With layers of 0.5 m, a depth of 0.5 gives layer 1 and 0.6 gives layer 2; a bed below the column
// falls to the last layer.
int BedLayer(const RiverColumn& c, double depth) {
  double cumulative = 0;
  for (int l = 1; l <= c.layers; ++l) {
    cumulative += c.thickness[l];
    if (cumulative >= depth) return l;
  }
  return c.layers;
}

// Takes at most `most` (m/s, not below 0) from the rest into one layer's
// rate.
double Take(double& rest, double most) {
  const double taken = std::min(rest, std::max(0.0, most));
  rest -= taken;
  return taken;
}

double Exfiltrate(const RiverCell& cell, const RiverColumn& c, int b, double A, double R, double dt,
                  double cellSize) {
  if (cell.leakance <= 0) return 0;
  // Per cell area: leakance 1e-5, a difference of 0.5 m, width 10 and cell size 100 give 5e-7 m/s.
  const double wanted = cell.leakance * (A - R) * cell.width / cellSize;
  const int g = c.groundwaterLayer;
  // The drainable content above field capacity is taken from the groundwater layer and used for
  // each layer below; if negative, Take yields 0.
  const double e = (c.thetaStart[g] + c.thetaIter[g]) / 2 -
                   c.soil->ThetaFromSuction(g, SoilTypeRecord::kFieldCapacitySuction);
  double rest = wanted;
  // The table's layer gives its part below the table, the layers between give their full
  // thickness, and the bed layer gives its part above the bed.
  if (g < b) {
    c.outflow[g] = Take(rest, (A - c.z[g]) * e / dt);
    for (int k = g + 1; k < b; ++k) c.outflow[k] = Take(rest, c.thickness[k] * e / dt);
    c.outflow[b] = Take(rest, (c.z[b - 1] - R) * e / dt);
  } else {
    c.outflow[b] = Take(rest, (A - R) * e / dt);
  }
  return wanted - rest;
}

// The layer below the river's water surface, depth m below the soil
// surface.
int FirstLayerBelowWater(const RiverColumn& c, double depth) {
  if (depth <= 0) return 1;
  double cumulative = 0;
  int l = 0;
  while (l < c.layers && cumulative < depth) cumulative += c.thickness[++l];
  // Layers of 0.5 m and a depth of 0.7 stop at l = 2 and give 3. The result can be layers + 1, for
  // which the upward fill does not run.
  return l + 1;
}

double Infiltrate(const RiverCell& cell, const RiverState& river, const RiverColumn& c, int b,
                  double A, double R, double dt, double cellSize) {
  if (cell.leakance <= 0) return 0;
  // Flow over speed is the wetted cross-section; at zero speed it counts as empty and the water
  // level equals the bed.
  const double section = river.speed != 0 ? river.flow / river.speed : 0.0;
  const double level = R + section / cell.width;
  const int g = c.groundwaterLayer;
  const double soilLevel = g < b ? A : c.head[b];
  double volume = std::max(0.0, (level - soilLevel) * cell.leakance * cell.width * cellSize);
  volume = std::min(volume, river.freeFlow);
  const double wanted = volume / (cellSize * cellSize);
  if (wanted <= 0) return 0;
  const int s = FirstLayerBelowWater(c, cell.depth - section / cell.width);
  double rest = wanted;
  auto fill = [&](int k) {
    const double room =
        (c.thetaSat[k] - (c.thetaStart[k] + c.thetaIter[k]) / 2) * c.thickness[k] / dt;
    c.inflow[k] = Take(rest, room);
  };
  // Layers from the bed down to the table fill first, then those above the bed, upwards while
  // water is left.
  if (g >= b)
    for (int k = b; k <= g && k <= c.layers; ++k) fill(k);
  for (int k = b - 1; k > s && rest > 0; --k) fill(k);
  return wanted - rest;
}

}  // namespace

RiverExchange ExchangeWithRiver(const RiverCell& cell, const RiverState& river,
                                const RiverColumn& column, double dt, double cellSize) {
  // Cleared before the early return, so layers that exchange nothing do not keep rates from an
  // earlier pass.
  for (int l = 1; l <= column.layers; ++l) column.inflow[l] = column.outflow[l] = 0;
  RiverExchange out;
  if (!(cell.depth > 0 && cell.width > 0)) return out;
  const int b = BedLayer(column, cell.depth);
  const double A = column.z[0] + cell.groundwaterDistance;
  const double R = column.z[0] - cell.depth;
  if (A > R)
    out.exfiltration = Exfiltrate(cell, column, b, A, R, dt, cellSize);
  else if (cell.infiltrates)
    out.infiltration = Infiltrate(cell, river, column, b, A, R, dt, cellSize);
  return out;
}

}  // namespace soil_exchange
