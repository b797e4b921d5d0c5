#pragma once
// Velocities and fluxes of the explicit methods: the Strickler coefficient
// of a cell's land use (table value, residue-covered soil by the Reynolds
// number, or crop stems by their drag), the flux toward each neighbour the
// weights allow, and the inflow a cell gathers from its neighbours.

#include <span>

#include "surface/surface_cells.h"

namespace surface_routing {

// What the resistance of a cell needs of its land use, taken once per cell
// and refresh.
struct CellResistance {
  int type = 3;  // 1 conserving, 2 nonconserving cultivation, 3 other
  double kst = 10;
  double low[3] = {0.0198, 0.712, 0.142};   // a, b, e while Re < 20000
  double high[3] = {0.0198, 0.712, 0.142};  // from Re = 20000 on
  double residue = 0.5;
  double stem = 0;  // m
  double distX = 0.3, distY = 0.3;
  double cwr = 1.5;
};

// The record of land-use position p with the residue coverage and stem
// diameter of the date.
CellResistance ResistanceOf(const LanduseRecord& record, double residue, double stem);
// The cell's land use on the date of cells.
CellResistance ResistanceAt(const SurfaceCells& cells, int r, int c);

// The Strickler coefficient (m^(1/3)/s) at velocity v (m/s) and flow depth
// h (m); s is the square root of the water-surface gradient.
double FlowResistance(const SurfaceCells& cells, const CellResistance& cell, double v, double h,
                      double s);

// Velocities and fluxes of one cell; k the sub-step counter, refresh the
// refresh index, type the cell type of SlopeAspect.
void CellFluxes(const SurfaceCells& cells, int r, int c, int k, int refresh, int type);

// Into Q_in the volume (m3) the neighbours send to the cell during dt and
// into Q_out what the cell's own fluxes remove; mass[i] the mass of tracer
// i brought in with the concentrations concentration[i] (i from 1).
void GatherInflows(const SurfaceCells& cells, int r, int c, double dt,
                   std::span<const Grid> concentration, std::span<double> mass);

}  // namespace surface_routing
