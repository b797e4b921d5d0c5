#pragma once
// The snow slides of one step over whole grids: a share of the pack of
// every steep cell starts to slide, passes from the highest cell to the
// lowest towards neighbours of the same zone and is deposited where they
// can hold it; what cannot be placed returns to the cell it reached.

#include <vector>

#include "framework/model_types.h"

// A snow pack: total, solid and liquid water equivalent (mm).
struct SlidePack {
  Grid total = nullptr, solid = nullptr, liquid = nullptr;
};

// Grids over rows 1..nrows. The glacier fraction and pack are null without
// a glacier pack.
struct SlideGrids {
  int nrows = 0, ncols = 0;
  double nodata = -9999;
  Grid zone = nullptr, slope = nullptr, maxDeposition = nullptr;
  // Shares towards row - 1, column - 1, column + 1 and row + 1.
  Grid fraction[4] = {};
  Grid glacier = nullptr;
  SlidePack pack, glacierPack;
  Grid inputMass = nullptr, mobileMass = nullptr, deposition = nullptr;
};

struct SlideCell {
  int row, column;
};

struct SlideParameters {
  double minSlideSlope = 30, slideMassFrac = 0.01;
};

// The valid cells from the highest to the lowest; among equal elevations the
// cell later in row-major order comes first.
std::vector<SlideCell> ElevationOrder(Grid zone, Grid elevation, int nrows, int ncols,
                                      double nodata);

// The most snow a valid cell can take in a step: none from maxSlope on,
// less the steeper the cell.
void FillMaxDeposition(Grid maxDeposition, Grid zone, Grid slope, int nrows, int ncols,
                       double nodata, double maxSlope, double factor);

// One step's slides: clears the three slide grids on the valid cells, moves
// the snow along the order and puts deposition and mobile mass into the
// packs. Only valid cells are read or written.
void RunSlidePass(const SlideGrids& g, const std::vector<SlideCell>& order,
                  const SlideParameters& p);
