#pragma once
// The level-volume relation of a lake: its cells (those of "lake_codes"
// that carry its number), their bounding box, and the volume of water at a
// level over them, in bands of finer steps near the top.

#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/registry_handle.h"

class DiagnosticsLog;

// The set-up grids a lake table is built from; process 0 holds them whole.
struct LakeCellGrids {
  ConstGrid lakeCodes = nullptr, maxPonding = nullptr, subbasins = nullptr, elevation = nullptr;
  const std::vector<RowExtent>* extents = nullptr;
  const std::vector<int>* zoneCodeMap = nullptr;
  int nrows = 0, ncols = 0;
  double cellsize = 0, nodata = -9999;
  // Their entries, for the refusals that name the grid files (none when the
  // grids were handed over without an entry).
  GridView lakeCodesEntry, maxPondingEntry, subbasinsEntry, elevationEntry;
};

class LevelVolumeTable {
 public:
  // Finds the lake's cells and sizes and fills the table. A lake without
  // cells or without room for water stops the set-up (226), as do cells of
  // unequal top level (213) and cells outside the routing's subbasin (224).
  void Build(DiagnosticsLog& log, const LakeCellGrids& g, int number, int routingCode);
  // "W_V_Table_%02d.dat" in the output folder (the working directory
  // without one); 225 when it cannot be written.
  void Write(DiagnosticsLog& log, int number, const std::string* outputDirectory) const;

  double VolumeToLevel(double volume) const;
  double LevelToVolume(double level) const;
  // Volume of water below a level over the lake cells.
  double VolumeAt(double level) const;
  // The level at which the lake cells hold exactly this volume: the table's
  // rows interpolate between cell elevations and cannot hold a lake without
  // depth, so water laid out by them would not be the water the lake has.
  double LevelHolding(double volume) const;

  int Rows() const { return static_cast<int>(levels.size()); }
  // Row 0 at the top level, the last row the bottom with volume 0.
  std::vector<double> levels, volumes;
  int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;

 private:
  void FindCells(DiagnosticsLog& log, const LakeCellGrids& g, int number, int routingCode);
  void Size();
  double cellArea = 0;
  // Elevations of the lake cells and their top levels (elevation plus the
  // maximum ponding).
  std::vector<double> elevations, tops;
  // The elevations from the lowest up, and the sums of the lowest k of them.
  std::vector<double> rising, risingSums;
};

// Interpolates y at x on the falling table (xs, ys): above row 0 and below
// the last row the end lines continue; equal rows give the lower row's y.
double InterpolateFalling(const std::vector<double>& xs, const std::vector<double>& ys, double x);
