#pragma once
// What one sub-step does to a cell: the explicit methods' flux computation,
// the outflow limit that keeps a cell from sending more than it holds, and
// the transfer that moves the sub-step's water between the cells and hands
// what reaches a river to its direct runoff; for the implicit method the
// face conductances, one sweep of the head update, the face fluxes and the
// river cells' take-over of their neighbours' faces.

#include <array>
#include <span>

#include "surface/surface_cells.h"

namespace surface_routing {

// Slope, weights and fluxes of one cell of methods 1..5; k the sub-step
// counter, refresh the refresh index.
void ExplicitCell(const SurfaceCells& cells, int r, int c, int k, int refresh);

// Scales the cell's positive fluxes so that dt times their sum does not
// exceed the water the cell holds (surfaceStorage, mm). Neighbours gather
// those fluxes, so without the limit a cell would send more than it had.
void LimitOutflow(const SurfaceCells& cells, int r, int c, double dt);

// The tracer grids of the transfer, each indexed 1..T.
struct TracerGrids {
  std::span<const Grid> start;  // surface concentrations at the sub-step's start
  std::span<Grid> surface;      // surface concentrations, written
  std::span<Grid> direct;       // "_CONC_QD_%i_", the river water's mass
  std::span<double> mass;       // scratch of the calling thread
};

// The transfer of methods 1..5 for one cell over dt s: storage, head and,
// for a river cell, direct runoff (mm) take the gathered inflow and outflow.
void CollectCell(const SurfaceCells& cells, int r, int c, double dt, Grid directRunoff,
                 const TracerGrids& tracers);

// Whether a cell of methods 1 and 2 is settled dry land: after a sub-step
// other than the first, a sub-step whose neighbours send it nothing writes
// every value of the cell exactly as it stands, +0.0 where zero, so the
// cell may be left out. The flow paths must be fixed (cells.fixedPaths).
bool Settled(const SurfaceCells& cells, int r, int c, Grid directRunoff,
             const TracerGrids& tracers);

// The grids only the implicit method uses.
struct ImplicitGrids {
  Grid headOld = nullptr;
  Grid kx = nullptr, ky = nullptr;       // conductance to the right and lower neighbour
  ConstGrid dx = nullptr, dy = nullptr;  // cell extents; null: the cell size
  ConstGrid regions = nullptr;           // "MPIRegions"; null: every cell own
  int rank = 0;
  bool sameSubbasinOnly = false;  // module switch 3
  double DX(int r, int c, double w) const { return dx ? dx[r][c] : w; }
  double DY(int r, int c, double w) const { return dy ? dy[r][c] : w; }
};

// One rule for rivers everywhere: a cell with positive river depth and
// width is a river cell, every other valid cell is land.
bool OwnValid(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c);

void Conductances(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c);
// Updates the head of one cell for a sub-step of dt s; returns |change|
// (NaN for a non-finite new head).
double IterateCell(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c, double dt);
void FaceFluxes(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c);

// The doubles of a dump file of a non-finite head, in file order: the
// sub-step; ground, conductances, river depth and width and heads of the
// cell and its north, east, south and west neighbours (-9999 where there is
// none); the new head; the neighbours' effective heads, coefficients and
// their products; dx, dy, the head, the sums and the diagonal. Values
// without a meaning are 0.
inline constexpr int kDumpValues = 55;
using DumpValues = std::array<double, kDumpValues>;
// before: the cell's head before the update that gave the new one.
DumpValues DumpOfCell(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c, double dt,
                      double before);
void RiverFaces(const SurfaceCells& cells, const ImplicitGrids& g, int r, int c);

}  // namespace surface_routing
