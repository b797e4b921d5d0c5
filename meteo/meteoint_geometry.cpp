// The station geometry of an interpolator, fixed for the run: the direction
// of the station mesh, the rotated frame of the anisotropy, the weight code,
// the mean station spacing, the look-up stations of the bilinear methods and
// the station mesh of the spline methods.
#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

namespace {

constexpr double kPi = 3.14159265359;
// Rounded slightly above pi/2, so the exact +-90 degrees that atan2 returns for stations due north
// or south is not folded over by the comparisons below.
constexpr double kHalfPi = 1.570796326795;

// The sides of a station searched for its neighbours in the mesh.
enum Side { kRight, kLeft, kAbove, kBelow };

}  // namespace

// The order matters: the neighbour search sets the mesh direction, the rotated grids and station
// positions follow from it, the spacings are measured between the rotated positions, and the
// look-up stations and the mesh are found with those spacings.
void meteointerpol::SetUpStationGeometry() {
  RefuseUnusableStations();
  FindNearestStations();
  // Up to here the slope is in degrees; RotatePoint, the range check in SetUpAnisotropy and the
  // spline get it in radians. Running the set-up again without a fresh slope would scale it twice.
  anisotropySlope *= kPi / 180;
  MakeRotatedCoordinateGrids();
  SetUpAnisotropy();
  LogStationDistances(0);
  const InterpolationMethod m = settings_.method;
  // StationBeside derives its search boxes from both spacings, so an unknown one has to end the
  // run before any neighbour is looked up.
  if (NeedsStationMesh(m) && (spacingH == kNodata || spacingV == kNodata))
    Fatal(*log, error_code::kStationMesh, "the stations of ", stationFiles[0].fileName, " for ",
          name, " (interpolation method ", MethodNumber(m),
          ") form no mesh: the average distance to the next station ",
          spacingH == kNodata ? "to the right" : "above",
          " is unknown (-9999), since no station has a neighbour there");
  if (NeedsLookupStations(m)) ChooseLookupStations(settings_.StationFileCount());
  if (NeedsSpline(m)) BuildStationMesh(0);
  if (SearchesNearestStation(m)) nearestStations.Allocate(firstOwnRow, lastOwnRow, ncols);
}

// A mesh needs a neighbour to measure a spacing from, hence two stations; the other methods need
// one. ChooseCorners and BuildStationMesh rely on this check and read the first station without
// testing for it.
void meteointerpol::RefuseUnusableStations() const {
  const int needed = NeedsStationMesh(settings_.method) ? 2 : 1;
  const int n = stationFiles[0].stationCount;
  if (n >= needed) return;
  Fatal(*log, error_code::kStationMesh, "interpolation method ", MethodNumber(settings_.method),
        " of ", name, " needs at least ", needed, needed == 1 ? " station" : " stations", ", but ",
        stationFiles[0].fileName, " holds ", n);
}

