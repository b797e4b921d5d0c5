// The size, relative area and coordinates of every cell: "CellSizeX",
// "CellSizeY" and "RelCellArea" as given or derived from each other, and
// "CoordX" and "CoordY" accumulated from the cell sizes.
#include <cmath>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

namespace {

constexpr const char* kNoFreeEntry = "no free grid found in memory (at position 1000)";
// An absolute difference between relative areas, in which 1 stands for a cell of cellsize times
// cellsize.
constexpr double kAreaTolerance = 1e-5;

// One of the three cell-size grids: given by the control file or made here.
struct CellGrid {
  int index = 0;
  Grid grid = nullptr;
  // Decides whether the values are taken as input or computed, and whether the grid is written at
  // the end.
  bool given = false;
};

struct CellGrids {
  CellGrid x, y, area;
};

}  // namespace

// Leaves all three grids registered and tied by x * y = area * cellsize * cellsize in each valid
// cell, whichever of them were given. MakeCoordinateGrids later finds the sizes by name.
void defaultini::MakeCellSizeGrids() {
  int first = 1, last = nrows;
  SetUpGridRows(first, last);
  const std::string zoneFile = ZoneGridHandle().Entry().fileName;
  auto take = [&](const char* name, const char* suffix) {
    CellGrid g;
    const GridHandle given = FindRegistered(name);
    g.index = given.Index();
    g.given = static_cast<bool>(given);
    if (!g.given)
      g.index = RegisterDerivedGrid(DerivedFileName(zoneFile, suffix, suffix), name, first, last,
                                    kNoFreeEntry);
    g.grid = RegisteredAt(g.index).Data();
    return g;
  };
  CellGrids g;
  g.x = take("CellSizeX", ".$csx");
  g.y = take("CellSizeY", ".$csy");
  g.area = take("RelCellArea", ".$rca");

  const Grid zones = ZoneGridHandle().Data();
  // With nothing given, a relative area of 1 is the starting point, from which the last branch of
  // the cell loop derives square cells of side cellsize.
  if (!g.area.given && !g.x.given && !g.y.given)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) g.area.grid[r][c] = zones[r][c] == nodata ? nodata : 1.0;

  *log << "Checking cell sizes for variable Cells..."
       << "[end-entry]";
  const double cellArea = cellsize * cellsize;
  auto zeroSize = [&](const char* direction, int r, int c, int index, const char* end) {
    Fatal(*log, error_code::kBadCellSize, "cell size in ", direction, " direction is zero at row ",
          r, ", column ", c, ",\nread from file ", RegisteredAt(index).Entry().fileName, end);
  };
  for (int r = first; r <= last; ++r) {
    double* x = g.x.grid[r];
    double* y = g.y.grid[r];
    double* a = g.area.grid[r];
    for (int c = 1; c <= ncols; ++c) {
      // Comes before the zero checks, so that a zero outside the zones is not refused. Given grids
      // are overwritten here too.
      if (zones[r][c] == nodata) {
        x[c] = y[c] = a[c] = nodata;
        continue;
      }
      if (g.x.given && x[c] == 0) zeroSize("x", r, c, g.x.index, "\n");
      // Needed only without x: y is then a divisor if the area is given, whereas with both sizes
      // given no branch divides by y.
      if (!g.x.given && g.y.given && y[c] == 0) zeroSize("y", r, c, g.y.index, "");
      if (g.x.given && g.y.given && g.area.given) {
        // With cellsize 100, x = 50 and y = 100 the product is 5000 / 10000 = 0.5, which a given
        // area must match.
        const double product = x[c] * y[c] / cellArea;
        if (std::fabs(a[c] - product) > kAreaTolerance) {
          Fatal(*log, error_code::kBadCellSize, "Cell size Y (", y[c], ", from ",
                RegisteredAt(g.y.index).Entry().fileName, ") times\ncell size X (", x[c], ", from ",
                RegisteredAt(g.x.index).Entry().fileName, ") \ndivided by the mean cell area is ",
                product, " and differs from \nthe relative grid cell size ", a[c], " (from ",
                RegisteredAt(g.area.index).Entry().fileName, ") by more than 0.001%%\n");
        }
      } else if (g.x.given && g.y.given) {
        a[c] = x[c] * y[c] / cellArea;
      } else if (g.x.given && g.area.given) {
        // x is not zero here, as checked above. With cellsize 100, area 0.5 and x = 50, y becomes
        // 10000 * 0.5 / 50 = 100.
        y[c] = cellArea * a[c] / x[c];
      } else if (g.y.given && g.area.given) {
        x[c] = cellArea * a[c] / y[c];
      } else if (g.x.given || g.y.given) {
        // One size alone: the other is the grid's, and the area follows.
        if (!g.x.given) x[c] = cellsize;
        if (!g.y.given) y[c] = cellsize;
        a[c] = x[c] * y[c] / cellArea;
      } else {
        // The area alone fixes no shape, so the cell is taken as square: area 0.25 with cellsize
        // 100 gives sides of 50.
        x[c] = y[c] = std::sqrt(cellArea * a[c]);
      }
    }
  }
  for (const CellGrid* made : {&g.area, &g.x, &g.y})
    if (!made->given) WriteGridOnce(made->index);
}

