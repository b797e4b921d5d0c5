/*
 * Computes how fast and how much water leaves a cell toward each of its eight neighbours, and what
 * the cell receives in return. CellFluxes takes the cell's resistance, iterates velocity against
 * flow depth per direction, and scales the fluxes down to the water available. GatherInflows then
 * reads the neighbours' stored fluxes, so these must be final before it runs. Level 0 of the
 * velocity array carries the main direction as a number, and level 0 of the flux array carries
 * either that direction's flux or the sum.
 */
#include "surface/cell_fluxes.h"

#include <algorithm>
#include <cmath>

namespace surface_routing {

namespace {

constexpr double kDepthExponent = 0.66667;
constexpr double kGravity = 9.8159;
constexpr double kEightG = 78.5272;  // 8 g
constexpr double kSmallestK = 0.001;
constexpr double kSmallestDepth = 1e-4;  // m
constexpr double kStartVelocity = 0.1;   // m/s
constexpr double kWaterWeight = 9815;    // N/m3
// Below this the stem drag has no finite value: the flow stands.
constexpr double kStandingVelocity = 1e-12;  // m/s

// The first boundary is almost smooth: the power law gives about 1.42 at 100 and about 1.0 at 800.
// At 8000 and 10000 the value jumps, and from there on the crop's own coefficient holds.
double DragCoefficient(double stemReynolds, double cwr) {
  if (stemReynolds < 800) return 3.07 * std::pow(stemReynolds, -0.168);
  if (stemReynolds < 8000) return 1;
  if (stemReynolds < 10000) return 1.2;
  return cwr;
}

// The length of the wake behind a stem.
double WakeLength(const SurfaceCells& s, double cw, double ds, double slope, double v2) {
  double a = 50 * ds;
  // Without allowed steps, or with a start value already within the error bound, the first guess
  // of 50 stem diameters stands.
  if (!(a > s.wakeError && s.wakeSteps > 0)) return a;
  for (int n = 0; n < s.wakeSteps; ++n) {
    const double next = cw * 128.9 * ds * std::pow(a * kGravity * slope / (v2 * 0.5) + 1, -2.14);
    const double change = std::fabs(next - a);
    a = next;
    if (change <= s.wakeError) break;
  }
  return a;
}

// The backwater term of the stems.
double Backwater(const SurfaceCells& s, double blockage, double froude) {
  // The same value as the start value of beta below, so zero steps and a loop that breaks at once
  // agree.
  if (s.wakeSteps < 1) return 0.4;
  double d = 0.6, beta = 0.4;
  for (int n = 0; n < s.wakeSteps; ++n) {
    const double below = d * d - 1;
    if (below == 0) break;
    // With blockage 1.1 and Froude number 0.5 the first round gives e = -0.5 / -0.64 = 0.78 and
    // beta = 0.22. The test above keeps the divisor from being zero; beta then stays at its last
    // value.
    const double e = (d - blockage) * 2 * froude / below;
    beta = 1 - e;
    const bool settled = std::fabs(d - e) <= 1e-4;
    d = e;
    if (settled) break;
  }
  return beta;
}

// The resistance coefficient the crop stems add.
double StemDrag(const SurfaceCells& s, const CellResistance& cell, double v, double h,
                double slope) {
  const double ds = cell.stem;
  // The factor 1000000 is the inverse of water's kinematic viscosity in m2/s: 0.1 m/s past a 0.01
  // m stem gives 1000.
  const double cw = DragCoefficient(1000000 * v * ds, cell.cwr);
  const double v2 = v * v;
  // Caps the gradient so that gradient * cw / v2 never exceeds 0.04.
  const double gradient = slope * cw / v2 > 0.04 ? v2 / cw / 25 : slope;
  const double wake = WakeLength(s, cw, ds, gradient, v2);
  const double u =
      std::pow(0.24 * std::pow(wake, 0.59) * std::pow(cw * ds, 0.41) / cell.distY, 1.1);
  const double lengthTerm = std::pow(wake / cell.distX, -0.48);
  // At least five diameters across keep the divisor below at four diameters or more, so blockage
  // stays between 1 and 1.25.
  const double across = std::max(cell.distY, 5 * ds);
  const double blockage = across / (across - ds);
  const double cube = blockage * blockage * blockage;
  double froude = v / std::sqrt(kGravity * h);
  // Limits cube * froude to 2/3. The floor that follows keeps the division by froude squared
  // finite for slow, deep flow.
  if (cube * froude > 0.666) froude = 2 / (3 * cube);
  froude = std::max(froude, 0.05);
  const double beta = Backwater(s, blockage, froude);
  return h * 4 * ds / (across * cell.distX) *
         (beta * 2 / (froude * froude) + cw * 1.31 * (1.15 * lengthTerm + 0.5 * u));
}

// Re is 4 v h over the viscosity, so 0.1 m/s at 0.05 m gives 20000 and already takes the upper
// coefficient set. With the default coefficients and half the soil covered the result there is
// about 12.7.
double Cultivated(const CellResistance& cell, double v, double h) {
  const double reynolds = v * 4000000 * h;
  const double* k = reynolds < 20000 ? cell.low : cell.high;
  const double below = k[0] * std::pow(100 * cell.residue, k[1]);
  // Soil without residue has no finite value by the formula: the table's.
  if (!(below > 0)) return cell.kst;
  return std::pow(reynolds, k[2]) / below;
}

double Stems(const SurfaceCells& s, const CellResistance& cell, double v, double h, double slope) {
  // Thin stems and water shallower than the crop depth leave the table value. The separate test of
  // h covers a crop depth of zero or less, where the division by the root would fail.
  if (!(cell.stem >= 0.001 && h >= s.cropDepth) || h <= 0) return cell.kst;
  if (!(v > kStandingVelocity)) return kSmallestK;
  const double lambda = StemDrag(s, cell, v, h, slope);
  const double root = std::pow(h, 0.3333);
  // With lambda = 0 this reduces to 8g / kst², and the square root below gives kst back; a
  // positive stem drag therefore lowers the coefficient.
  const double total = (kEightG / (cell.kst * cell.kst * root) + lambda) * root;
  const double ratio = kEightG / total;
  return ratio > 0 && std::isfinite(ratio) ? std::sqrt(ratio) : kSmallestK;
}

// The cell's state in one direction while its velocity is iterated.
struct Direction {
  double distance;  // m
  double bound;     // m3/s
  double root;      // square root of the gradient
};

// Alternates between the depth that carries the bound at the mean of the last two velocities and
// the Strickler velocity at that depth. Averaging damps the swing between rounds. Both velocities
// are equal at the start, hence the n > 0 test that forces a first round. Returns the last
// coefficient, or 0 when no steps are allowed.
template <typename Resistance>
double Iterate(const SurfaceCells& s, double& v, double& depth, const Direction& d, double factor,
               Resistance&& k) {
  double old = v, coefficient = 0;
  for (int n = 0; !(n > 0 && std::fabs(old - v) <= s.velocityError) && n < s.velocitySteps; ++n) {
    const double mean = (old + v) / 2;
    depth = mean > 0 ? d.bound / mean / d.distance * factor : 0;
    coefficient = k(mean, depth);
    old = v;
    v = coefficient * std::pow(depth, kDepthExponent) * d.root;
  }
  return coefficient;
}

// The velocity iteration of methods 1..4; returns the flux.
double IteratedFlux(const SurfaceCells& s, const CellResistance& cell, int r, int c, double hc,
                    double& v, const Direction& d) {
  const auto k = [&](double velocity, double depth) {
    return FlowResistance(s, cell, velocity, depth, d.root);
  };
  double depth = 0;
  double coefficient = Iterate(s, v, depth, d, 1, k);
  double factor = 1;
  const double ratio = coefficient / cell.kst;
  // Shear is water weight times depth times gradient, scaled by (k / kst) to the power 1.5.
  const double shear = depth * kWaterWeight * d.root * d.root * ratio * std::sqrt(ratio);
  // Past the critical shear the same discharge runs in a narrower part of the width, so the depth
  // is multiplied by the concentration. The second iteration starts from the velocity of the
  // first.
  if (s.criticalShear[r][c] <= shear && s.concentration > 1) {
    coefficient = Iterate(s, v, depth, d, s.concentration, k);
    factor = s.concentration;
  }
  // The iterated flow would stand deeper than the water on the cell. The depth is pinned to what
  // is there and just the velocity is iterated further, at least once.
  if (depth / factor > hc) {
    depth = hc * factor;
    double previous = v;
    int n = 0;
    do {
      previous = v;
      v = k(v, depth) * std::pow(depth, kDepthExponent) * d.root;
      ++n;
    } while (!(std::fabs(previous - v) <= s.velocityError) && n < s.velocitySteps);
  }
  if (depth < kSmallestDepth) {
    v = 0;
    depth = 0;
  }
  // Dividing by the factor undoes the deepening, as the concentrated flow fills a correspondingly
  // smaller width.
  return d.distance * v * depth / factor;
}

// The flux of main direction as the cell's level 0, the sum while there is
// none.
void TakeMainDirection(const SurfaceCells& s, int r, int c) {
  const int m = static_cast<int>(s.velocity[r][c][0]);
  if (m < 1 || m > kDirections) return;
  s.flux[r][c][0] = s.flux[r][c][m];
  s.fluxGrid[r][c] = s.flux[r][c][m];
}

}  // namespace

CellResistance ResistanceOf(const LanduseRecord& record, double residue, double stem) {
  CellResistance cell;
  cell.type = record.GetCultivation();
  cell.kst = record.GetKST();
  record.GetRoughCoeff1(cell.low[0], cell.low[1], cell.low[2]);
  record.GetRoughCoeff2(cell.high[0], cell.high[1], cell.high[2]);
  cell.residue = residue;
  cell.stem = stem;
  cell.distX = record.GetCropDistX();
  cell.distY = record.GetCropDistY();
  cell.cwr = record.GetCWR();
  return cell;
}

CellResistance ResistanceAt(const SurfaceCells& s, int r, int c) {
  const LanduseRecord& record = (*s.landuseTable)[static_cast<std::size_t>(s.LanduseAt(r, c))];
  const int type = record.GetCultivation();
  const int layer = s.LanduseLayers();
  // The defaults serve cultivation types whose formula does not use them; the dated look-ups run
  // just for the types that do.
  double residue = 0.5, stem = 0;
  if (type == 1 || type == 2)
    residue = record.ResidueCoverageOnDate(*s.log, s.day, s.month, s.year, layer, r, c, s.z[r][c]);
  if (type == 2)
    stem = record.StemDiameterOnDate(*s.log, s.day, s.month, s.year, layer, r, c, s.z[r][c]);
  return ResistanceOf(record, residue, stem);
}

double FlowResistance(const SurfaceCells& s, const CellResistance& cell, double v, double h,
                      double root) {
  switch (cell.type) {
    case 1:
      return Cultivated(cell, v, h);
    case 2:
      return Stems(s, cell, v, h, root);
    default:
      return cell.kst;
  }
}

void CellFluxes(const SurfaceCells& s, int r, int c, int k, int refresh, int type) {
  double* weight = s.weights[r][c];
  double* velocity = s.velocity[r][c];
  double* flux = s.flux[r][c];
  // Between refreshes the stored fluxes and velocities are used again as they stand. Sub-step 0,
  // the refresh sub-step and method 5 recompute them.
  if (weight[0] == kDirections && k > 0 && k != refresh && s.method != 5) {
    TakeMainDirection(s, r, c);
    return;
  }
  const CellResistance cell = ResistanceAt(s, r, c);
  flux[0] = 0;
  s.fluxGrid[r][c] = 0;
  const double hc = s.head[r][c];
  const double ground = s.z[r][c];
  const double own = s.ComparesWaterSurfaces() ? hc : 0.0;
  const double w2 = s.w * s.w;
  double heads[9] = {};
  for (int i = 1; i <= kDirections; ++i) {
    if (!(weight[i] > 0 && hc > 0)) {
      velocity[i] = 0;
      flux[i] = 0;
      continue;
    }
    // The iteration cannot start from rest: a mean velocity of 0 gives depth 0 and again velocity
    // 0. A direction that was dry before therefore begins at the start velocity.
    if (!(velocity[i] > 0)) velocity[i] = kStartVelocity;
    const double target = s.Surface(r + kRowStep[i], c + kColumnStep[i]);
    const double distance = s.FlowDistance(i);
    const double j = ground + own - target;
    double gradient = j / distance;
    // When the ground does not fall toward the target, the gradient is taken over two cells, from
    // the opposite neighbour's surface. Surfaces of 10.4 and 10.0 at a distance of 10 give 0.02.
    if (type == kInteriorCell && ground <= target) {
      const int o = Opposite(i);
      gradient = (s.Surface(r + kRowStep[o], c + kColumnStep[o]) - target) / (2 * distance);
    }
    heads[i] = j;
    // The bound is the smaller of the water that evens out the heads and the weighted water on the
    // cell, per longest sub-step. With w = 10, weight 0.5, j = 0.02, hc = 0.05 and dtMax = 10 it
    // is min(2, 2.5) / 10 = 0.2 m3/s.
    const Direction d{
        distance, std::max(0.0, std::min(2 * w2 * weight[i] * j, w2 * weight[i] * hc)) / s.dtMax,
        gradient > 0 ? std::sqrt(gradient) : 0};
    double v = velocity[i];
    if (s.method == 5) {
      // The velocity is capped so that water covers at most a twentieth of the flow distance in
      // the shortest sub-step.
      v = std::min(distance / (20 * s.dtMin), 10 * std::pow(hc, kDepthExponent) * d.root);
      flux[i] = v * distance * hc;
    } else {
      flux[i] = IteratedFlux(s, cell, r, c, hc, v, d);
    }
    velocity[i] = v;
    flux[0] += flux[i];
  }
  s.fluxGrid[r][c] = flux[0];
  if (s.method != 5 && flux[0] > 0) {
    // The outflow bound: the cell's water per longest sub-step, and the
    // head differences of the directions that carry flow.
    double equalising = 0;
    for (int i = 1; i <= kDirections; ++i)
      if (flux[i] > 0) equalising += 2 * w2 * weight[i] * heads[i] / s.dtMax;
    const double bound = std::min(w2 * hc / s.dtMax, equalising);
    const double gamma = bound / flux[0];
    // A bound of 0.3 against a total of 0.5 scales each flux by 0.6. The stored velocities are not
    // scaled.
    if (gamma < 1) {
      double sum = 0;
      for (int i = 1; i <= kDirections; ++i) {
        if (flux[i] > 0) flux[i] *= gamma;
        sum += flux[i];
      }
      flux[0] = sum;
      s.fluxGrid[r][c] = sum;
    }
  }
  // Must come last: it replaces the sum in level 0, which the scaling above still needs.
  TakeMainDirection(s, r, c);
}

void GatherInflows(const SurfaceCells& s, int r, int c, double dt,
                   std::span<const Grid> concentration, std::span<double> mass) {
  double in = 0;
  for (std::size_t i = 1; i < mass.size(); ++i) mass[i] = 0;
  for (int d = 1; d <= kDirections; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (!s.Exists(nr, nc) || s.zone[nr][nc] == s.nodata) continue;
    // What a neighbour sends here lies in its own array under the opposite direction.
    const double f = s.flux[nr][nc][Opposite(d)];
    in += f;
    for (std::size_t i = 1; i < mass.size(); ++i) mass[i] += concentration[i][nr][nc] * f;
  }
  // Summed from the directions, because level 0 may hold the main direction's flux alone.
  double out = 0;
  for (int d = 1; d <= kDirections; ++d)
    if (s.flux[r][c][d] > 0) out += s.flux[r][c][d];
  s.qIn[r][c] = in * dt;
  s.qOut[r][c] = dt * out;
  // Cubic metres become litres, so concentrations per litre yield masses.
  for (std::size_t i = 1; i < mass.size(); ++i) mass[i] *= 1000 * dt;
}

}  // namespace surface_routing