// Estimates the direction of the mesh: each station is paired with a near neighbour, the pair
// directions are counted in classes, and the mean of the fullest class becomes the slope, in
// degrees. Slope and ratio set before are overwritten for mesh methods and left alone for the
// others.
void meteointerpol::FindNearestStations() {
  if (!NeedsStationMesh(settings_.method)) return;
  const StationFile& f = stationFiles[0];
  const int n = f.stationCount;
  const auto size = static_cast<std::size_t>(n) + 1;
  std::vector<int> nearest(size, -9999);
  std::vector<double> distance(size, -9999.0);
  for (int i = 1; i <= n; ++i) {
    int best = 0, candidate = 0;
    double bestQ = 0, candidateQ = 0;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = f.x[j] - f.x[i], dy = f.y[j] - f.y[i];
      const double q = dx * dx + dy * dy;
      // A station that has already chosen i is not taken back.
      const bool choseI = j < i && nearest[j] == i;
      if (best == 0 || q < bestQ) {
        candidate = j;
        candidateQ = q;
        if (!choseI) {
          best = j;
          bestQ = q;
        }
      }
    }
    // The only stations seen had already chosen i. With two stations, 1 chooses 2, then 2 finds
    // nobody else and stays without a direction, so the pair counts once.
    if (best == 0) continue;
    // The mutual choice is accepted after all if it is clearly nearer. The distances are squared,
    // so 1.01 means about half a percent: 102 against 100 takes the candidate, 100.5 against 100
    // keeps best.
    if (bestQ > 0 && bestQ > 1.01 * candidateQ) {
      best = candidate;
      bestQ = candidateQ;
    }
    nearest[i] = best;
    distance[i] = std::sqrt(bestQ);
  }

  // Directions folded into -90..90 degrees, counted in 10-degree classes.
  std::vector<double> degrees(size, 0.0);
  std::vector<int> classOf(size, -1);
  std::array<double, 37> histogram{};
  for (int i = 1; i <= n; ++i) {
    const int j = nearest[i];
    if (j < 1) continue;
    double a = std::atan2(f.y[j] - f.y[i], f.x[j] - f.x[i]);
    // Stations too far apart for a difference give no direction.
    if (!std::isfinite(a)) continue;
    // A pair seen from its other end points the opposite way, so directions half a turn apart are
    // made equal: 170 degrees becomes -10.
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    degrees[i] = a * 180 / kPi;
    // Class k is centred on 10k degrees, and the modulo joins opposite directions. 3 gives 368,
    // then 8, class 0; -3 gives 362, then 2, also class 0; 90 and -90 give classes 9 and 27, both
    // 9 after the modulo.
    classOf[i] = static_cast<int>(std::trunc(std::fmod(degrees[i] + 365, 360) / 10)) % 18;
    histogram[static_cast<std::size_t>(classOf[i])] += 1;
  }
  // On a tie the lowest class wins. Without any direction class 0 remains, no station belongs to
  // it, and the mean stays 0.
  int modal = 0;
  for (int k = 1; k < 18; ++k)
    if (histogram[static_cast<std::size_t>(k)] > histogram[static_cast<std::size_t>(modal)])
      modal = k;

  double sum = 0;
  int count = 0;
  for (int i = 1; i <= n; ++i) {
    if (classOf[i] != modal) continue;
    // Brings the angle to 0..180 to match the class centres: -7 becomes 173, in class 17 around
    // 170. Class 0 straddles the seam, so there 177 is turned back to -3; otherwise its mean would
    // be meaningless.
    double g = std::fmod(degrees[i] + 360, 180);
    if (modal == 0 && g > 5) g -= 180;
    if (g < 10.0 * modal - 5 || g > 10.0 * modal + 5) continue;
    sum += g;
    ++count;
  }
  double mean = 0;
  if (count > 0) {
    mean = sum / count;
    // Rows and columns of the mesh stand at right angles, so a quarter turn less lines it up with
    // the axes just as well: 80 becomes -10. The result lies between -45 and 85 degrees, within
    // the range SetUpAnisotropy accepts.
    if (mean > 45) mean -= 90;
  }
  const bool turned = std::fabs(mean) > 0.001;
  anisotropySlope = turned ? mean : 0.0;
  // A ratio just below 1 switches the rotation on, since MakeRotatedCoordinateGrids and
  // SetUpAnisotropy do nothing for a ratio of 1, while it hardly stretches distances.
  anisotropyRatio = turned ? 0.995 : 1.0;
}

// Turns the point in place about the grid's lower left corner by minus the slope. With a slope of
// 90 degrees, a point 100 m above the corner ends 100 m to its right. Cells and stations must both
// pass through here, or their distances would mix two frames.
void meteointerpol::RotatePoint(double& x, double& y) const {
  const double dx = x - xllcorner, dy = y - yllcorner;
  const double r = std::sqrt(dx * dx + dy * dy);
  // At the corner itself the angle is arbitrary, because r is 0.
  const double a = dx != 0 ? std::atan2(dy, dx) : (dy > 0 ? kHalfPi : -kHalfPi);
  x = xllcorner + r * std::cos(a - anisotropySlope);
  y = yllcorner + r * std::sin(a - anisotropySlope);
}

