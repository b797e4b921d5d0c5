/*
 * Sets up and drives the pass that moves sliding snow over the process's own cells. Construction
 * builds the pass from zone, elevation and, while they are fixed, the share grids, then checks the
 * shares and limits and fills the deposition limit where no grid is registered for it. A run first
 * renews what periodic grids may have changed, then hands the pass the current grid pointers.
 * Set-up and check exchange data between processes when the grids are divided, so an early return
 * on one process alone would leave the others waiting.
 */
#include "snow/snow_slides.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/row_range.h"

namespace {
// Larger than any cell number, so a minimum over the processes yields a real cell as soon as one
// of them has found one.
constexpr double kNoCell = std::numeric_limits<double>::infinity();
}  // namespace

SnowSlides::SnowSlides(modelobject& o, const SlideEntries& entries, const SlideSettings& settings)
    : o_(o),
      entries_(entries),
      settings_(settings),
      divided_(o.processCount > 1 && o.FindExchangeGrids()),
      rows_(OwnRows(o)) {
  MakePass();
  CheckInputs();
  MakeMaxDeposition();
}

SnowSlides::~SnowSlides() {
  // Set only when the limit was computed here, so a registered grid is never freed. The bounds
  // must stay those of the allocation in MakeMaxDeposition.
  if (maxDeposition_) o_.FreeMatrix(maxDeposition_, rows_.first, rows_.last, 1, o_.ncols, o_.nrows);
}

bool SnowSlides::Own(int row, int column) const {
  const ConstGrid zone = entries_.zone.Data();
  // A row without storage counts as not own, and the region grid is read only when the grids are
  // divided.
  return zone[row] && zone[row][column] != o_.nodata &&
         (!divided_ || o_.mpiRegions[row][column] == static_cast<double>(o_.processNumber));
}

bool SnowSlides::SharesChange() const {
  return std::any_of(entries_.fraction.begin(), entries_.fraction.end(),
                     [](const GridView& h) { return h.Entry().periodicityN > 0; });
}

void SnowSlides::MakePass() {
  // Fixed shares tell which neighbours never get snow.
  fixedShares_ = !SharesChange();
  SlideLayout layout;
  layout.nrows = o_.nrows;
  layout.ncols = o_.ncols;
  layout.nodata = o_.nodata;
  layout.rows = rows_;
  layout.rank = o_.processNumber;
  // PlaceInLayout reads this list by position: zone, elevation, then the shares.
  std::vector<ConstGrid> from = {entries_.zone.Data(), entries_.elevation.Data()};
  if (fixedShares_)
    for (const GridView& h : entries_.fraction) from.push_back(h.Data());
  if (!divided_) {
    PlaceInLayout(from, layout);
    pass_ = std::make_unique<SlidePass>(layout);
    return;
  }
  // The grids of the own cells and of the neighbours' cells beside them,
  // from their owners.
  const RowRange held = OwnRows(o_, true);
  const int ncols = o_.ncols;
  std::vector<Grid> copies;
  std::vector<HaloField> fields;
  for (ConstGrid g : from) {
    const Grid copy = o_.matrix(held.first, held.last, 1, ncols, o_.nrows);
    // The source grids are read for own cells alone; all others start as nodata until the exchange
    // brings the neighbours' values.
    for (int r = held.first; r <= held.last; ++r)
      for (int c = 1; c <= ncols; ++c)
        copy[r][c] = r >= rows_.first && r <= rows_.last && Own(r, c) ? g[r][c] : o_.nodata;
    copies.push_back(copy);
    fields.push_back({copy, nullptr, 1});
  }
  o_.MPIExchangeHalos(fields);
  PlaceInLayout(std::vector<ConstGrid>(copies.begin(), copies.end()), layout);
  layout.owner = o_.mpiRegions;
  pass_ = std::make_unique<SlidePass>(layout);
  // The layout points into these copies, so they are freed only after the pass has been built.
  for (Grid g : copies) o_.FreeMatrix(g, held.first, held.last, 1, ncols, o_.nrows);
}

void SnowSlides::PlaceInLayout(const std::vector<ConstGrid>& grids, SlideLayout& layout) {
  layout.zone = grids[0];
  layout.elevation = grids[1];
  // Written as k + 2 < size because the size is unsigned: with zone and elevation alone the loop
  // does nothing.
  for (std::size_t k = 0; k + 2 < grids.size(); ++k) layout.fraction[k] = grids[k + 2];
}

