#include "snow/snow_slides.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/row_range.h"

SnowSlides::SnowSlides(modelobject& o, const SlideEntries& entries, const SlideSettings& settings)
    : o_(o), entries_(entries), settings_(settings) {
  zone_.entry = entries.zone;
  slope_.entry = entries.slope;
  for (int k = 0; k < 4; ++k) fraction_[k].entry = entries.fraction[k];
  maxDepositionInput_.entry = entries.maxDeposition;
  glacier_.entry = entries.glacier;
  for (WholeGrid* w : {&zone_, &slope_, &fraction_[0], &fraction_[1], &fraction_[2], &fraction_[3],
                       &maxDepositionInput_, &glacier_})
    Gather(*w);
  WholeGrid elevation{entries.elevation, nullptr};
  Gather(elevation);
  if (Root())
    order_ = ElevationOrder(Whole(zone_), Whole(elevation), o_.nrows, o_.ncols, o_.nodata);
  Release(elevation);
  CheckInputs();
  MakeMaxDeposition();
  if (!Divided() || o_.processNumber != 0) return;
  for (int i = 0; i < 3; ++i) {
    pack_[i] = NewWholeMatrix();
    slide_[i] = NewWholeMatrix();
    if (entries_.glacierPack[i]) glacierPack_[i] = NewWholeMatrix();
  }
}

SnowSlides::~SnowSlides() {
  for (WholeGrid* w : {&zone_, &slope_, &fraction_[0], &fraction_[1], &fraction_[2], &fraction_[3],
                       &maxDepositionInput_, &glacier_})
    Release(*w);
  for (Grid g : pack_)
    if (g) o_.FreeMatrix(g, 1, o_.nrows, 1, o_.ncols, o_.nrows);
  for (Grid g : glacierPack_)
    if (g) o_.FreeMatrix(g, 1, o_.nrows, 1, o_.ncols, o_.nrows);
  for (Grid g : slide_)
    if (g) o_.FreeMatrix(g, 1, o_.nrows, 1, o_.ncols, o_.nrows);
  if (maxDeposition_) o_.FreeMatrix(maxDeposition_, 1, o_.nrows, 1, o_.ncols, o_.nrows);
}

bool SnowSlides::Divided() const { return o_.processCount > 1 && o_.FindExchangeGrids(); }

bool SnowSlides::Root() const { return !Divided() || o_.processNumber == 0; }

Grid SnowSlides::Whole(const WholeGrid& w) const {
  if (!w.entry) return nullptr;
  return w.copy ? w.copy : w.entry.Data();
}

void SnowSlides::Gather(WholeGrid& w) {
  Release(w);
  if (w.entry && Divided()) w.copy = o_.MPIGatherGridCopy(w.entry.Index(), nullptr);
}

void SnowSlides::Release(WholeGrid& w) {
  if (w.copy) o_.FreeMatrix(w.copy, 1, o_.nrows, 1, o_.ncols, o_.nrows);
  w.copy = nullptr;
}

Grid SnowSlides::NewWholeMatrix() {
  const Grid g = o_.matrix(1, o_.nrows, 1, o_.ncols, o_.nrows);
  for (int r = 1; r <= o_.nrows; ++r) std::fill(g[r] + 1, g[r] + o_.ncols + 1, o_.nodata);
  return g;
}

void SnowSlides::CheckInputs() {
  // Process 0 finds the first offending cell; every process stops with it.
  int failure[3] = {0, 0, 0};  // entry, row, column
  double value = 0;
  const WholeGrid* failed = nullptr;
  if (Root()) {
    const Grid zone = Whole(zone_);
    for (const WholeGrid* w :
         {&fraction_[0], &fraction_[1], &fraction_[2], &fraction_[3], &maxDepositionInput_}) {
      const Grid g = Whole(*w);
      // A share is a part of the sliding snow: above 1 it is none.
      const double most = w == &maxDepositionInput_ ? HUGE_VAL : 1.0;
      for (int r = 1; r <= o_.nrows && g && failure[0] == 0; ++r)
        for (int c = 1; c <= o_.ncols && zone[r] && failure[0] == 0; ++c)
          if (zone[r][c] != o_.nodata && !(g[r][c] >= 0 && g[r][c] <= most)) {
            failure[0] = w->entry.Index();
            failed = w;
            failure[1] = r;
            failure[2] = c;
            value = g[r][c];
          }
      if (failure[0] != 0) break;
    }
  }
  if (Divided()) Parallel::Broadcast(failure, sizeof failure, 0);
  if (failure[0] == 0) return;
  if (!Root()) throw error_code::kSlideGrid;
  Fatal(*o_.log, error_code::kSlideGrid, "the slide grid ", failed->entry.Entry().internalName,
        " holds ", value, " at row ", failure[1], " and col ", failure[2],
        ": slide shares must lie between 0 and 1, deposition limits must not be below 0 on a "
        "valid cell");
}

