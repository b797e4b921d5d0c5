// The per-cell operations of the module, each a thin call of the numerics
// over the module's grids.
#include <algorithm>
#include <cmath>
#include <span>

#include "framework/cell_loop.h"
#include "surface/surfrout.h"

namespace sr = surface_routing;

double surfaceroutingclass::FillFromNeighbours(int row, int column, Grid grid, int& count) {
  return sr::FillFromNeighbours(grid, row, column, nrows, ncols, nodata, count);
}

// Writes into the grid declared as Plancurvature, so SetUpPlanCurvature has to register that grid
// before it calls this. On a process that does not hold every row the call returns at once and
// leaves the grid at its start values.
void surfaceroutingclass::ComputePlanCurvature() {
  // Only a process that holds the rows above and below every row computes;
  // the cells it fills are the zone grid's, whoever owns them.
  if (!HoldsEveryRow()) return;
  const ConstGrid zones = zoneGrid;
  const double missing = nodata;
  const Grid own = OwnGrid(FindDeclared("Plancurvature").Index()).Data();
  sr::ComputePlanCurvature(own, cells.z, 1, nrows, nrows, ncols, cellsize, nodata,
                           [zones, missing](int r, int c) { return zones[r][c] != missing; });
}

void surfaceroutingclass::SlopeAspect(int row, int column, double& slope, double& aspect,
                                      int& type) {
  const sr::SlopeAspectResult result = sr::SlopeAspect(cells, row, column);
  slope = result.slope;
  aspect = result.aspect;
  type = result.type;
}

void surfaceroutingclass::FlowWeights(int row, int column, int& type, int k, double slope,
                                      double aspect) {
  sr::FlowWeights(cells, row, column, type, k, slope, aspect);
}

void surfaceroutingclass::CellFluxes(int row, int column, int k, int refresh, int type) {
  sr::CellFluxes(cells, row, column, k, refresh, type);
}

// Returns the smallest quotient of s.w and velocity over the own valid cells and their directions.
// With s.w at 10 and a velocity of 0.5 the candidate is 20. Where no direction passes the tests
// the result stays at 1e36, which in practice sets no limit.
double surfaceroutingclass::CourantTimeStep() {
  const sr::SurfaceCells& s = cells;
  const RowRange rows = OwnRows(*this);
  // Each row writes its own slot, indexed from the first own row, so the row loop shares no
  // running minimum and the result does not depend on the order of the rows.
  std::vector<double> rowMinimum(static_cast<std::size_t>(rows.last - rows.first) + 1, 1e36);
  ForEachOwnRow(*this, [&](int r) {
    double tau = 1e36;
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      for (int d = 1; d <= sr::kDirections; ++d) {
        const double v = s.velocity[r][c][d];
        // Method 6 takes velocities of either sign, hence the absolute value; the test against
        // zero keeps the division defined. The other methods skip directions with a negligible
        // weight or velocity, which would not carry flow worth shortening the step for.
        if (s.method == 6) {
          if (v != 0) tau = std::min(tau, std::fabs(s.w / v));
        } else if (s.weights[r][c][d] > 1e-4 && v > 1e-5) {
          tau = std::min(tau, s.w / v);
        }
      }
    }
    rowMinimum[static_cast<std::size_t>(r - rows.first)] = tau;
  });
  return *std::min_element(rowMinimum.begin(), rowMinimum.end());
}

void surfaceroutingclass::GatherInflows(int row, int column, double dt) {
  // The spans view the member vectors without copying them, so these must not be resized during
  // the call.
  sr::GatherInflows(cells, row, column, dt,
                    std::span<const Grid>(storageConcentration.data(), storageConcentration.size()),
                    std::span<double>(tracerInflow.data(), tracerInflow.size()));
}

double surfaceroutingclass::FlowResistance(int row, int column, int position, int type, double v,
                                           double h, double residue, double root) {
  // The position indexes the table directly, so it has to lie within it.
  const LanduseRecord& record = (*landuseTable)[static_cast<std::size_t>(position)];
  // The stem diameter stays 0 for types other than 2; the lookup by date and cell is made for type
  // 2 alone.
  double stem = 0;
  if (type == 2)
    stem = record.StemDiameterOnDate(*log, cells.day, cells.month, cells.year,
                                     cells.LanduseLayers(), row, column, cells.z[row][column]);
  sr::CellResistance cell = sr::ResistanceOf(record, residue, stem);
  cell.type = type;
  return sr::FlowResistance(cells, cell, v, h, root);
}