void meteointerpol::MakeRotatedCoordinateGrids() {
  if (!(anisotropyRatio < 1)) return;
  const std::string names[2] = {"CoordXRot_" + name, "CoordYRot_" + name};
  Grid* targets[2] = {&rotatedXGrid, &rotatedYGrid};
  int* entries[2] = {&rotatedXEntry, &rotatedYEntry};
  for (int k = 0; k < 2; ++k) {
    const int entry = FirstFreeGridEntry();
    if (entry == 0)
      Fatal(*log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000, ")!");
    *targets[k] = matrix(firstOwnRow, lastOwnRow, 1, ncols, nrows);
    // Registering inside the loop occupies the entry, so the search for the second grid finds
    // another one.
    RegisterGrid(entry, names[k], *targets[k], nullptr, 1, names[k], 0, firstOwnRow, lastOwnRow);
    *entries[k] = entry;
  }
  for (int r = firstOwnRow; r <= lastOwnRow; ++r)
    for (int c = 1; c <= ncols; ++c) {
      double x = plainX[r][c], y = plainY[r][c];
      // The marker is no coordinate; rotating it would turn it into a plausible position.
      if (x == nodata) {
        rotatedXGrid[r][c] = rotatedYGrid[r][c] = nodata;
        continue;
      }
      RotatePoint(x, y);
      rotatedXGrid[r][c] = x;
      rotatedYGrid[r][c] = y;
    }
  // From here on the cells are looked up in the rotated frame. The plain grids are kept, and
  // ReleaseStationGeometry switches back to them.
  coordX = rotatedXGrid;
  coordY = rotatedYGrid;
}

void meteointerpol::SetUpAnisotropy() {
  weightCode = settings_.WeightCode();
  if (anisotropySlope < -kHalfPi || anisotropySlope > kHalfPi)
    Fatal(*log, error_code::kAnisotropy, "anisotropy slope has to range from -90 to +90 degree \n");
  if (!(anisotropyRatio > 0 && anisotropyRatio <= 1))
    Fatal(*log, error_code::kAnisotropy, "ratio of anisotropy has to range from +1 to >0 liegen");
  // An empty vector is the sign for "not rotated": RotatedX and RotatedY then return the file's
  // own coordinates.
  for (std::size_t k = 0; k < 2; ++k) {
    rotatedStationX[k].clear();
    rotatedStationY[k].clear();
  }
  if (anisotropyRatio == 1) return;
  for (int k = 0; k < settings_.StationFileCount(); ++k) {
    const StationFile& f = stationFiles[static_cast<std::size_t>(k)];
    auto& xs = rotatedStationX[static_cast<std::size_t>(k)];
    auto& ys = rotatedStationY[static_cast<std::size_t>(k)];
    xs.assign(f.x.begin(), f.x.end());
    ys.assign(f.y.begin(), f.y.end());
    // Stations count from 1; element 0 is only a placeholder and is not rotated.
    for (std::size_t i = 1; i < xs.size(); ++i) RotatePoint(xs[i], ys[i]);
  }
}

// file counts from 0, the stations behind the returned pointer from 1. The pointer refers to the
// vector's storage and holds only as long as that vector is not refilled.
const double* meteointerpol::RotatedX(int file) const {
  const auto k = static_cast<std::size_t>(file);
  return rotatedStationX[k].empty() ? stationFiles[k].x.data() : rotatedStationX[k].data();
}

const double* meteointerpol::RotatedY(int file) const {
  const auto k = static_cast<std::size_t>(file);
  return rotatedStationY[k].empty() ? stationFiles[k].y.data() : rotatedStationY[k].data();
}

