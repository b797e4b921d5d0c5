// The station geometry of an interpolator: its set-up in the order the
// methods need it, the rotation, the look-up stations and the station mesh.
#include "meteo/station_geometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/registry_holder.h"
#include "framework/row_range.h"
#include "meteo/tsplines.h"

namespace {

// Turns the scattered stations of a station file into the geometry that the interpolation methods
// work on. SetUp drives the rest in a fixed order: a slope and ratio are settled, cells and
// stations are rotated alike, the stations are indexed, and their average spacing is measured.
// From spacing and index, StationBeside finds a station's neighbour on a given side; both the four
// look-up stations of a cell and the rows and columns of the spline mesh are built from such
// steps. EvaluateSpline then uses the finished mesh for the current record's values, and Release
// hands the host's grids back.
constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;

// The sides of a station searched for its neighbours in the mesh.
enum Side { kRight, kLeft, kAbove, kBelow };

}  // namespace

StationGeometry::StationGeometry(RegistryHolder& host, const std::array<StationFile, 2>& files,
                                 const MeteoInputSettings& settings)
    : host_(host), files_(files), settings_(settings) {}

// Defined here because tsplines.h is included here: deleting the object held by spline_ needs the
// complete type. The host's matrices are given back by Release.
StationGeometry::~StationGeometry() = default;

// The working coordinates start out as the plain grids. The plain pair is kept apart because the
// rotation reads from it and Release falls back to it.
void StationGeometry::TakeCoordinates(Grid x, Grid y) {
  plainX_ = coordX_ = x;
  plainY_ = coordY_ = y;
}

// The slope comes in as degrees and SetUp turns it into radians in place, so this has to run
// before each SetUp.
void StationGeometry::TakeAnisotropy(double slopeDegrees, double ratio) {
  slope_ = slopeDegrees;
  ratio_ = ratio;
}

// Needs TakeCoordinates and TakeAnisotropy first. The order matters: FindNearestStations may
// replace slope_ and ratio_, which decide whether anything is rotated, and the index, the spacing,
// the look-up stations and the mesh each build on the step before.
void StationGeometry::SetUp(Grid zoneGrid, ConstGrid mpiRegions) {
  firstRow_ = host_.firstOwnRow;
  lastRow_ = host_.lastOwnRow;
  RefuseUnusableStations();
  FindNearestStations();
  ReportMeshAnisotropy();
  // From here on slope_ is in radians, as RotatePoint and the range check in SetUpAnisotropy
  // expect. ReportMeshAnisotropy has to come earlier, since it compares slope_ with the section's
  // value in degrees.
  slope_ *= kPi / 180;
  MakeRotatedCoordinateGrids();
  SetUpAnisotropy();
  // Has to follow SetUpAnisotropy, which fills the rotated station coordinates. The index covers
  // the first file only.
  rotatedIndex_.Build(RotatedX(0), RotatedY(0), files_[0].stationCount);
  LogStationDistances();
  const InterpolationMethod m = settings_.method;
  if (NeedsStationMesh(m) && (spacingH_ == kNodata || spacingV_ == kNodata))
    Fatal(*host_.log, error_code::kStationMesh, "the stations of ", files_[0].fileName, " for ",
          host_.name, " (interpolation method ", MethodNumber(m),
          ") form no mesh: the average distance to the next station ",
          spacingH_ == kNodata ? "to the right" : "above",
          " is unknown (-9999), since no station has a neighbour there");
  if (NeedsLookupStations(m))
    ChooseLookupStations(settings_.StationFileCount(), zoneGrid, mpiRegions);
  // The mesh is built by StationBeside steps, so it needs the spacing and has to be finished
  // before the index is cleared below.
  if (NeedsSpline(m)) BuildStationMesh(0, zoneGrid);
  if (SearchesNearestStation(m))
    nearestStations_.Allocate(host_.firstOwnRow, host_.lastOwnRow, host_.ncols);
  // Only the bilinear methods search the stations after the set-up.
  if (!NeedsLookupStations(m)) rotatedIndex_.Clear();
}

// A mesh method needs two stations, because a single one has no neighbour to measure a spacing
// from. The other methods need one, which also guarantees ChooseCorners a station to start from.
void StationGeometry::RefuseUnusableStations() const {
  const int needed = NeedsStationMesh(settings_.method) ? 2 : 1;
  const int n = files_[0].stationCount;
  if (n >= needed) return;
  Fatal(*host_.log, error_code::kStationMesh, "interpolation method ",
        MethodNumber(settings_.method), " of ", host_.name, " needs at least ", needed,
        needed == 1 ? " station" : " stations", ", but ", files_[0].fileName, " holds ", n);
}

