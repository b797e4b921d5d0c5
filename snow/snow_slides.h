#pragma once
// Runs the snow slides of a step for a model object whose grids are divided
// among processes: process 0 keeps whole copies of the fixed inputs and the
// elevation order, gathers the snow packs every step, runs the pass alone
// and hands every process its rows of the packs and the three slide grids.
// Every call is collective, in the same order on every process.

#include <array>
#include <vector>

#include "framework/modelobject.h"
#include "framework/registry_handle.h"
#include "snow/slide_pass.h"

// Registry entries of what the slides read and write (empty: not held),
// and the snow packs, the model's grids over its own rows (null: not held).
struct SlideEntries {
  GridHandle zone, elevation, slope;
  std::array<GridHandle, 4> fraction = {};
  GridHandle maxDeposition;  // a registered grid; else it follows from the slope
  // The glacier fraction, with a glacier pack only; static glaciers' codes
  // count as whole cells.
  GridHandle glacier;
  std::array<Grid, 3> pack = {}, glacierPack = {};  // total, solid, liquid
  std::array<GridHandle, 3> slide = {};             // input, mobile, deposition
};

struct SlideSettings {
  SlideParameters pass;
  double maxDepositionSlope = 55, maxDepositionFactor = 1;
};

class SnowSlides {
 public:
  // Gathers the fixed inputs and builds the order on process 0; slide
  // fractions or a registered "max_deposition" below 0 on a valid cell stop
  // with kSlideGrid.
  SnowSlides(modelobject& o, const SlideEntries& entries, const SlideSettings& settings);
  ~SnowSlides();
  SnowSlides(const SnowSlides&) = delete;
  SnowSlides& operator=(const SnowSlides&) = delete;

  void Run();
  // The glacier fraction changed: it is gathered again before the next run.
  void GlacierFractionChanged() { glacierStale_ = true; }
  // Process 0: the cells from the highest to the lowest.
  const std::vector<SlideCell>& Order() const { return order_; }

 private:
  // A grid whole on process 0: a gathered copy, or the registered grid when
  // the object is not divided.
  struct WholeGrid {
    GridHandle entry;
    Grid copy = nullptr;
  };
  bool Divided() const;
  // The process that runs the pass: process 0, or any undivided run.
  bool Root() const;
  Grid Whole(const WholeGrid& w) const;
  void Gather(WholeGrid& w);
  void Release(WholeGrid& w);
  // Inputs that a periodic grid or a glacier update may have changed.
  void RefreshInputs();
  void CheckInputs();
  void MakeMaxDeposition();
  Grid NewWholeMatrix();
  // The whole buffer of an own-row grid, filled from every process.
  void Collect(Grid own, Grid buffer);
  void HandBack(Grid own, Grid buffer);
  Grid SlideGrid(int i) const;
  SlideGrids PassGrids();

  modelobject& o_;
  SlideEntries entries_;
  SlideSettings settings_;
  WholeGrid zone_, slope_, maxDepositionInput_, glacier_;
  std::array<WholeGrid, 4> fraction_;
  Grid maxDeposition_ = nullptr;  // process 0, when computed here
  // Process 0 of a divided object: the buffers of the gathered grids.
  std::array<Grid, 3> pack_ = {}, glacierPack_ = {}, slide_ = {};
  std::vector<SlideCell> order_;
  bool glacierStale_ = false;
};
