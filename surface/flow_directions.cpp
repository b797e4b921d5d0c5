/*
 * Turns the water surfaces of a cell and its eight neighbours into flow weights that add up to 1,
 * or are all 0 where no neighbour lies lower. SlopeAspect finds the type, slope and aspect that
 * FlowWeights takes; FlowWeights splits the water along the aspect or, where that leads nowhere,
 * by the drops to the neighbours. With method 1 or 3 the plan curvature must be in place first,
 * since it decides whether side directions get water. Results go straight into the grids of
 * SurfaceCells.
 */
#include "surface/flow_directions.h"

#include <array>
#include <cmath>

namespace surface_routing {

namespace {

constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kRadiansPerDegree = 0.017453;
constexpr double kNoDrop = -9999;
constexpr double kSmallestWeight = 1e-4;
constexpr double kSmallestDrop = 1e-5;
constexpr double kUnchangedWeight = 0.01;

// The aspect of the surface gradient (x to the right, y up).
double AspectOf(double x, double y) {
  // The gradient points uphill, the aspect downhill: with x = 1 and y = 1 the surface rises to the
  // upper right, and 90 + 180 - 45 gives 225, down and to the left.
  if (x != 0) return x / std::fabs(x) * 90 + 180 - std::atan(y / x) * kDegreesPerRadian;
  return y > 0 ? 180 : 0;
}

bool IsInterior(const SurfaceCells& s, int r, int c) {
  // Rim cells leave here, so the loop below reads no neighbour outside the grid.
  if (r <= 1 || r >= s.nrows || c <= 1 || c >= s.ncols) return false;
  for (int d = 1; d <= kDirections; ++d)
    if (!(s.zone[r + kRowStep[d]][c + kColumnStep[d]] > 0)) return false;
  return true;
}

// The neighbour's value for the central differences of a cell at the border:
// its own surface, else the cell's surface mirrored over the opposite
// neighbour's ground, else the cell's surface.
double Substitute(const SurfaceCells& s, int r, int c, int d, double own) {
  const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
  if (s.Wet(nr, nc)) return s.Surface(nr, nc);
  const int o = Opposite(d);
  const int orow = r + kRowStep[o], ocol = c + kColumnStep[o];
  if (s.Wet(orow, ocol)) return 2 * own - s.z[orow][ocol];
  return own;
}

}  // namespace

SlopeAspectResult SlopeAspect(const SurfaceCells& s, int r, int c) {
  SlopeAspectResult out;
  if (s.IsRiver(r, c)) {
    out.type = kRiverCell;
    return out;
  }
  const bool interior = IsInterior(s, r, c);
  out.type = interior ? kInteriorCell : kOtherCell;
  const double own = s.OwnSurface(r, c);
  std::array<double, 9> drop{};
  for (int d = 1; d <= kDirections; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    // IsInterior has already shown that each neighbour has a zone, so Wet is asked only for other
    // cells. kNoDrop lies far below real drops and wins only when there is nothing else.
    drop[d] = interior || s.Wet(nr, nc) ? (own - s.Surface(nr, nc)) / s.DropDistance(d) : kNoDrop;
  }
  int steepest = 1;
  for (int d = 2; d <= kDirections; ++d)
    if (drop[d] > drop[steepest]) steepest = d;
  out.slope = drop[steepest];
  out.aspect = (steepest - 1) * 45.0;
  int ties = 0;
  for (int d = 2; d <= kDirections; ++d) ties += drop[d] == out.slope ? 1 : 0;
  if (ties < 2) return out;
  // A tie: the aspect of the gradient across the cell.
  const double up = Substitute(s, r, c, 1, own), right = Substitute(s, r, c, 3, own);
  const double down = Substitute(s, r, c, 5, own), left = Substitute(s, r, c, 7, own);
  const double x = (right - left) / (2 * s.w), y = (up - down) / (2 * s.w);
  if (!interior) {
    // A cell without a wet neighbour also ends here: its drops all tie at kNoDrop, each substitute
    // is its own surface, and it leaves with slope 0 instead of -9999.
    if (x == 0 && y == 0) {
      out.slope = 0;
      out.aspect = 0;
      return out;
    }
    out.slope = std::atan(std::sqrt(x * x + y * y)) * kDegreesPerRadian;
  }
  out.aspect = AspectOf(x, y);
  return out;
}

namespace {

void SetMainDirection(const SurfaceCells& s, int r, int c, int m) {
  s.velocity[r][c][0] = m;
  s.velocityGrid[r][c] = m;
}

// Main direction and side weights along the aspect; false when every
// direction it picks leads uphill.
bool AspectWeights(const SurfaceCells& s, int r, int c, double aspect, double* weight) {
  // An aspect from 337.5 degrees on lies in the sector of up.
  double alpha = aspect >= 337.5 ? aspect - 360 : aspect;
  // An aspect of 100 gives floor(122.5 / 45) = 2, so m is 3, to the right. One of 350 has become
  // -10 and gives sector 0; unshifted, the modulo would still find sector 0, but delta below would
  // be 350 degrees instead of -10.
  int sector = static_cast<int>(std::floor((22.5 + alpha) / 45));
  sector = ((sector % 8) + 8) % 8;
  const int m = sector + 1;
  weight[m] = 1;
  SetMainDirection(s, r, c, m);
  if (s.method == 1 || s.method == 3) {
    const double delta = (alpha - 45.0 * sector) * kRadiansPerDegree;
    const double eps = 45 * kRadiansPerDegree - std::fabs(delta);
    const double across = std::cos(delta);
    double u = across;
    double p = std::fabs((delta > 0 ? std::cos(eps) : std::sin(eps)) * across);
    double q = std::fabs((delta > 0 ? std::sin(eps) : std::cos(eps)) * across);
    for (double* v : {&u, &p, &q})
      if (*v < kSmallestWeight) *v = 0;
    // For aspects from 0 to 360 delta stays within 22.5 degrees, so u is at least 0.92 and the sum
    // cannot be 0. Straight along m the three are 1, 0.707 and 0.707, which gives weights of
    // 0.414, 0.293 and 0.293.
    const double sum = u + p + q;
    weight[m] = u / sum;
    // Where the curvature is positive the side weights stay 0, and the division by total below
    // lifts the weight of m back to 1.
    if (!(s.planCurvature[r][c] > 0)) {
      weight[Before(m)] = p / sum;
      weight[After(m)] = q / sum;
    }
  }
  const double own = s.OwnSurface(r, c);
  double total = 0;
  for (int d = 1; d <= kDirections; ++d) {
    // The share of an uphill neighbour is spread over the rest: 0.414, 0.293 and 0.293 with one
    // side uphill become 0.586 and 0.414.
    if (weight[d] > 0 && s.Surface(r + kRowStep[d], c + kColumnStep[d]) > own) weight[d] = 0;
    total += weight[d];
  }
  if (total == 0) return false;
  for (int d = 1; d <= kDirections; ++d) weight[d] /= total;
  return true;
}

// Weights by the drop to each lower neighbour, shared out with method 1 or 3, else all to the
// largest. Directions passed over are not written, so weight must come in zeroed. Without a lower
// neighbour m stays 0, and that is stored as the main direction.
void DropWeights(const SurfaceCells& s, int r, int c, double* weight) {
  const double own = s.OwnSurface(r, c);
  int m = 0;
  double sum = 0;
  for (int d = 1; d <= kDirections; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (!s.Exists(nr, nc) || s.zone[nr][nc] == s.nodata) continue;
    const double drop = own - s.Surface(nr, nc);
    if (!(drop > kSmallestDrop)) continue;
    weight[d] = IsDiagonal(d) ? drop / kDiagonalWeight : drop;
    sum += weight[d];
    if (m == 0 || weight[d] > weight[m]) m = d;
  }
  if (s.method == 1 || s.method == 3) {
    if (sum > 0)
      for (int d = 1; d <= kDirections; ++d) weight[d] /= sum;
  } else {
    for (int d = 1; d <= kDirections; ++d) weight[d] = d == m ? 1 : 0;
  }
  SetMainDirection(s, r, c, m);
}

}  // namespace

void FlowWeights(const SurfaceCells& s, int r, int c, int& type, int k, double slope,
                 double aspect) {
  if (type == kRiverCell) return;
  double* weight = s.weights[r][c];
  double old[9];
  for (int d = 1; d <= kDirections; ++d) {
    old[d] = weight[d];
    weight[d] = 0;
  }
  // A pit has a negative slope, not 0, so it still tries the aspect, finds only uphill neighbours
  // and falls back to DropWeights as kOtherCell.
  const bool alongAspect = type == kInteriorCell && slope != 0;
  if (!alongAspect || !AspectWeights(s, r, c, aspect, weight)) {
    if (alongAspect) {
      type = kOtherCell;
      for (int d = 1; d <= kDirections; ++d) weight[d] = 0;
    }
    DropWeights(s, r, c, weight);
  }
  // The storage is in mm and the elevation in m: 5 mm on ground at 120 m gives a level of 120.005.
  s.velocity[r][c][kSurfaceLevel] = s.surfaceStorage[r][c] / 1000 + s.z[r][c];
  int unchanged = 0;
  if (k > 0)
    for (int d = 1; d <= kDirections; ++d)
      unchanged += std::fabs(old[d] - weight[d]) <= kUnchangedWeight ? 1 : 0;
  // Slot 0 holds no weight but the number of directions, 0 to 8, that moved by at most 0.01 since
  // the last call; it is 0 while k is 0.
  weight[0] = unchanged;
}

void RepeatFlowWeights(const SurfaceCells& s, int r, int c, int k, int m) {
  double* weight = s.weights[r][c];
  SetMainDirection(s, r, c, m);
  s.velocity[r][c][kSurfaceLevel] = s.surfaceStorage[r][c] / 1000 + s.z[r][c];
  // |w - w| <= kUnchangedWeight holds for every finite weight.
  int unchanged = 0;
  if (k > 0)
    for (int d = 1; d <= kDirections; ++d) unchanged += std::isfinite(weight[d]) ? 1 : 0;
  weight[0] = unchanged;
}

// Callers must look at count, since a returned 0 may also be a true mean. The value is written in
// place, so a cell filled earlier in a pass counts as a neighbour for later ones.
double FillFromNeighbours(Grid g, int r, int c, int nrows, int ncols, double nodata, int& count) {
  double sum = 0;
  count = 0;
  for (int d = 1; d <= kDirections; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || g[nr][nc] == nodata) continue;
    sum += g[nr][nc];
    ++count;
  }
  if (count == 0) return 0;
  g[r][c] = sum / count;
  return g[r][c];
}

