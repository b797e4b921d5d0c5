#include "vertical/terrain_shadow.h"

#include <cmath>
#include <cstdint>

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
    s.length = t.ncols;
    s.increment = static_cast<std::int64_t>(std::fabs(t.ncols * cosine / sine));
    s.drop = std::tan(elevation) * std::fabs(t.cellsize / sine);
  } else {
    s.length = t.nrows;
    s.increment = static_cast<std::int64_t>(std::fabs(t.nrows * sine / cosine));
    s.drop = std::tan(elevation) * std::fabs(t.cellsize / cosine);
  }
  s.start = -(s.length / 2);
  return s;
}

void WalkRay(const ShadowTerrain& t, const RayStep& s, int row, int column, Grid shadow) {
  double height = t.elevation[row][column];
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
    if (row < 1 || row > t.nrows || column < 1 || column > t.ncols) return;
    if (t.zone[row][column] == t.nodata) continue;
    const double ground = t.elevation[row][column];
    if (height > ground) {
      shadow[row][column] = 1;
    } else {
      shadow[row][column] = 0;
      height = ground;
    }
  }
}

}  // namespace

void ComputeTerrainShadow(const ShadowTerrain& t, double azimuth, double elevation, Grid shadow) {
  const RayStep s = StepFor(t, azimuth, elevation);
  // The sun-facing edges: the rays start there and run away from the sun.
  const int sunColumn = s.columnMove < 0 ? t.ncols : 1;
  const int sunRow = s.rowMove > 0 ? 1 : t.nrows;
  const int farRow = sunRow == 1 ? t.nrows : 1;
  const int towardsSun = sunRow == 1 ? -1 : 1;
  for (int row = farRow; row != sunRow; row += towardsSun) WalkRay(t, s, row, sunColumn, shadow);
  if (sunColumn == t.ncols)
    for (int column = 1; column <= t.ncols; ++column) WalkRay(t, s, sunRow, column, shadow);
  else
    for (int column = t.ncols; column >= 1; --column) WalkRay(t, s, sunRow, column, shadow);
}
