// Slope and aspect of the terrain from the elevation model, by the
// differences of the four direct neighbours, with the grid's border filled
// from the cells beside it (the aspects averaged as directions).
#include <cmath>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951307855;

// The made grids of the two; null where the control file gave the grid.
struct Terrain {
  Grid slope = nullptr;
  Grid aspect = nullptr;
};

void SetCell(const Terrain& t, int r, int c, double slope, double aspect) {
  if (t.slope) t.slope[r][c] = slope;
  if (t.aspect) t.aspect[r][c] = aspect;
}

// Process 0, over all rows: the cells of rows 2..nrows-1 and columns
// 2..ncols-1 from their neighbours, the border cells nodata.
void ComputeInterior(const defaultini& d, Grid z, const Terrain& t) {
  const int nrows = d.nrows, ncols = d.ncols;
  const double nodata = d.nodata;
  for (int c = 1; c <= ncols; ++c) {
    SetCell(t, 1, c, nodata, nodata);
    SetCell(t, nrows, c, nodata, nodata);
  }
  const double span = 2 * d.cellsize;
  for (int r = 2; r < nrows; ++r) {
    SetCell(t, r, 1, nodata, nodata);
    SetCell(t, r, ncols, nodata, nodata);
    for (int c = 2; c < ncols; ++c) {
      const double north = z[r - 1][c], south = z[r + 1][c];
      const double west = z[r][c - 1], east = z[r][c + 1];
      if (north == nodata || south == nodata || west == nodata || east == nodata) {
        SetCell(t, r, c, nodata, nodata);
        continue;
      }
      const double dy = (north - south) / span;
      const double dx = (east - west) / span;
      const double slope =
          dx == 0 && dy == 0 ? 0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
      // The direction the slope faces, clockwise from north.
      double aspect = dy > 0 ? 180 : 0;
      if (dx != 0) aspect = 90 * dx / std::fabs(dx) + 180 - std::atan(dy / dx) * kDegreesPerRadian;
      SetCell(t, r, c, slope, aspect);
    }
  }
}

// Two passes, so that a cell whose neighbours were all nodata in the first
// is reached from the cells the first pass filled.
void FillBorder(const defaultini& d, Grid z, const Terrain& t) {
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c) {
        if (z[r][c] == d.nodata) continue;
        double mean = 0, count = 0;
        if (t.aspect && t.aspect[r][c] == d.nodata)
          d.NeighbourDirectionMean(r, c, t.aspect, mean, count);
        if (t.slope && t.slope[r][c] == d.nodata) d.NeighbourMean(r, c, t.slope, mean, count);
      }
}

}  // namespace

void defaultini::make_Slope_and_Aspect() {
  const GridHandle dem = FindRegistered("[elevation_model]");
  if (!dem) return;
  int slopeIndex = FindRegistered("slope_angle").Index();
  int aspectIndex = FindRegistered("slope_aspect").Index();
  if (slopeIndex > 0 && aspectIndex > 0) return;

  int first = 1, last = nrows;
  SetUpGridRows(first, last);
  const std::string demFile = dem.Entry().fileName;
  Terrain made;
  if (slopeIndex == 0) {
    slopeIndex = RegisterDerivedGrid(DerivedFileName(demFile, ".$sl", ".$sl"), "slope_angle", first,
                                     last, "no free grid found in memeory (at position 1000)");
    made.slope = RegisteredAt(slopeIndex).Data();
  }
  if (aspectIndex == 0) {
    aspectIndex = RegisterDerivedGrid(DerivedFileName(demFile, ".$ex", ".$ex"), "slope_aspect",
                                      first, last, "no free grid left (at position 1000)\n");
    made.aspect = RegisteredAt(aspectIndex).Data();
  }
  *log << "calculating the lokal topography (aspect, slope ...).. "
       << "[end-entry]";

  // Process 0 holds the whole elevation model and computes every row, so
  // that the border filling never meets rows a process does not hold; every
  // other process receives its extended rows, halo rows included.
  if (processNumber == 0) {
    const Grid z = dem.Data();
    ComputeInterior(*this, z, made);
    FillBorder(*this, z, made);
  }
  for (const auto& [grid, index] :
       {std::pair{made.aspect, aspectIndex}, std::pair{made.slope, slopeIndex}}) {
    if (!grid) continue;
    SendRowsFromProcessZero(grid, grid, true);
    WriteGridOnce(index);
  }
}
