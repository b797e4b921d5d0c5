/*
 * Advances single cells of the surface water, with one set of functions for the explicit methods
 * and one for the implicit method. Explicitly, ExplicitCell sets the fluxes, LimitOutflow cuts
 * them to the stored water, and CollectCell turns them into new storages and concentrations.
 * Implicitly, Conductances prepares the faces, IterateCell is repeated on the heads, and
 * FaceFluxes and then RiverFaces derive the flows. The head grid changes meaning between them: a
 * water depth in the explicit part, a water-surface elevation in the implicit one.
 */
#include "surface/cell_updates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "framework/memory_handling.h"
#include "surface/cell_fluxes.h"
#include "surface/flow_directions.h"

namespace surface_routing {

void ExplicitCell(const SurfaceCells& s, int r, int c, int k, int refresh) {
  std::uint8_t* path = s.FixedPath(r, c);
  int type = 0;
  // The byte keeps the cell type in its low two bits and the main direction above them; 0 means
  // nothing is stored yet. Type 2 with direction 5 is 2 + 20 = 22, and 22 & 3 and 22 >> 2 give
  // both back. Without a path the slope is worked out on each call.
  if (path && *path != 0) {
    type = *path & 3;
    if (type != kRiverCell) RepeatFlowWeights(s, r, c, k, *path >> 2);
  } else {
    const SlopeAspectResult found = SlopeAspect(s, r, c);
    type = found.type;
    if (type != kRiverCell) FlowWeights(s, r, c, type, k, found.slope, found.aspect);
    // Read after FlowWeights has run for the cell; a river cell stores direction 0.
    const int main = type != kRiverCell ? static_cast<int>(s.velocity[r][c][0]) : 0;
    if (path) *path = static_cast<std::uint8_t>(type | main << 2);
  }
  CellFluxes(s, r, c, k, refresh, type);
}

// Must run before any neighbour gathers, since those read these fluxes as their inflow. With 2 mm
// on a 10 m cell 0.2 m3 are held; an outflow of 0.05 m3/s over 10 s wants 0.5 m3, so the fluxes
// shrink by 0.4.
void LimitOutflow(const SurfaceCells& s, int r, int c, double dt) {
  double* flux = s.flux[r][c];
  double out = 0;
  for (int d = 1; d <= kDirections; ++d)
    if (flux[d] > 0) out += flux[d];
  const double held = std::max(0.0, s.surfaceStorage[r][c]) / 1000 * s.w * s.w;
  // Also returns when nothing flows out, which keeps the division below from meeting a zero.
  if (!(out * dt > held)) return;
  const double factor = held / (out * dt);
  // Starts at level 0 so that the sum or main flux shrinks along with the directions.
  for (int d = 0; d <= kDirections; ++d)
    if (flux[d] > 0) flux[d] *= factor;
  if (s.fluxGrid[r][c] > 0) s.fluxGrid[r][c] *= factor;
}

void CollectCell(const SurfaceCells& s, int r, int c, double dt, Grid directRunoff,
                 const TracerGrids& tracers) {
  GatherInflows(s, r, c, dt, tracers.start, tracers.mass);
  const double w2 = s.w * s.w;
  // Cubic metres become mm over the cell's area, the unit of the storage.
  const double in = s.qIn[r][c] * 1000 / w2;
  double out = s.qOut[r][c] * 1000 / w2;
  double storage = s.surfaceStorage[r][c];
  const std::size_t count = tracers.mass.size();
  for (std::size_t i = 1; i < count; ++i) {
    const double phi = tracers.start[i][r][c];
    // Holds tracer mass per area for the moment; the division by the new storage below turns it
    // into a concentration. The start concentrations are read from their own grids, which
    // neighbouring cells also read.
    tracers.surface[i][r][c] = tracers.mass[i] / w2 - out * phi + phi * storage;
  }
  storage = in + storage - out;
  // Outflow beyond the water present is taken back: storage 2, inflow 1 and outflow 3.5 leave
  // -0.5, so the outflow becomes 3 and the storage 0.
  if (storage < 0) {
    out += storage;
    storage = 0;
  }
  s.qIn[r][c] = in;
  s.qOut[r][c] = out;
  for (std::size_t i = 1; i < count; ++i) {
    double& phi = tracers.surface[i][r][c];
    phi = storage > 0 ? phi / storage : 0;
  }
  // A river cell keeps no surface water. Its storage is added to the direct runoff, which grows
  // over the sub-steps, and its tracers are added as mass, not as concentration.
  if (s.IsRiver(r, c)) {
    directRunoff[r][c] += storage;
    for (std::size_t i = 1; i < count; ++i) {
      tracers.direct[i][r][c] += tracers.surface[i][r][c] * storage;
      tracers.surface[i][r][c] = 0;
    }
    s.surfaceStorage[r][c] = 0;
    s.head[r][c] = 0;
    return;
  }
  directRunoff[r][c] = 0;
  for (std::size_t i = 1; i < count; ++i) tracers.direct[i][r][c] = 0;
  s.surfaceStorage[r][c] = storage;
  s.head[r][c] = storage / 1000;
}

namespace {

// +0.0 and nothing else: -0.0 would turn into +0.0 when a sub-step adds zero.
bool PositiveZero(double x) { return std::bit_cast<std::uint64_t>(x) == 0; }

bool AllPositiveZero(const double* values, int first, int last) {
  for (int i = first; i <= last; ++i)
    if (!PositiveZero(values[i])) return false;
  return true;
}

}  // namespace

// True when the cell is empty down to the bit pattern, so that a sub-step without inflow would
// change nothing. The neighbours are not looked at, so the caller must know that none of them
// sends water. River cells never count as settled.
bool Settled(const SurfaceCells& s, int r, int c, Grid directRunoff, const TracerGrids& tracers) {
  if (s.IsRiver(r, c)) return false;
  for (const double x : {s.surfaceStorage[r][c], s.head[r][c], s.qIn[r][c], s.qOut[r][c],
                         directRunoff[r][c], s.fluxGrid[r][c]})
    if (!PositiveZero(x)) return false;
  const double* velocity = s.velocity[r][c];
  if (!AllPositiveZero(s.flux[r][c], 0, kDirections) || !AllPositiveZero(velocity, 1, kDirections))
    return false;
  // The water-surface level the next sub-step writes from the empty storage.
  const double level = s.surfaceStorage[r][c] / 1000 + s.z[r][c];
  if (std::bit_cast<std::uint64_t>(velocity[kSurfaceLevel]) != std::bit_cast<std::uint64_t>(level))
    return false;
  for (std::size_t i = 1; i < tracers.mass.size(); ++i)
    if (!PositiveZero(tracers.start[i][r][c]) || !PositiveZero(tracers.surface[i][r][c]) ||
        !PositiveZero(tracers.direct[i][r][c]))
      return false;
  return true;
}

// --- the implicit method --------------------------------------------------------

namespace {

// The faces run clockwise, so (f + 2) % 4 is the opposite one. The three tables below are indexed
// in this order, and kFaceLevel gives the face's level in the flux and velocity arrays.
enum Face { kNorth, kEast, kSouth, kWest };
constexpr int kFaceRow[4] = {-1, 0, 1, 0};
constexpr int kFaceColumn[4] = {0, 1, 0, -1};
constexpr int kFaceLevel[4] = {1, 3, 5, 7};

// Whether water may cross to the neighbour (nr, nc).
bool Counts(const SurfaceCells& s, const ImplicitGrids& g, int r, int c, int nr, int nc) {
  // Existence is tested first, as the zone may not be read outside the grid.
  if (!s.Exists(nr, nc) || s.zone[nr][nc] == s.nodata) return false;
  return !g.sameSubbasinOnly || s.zone[nr][nc] == s.zone[r][c];
}

double CellConductance(const SurfaceCells& s, int r, int c) {
  return s.IsRiver(r, c) ? s.manning[r][c] : (s.head[r][c] - s.z[r][c]) * s.manning[r][c];
}

// A zero on either side closes the face, while 2 and 6 give 24 / 8 = 3.
double Harmonic(double a, double b) { return a + b > 0 ? 2 * a * b / (a + b) : 0; }

// What the head update and the face fluxes read around one land cell.
struct Around {
  double face[4];  // conductances of the faces
  double coefficient[4];
  double head[4];   // effective heads of the neighbours
  double depth[4];  // depths of the neighbours
};

// kx holds a cell's east face and ky its south face, so the north and west faces are read from the
// neighbours. Conductances must have run for those cells too.
Around Neighbourhood(const SurfaceCells& s, const ImplicitGrids& g, int r, int c) {
  Around a{};
  const double dx = g.DX(r, c, s.w), dy = g.DY(r, c, s.w);
  const double h = s.head[r][c], z = s.z[r][c];
  a.face[kNorth] = r > 1 ? g.ky[r - 1][c] : 0;
  a.face[kEast] = c < s.ncols ? g.kx[r][c] : 0;
  a.face[kSouth] = r < s.nrows ? g.ky[r][c] : 0;
  a.face[kWest] = c > 1 ? g.kx[r][c - 1] : 0;
  // At the border the missing neighbour's head is the cell's own: no flow.
  a.coefficient[kNorth] = dx / dy * (r > 1 ? g.ky[r - 1][c] : g.ky[r][c]);
  a.coefficient[kEast] = dy / dx * g.kx[r][c];
  a.coefficient[kSouth] = dx / dy * g.ky[r][c];
  a.coefficient[kWest] = dy / dx * (c > 1 ? g.kx[r][c - 1] : g.kx[r][c]);
  for (int f = 0; f < 4; ++f) {
    const int nr = r + kFaceRow[f], nc = c + kFaceColumn[f];
    if (!s.Exists(nr, nc)) {
      a.head[f] = h;
      a.depth[f] = h - z;
    } else if (s.zone[nr][nc] != s.nodata && s.IsRiver(nr, nc)) {
      // The river grids hold values at valid cells alone; a face to a cell
      // outside the basin conducts nothing, whatever its head.
      a.head[f] = z;
      a.depth[f] = 0;
    } else {
      const double hn = s.head[nr][nc], zn = s.z[nr][nc];
      // Ground above the own water surface adds just the neighbour's water depth: h = 10.2, zn =
      // 11 and hn = 11.1 give 10.3. Otherwise a level below the own ground counts as that ground,
      // so it cannot draw the cell down further.
      a.head[f] = zn > h ? h + (hn - zn) : std::max(z, hn);
      a.depth[f] = hn < z ? 0 : hn - zn;
    }
  }
  return a;
}

bool Closed(const Around& a) {
  return a.face[kNorth] <= 0 && a.face[kEast] <= 0 && a.face[kSouth] <= 0 && a.face[kWest] <= 0;
}

double Velocity(double q, double meanDepth, double extent, bool border, double coefficient) {
  // Each of these cases would give a meaningless speed or a division by zero.
  if (border || coefficient == 0 || meanDepth == 0) return 0;
  return q / (meanDepth * extent);
}

double Level0(double a, double b) {
  const double squares = a * a + b * b;
  return squares > 0 ? std::sqrt(squares) : 0;
}

}  // namespace

// Without a region grid each valid cell belongs to this process.
bool OwnValid(const SurfaceCells& s, const ImplicitGrids& g, int r, int c) {
  return s.zone[r][c] != s.nodata && (!g.regions || g.regions[r][c] == g.rank);
}

void Conductances(const SurfaceCells& s, const ImplicitGrids& g, int r, int c) {
  if (!OwnValid(s, g, r, c)) {
    g.kx[r][c] = 0;
    g.ky[r][c] = 0;
    return;
  }
  const double h = s.head[r][c], kst = s.manning[r][c];
  const bool right = Counts(s, g, r, c, r, c + 1), lower = Counts(s, g, r, c, r + 1, c);
  double own = CellConductance(s, r, c);
  double east = right ? CellConductance(s, r, c + 1) : 0;
  double south = lower ? CellConductance(s, r + 1, c) : 0;
  // Upwinding: a dry face takes the wet side's value only when water runs
  // from the wet side down into it.
  if (own <= 0) own = east > 0 && s.head[r][c + 1] > h && kst > 0 ? east : 0;
  if (east <= 0 && right)
    east = own > 0 && s.head[r][c + 1] < h && s.manning[r][c + 1] > 0 ? own : 0;
  if (south <= 0 && lower)
    south = own > 0 && s.head[r + 1][c] < h && s.manning[r + 1][c] > 0 ? own : 0;
  g.kx[r][c] = Harmonic(own, east);
  g.ky[r][c] = Harmonic(own, south);
}

double IterateCell(const SurfaceCells& s, const ImplicitGrids& g, int r, int c, double dt) {
  if (!OwnValid(s, g, r, c)) return 0;
  if (s.IsRiver(r, c)) {
    // A river cell's surface is held at its ground level, in the old heads as well.
    s.head[r][c] = s.z[r][c];
    g.headOld[r][c] = s.z[r][c];
    return 0;
  }
  const Around a = Neighbourhood(s, g, r, c);
  if (Closed(a)) return 0;
  const double area = g.DX(r, c, s.w) * g.DY(r, c, s.w);
  double diagonal = area / dt, right = area / dt * g.headOld[r][c];
  for (int f = 0; f < 4; ++f) {
    diagonal += a.coefficient[f];
    right += a.coefficient[f] * a.head[f];
  }
  const double before = s.head[r][c];
  const double next = diagonal != 0 ? right / diagonal : s.z[r][c];
  s.head[r][c] = next;
  // NaN fails any "small enough" comparison, so a broken head does not pass as converged.
  return std::isfinite(next) ? std::fabs(next - before) : NAN;
}

// Fills 53 values in a fixed order that a reader of the dump depends on. The head grid is altered
// for a moment, so no other thread may read this cell meanwhile.
DumpValues DumpOfCell(const SurfaceCells& s, const ImplicitGrids& g, int r, int c, double dt,
                      double before) {
  DumpValues v{};
  std::size_t i = 0;
  v[i++] = dt;
  const double next = s.head[r][c];
  // A neighbour outside the columns its row holds reads as missing.
  const auto around = [&](ConstGrid grid) {
    v[i++] = grid[r][c];
    for (int f = 0; f < 4; ++f) {
      const int nr = r + kFaceRow[f], nc = c + kFaceColumn[f];
      v[i++] = s.Exists(nr, nc)
                   ? memory_handling::HeldColumns::ValueOr(grid, s.ncols, nr, nc, -9999.0)
                   : -9999.0;
    }
  };
  for (ConstGrid grid : {s.z, ConstGrid(g.kx), ConstGrid(g.ky), s.riverDepth, s.riverWidth})
    around(grid);
  // The neighbours of a red-black sweep are unchanged; the cell is put back
  // for the moment to see what the update saw.
  s.head[r][c] = before;
  around(s.head);
  const Around a = Neighbourhood(s, g, r, c);
  s.head[r][c] = next;
  v[i++] = next;
  double sumCoefficients = 0, sumProducts = 0;
  for (const double* values : {a.head, a.coefficient}) {
    // The cell itself has no face, so a zero takes the centre place and each group keeps five
    // values.
    v[i++] = 0;
    for (int f = 0; f < 4; ++f) v[i++] = values[f];
  }
  v[i++] = 0;
  for (int f = 0; f < 4; ++f) {
    v[i++] = a.coefficient[f] * a.head[f];
    sumCoefficients += a.coefficient[f];
    sumProducts += a.coefficient[f] * a.head[f];
  }
  const double dx = g.DX(r, c, s.w), dy = g.DY(r, c, s.w);
  for (double x : {dx, dy, before, sumCoefficients, sumProducts, dx * dy / dt + sumCoefficients})
    v[i++] = x;
  return v;
}

void FaceFluxes(const SurfaceCells& s, const ImplicitGrids& g, int r, int c) {
  if (!OwnValid(s, g, r, c) || s.IsRiver(r, c)) return;
  double* q = s.flux[r][c];
  double* u = s.velocity[r][c];
  const Around a = Neighbourhood(s, g, r, c);
  // Clears the diagonal levels too, which the implicit method does not fill.
  for (int l = 0; l <= kDirections; ++l) q[l] = u[l] = 0;
  if (Closed(a)) {
    s.fluxGrid[r][c] = s.velocityGrid[r][c] = 0;
    return;
  }
  const double dx = g.DX(r, c, s.w), dy = g.DY(r, c, s.w);
  const double h = s.head[r][c], depth = h - s.z[r][c];
  const double* k = a.coefficient;
  // Positive: toward increasing row or column.
  q[1] = k[kNorth] * dx * (a.head[kNorth] - h) / dy;
  q[3] = k[kEast] * dy * (h - a.head[kEast]) / dx;
  q[5] = k[kSouth] * dx * (h - a.head[kSouth]) / dy;
  q[7] = k[kWest] * dy * (a.head[kWest] - h) / dx;
  const auto mean = [&](Face f) { return (a.depth[f] + depth) / 2; };
  u[1] = Velocity(q[1], mean(kNorth), dx, r == 1, k[kNorth]);
  u[3] = Velocity(q[3], mean(kEast), dy, c == s.ncols, k[kEast]);
  u[5] = Velocity(q[5], mean(kSouth), dx, r == s.nrows, k[kSouth]);
  u[7] = Velocity(q[7], mean(kWest), dy, c == 1, k[kWest]);
  // Averages opposite faces per axis and combines the axes as a vector: 3 east-west and 4
  // north-south give 5.
  q[0] = Level0((std::fabs(q[3]) + std::fabs(q[7])) / 2, (std::fabs(q[1]) + std::fabs(q[5])) / 2);
  u[0] = Level0((std::fabs(u[7]) + std::fabs(u[3])) / 2, (std::fabs(u[5]) + std::fabs(u[1])) / 2);
  s.fluxGrid[r][c] = q[0];
  s.velocityGrid[r][c] = u[0];
}

// Must follow FaceFluxes, which leaves river cells out: the flows are copied from the neighbours'
// facing sides. The sign needs no change, as positive means increasing row or column on both sides
// of a face.
void RiverFaces(const SurfaceCells& s, const ImplicitGrids& g, int r, int c) {
  if (!OwnValid(s, g, r, c) || !s.IsRiver(r, c)) return;
  double* q = s.flux[r][c];
  double* u = s.velocity[r][c];
  for (int l = 0; l <= kDirections; ++l) q[l] = u[l] = 0;
  for (int f = 0; f < 4; ++f) {
    const int nr = r + kFaceRow[f], nc = c + kFaceColumn[f];
    if (!Counts(s, g, r, c, nr, nc)) continue;
    const int level = kFaceLevel[f], opposite = kFaceLevel[(f + 2) % 4];
    const double taken = s.flux[nr][nc][opposite];
    q[level] = taken == s.nodata ? 0 : taken;
    u[level] = s.velocity[nr][nc][opposite];
  }
  using std::fabs;
  // Opposite faces are added here, not averaged, since both banks may deliver water to the river.
  q[0] = Level0(fabs(q[1]) + fabs(q[5]), fabs(q[7]) + fabs(q[3]));
  u[0] = Level0(fabs(u[1]) + fabs(u[5]), fabs(u[7]) + fabs(u[3]));
  s.fluxGrid[r][c] = q[0];
  s.velocityGrid[r][c] = u[0];
}

}  // namespace surface_routing