// Besides logging, this sets the spacings and the box tolerance that StationBeside works with, so
// it must run before any look-up by side. It needs the rotated station positions.
void meteointerpol::LogStationDistances(int file) {
  boxTolerance = 0.25;
  *log << "calculating average horizontal and vertical distance to the next station..."
       << "[end-entry]";
  const int n = stationFiles[static_cast<std::size_t>(file)].stationCount;
  const double* xs = RotatedX(file);
  const double* ys = RotatedY(file);
  double rightSum = 0, upperSum = 0;
  int rightCount = 0, upperCount = 0;
  for (int i = 1; i <= n; ++i) {
    double right = kNodata, upper = kNodata;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = xs[j] - xs[i], dy = ys[j] - ys[i];
      const double e = std::sqrt(dx * dx + dy * dy);
      // The larger component decides whether a neighbour counts as above or to the right; equal
      // ones count as horizontal. Neighbours at (100, 10) and (5, 80) give 100.5 to the right and
      // 80.2 above. Those to the left and below are ignored, as they are measured from their own
      // side.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0 && (e < upper || upper == kNodata)) upper = e;
      } else if (dx > 0 && (e < right || right == kNodata)) {
        right = e;
      }
    }
    if (right > -1000) {
      rightSum += right;
      ++rightCount;
    }
    if (upper > -1000) {
      upperSum += upper;
      ++upperCount;
    }
  }
  // Stations at the right or upper edge have no such neighbour and do not enter the mean. If no
  // station has one, the spacing stays the marker, which the set-up refuses for mesh methods.
  spacingH = rightCount > 0 ? rightSum / rightCount : kNodata;
  spacingV = upperCount > 0 ? upperSum / upperCount : kNodata;
  *log << "avg. horizontal distance: " << spacingH << " m"
       << "[end-entry]";
  *log << "avg. vertical   distance: " << spacingV << " m"
       << "[end-entry]";
}

// The limits are offsets from (x, y) and are exclusive. If several stations lie in the box, the
// lowest number is returned, not the nearest station; 0 means none.
int meteointerpol::FindStationInBox(double x, double y, double xLow, double xHigh, double yLow,
                                    double yHigh) const {
  const int n = stationFiles[0].stationCount;
  const double* xs = RotatedX(0);
  const double* ys = RotatedY(0);
  for (int i = 1; i <= n; ++i)
    if (x + xLow < xs[i] && xs[i] < x + xHigh && y + yLow < ys[i] && ys[i] < y + yHigh) return i;
  return 0;
}

// Looks one spacing away with a quarter of a spacing of play. With H = 1000 and V = 800, the right
// neighbour must lie 750 to 1250 m to the right and less than 200 m above or below.
int meteointerpol::StationBeside(int station, int side) const {
  // Passing 0 through lets callers chain look-ups without testing each step.
  if (station < 1) return 0;
  const double x = RotatedX(0)[station], y = RotatedY(0)[station];
  const double H = spacingH, V = spacingV, t = boxTolerance;
  switch (side) {
    case kRight:
      return FindStationInBox(x, y, H * (1 - t), H * (1 + t), -V * t, V * t);
    case kLeft:
      return FindStationInBox(x, y, -H * (1 + t), -H * (1 - t), -V * t, V * t);
    case kAbove:
      return FindStationInBox(x, y, -H * t, H * t, V * (1 - t), V * (1 + t));
    default:
      return FindStationInBox(x, y, -H * t, H * t, -V * (1 + t), -V * (1 - t));
  }
}

int meteointerpol::AnyFlagSet(const int* flags, int n) const {
  for (int i = 1; i <= n; ++i)
    if (flags[i] != 0) return 1;
  return 0;
}

