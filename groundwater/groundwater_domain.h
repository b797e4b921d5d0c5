#pragma once
// The grids of the groundwater model as its cell loops see them: the shared
// geometry and ownership of the process, and per aquifer layer the inputs,
// the heads and the work grids.

#include <algorithm>
#include <vector>

#include "framework/model_types.h"
#include "framework/row_range.h"

// One aquifer layer. Inputs: b thickness, kx/ky conductivities, s storage
// coefficient, fixH/fixQ boundary grids, kolmation the leakage coefficient to
// the layer below (null for the lowest). Heads: h current, o start of the
// sub-step, p start of the previous sub-step, x previous iteration.
struct GroundwaterLayer {
  ConstGrid b = nullptr, kx = nullptr, ky = nullptr, s = nullptr;
  ConstGrid fixH = nullptr, fixQ = nullptr, kolmation = nullptr;
  Grid h = nullptr, o = nullptr, p = nullptr, x = nullptr;
  Grid tx = nullptr, ty = nullptr, qx = nullptr, qy = nullptr;
  Grid balance = nullptr, leakage = nullptr, top = nullptr;
};

// The process's view of the grid. A null regions grid makes every valid
// cell the process's own; a null glacier grid means no glacier; null cell
// size grids mean the grid's cell size everywhere.
struct GroundwaterDomain {
  int nrows = 0, ncols = 0;
  double cellsize = 0;
  double nodata = kNodata;
  RowRange ownRows{1, 0};
  const std::vector<RowExtent>* rowExtent = nullptr;
  ConstGrid zone = nullptr;
  ConstGrid regions = nullptr;
  int rank = 0;
  ConstGrid glacier = nullptr;
  ConstGrid cellSizeX = nullptr, cellSizeY = nullptr;
  // Module switch 3: no lateral flow between cells of different zones.
  bool confineToZones = false;

  RowRange Columns(int r) const { return ValidColumns(rowExtent, r, ncols); }
  bool Valid(int r, int c) const { return zone[r][c] != nodata; }
  bool Own(int r, int c) const {
    return Valid(r, c) && (!regions || regions[r][c] == static_cast<double>(rank));
  }
  // The glacier share limited to 0..1.
  double Glacier(int r, int c) const { return glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0; }
  double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
  double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
  bool SameZone(int r1, int c1, int r2, int c2) const {
    return !confineToZones || zone[r1][c1] == zone[r2][c2];
  }
  // A neighbour that water may cross to: inside the grid, valid, not under
  // glacier and, with switch 3, of the same zone.
  bool Partner(int r, int c, int rn, int cn) const {
    if (rn < 1 || rn > nrows || cn < 1 || cn > ncols) return false;
    return Valid(rn, cn) && Glacier(rn, cn) < 1 && SameZone(r, c, rn, cn);
  }
};

// The layers 1..n (entry 0 stays empty).
using GroundwaterLayers = std::vector<GroundwaterLayer>;