// Gives each station 1..n one neighbour, or -9999 where no candidate is left; element 0 is unused.
// The result depends on station order, because a station that chose i earlier is barred from being
// chosen by i in the usual way. The choosers of a station form a linked list through two arrays:
// latestChooser holds its head, earlierChooser the next entry, and 0 ends it.
std::vector<int> StationGeometry::MeshNeighbours(const double* xs, const double* ys, int n) {
  const auto size = static_cast<std::size_t>(std::max(n, 0)) + 1;
  std::vector<int> nearest(size, -9999);
  StationIndex index;
  index.Build(xs, ys, n);
  // The stations before i that chose i, the latest first.
  std::vector<int> latestChooser(size, 0), earlierChooser(size, 0);
  // Shared by all passes of the loop: mark(1) sets the flags of the choosers of i and mark(0)
  // clears just those again, which saves resetting the whole array for each station.
  std::vector<char> choseI(size, 0);
  for (int i = 1; i <= n; ++i) {
    auto squared = [&](int j) {
      const double dx = xs[j] - xs[i], dy = ys[j] - ys[i];
      return dx * dx + dy * dy;
    };
    const int first = latestChooser[static_cast<std::size_t>(i)];
    auto mark = [&](char value) {
      for (int j = first; j != 0; j = earlierChooser[static_cast<std::size_t>(j)])
        choseI[static_cast<std::size_t>(j)] = value;
    };
    // A station that has already chosen i is not taken back: the nearest of
    // the others, the first of equal ones.
    mark(1);
    const int best = index.Nearest(xs[i], ys[i], StationIndex::Ties::kFirst, [&](int j) {
      return j != i && !choseI[static_cast<std::size_t>(j)];
    });
    mark(0);
    if (best == 0) continue;
    // The last station after it in station order that chose i and lies
    // nearer stands in for it when it is more than 1 % farther.
    const double bestQ = squared(best);
    // The list runs from the highest station number down, so the first entry that passes the test
    // is the last in station order, and the search ends there whether or not it is taken. The
    // factor applies to squared distances: with bestQ 100, a chooser at 98 replaces best (100 >
    // 98.98), while one at 99.5 does not (100 < 100.495).
    int chosen = best;
    for (int j = first; j != 0; j = earlierChooser[static_cast<std::size_t>(j)]) {
      if (j < best || !(squared(j) < bestQ)) continue;
      if (bestQ > 0 && bestQ > 1.01 * squared(j)) chosen = j;
      break;
    }
    nearest[static_cast<std::size_t>(i)] = chosen;
    // Only stations still to be visited need to know who chose them. As i rises, putting it at the
    // head keeps each list in descending order.
    if (chosen > i) {
      earlierChooser[static_cast<std::size_t>(i)] = latestChooser[static_cast<std::size_t>(chosen)];
      latestChooser[static_cast<std::size_t>(chosen)] = i;
    }
  }
  return nearest;
}