// Finds the four mesh stations around a point: the nearest station is taken as the corner on whose
// side it lies, and the others are reached from it step by step. A corner missing from the mesh is
// 0, as is each one reached through it.
void meteointerpol::ChooseCorners(double x, double y, std::int32_t k[4]) const {
  const int n = stationFiles[0].stationCount;
  const double* xs = RotatedX(0);
  const double* ys = RotatedY(0);
  int s = 1;
  double best = (xs[1] - x) * (xs[1] - x) + (ys[1] - y) * (ys[1] - y);
  for (int i = 2; i <= n; ++i) {
    const double q = (xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y);
    if (q < best) {
      best = q;
      s = i;
    }
  }
  const double dx = xs[s] - x, dy = ys[s] - y;
  // The differences run from the point to the station, so negative ones mean the station lies to
  // the left and below. A point exactly on a station also comes here.
  if (dx <= 0 && dy <= 0) {
    k[kKy] = s;
    k[kK0] = StationBeside(k[kKy], kAbove);
    k[kKx] = StationBeside(k[kK0], kRight);
    k[kKxy] = StationBeside(k[kKy], kRight);
  } else if (dx <= 0) {
    k[kK0] = s;
    k[kKy] = StationBeside(k[kK0], kBelow);
    k[kKxy] = StationBeside(k[kKy], kRight);
    k[kKx] = StationBeside(k[kK0], kRight);
  } else if (dy <= 0) {
    k[kKxy] = s;
    k[kKy] = StationBeside(k[kKxy], kLeft);
    k[kK0] = StationBeside(k[kKy], kAbove);
    k[kKx] = StationBeside(k[kKxy], kAbove);
  } else {
    k[kKx] = s;
    k[kK0] = StationBeside(k[kKx], kLeft);
    k[kKy] = StationBeside(k[kK0], kBelow);
    k[kKxy] = StationBeside(k[kKx], kBelow);
  }
}

void meteointerpol::OwnColumns(int row, int& first, int& last) const {
  const RowRange columns = ValidColumns(rowExtent, row, ncols);
  first = columns.first;
  last = columns.last;
}

void meteointerpol::ChooseLookupStations(int fileCount) {
  // The flag is needed because a null pointer alone cannot tell "not registered" from "not looked
  // up yet".
  if (!mpiRegionsSought) {
    if (const int i = FindGrid("MPIRegions")) mpiRegions = grids[i].grid;
    mpiRegionsSought = true;
  }
  // Four corners per cell, with an unused column 0 so that columns index directly. With 10 columns
  // a row takes 44 elements, and column 3 of the third own row starts at 2 * 44 + 12 = 100.
  // LookupStation must use the same layout.
  const std::size_t rowCells = static_cast<std::size_t>(ncols + 1) * 4;
  lookupStations.assign(static_cast<std::size_t>(lastOwnRow - firstOwnRow + 1) * rowCells, 0);
  // Both files of method 6 hold the same stations (checked at reading), so
  // the first file's corners serve both.
  *log << "choosing look-up-stations...";
  for (int k = 0; k < fileCount; ++k) {
    for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
      int first = 1, last = 0;
      OwnColumns(r, first, last);
      for (int c = first; c <= last && k == 0; ++c) {
        // Skipped cells keep the zeros of the assignment, which read as "no station".
        if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
        std::int32_t* corners =
            &lookupStations[static_cast<std::size_t>(r - firstOwnRow) * rowCells +
                            static_cast<std::size_t>(c) * 4];
        ChooseCorners(coordX[r][c], coordY[r][c], corners);
      }
      *log << ".";
    }
    *log << "[end-entry]";
  }
}

// Rows of other processes and methods without look-up stations give 0. The column is not checked
// and must lie within 0..ncols.
int meteointerpol::LookupStation(int row, int column, Corner corner) const {
  if (lookupStations.empty() || row < firstOwnRow || row > lastOwnRow) return 0;
  const std::size_t rowCells = static_cast<std::size_t>(ncols + 1) * 4;
  return lookupStations[static_cast<std::size_t>(row - firstOwnRow) * rowCells +
                        static_cast<std::size_t>(column) * 4 + static_cast<std::size_t>(corner)];
}