// The range test is negated so that a value that is no number fails it too. A grid that is not
// held yields kNoCell.
double SnowSlides::FirstOutside(const GridView& h, double most) const {
  const ConstGrid g = h.Data();
  for (int r = rows_.first; r <= rows_.last && g; ++r)
    for (int c = 1; c <= o_.ncols; ++c)
      if (Own(r, c) && !(g[r][c] >= 0 && g[r][c] <= most))
        return static_cast<double>(r - 1) * o_.ncols + (c - 1);
  return kNoCell;
}

void SnowSlides::CheckInputs() {
  // The first offending cell of the basin, the grids taken in turn and each
  // in row order; process 0 reports it, every process stops with it.
  const GridView* grids[] = {&entries_.fraction[0], &entries_.fraction[1], &entries_.fraction[2],
                             &entries_.fraction[3], &entries_.maxDeposition};
  // Numbers the cells of all five grids in one sequence. With 50 rows of 100 columns, grid 2, row
  // 3, column 5 becomes 2 * 5000 + 204 = 10204; below, 10204 / 5000 gives grid 2, the remainder
  // 204 gives row 204 / 100 + 1 = 3, and 10204 % 100 + 1 gives column 5.
  const double cells = static_cast<double>(o_.nrows) * o_.ncols;
  double first = kNoCell;
  for (int i = 0; i < 5 && first == kNoCell; ++i) {
    // A share is a part of the sliding snow: above 1 it is none.
    const double most = i < 4 ? 1.0 : HUGE_VAL;
    if (const double cell = FirstOutside(*grids[i], most); cell != kNoCell)
      first = i * cells + cell;
  }
  const double mine = first;
  if (divided_) Parallel::AllReduceMin(&first, 1);
  if (first == kNoCell) return;
  const auto at = static_cast<std::int64_t>(first);
  const auto perGrid = static_cast<std::int64_t>(cells);
  const int row = static_cast<int>(at % perGrid / o_.ncols + 1);
  const int column = static_cast<int>(at % o_.ncols + 1);
  const GridView& failed = *grids[at / perGrid];
  double value = mine == first ? failed.Data()[row][column] : 0;
  if (divided_) {
    // The processes without the cell offer -1, so the maximum is the rank that can broadcast the
    // value.
    int holder = mine == first ? o_.processNumber : -1;
    Parallel::AllReduceMax(&holder, 1);
    Parallel::Broadcast(&value, sizeof value, holder);
    // The other processes leave only after the broadcast, in which they must take part.
    if (o_.processNumber != 0) throw error_code::kSlideGrid;
  }
  Fatal(*o_.log, error_code::kSlideGrid, "the slide grid ", failed.Entry().internalName, " holds ",
        value, " at row ", row, " and col ", column,
        ": slide shares must lie between 0 and 1, deposition limits must not be below 0 on a "
        "valid cell");
}

void SnowSlides::MakeMaxDeposition() {
  if (entries_.maxDeposition) return;
  // Allocated once; later calls refill the same matrix.
  if (!maxDeposition_) maxDeposition_ = o_.matrix(rows_.first, rows_.last, 1, o_.ncols, o_.nrows);
  FillMaxDeposition(maxDeposition_, entries_.zone.Data(), entries_.slope.Data(), rows_, o_.ncols,
                    o_.nodata, settings_.maxDepositionSlope, settings_.maxDepositionFactor);
}

void SnowSlides::RefreshInputs() {
  // Shares that change may give snow where a fixed share of 0 gave none.
  if (fixedShares_ && SharesChange()) MakePass();
  // The slope is among these grids because the computed limit follows from it.
  bool changed = false;
  for (const GridView* h : {&entries_.slope, &entries_.fraction[0], &entries_.fraction[1],
                            &entries_.fraction[2], &entries_.fraction[3], &entries_.maxDeposition})
    changed = changed || (*h && h->Entry().periodicityN > 0);
  if (!changed) return;
  CheckInputs();
  MakeMaxDeposition();
}

SlideGrids SnowSlides::PassGrids() const {
  SlideGrids g;
  g.slope = entries_.slope.Data();
  for (int k = 0; k < 4; ++k) g.fraction[k] = entries_.fraction[k].Data();
  g.maxDeposition = maxDeposition_ ? maxDeposition_ : entries_.maxDeposition.Data();
  g.glacier = entries_.glacierPack[0] ? entries_.glacier.Data() : nullptr;
  g.pack = {entries_.pack[0], entries_.pack[1], entries_.pack[2]};
  g.glacierPack = {entries_.glacierPack[0], entries_.glacierPack[1], entries_.glacierPack[2]};
  g.inputMass = entries_.slide[0].Data();
  g.mobileMass = entries_.slide[1].Data();
  g.deposition = entries_.slide[2].Data();
  return g;
}

void SnowSlides::Run() {
  RefreshInputs();
  pass_->Run(PassGrids(), settings_.pass);
}