// Derives the direction of the mesh from the stations themselves, for mesh methods only. Each
// station's direction to its neighbour goes into a histogram, and the directions in the fullest
// class are averaged. The result overwrites slope_ (still in degrees) and ratio_, so the section's
// anisotropy has no effect for these methods.
void StationGeometry::FindNearestStations() {
  if (!NeedsStationMesh(settings_.method)) return;
  const StationFile& f = files_[0];
  const int n = f.stationCount;
  const auto size = static_cast<std::size_t>(n) + 1;
  const std::vector<int> nearest = MeshNeighbours(f.x.data(), f.y.data(), n);

  // Directions folded into -90..90 degrees, counted in 10-degree classes.
  std::vector<double> degrees(size, 0.0);
  // Stays -1 for stations without a neighbour or a direction, which keeps them out of the average,
  // since modal is at least 0.
  std::vector<int> classOf(size, -1);
  std::array<double, 37> histogram{};
  for (int i = 1; i <= n; ++i) {
    const int j = nearest[i];
    if (j < 1) continue;
    double a = std::atan2(f.y[j] - f.y[i], f.x[j] - f.x[i]);
    // Stations too far apart for a difference give no direction.
    if (!std::isfinite(a)) continue;
    // A line has no sense of direction, so opposite directions count as one: 170 degrees becomes
    // -10.
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    degrees[i] = a * 180 / kPi;
    // Class k is centred on 10k degrees, 5 to either side, and the remainder by 18 joins
    // directions half a turn apart. So -3 gives 362, then 36, then class 0; 88 gives 93 and class
    // 9; -88 gives 277, then 27, and also class 9.
    classOf[i] = static_cast<int>(std::trunc(std::fmod(degrees[i] + 365, 360) / 10)) % 18;
    histogram[static_cast<std::size_t>(classOf[i])] += 1;
  }
  // The strict comparison lets the lowest class win among equally full ones.
  int modal = 0;
  for (int k = 1; k < 18; ++k)
    if (histogram[static_cast<std::size_t>(k)] > histogram[static_cast<std::size_t>(modal)])
      modal = k;

  double sum = 0;
  int count = 0;
  for (int i = 1; i <= n; ++i) {
    if (classOf[i] != modal) continue;
    // Brings the members of a class together before averaging, as they may lie on both sides of
    // the fold: 88 stays 88 and -88 becomes 92, with mean 90. Around 0 the wrap is at 180 instead,
    // so in class 0 a direction of -3 first becomes 177 and is then set back to -3.
    double g = std::fmod(degrees[i] + 360, 180);
    if (modal == 0 && g > 5) g -= 180;
    if (g < 10.0 * modal - 5 || g > 10.0 * modal + 5) continue;
    sum += g;
    ++count;
  }
  double mean = 0;
  if (count > 0) {
    mean = sum / count;
    // Neighbours may lie along the columns instead of the rows; taking off a right angle refers
    // such a mean to the other mesh axis. A mean of 92 gives a slope of 2.
    if (mean > 45) mean -= 90;
  }
  const bool turned = std::fabs(mean) > 0.001;
  slope_ = turned ? mean : 0.0;
  // Just below 1, because a ratio under 1 is what switches the rotation on in
  // MakeRotatedCoordinateGrids and SetUpAnisotropy. With exactly 1 both leave the coordinates as
  // they are.
  ratio_ = turned ? 0.995 : 1.0;
}

void StationGeometry::ReportMeshAnisotropy() const {
  const MeteoInputSettings& s = settings_;
  if (!NeedsStationMesh(s.method)) return;
  // Both sides are in degrees here; there is no message when the mesh confirms the section's
  // values.
  if (slope_ == s.anisotropySlopeDegrees && ratio_ == s.anisotropyRatio) return;
  *host_.log << "WARNING: " << host_.name << " (interpolation method " << MethodNumber(s.method)
             << "): the anisotropy of the section (slope " << s.anisotropySlopeDegrees
             << " degrees, b/a " << s.anisotropyRatio
             << ") gives way to the direction of the station mesh of " << files_[0].fileName
             << " (slope " << slope_ << " degrees, b/a " << ratio_ << ")"
             << "[end-entry]";
}

// Turns a point by -slope_ (radians) about the grid's lower left corner, in place. With a slope of
// a quarter turn, a point 10 above the corner ends up 10 to its right. Cells and stations both go
// through here, so they stay comparable.
void StationGeometry::RotatePoint(double& x, double& y) const {
  const double dx = x - host_.xllcorner, dy = y - host_.yllcorner;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double a = dx != 0 ? std::atan2(dy, dx) : (dy > 0 ? kHalfPi : -kHalfPi);
  x = host_.xllcorner + r * std::cos(a - slope_);
  y = host_.yllcorner + r * std::sin(a - slope_);
}

// Makes rotated copies of the cell coordinates when ratio_ is below 1 and registers them with the
// host as grids. The entry numbers are kept so that Release can free them.
void StationGeometry::MakeRotatedCoordinateGrids() {
  if (!(ratio_ < 1)) return;
  const std::string names[2] = {"CoordXRot_" + host_.name, "CoordYRot_" + host_.name};
  Grid* targets[2] = {&rotatedXGrid_, &rotatedYGrid_};
  int* entries[2] = {&rotatedXEntry_, &rotatedYEntry_};
  for (int k = 0; k < 2; ++k) {
    const int entry = host_.FirstFreeGridEntry();
    if (entry == 0)
      Fatal(*host_.log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000,
            ")!");
    *targets[k] = host_.matrix(host_.firstOwnRow, host_.lastOwnRow, 1, host_.ncols, host_.nrows);
    host_.RegisterGrid(entry, names[k], *targets[k], nullptr, 1, names[k], 0, host_.firstOwnRow,
                       host_.lastOwnRow);
    *entries[k] = entry;
  }
  for (int r = host_.firstOwnRow; r <= host_.lastOwnRow; ++r)
    for (int c = 1; c <= host_.ncols; ++c) {
      double x = plainX_[r][c], y = plainY_[r][c];
      // A nodata x marks the whole cell as having no coordinates, and it must not be rotated into
      // an ordinary number.
      if (x == host_.nodata) {
        rotatedXGrid_[r][c] = rotatedYGrid_[r][c] = host_.nodata;
        continue;
      }
      RotatePoint(x, y);
      rotatedXGrid_[r][c] = x;
      rotatedYGrid_[r][c] = y;
    }
  // From here the look-up stations and the spline work with the rotated coordinates.
  coordX_ = rotatedXGrid_;
  coordY_ = rotatedYGrid_;
}

