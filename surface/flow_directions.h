#pragma once
// Where the water of a cell goes: its type, steepest drop and aspect, the
// flow weights toward its eight neighbours, and the plan curvature of the
// terrain that decides whether water spreads to the side directions.

#include "surface/surface_cells.h"

namespace surface_routing {

struct SlopeAspectResult {
  double slope = 0;
  double aspect = 0;  // degrees clockwise from up
  int type = 0;       // CellType
};

SlopeAspectResult SlopeAspect(const SurfaceCells& cells, int r, int c);

// Fills the weights stack and levels 0 and 9 of the velocity stack of a
// cell of type 2 or 3; an interior cell whose aspect finds no downhill
// neighbour becomes type 3. k is the sub-step counter.
void FlowWeights(const SurfaceCells& cells, int r, int c, int& type, int k, double slope,
                 double aspect);

// What FlowWeights writes for a cell whose weights it found before on
// ground that has not changed since, m the main direction it set: the
// weights stay, and each counts as unchanged while finite.
void RepeatFlowWeights(const SurfaceCells& cells, int r, int c, int k, int m);

// The mean of the values other than nodata of the existing neighbours,
// written into the cell; count 0 leaves the cell unchanged.
double FillFromNeighbours(Grid grid, int r, int c, int nrows, int ncols, double nodata, int& count);

// The plan curvature of rows first..last from the elevation model z, then
// the cells still nodata that fill(r, c) accepts filled from their
// neighbours in row order. kappa and z hold every row of the range and the
// rows beside it.
template <typename Accept>
void ComputePlanCurvature(Grid kappa, ConstGrid z, int first, int last, int nrows, int ncols,
                          double w, double nodata, Accept&& fill);

void PlanCurvatureRow(Grid kappa, ConstGrid z, int r, int nrows, int ncols, double w,
                      double nodata);

template <typename Accept>
void ComputePlanCurvature(Grid kappa, ConstGrid z, int first, int last, int nrows, int ncols,
                          double w, double nodata, Accept&& fill) {
  for (int r = first; r <= last; ++r) PlanCurvatureRow(kappa, z, r, nrows, ncols, w, nodata);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (z[r][c] == nodata || kappa[r][c] != nodata || !fill(r, c)) continue;
      int count = 0;
      FillFromNeighbours(kappa, r, c, nrows, ncols, nodata, count);
    }
}

}  // namespace surface_routing
