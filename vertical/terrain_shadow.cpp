#include "vertical/terrain_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

ShadowTerrain::ShadowTerrain(int nrows, int ncols, double cellsize)
    : nrows_(nrows),
      ncols_(ncols),
      cellsize_(cellsize),
      kind_(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols), kOutside) {}

ShadowTerrain::ShadowTerrain(ConstGrid zone, ConstGrid elevation, int nrows, int ncols,
                             double cellsize, double nodata)
    : ShadowTerrain(nrows, ncols, cellsize) {
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) Kind(r, c) = zone[r][c] == nodata ? kOutside : kBasin;
  PlaceElevations();
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (Kind(r, c) != kOutside || r == 1 || r == nrows || c == 1 || c == ncols)
        Slot(r, c) = elevation[r][c];
}

void ShadowTerrain::PlaceElevations() {
  spans_.assign(static_cast<std::size_t>(nrows_) + 1, RowSpan{});
  std::size_t held = 0;
  for (int r = 1; r <= nrows_; ++r) {
    RowSpan& s = spans_[static_cast<std::size_t>(r)];
    if (r == 1 || r == nrows_) {
      s.first = 1;
      s.last = ncols_;
    } else {
      s.first = ncols_ + 1;
      s.last = 0;
      for (int c = 1; c <= ncols_; ++c)
        if (Kind(r, c) != kOutside) {
          s.first = std::min(s.first, c);
          s.last = c;
        }
    }
    if (s.first > s.last) {
      s = RowSpan{};
      continue;
    }
    s.start = static_cast<std::ptrdiff_t>(held) - s.first;
    held += static_cast<std::size_t>(s.last - s.first + 1);
  }
  elevation_.assign(held, 0.0);
  edges_.assign(2 * static_cast<std::size_t>(nrows_), 0.0);
}

double& ShadowTerrain::Slot(int r, int c) {
  const RowSpan& s = spans_[static_cast<std::size_t>(r)];
  if (c >= s.first && c <= s.last) return elevation_[static_cast<std::size_t>(s.start + c)];
  return edges_[EdgeIndex(r, c)];
}

namespace {

// One ray's stepping: a move along the major axis every step, along the
// minor axis whenever the error term reaches 0.
struct RayStep {
  bool columnsMajor = true;
  int rowMove = 0, columnMove = 0;
  std::int64_t start = 0, increment = 0, length = 0;
  double drop = 0;
};

RayStep StepFor(const ShadowTerrain& t, double azimuth, double elevation) {
  // Where the sun stands: +1 east / north-side rows first, as the table of
  // quadrants gives it.
  int columnSign = -1, rowSign = 1;
  if (azimuth <= 1.570796326795) {
    columnSign = 1;
  } else if (azimuth <= 3.14159265359) {
    columnSign = 1;
    rowSign = -1;
  } else if (azimuth <= 4.7123889803850005) {
    rowSign = -1;
  }
  RayStep s;
  s.columnMove = -columnSign;
  s.rowMove = rowSign;
  const double sine = std::sin(azimuth), cosine = std::cos(azimuth);
  s.columnsMajor = std::fabs(cosine) <= 0.707106781;
  if (s.columnsMajor) {
    s.length = t.Columns();
    s.increment = static_cast<std::int64_t>(std::fabs(t.Columns() * cosine / sine));
    s.drop = std::tan(elevation) * std::fabs(t.CellSize() / sine);
  } else {
    s.length = t.Rows();
    s.increment = static_cast<std::int64_t>(std::fabs(t.Rows() * sine / cosine));
    s.drop = std::tan(elevation) * std::fabs(t.CellSize() / cosine);
  }
  s.start = -(s.length / 2);
  return s;
}

// A ray never turns back along the rows, so one that has left the shaded
// rows away from the sun, or starts beyond them, shades nothing more here.
bool PastShadedRows(const RayStep& s, RowRange shaded, int row) {
  return s.rowMove > 0 ? row > shaded.last : row < shaded.first;
}

// Whether a ray from (row, column) may reach the shaded rows before it
// leaves the grid. A ray that moves a column a step turns to the next row
// at most floor((start + k increments) / length) + 1 times in k steps (its
// error term never falls below -length), and leaves the grid within as many
// steps as columns lie ahead of it.
bool MayReachShadedRows(const ShadowTerrain& t, const RayStep& s, int row, int column) {
  const RowRange shaded = t.ShadedRows();
  if (PastShadedRows(s, shaded, row)) return false;
  if (!s.columnsMajor) return true;
  const std::int64_t steps = s.columnMove < 0 ? column : t.Columns() - column + 1;
  const std::int64_t reach = s.start + steps * s.increment;
  const std::int64_t rowMoves = reach < 0 ? 0 : reach / s.length + 1;
  const std::int64_t farthest = row + s.rowMove * rowMoves;
  return s.rowMove > 0 ? farthest >= shaded.first : farthest <= shaded.last;
}

void WalkRay(const ShadowTerrain& t, const RayStep& s, int row, int column, Grid shadow) {
  if (!MayReachShadedRows(t, s, row, column)) return;
  const RowRange shaded = t.ShadedRows();
  double height = t.Elevation(row, column);
  std::int64_t error = s.start;
  int& major = s.columnsMajor ? column : row;
  int& minor = s.columnsMajor ? row : column;
  const int majorMove = s.columnsMajor ? s.columnMove : s.rowMove;
  const int minorMove = s.columnsMajor ? s.rowMove : s.columnMove;
  for (;;) {
    height -= s.drop;
    major += majorMove;
    error += s.increment;
    if (error >= 0) {
      minor += minorMove;
      error -= s.length;
    }
    if (row < 1 || row > t.Rows() || column < 1 || column > t.Columns()) return;
    if (PastShadedRows(s, shaded, row)) return;
    const std::uint8_t kind = t.Kind(row, column);
    if (kind == ShadowTerrain::kOutside) continue;
    const double ground = t.BasinElevation(row, column);
    const bool dark = height > ground;
    if (!dark) height = ground;
    if (kind == ShadowTerrain::kShaded) shadow[row][column] = dark ? 1 : 0;
  }
}

}  // namespace

void ComputeTerrainShadow(const ShadowTerrain& t, double azimuth, double elevation, Grid shadow) {
  const RowRange shaded = t.ShadedRows();
  if (shaded.first > shaded.last) return;
  const RayStep s = StepFor(t, azimuth, elevation);
  const int nrows = t.Rows(), ncols = t.Columns();
  // The sun-facing edges: the rays start there and run away from the sun.
  const int sunColumn = s.columnMove < 0 ? ncols : 1;
  const int sunRow = s.rowMove > 0 ? 1 : nrows;
  const int farRow = sunRow == 1 ? nrows : 1;
  const int towardsSun = sunRow == 1 ? -1 : 1;
  for (int row = farRow; row != sunRow; row += towardsSun) WalkRay(t, s, row, sunColumn, shadow);
  if (sunColumn == ncols)
    for (int column = 1; column <= ncols; ++column) WalkRay(t, s, sunRow, column, shadow);
  else
    for (int column = ncols; column >= 1; --column) WalkRay(t, s, sunRow, column, shadow);
}