void defaultini::MakeCoordinateGrids() {
  const std::string zoneFile = ZoneGridHandle().Entry().fileName;
  const int xIndex = RegisterDerivedGrid(DerivedFileName(zoneFile, ".$cx", ".$cx"), "CoordX",
                                         firstOwnRow, lastOwnRow, kNoFreeEntry);
  const int yIndex = RegisterDerivedGrid(DerivedFileName(zoneFile, ".$cy", ".$cy"), "CoordY",
                                         firstOwnRow, lastOwnRow, kNoFreeEntry);
  const Grid coordX = RegisteredAt(xIndex).Data();
  const Grid coordY = RegisteredAt(yIndex).Data();

  // Process 0 accumulates over the rows of all processes together, so that
  // no coordinate depends on where the grid is divided; every process then
  // receives its own rows.
  if (processNumber == 0) {
    // Rows without an extent above top or below bottom are left out, but one lying between them is
    // kept, since the sums run through it.
    int top = 0, bottom = 0;
    for (int r = 1; r <= nrows; ++r)
      if ((*rowExtent)[static_cast<std::size_t>(r)].first > 0) {
        if (top == 0) top = r;
        bottom = r;
      }
    const bool divided = processCount > 1;
    // Undivided, these are the registered grids themselves, so the sums land in place and nothing
    // may be freed.
    const Grid wholeX = divided ? matrix(top, bottom, 1, ncols, nrows) : coordX;
    const Grid wholeY = divided ? matrix(top, bottom, 1, ncols, nrows) : coordY;
    const Grid sizeX = FindRegistered("CellSizeX").Data();
    const Grid sizeY = FindRegistered("CellSizeY").Data();
    // A missing size grid or a nodata cell counts as cellsize, so that the sums can cross cells
    // outside the zones.
    auto w = [&](int r, int c) { return sizeX && sizeX[r][c] > nodata ? sizeX[r][c] : cellsize; };
    auto h = [&](int r, int c) { return sizeY && sizeY[r][c] > nodata ? sizeY[r][c] : cellsize; };
    for (int r = bottom; r >= top; --r)
      for (int c = 1; c <= ncols; ++c) {
        // Starting values as if all cells had side cellsize; the sums below build on those they do
        // not overwrite.
        wholeX[r][c] = xllcorner + (c - 1) * cellsize;
        wholeY[r][c] = yllcorner + (nrows - r) * cellsize;
      }
    // If the extent starts at column 3, x there stays xllcorner + 2 * cellsize and only the
    // columns to its right are summed.
    for (int c = (*rowExtent)[static_cast<std::size_t>(bottom)].first; c < ncols; ++c)
      wholeX[bottom][c + 1] = wholeX[bottom][c] + w(bottom, c);
    // Runs upwards because each y needs the finished y of the row below, plus that row's height.
    for (int r = bottom - 1; r >= top; --r) {
      wholeX[r][1] = xllcorner;
      for (int c = 1; c < ncols; ++c) wholeX[r][c + 1] = wholeX[r][c] + w(r, c);
      for (int c = 2; c <= ncols; ++c) wholeY[r][c] = wholeY[r + 1][c] + h(r + 1, c);
    }
    const Grid zones = ZoneGridHandle().Data();
    // Masked only now, because the sums above needed numbers in these cells as well.
    for (int r = top; r <= bottom; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zones[r][c] == nodata) wholeX[r][c] = wholeY[r][c] = nodata;
    if (divided) {
      for (int r = firstOwnRow; r <= lastOwnRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
          coordX[r][c] = wholeX[r][c];
          coordY[r][c] = wholeY[r][c];
        }
    }
    SendRowsFromProcessZero(wholeX, coordX, false);
    SendRowsFromProcessZero(wholeY, coordY, false);
    // The bounds must be those given to matrix, and the sends must be done with the rows first.
    if (divided) {
      FreeMatrix(wholeX, top, bottom, 1, ncols, nrows);
      FreeMatrix(wholeY, top, bottom, 1, ncols, nrows);
    }
  } else {
    // Same order as on process 0, x before y, so that the calls pair up.
    SendRowsFromProcessZero(nullptr, coordX, false);
    SendRowsFromProcessZero(nullptr, coordY, false);
  }
  WriteGridOnce(xIndex);
  WriteGridOnce(yIndex);
}