// Checks slope and ratio, then rotates copies of the station coordinates; the files keep their
// own. A ratio of 1 leaves the copies empty, matching the cell grids, which are then not rotated
// either.
void StationGeometry::SetUpAnisotropy() {
  weightCode_ = settings_.WeightCode();
  if (slope_ < -kHalfPi || slope_ > kHalfPi)
    Fatal(*host_.log, error_code::kAnisotropy,
          "anisotropy slope has to range from -90 to +90 degree \n", settings_.anisotropySlopeRead,
          ", expected a number from -90 to 90");
  if (!(ratio_ > 0 && ratio_ <= 1))
    Fatal(*host_.log, error_code::kAnisotropy,
          "ratio of anisotropy has to range from +1 to >0 liegen\n", settings_.anisotropyRatioRead,
          ", expected a number above 0, at most 1");
  for (std::size_t k = 0; k < 2; ++k) {
    rotatedStationX_[k].clear();
    rotatedStationY_[k].clear();
  }
  if (ratio_ == 1) return;
  for (int k = 0; k < settings_.StationFileCount(); ++k) {
    const StationFile& f = files_[static_cast<std::size_t>(k)];
    auto& xs = rotatedStationX_[static_cast<std::size_t>(k)];
    auto& ys = rotatedStationY_[static_cast<std::size_t>(k)];
    xs.assign(f.x.begin(), f.x.end());
    ys.assign(f.y.begin(), f.y.end());
    // Element 0 is a filler, since stations count from 1.
    for (std::size_t i = 1; i < xs.size(); ++i) RotatePoint(xs[i], ys[i]);
  }
}

// Sets spacingH_, spacingV_ and boxTolerance_, which StationBeside depends on, besides logging
// them. Distances are taken in the rotated coordinates, and a direction in which no station has a
// neighbour gives kNodata instead of a division by zero.
void StationGeometry::LogStationDistances() {
  boxTolerance_ = 0.25;
  *host_.log << "calculating average horizontal and vertical distance to the next station..."
             << "[end-entry]";
  const int n = files_[0].stationCount;
  const double* xs = RotatedX(0);
  const double* ys = RotatedY(0);
  // The nearest station to the right and the nearest one above, each summed
  // in station order.
  double rightSum = 0, upperSum = 0;
  int rightCount = 0, upperCount = 0;
  for (int i = 1; i <= n; ++i) {
    double e = 0;
    if (rotatedIndex_.NearestInDirection(xs[i], ys[i], StationIndex::Direction::kRight, e) != 0) {
      rightSum += e;
      ++rightCount;
    }
    if (rotatedIndex_.NearestInDirection(xs[i], ys[i], StationIndex::Direction::kAbove, e) != 0) {
      upperSum += e;
      ++upperCount;
    }
  }
  spacingH_ = rightCount > 0 ? rightSum / rightCount : kNodata;
  spacingV_ = upperCount > 0 ? upperSum / upperCount : kNodata;
  *host_.log << "avg. horizontal distance: " << spacingH_ << " m"
             << "[end-entry]";
  *host_.log << "avg. vertical   distance: " << spacingV_ << " m"
             << "[end-entry]";
}

int StationGeometry::FindStationInBox(double x, double y, double xLow, double xHigh, double yLow,
                                      double yHigh) const {
  return rotatedIndex_.FirstInBox(x + xLow, x + xHigh, y + yLow, y + yHigh);
}