void SnowSlides::MakeMaxDeposition() {
  if (!Root() || maxDepositionInput_.entry) return;
  if (!maxDeposition_) maxDeposition_ = NewWholeMatrix();
  FillMaxDeposition(maxDeposition_, Whole(zone_), Whole(slope_), o_.nrows, o_.ncols, o_.nodata,
                    settings_.maxDepositionSlope, settings_.maxDepositionFactor);
}

void SnowSlides::RefreshInputs() {
  bool refreshed = false;
  for (WholeGrid* w : {&slope_, &fraction_[0], &fraction_[1], &fraction_[2], &fraction_[3],
                       &maxDepositionInput_}) {
    if (!w->entry || w->entry.Entry().periodicityN <= 0) continue;
    Gather(*w);
    refreshed = true;
  }
  if (glacierStale_ || (glacier_.entry && glacier_.entry.Entry().periodicityN > 0))
    Gather(glacier_);
  glacierStale_ = false;
  if (!refreshed) return;
  CheckInputs();
  MakeMaxDeposition();
}

Grid SnowSlides::SlideGrid(int i) const {
  return entries_.slide[static_cast<std::size_t>(i)].Data();
}

void SnowSlides::Collect(Grid own, Grid buffer) {
  if (!own || !Divided()) return;
  if (o_.processNumber != 0) return o_.MPIGatherGrid(0, own);
  const RowRange rows = OwnRows(o_);
  for (int r = rows.first; r <= rows.last; ++r)
    std::copy(own[r] + 1, own[r] + o_.ncols + 1, buffer[r] + 1);
  o_.MPIGatherGrid(0, buffer);
}

void SnowSlides::HandBack(Grid own, Grid buffer) {
  if (!own || !Divided()) return;
  if (o_.processNumber != 0) return o_.MPIScatterGrid(0, own);
  o_.MPIScatterGrid(0, buffer);
  const RowRange rows = OwnRows(o_);
  for (int r = rows.first; r <= rows.last; ++r)
    std::copy(buffer[r] + 1, buffer[r] + o_.ncols + 1, own[r] + 1);
}

SlideGrids SnowSlides::PassGrids() {
  const bool divided = Divided();
  auto pick = [divided](Grid own, Grid buffer) { return !own ? nullptr : divided ? buffer : own; };
  SlideGrids g;
  g.nrows = o_.nrows;
  g.ncols = o_.ncols;
  g.nodata = o_.nodata;
  g.zone = Whole(zone_);
  g.slope = Whole(slope_);
  for (int k = 0; k < 4; ++k) g.fraction[k] = Whole(fraction_[k]);
  g.maxDeposition = maxDeposition_ ? maxDeposition_ : Whole(maxDepositionInput_);
  g.glacier = entries_.glacierPack[0] ? Whole(glacier_) : nullptr;
  g.pack = {pick(entries_.pack[0], pack_[0]), pick(entries_.pack[1], pack_[1]),
            pick(entries_.pack[2], pack_[2])};
  g.glacierPack = {pick(entries_.glacierPack[0], glacierPack_[0]),
                   pick(entries_.glacierPack[1], glacierPack_[1]),
                   pick(entries_.glacierPack[2], glacierPack_[2])};
  g.inputMass = pick(SlideGrid(0), slide_[0]);
  g.mobileMass = pick(SlideGrid(1), slide_[1]);
  g.deposition = pick(SlideGrid(2), slide_[2]);
  return g;
}

void SnowSlides::Run() {
  RefreshInputs();
  for (int i = 0; i < 3; ++i) Collect(entries_.pack[i], pack_[i]);
  for (int i = 0; i < 3; ++i) Collect(entries_.glacierPack[i], glacierPack_[i]);
  if (Root()) RunSlidePass(PassGrids(), order_, settings_.pass);
  for (int i = 0; i < 3; ++i) HandBack(entries_.pack[i], pack_[i]);
  for (int i = 0; i < 3; ++i) HandBack(entries_.glacierPack[i], glacierPack_[i]);
  for (int i = 0; i < 3; ++i) HandBack(SlideGrid(i), slide_[i]);
}