// Sorts the stations into columns from left to right, each from top to bottom, by starting at the
// leftmost station left over and following its neighbours down and then up. The spacings must be
// known before.
void meteointerpol::BuildStationMesh(int file) {
  const int n = stationFiles[static_cast<std::size_t>(file)].stationCount;
  const double* xs = RotatedX(file);
  const double* ys = RotatedY(file);
  std::vector<int> available(static_cast<std::size_t>(n) + 1, 1);
  available[0] = 0;
  std::vector<std::vector<int>> columns;
  while (AnyFlagSet(available.data(), n)) {
    int first = 0;
    for (int i = 1; i <= n; ++i)
      if (available[i] && (first == 0 || xs[i] < xs[first])) first = i;
    std::vector<int> column;  // from the top
    // Testing the flag as well keeps a station from entering two columns and ends the walk if the
    // boxes lead back to one already taken.
    for (int s = first; s != 0 && available[s]; s = StationBeside(s, kBelow)) {
      available[s] = 0;
      column.push_back(s);
    }
    for (int s = StationBeside(first, kAbove); s != 0 && available[s];
         s = StationBeside(s, kAbove)) {
      available[s] = 0;
      // The walk goes upwards, so each station found belongs in front of those collected so far.
      column.insert(column.begin(), s);
    }
    columns.push_back(std::move(column));
  }
  // The mesh is stored as a full rectangle; a shorter column would be read past its end when the
  // grids are filled.
  for (const auto& column : columns)
    if (column.size() != columns.front().size())
      Fatal(*log, error_code::kStationMesh,
            "Error converting the station coordinates into a grid:\nThe actual version of "
            "Kalmo-RVT accepts only station meshs\nwith an equal number of more or less equally "
            "spaced stations\nin each column, whereas the total number of both, rows \nand "
            "columns, are each virtually unlimited\n");
  meshRows = static_cast<int>(columns.front().size());
  meshColumns = static_cast<int>(columns.size());
  for (Grid* g : {&meshStation, &meshValue, &meshWork, &meshX, &meshY})
    *g = matrix(1, meshRows, 1, meshColumns, 0);
  for (int j = 1; j <= meshColumns; ++j)
    for (int r = 1; r <= meshRows; ++r) {
      const int s = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(r - 1)];
      meshStation[r][j] = s;
      meshX[r][j] = xs[s];
      meshY[r][j] = ys[s];
    }
  if (HasGradientFile(settings_.method)) {
    secondResultGrid = matrix(firstOwnRow, lastOwnRow, 1, ncols, nrows);
    // Starts without values, so a cell the spline does not reach shows the no-value marker instead
    // of arbitrary memory.
    for (int r = firstOwnRow; r <= lastOwnRow; ++r)
      std::fill(secondResultGrid[r] + 1, secondResultGrid[r] + ncols + 1, nodata);
  }
  // The lower left mesh station serves as origin, as row 1 is the top. Stations and cells are
  // handed over in the same frame, so coordX and coordY must already point to the rotated grids if
  // there are any.
  spline = std::make_unique<TSplines>(meshX, meshY, coordX, coordY, meshRows, meshX[meshRows][1],
                                      meshY[meshRows][1], spacingH, spacingV, -9999.0, xllcorner,
                                      yllcorner, cellsize, meshColumns, nrows, ncols, nodata,
                                      anisotropySlope, 1.0, 0, zoneGrid, log);
}

void meteointerpol::ReleaseStationGeometry() {
  // The spline was given the mesh grids, so it goes before they are freed.
  spline.reset();
  for (Grid* g : {&meshStation, &meshValue, &meshWork, &meshX, &meshY}) {
    // The bounds must be those of the allocation, so meshRows and meshColumns may not change
    // between building and releasing.
    FreeMatrix(*g, 1, meshRows, 1, meshColumns, 0);
    *g = nullptr;
  }
  if (secondResultGrid) {
    FreeMatrix(secondResultGrid, firstOwnRow, lastOwnRow, 1, ncols, nrows);
    secondResultGrid = nullptr;
  }
  lookupStations.clear();
  nearestStations.Release();
  // The registry entries are given up before the memory of their grids; -1 keeps a second call
  // from releasing an entry that may meanwhile belong to another grid.
  for (int* entry : {&rotatedXEntry, &rotatedYEntry})
    if (*entry > 0) {
      ReleaseGrid(*entry);
      *entry = -1;
    }
  for (Grid* g : {&rotatedXGrid, &rotatedYGrid}) {
    FreeMatrix(*g, firstOwnRow, lastOwnRow, 1, ncols, nrows);
    *g = nullptr;
  }
  // Until here these could still point to the rotated grids just freed.
  coordX = plainX;
  coordY = plainY;
}
