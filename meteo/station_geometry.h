#pragma once
// The station geometry of an interpolator, fixed for the run: the direction
// of the station mesh, the rotated frame of the anisotropy, the weight code,
// the mean station spacing, the look-up stations of the bilinear methods,
// the station mesh and spline of the spline methods, and the nearest-station
// and distance-weighting station lists of the step. Grids it makes live in
// the registry of the host interpolator, whose geometry, own rows, name and
// log it uses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/model_types.h"
#include "meteo/idw_row_kernel.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/nearest_station_cache.h"
#include "meteo/station_file.h"
#include "meteo/station_index.h"

class RegistryHolder;
class TSplines;

class StationGeometry {
 public:
  StationGeometry(RegistryHolder& host, const std::array<StationFile, 2>& files,
                  const MeteoInputSettings& settings);
  ~StationGeometry();
  StationGeometry(const StationGeometry&) = delete;
  StationGeometry& operator=(const StationGeometry&) = delete;

  // --- set-up --------------------------------------------------------------------
  // The unrotated "CoordX" and "CoordY".
  void TakeCoordinates(Grid x, Grid y);
  // The section's anisotropy, in degrees until the set-up.
  void TakeAnisotropy(double slopeDegrees, double ratio);
  // Everything the station-based methods need, in its order; zoneGrid and
  // mpiRegions mask the cells of the look-up stations.
  void SetUp(Grid zoneGrid, ConstGrid mpiRegions);
  void Release();

  // Slope (radians after the set-up) and ratio b/a of the anisotropy: the
  // section's, or those of an axis-parallel mesh.
  double Slope() const { return slope_; }
  double Ratio() const { return ratio_; }
  bool Rotated() const { return ratio_ < 1; }
  // The section's weight code (see MeteoInputSettings::WeightCode).
  int WeightCode() const { return weightCode_; }

  // The cell positions of the distance weighting, the bilinear methods and
  // the spline: "CoordX" and "CoordY", or the rotated grids when b/a < 1.
  Grid CoordX() const { return coordX_; }
  Grid CoordY() const { return coordY_; }
  Grid PlainX() const { return plainX_; }
  Grid PlainY() const { return plainY_; }
  int RotatedXEntry() const { return rotatedXEntry_; }
  int RotatedYEntry() const { return rotatedYEntry_; }
  // Rotated station positions of a file (b/a < 1 only; otherwise the read ones).
  const double* RotatedX(int file) const {
    const auto k = static_cast<std::size_t>(file);
    return rotatedStationX_[k].empty() ? files_[k].x.data() : rotatedStationX_[k].data();
  }
  const double* RotatedY(int file) const {
    const auto k = static_cast<std::size_t>(file);
    return rotatedStationY_[k].empty() ? files_[k].y.data() : rotatedStationY_[k].data();
  }
  // The rotation about the grid's lower-left corner by minus the slope.
  void RotatePoint(double& x, double& y) const;

  // Methods 5 and 6: per own cell the stations K0 (upper left), Kx (upper
  // right), Ky (lower left) and Kxy (lower right); 0 where none was found.
  enum Corner { kK0 = 0, kKx = 1, kKy = 2, kKxy = 3 };
  int LookupStation(int row, int column, Corner corner) const {
    if (lookupStations_.empty() || row < firstRow_ || row > lastRow_) return 0;
    const LookupRow& held = lookupRows_[static_cast<std::size_t>(row - firstRow_)];
    if (column < held.columns.first || column > held.columns.last) return 0;
    return lookupStations_[static_cast<std::size_t>(held.start + 4 * column + corner)];
  }
  // The stations of the four corners of position (x, y), by the nearest
  // station and the boxes around it.
  void ChooseCorners(double x, double y, std::int32_t corners[4]) const;

  // Methods 5 to 8: the neighbour every station i of 1..n chooses, -9999 for
  // none: the nearest station that has not already chosen i (the first of
  // equal ones), or a nearer station after it in station order that has,
  // when that one is more than 1 % nearer (in squared distance).
  static std::vector<int> MeshNeighbours(const double* xs, const double* ys, int n);

  // Methods 7 and 8: the station mesh, row 1 the northernmost station of
  // every column.
  int MeshRows() const { return meshRows_; }
  int MeshColumns() const { return meshColumns_; }
  Grid MeshStation() const { return meshStation_; }
  // The spline of file's values (below -stationNodata missing) into out.
  void EvaluateSpline(int file, Grid out);
  // Method 8: the spline of the second file.
  Grid SecondResult() const { return secondResult_; }

  // Methods 4 and 12: the nearest valid station of every own cell.
  NearestStationCache& NearestStations() { return nearestStations_; }
  const NearestStationCache& NearestStations() const { return nearestStations_; }
  // Methods 1, 3 and 11: the stations of the step with a valid value.
  IdwStations& StepStations() { return idwStations_; }
  const IdwStations& StepStations() const { return idwStations_; }

 private:
  void RefuseUnusableStations() const;
  void FindNearestStations();
  // Methods 5 to 8 replace the section's anisotropy by the mesh's direction:
  // a WARNING when that changes it.
  void ReportMeshAnisotropy() const;
  void MakeRotatedCoordinateGrids();
  void SetUpAnisotropy();
  // The mean distance to the next station to the right and above, of the
  // first file.
  void LogStationDistances();
  void ChooseLookupStations(int fileCount, Grid zoneGrid, ConstGrid mpiRegions);
  // zoneGrid masks the cells of the spline.
  void BuildStationMesh(int file, Grid zoneGrid);
  // First station of the first file whose rotated position lies strictly
  // inside the box around (x, y); 0 for none.
  int FindStationInBox(double x, double y, double xLow, double xHigh, double yLow,
                       double yHigh) const;
  int StationBeside(int station, int side) const;

  RegistryHolder& host_;
  const std::array<StationFile, 2>& files_;
  const MeteoInputSettings& settings_;
  int firstRow_ = 0, lastRow_ = -1;

  double slope_ = 0, ratio_ = 1;
  int weightCode_ = 0;
  Grid coordX_ = nullptr, coordY_ = nullptr;
  Grid plainX_ = nullptr, plainY_ = nullptr;
  int rotatedXEntry_ = -1, rotatedYEntry_ = -1;
  Grid rotatedXGrid_ = nullptr, rotatedYGrid_ = nullptr;
  std::array<std::vector<double>, 2> rotatedStationX_, rotatedStationY_;
  // Mean distance to the next station to the right and above; -9999 for none.
  double spacingH_ = kNodata, spacingV_ = kNodata;
  double boxTolerance_ = 0.25;
  // The four stations of every valid column of the own rows, row after row:
  // those of column c of a row from start + 4 c on.
  struct LookupRow {
    RowRange columns;
    std::ptrdiff_t start = 0;
  };
  std::vector<std::int32_t> lookupStations_;
  std::vector<LookupRow> lookupRows_;
  // The first file's stations at their rotated positions: the searches of
  // the set-up, and of the look-up stations of points later.
  StationIndex rotatedIndex_;
  IdwStations idwStations_;
  NearestStationCache nearestStations_;
  int meshRows_ = 0, meshColumns_ = 0;
  Grid meshStation_ = nullptr, meshValue_ = nullptr, meshWork_ = nullptr, meshX_ = nullptr,
       meshY_ = nullptr;
  std::unique_ptr<TSplines> spline_;
  Grid secondResult_ = nullptr;
};
