/*
 * Allocates the grids and stacks a SurfaceCells points at, fills part of them with uniform start
 * values and frees them all in the destructor. NewGrid and the stack loop note each allocation in
 * grids and stacks, which the destructor walks with the row and column counts kept in s. A test
 * builds the object, overwrites inputs through Fill or Plane, and works on s. Rows and columns
 * count from 1.
 */
#pragma once
// A small grid of the surface routing's per-cell operations: every grid and
// stack the operations read, over all rows, with a land-use table whose
// position 1 is a type-3 land use.

#include <functional>
#include <vector>

#include "framework/memory_handling.h"
#include "surface/surface_cells.h"
#include "test_support.h"

namespace kalmo_test {

class SurfaceCellGrids {
 public:
  using Value = std::function<double(int r, int c)>;

  SurfaceCellGrids(int nrows, int ncols, double w = 10) {
    surface_routing::SurfaceCells& c = s;
    // The counts come first because NewGrid reads them from s for every allocation below.
    c.nrows = nrows;
    c.ncols = ncols;
    c.w = w;
    for (ConstGrid* g : {&c.z, &c.zone, &c.riverDepth, &c.riverWidth, &c.planCurvature})
      *g = NewGrid();
    for (Grid* g : {&c.head, &c.surfaceStorage, &c.criticalShear, &c.manning, &c.velocityGrid,
                    &c.fluxGrid, &c.weightsGrid, &c.qIn, &c.qOut, &landuse})
      *g = NewGrid();
    for (Stack* k : {&c.velocity, &c.flux, &c.weights}) {
      *k = memory.Alloc3DMatrix(1, nrows, 1, ncols, surface_routing::kTopLevel, nrows);
      stacks.push_back(*k);
    }
    Fill(c.zone, [](int, int) { return 1.0; });
    Fill(c.criticalShear, [](int, int) { return 0.9; });
    Fill(landuse, [](int, int) { return 1.0; });
    // The land-use grid sits at position 1; position 0 stays null.
    c.landuse = {nullptr, landuse};
    table.resize(2);
    table[1].SR_cultivation = 3;
    table[1].SR_K_ST = 20;
    table[1].SR_rough_coeff1 = table[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
    table[1].SR_CropDistX = table[1].SR_CropDistY = 0.3;
    table[1].SR_C_WR = 1.5;
    c.landuseTable = &table;
    c.log = &captured.log();
    c.dtMin = 10;
    c.dtMax = 600;
    c.velocityError = 1e-9;
    c.velocitySteps = 100;
    c.wakeError = 1e-6;
    c.wakeSteps = 50;
    c.cropDepth = 0.005;
  }
  ~SurfaceCellGrids() {
    // The counts in s must still be those of the constructor, since they give the bounds the
    // matrices were allocated with.
    for (Grid g : grids) memory.FreeMatrix(g, 1, s.nrows, 1, s.ncols, s.nrows);
    for (Stack k : stacks) memory.Free3DMatrix(k, 1, s.nrows);
  }
  // A copy would free the same matrices a second time.
  SurfaceCellGrids(const SurfaceCellGrids&) = delete;
  SurfaceCellGrids& operator=(const SurfaceCellGrids&) = delete;

  Grid NewGrid() {
    grids.push_back(memory.matrix(1, s.nrows, 1, s.ncols, s.nrows));
    return grids.back();
  }
  void Fill(ConstGrid g, const Value& value) const {
    for (int r = 1; r <= s.nrows; ++r)
      for (int c = 1; c <= s.ncols; ++c) Writable(g)[r][c] = value(r, c);
  }
  // A plane z = z0 + gx * column + gy * row.
  void Plane(double gx, double gy, double z0 = 100) const {
    Fill(s.z, [=](int r, int c) { return z0 + gx * c + gy * r; });
  }

  surface_routing::SurfaceCells s;
  LanduseTable table;
  Grid landuse = nullptr;
  CapturedLog captured;

 private:
  memory_handling memory;
  std::vector<Grid> grids;
  std::vector<Stack> stacks;
};

}  // namespace kalmo_test
