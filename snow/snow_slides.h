#pragma once
// Runs the snow slides of a step for a model object whose grids may be
// divided among processes: every process runs the pass over its own cells,
// and snow that slides across a border goes to the neighbour's owner as it
// moves (slide_pass.h). No process holds more of a grid than its own rows.
// Every call is collective, in the same order on every process.

#include <array>
#include <memory>
#include <vector>

#include "framework/modelobject.h"
#include "framework/registry_handle.h"
#include "snow/slide_pass.h"

// Registry entries of what the slides read and write (empty: not held),
// and the snow packs, the model's grids over its own rows (null: not held).
struct SlideEntries {
  GridView zone, elevation, slope;
  std::array<GridView, 4> fraction = {};
  GridView maxDeposition;  // a registered grid; else it follows from the slope
  // The glacier fraction, with a glacier pack only; static glaciers' codes
  // count as whole cells.
  GridView glacier;
  std::array<Grid, 3> pack = {}, glacierPack = {};  // total, solid, liquid
  std::array<WritableGrid, 3> slide = {};           // input, mobile, deposition
};

struct SlideSettings {
  SlideParameters pass;
  double maxDepositionSlope = 55, maxDepositionFactor = 1;
};

class SnowSlides {
 public:
  // Builds the order of the own cells; slide fractions outside 0..1 or a
  // registered "max_deposition" below 0 on a valid cell stop with kSlideGrid.
  SnowSlides(modelobject& o, const SlideEntries& entries, const SlideSettings& settings);
  ~SnowSlides();
  SnowSlides(const SnowSlides&) = delete;
  SnowSlides& operator=(const SnowSlides&) = delete;

  void Run();

 private:
  bool Own(int row, int column) const;
  // Whether a slide share grid is read anew during the run.
  bool SharesChange() const;
  // The pass of this process, from its own cells and those beside them.
  void MakePass();
  // Zone, elevation and the fixed shares, as far as given, in that order.
  static void PlaceInLayout(const std::vector<ConstGrid>& grids, SlideLayout& layout);
  // Inputs that a periodic grid may have changed.
  void RefreshInputs();
  // The row-major place of the first own cell where the grid is below 0,
  // above most or no number; infinity when there is none.
  double FirstOutside(const GridView& h, double most) const;
  void CheckInputs();
  void MakeMaxDeposition();
  SlideGrids PassGrids() const;

  modelobject& o_;
  SlideEntries entries_;
  SlideSettings settings_;
  bool divided_;
  RowRange rows_;
  bool fixedShares_ = true;       // the pass leaves out neighbours that get no share
  Grid maxDeposition_ = nullptr;  // own rows, when computed here
  std::unique_ptr<SlidePass> pass_;
};