void PlanCurvatureRow(Grid kappa, ConstGrid z, int r, int nrows, int ncols, double w,
                      double nodata) {
  // The formula needs all eight neighbours, which cells of the outer rows and columns lack.
  if (r == 1 || r == nrows) {
    for (int c = 1; c <= ncols; ++c) kappa[r][c] = nodata;
    return;
  }
  kappa[r][1] = nodata;
  kappa[r][ncols] = nodata;
  const double w2 = w * w;
  for (int c = 2; c < ncols; ++c) {
    bool full = true;
    for (int dr = -1; dr <= 1 && full; ++dr)
      for (int dc = -1; dc <= 1 && full; ++dc) full = z[r + dr][c + dc] != nodata;
    if (!full) {
      kappa[r][c] = nodata;
      continue;
    }
    const double z0 = z[r][c];
    const double north = z[r - 1][c], south = z[r + 1][c], east = z[r][c + 1], west = z[r][c - 1];
    const double ne = z[r - 1][c + 1], nw = z[r - 1][c - 1], se = z[r + 1][c + 1],
                 sw = z[r + 1][c - 1];
    const double x = (east - west) / (2 * w), y = (north - south) / (2 * w);
    // Without a gradient there is no direction to measure across, and the last division would be 0
    // / 0.
    if (x == 0 && y == 0) {
      kappa[r][c] = 0;
      continue;
    }
    const double d = ((north + south) / 2 - z0) / w2;
    const double e = ((west + east) / 2 - z0) / w2;
    const double f = (ne + sw - nw - se) / (4 * w2);
    // Curvature across the slope: negative on a ridge, positive in a hollow. With w = 1, y = 0, z0
    // = 10 and 9 to the north and south, d is -1 and the result -2, so AspectWeights lets the
    // water spread.
    kappa[r][c] = 2 * (d * x * x + e * y * y - f * x * y) / (x * x + y * y);
  }
}

}  // namespace surface_routing