// Looks for a station about one average spacing away on the given side, with a quarter of the
// spacing as tolerance. With spacings of 1000, the box to the right spans 750 to 1250 in x and
// -250 to 250 in y. Station 0 gives 0, so callers can chain steps without testing each one.
int StationGeometry::StationBeside(int station, int side) const {
  if (station < 1) return 0;
  const double x = RotatedX(0)[station], y = RotatedY(0)[station];
  const double H = spacingH_, V = spacingV_, t = boxTolerance_;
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

// Finds the four stations around a point, starting from the nearest one. Its position relative to
// the point decides which corner it is: for a point at (100, 100), a station at (90, 80) has dx
// -10 and dy -20 and is the lower left one, kKy. The others follow by StationBeside steps: kK0
// above kKy, kKxy to its right, kKx above kKxy. A corner not found is 0, and so are those reached
// through it.
void StationGeometry::ChooseCorners(double x, double y, std::int32_t k[4]) const {
  const double* xs = RotatedX(0);
  const double* ys = RotatedY(0);
  const int s = rotatedIndex_.Nearest(x, y, StationIndex::Ties::kFirst);
  const double dx = xs[s] - x, dy = ys[s] - y;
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

// Stores four station numbers per cell, packed row by row over the valid columns only. Cells
// without a zone or belonging to another process keep four zeros; without mpiRegions no cell is
// left out for its process.
void StationGeometry::ChooseLookupStations(int fileCount, Grid zoneGrid, ConstGrid mpiRegions) {
  const int ncols = host_.ncols;
  lookupRows_.clear();
  std::ptrdiff_t held = 0;
  for (int r = firstRow_; r <= lastRow_; ++r) {
    const RowRange columns = ValidColumns(host_.rowExtent, r, ncols);
    // The start is shifted so that start + 4 * c can be used with the real column number, and may
    // be negative. If the first row has columns 3 to 5, its start is -12 and column 3 lands at 0;
    // 12 numbers are then held, and a next row beginning at column 2 starts at 4, placing that
    // column at 12.
    lookupRows_.push_back({columns, held - 4 * static_cast<std::ptrdiff_t>(columns.first)});
    held += 4 * std::max(columns.last - columns.first + 1, 0);
  }
  lookupStations_.assign(static_cast<std::size_t>(held), 0);
  const double rank = host_.processNumber;
  // Both files of method 6 hold the same stations (checked at reading), so
  // the first file's corners serve both.
  *host_.log << "choosing look-up-stations...";
  for (int k = 0; k < fileCount; ++k) {
    for (int r = firstRow_; r <= lastRow_; ++r) {
      const RowRange columns = ValidColumns(host_.rowExtent, r, ncols);
      // A second file adds only its progress dots, as the corners are already chosen.
      for (int c = columns.first; c <= columns.last && k == 0; ++c) {
        if (zoneGrid[r][c] == host_.nodata || (mpiRegions && mpiRegions[r][c] != rank)) continue;
        const LookupRow& row = lookupRows_[static_cast<std::size_t>(r - firstRow_)];
        std::int32_t* corners = &lookupStations_[static_cast<std::size_t>(row.start + 4 * c)];
        ChooseCorners(coordX_[r][c], coordY_[r][c], corners);
      }
      *host_.log << ".";
    }
    *host_.log << "[end-entry]";
  }
}

// Sorts the stations into a full grid of rows and columns. Each pass takes the leftmost station
// left over and follows its neighbours down and then up until there is none or it is already
// taken. Columns therefore come out from left to right and row 1 is the top.
void StationGeometry::BuildStationMesh(int file, Grid zoneGrid) {
  const int n = files_[static_cast<std::size_t>(file)].stationCount;
  const double* xs = RotatedX(file);
  const double* ys = RotatedY(file);
  std::vector<int> available(static_cast<std::size_t>(n) + 1, 1);
  available[0] = 0;
  // Each column starts from the available station of the smallest x, the
  // first in station order of equal ones.
  std::vector<int> byX(static_cast<std::size_t>(n));
  std::iota(byX.begin(), byX.end(), 1);
  std::stable_sort(byX.begin(), byX.end(), [&](int a, int b) { return xs[a] < xs[b]; });
  std::vector<std::vector<int>> columns;
  int left = n;
  // Ends because each pass takes at least its first station. The position in byX can keep moving
  // forward, since a station taken is not released again.
  for (std::size_t next = 0; left > 0;) {
    while (!available[static_cast<std::size_t>(byX[next])]) ++next;
    const int first = byX[next];
    std::deque<int> column;  // from the top
    for (int s = first; s != 0 && available[s]; s = StationBeside(s, kBelow)) {
      available[s] = 0;
      column.push_back(s);
    }
    for (int s = StationBeside(first, kAbove); s != 0 && available[s];
         s = StationBeside(s, kAbove)) {
      available[s] = 0;
      column.push_front(s);
    }
    left -= static_cast<int>(column.size());
    columns.emplace_back(column.begin(), column.end());
  }
  for (const auto& column : columns)
    if (column.size() != columns.front().size())
      Fatal(*host_.log, error_code::kStationMesh,
            "Error converting the station coordinates into a grid:\nThe actual version of "
            "Kalmo-RVT accepts only station meshs\nwith an equal number of more or less equally "
            "spaced stations\nin each column, whereas the total number of both, rows \nand "
            "columns, are each virtually unlimited\n");
  meshRows_ = static_cast<int>(columns.front().size());
  meshColumns_ = static_cast<int>(columns.size());
  for (Grid* g : {&meshStation_, &meshValue_, &meshWork_, &meshX_, &meshY_})
    *g = host_.matrix(1, meshRows_, 1, meshColumns_, 0);
  for (int j = 1; j <= meshColumns_; ++j)
    for (int r = 1; r <= meshRows_; ++r) {
      const int s = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(r - 1)];
      meshStation_[r][j] = s;
      meshX_[r][j] = xs[s];
      meshY_[r][j] = ys[s];
    }
  // Methods with a gradient file need a second result grid, which starts as nodata in all columns
  // of the own rows.
  if (HasGradientFile(settings_.method)) {
    secondResult_ = host_.matrix(host_.firstOwnRow, host_.lastOwnRow, 1, host_.ncols, host_.nrows);
    for (int r = host_.firstOwnRow; r <= host_.lastOwnRow; ++r)
      std::fill(secondResult_[r] + 1, secondResult_[r] + host_.ncols + 1, host_.nodata);
  }
  spline_ = std::make_unique<TSplines>(
      meshX_, meshY_, coordX_, coordY_, meshRows_, meshX_[meshRows_][1], meshY_[meshRows_][1],
      spacingH_, spacingV_, -9999.0, host_.xllcorner, host_.yllcorner, host_.cellsize, meshColumns_,
      host_.nrows, host_.ncols, host_.nodata, slope_, 1.0, 0, zoneGrid, host_.log);
}

// Undoes SetUp's allocations. The spline goes first because it was built on the grids freed after
// it, and each matrix is freed with the bounds it was allocated with, so meshRows_ and
// meshColumns_ must still be unchanged. The converted slope_ stays as it is.
void StationGeometry::Release() {
  spline_.reset();
  for (Grid* g : {&meshStation_, &meshValue_, &meshWork_, &meshX_, &meshY_}) {
    host_.FreeMatrix(*g, 1, meshRows_, 1, meshColumns_, 0);
    *g = nullptr;
  }
  if (secondResult_) {
    host_.FreeMatrix(secondResult_, host_.firstOwnRow, host_.lastOwnRow, 1, host_.ncols,
                     host_.nrows);
    secondResult_ = nullptr;
  }
  lookupStations_.clear();
  lookupRows_.clear();
  rotatedIndex_.Clear();
  nearestStations_.Release();
  for (int* entry : {&rotatedXEntry_, &rotatedYEntry_})
    if (*entry > 0) {
      host_.ReleaseGrid(*entry);
      *entry = -1;
    }
  for (Grid* g : {&rotatedXGrid_, &rotatedYGrid_}) {
    host_.FreeMatrix(*g, host_.firstOwnRow, host_.lastOwnRow, 1, host_.ncols, host_.nrows);
    *g = nullptr;
  }
  coordX_ = plainX_;
  coordY_ = plainY_;
}

// Interpolates the current record of one file into out; needs the mesh and spline from SetUp. The
// station numbers in the mesh come from the first file, so a second file must hold the same
// stations in the same order.
void StationGeometry::EvaluateSpline(int file, Grid out) {
  const StationFile& f = files_[static_cast<std::size_t>(file)];
  // The spline knows a missing value only by the model nodata value.
  for (int j = 1; j <= meshColumns_; ++j)
    for (int r = 1; r <= meshRows_; ++r) {
      const double v = f.values[static_cast<std::size_t>(meshStation_[r][j])];
      // With a station nodata of 999 the missing marker is -1000, which lies below -999 and
      // becomes kNodata, while -999 itself passes as a value.
      meshValue_[r][j] = v < -settings_.stationNodata ? kNodata : v;
    }
  spline_->ColumnSplines(meshValue_, meshWork_);
  spline_->EvaluateGrid(meshValue_, meshWork_, out);
}
