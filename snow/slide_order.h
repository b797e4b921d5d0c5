#pragma once
// The order in which one process's cells pass on their sliding snow, and
// where it goes. The pass visits the valid cells of the basin from the
// highest to the lowest (among equal elevations the cell later in row-major
// order first); a process visits its own cells in that order. A cell passes
// snow to its neighbours of the same zone: an own cell, or a cell of
// another process, which gets its part through the cell's slot of the
// stream to that process. Conversely, a cell takes the slots of its
// neighbours on other processes in the order in which these are visited,
// each before the first visit that touches the cell after the sender's, so
// every cell takes its deposits in the order of one undivided pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/model_types.h"

// Where the order comes from. zone and elevation hold the process's own
// cells and their neighbours in the rows beside them; owner ("MPIRegions")
// holds the owner of every valid cell of those rows, null when this
// process owns every valid cell. fraction, the slide shares of those cells,
// only when they stay as they are: a share of 0 then never passes snow, and
// no visit waits for it.
struct SlideLayout {
  int nrows = 0, ncols = 0;
  double nodata = -9999;
  RowRange rows;  // the rows of the own cells
  ConstGrid zone = nullptr, elevation = nullptr, owner = nullptr;
  std::array<ConstGrid, 4> fraction = {};
  int rank = 0;
};

class SlideOrder {
 public:
  // A neighbour that takes nothing: outside the grid or of another zone.
  static constexpr int kNoNeighbour = -1;
  // A neighbour of the same zone on another process.
  static constexpr int kForeign = -2;
  // The neighbours in the order they receive: row - 1, column - 1,
  // column + 1, row + 1; direction 3 - k leads back.
  static constexpr std::array<int, 4> kRowStep = {-1, 0, 0, 1};
  static constexpr std::array<int, 4> kColumnStep = {0, -1, 1, 0};

  struct Cell {
    int row = 0, column = 0;
    // Towards row - 1, column - 1, column + 1 and row + 1: the neighbour's
    // place in the order, kNoNeighbour or kForeign.
    std::array<int, 4> neighbour = {kNoNeighbour, kNoNeighbour, kNoNeighbour, kNoNeighbour};
    // Its links to the kForeign neighbours it may pass snow to, in
    // direction order, start here in ForeignLinks().
    int foreign = -1;
    // Its entry in ArrivalCells(), or -1 when no other process's cell
    // slides onto it.
    int arrivals = -1;
    // Bit k: the cell may pass snow to the neighbour k.
    std::uint8_t passesTo = 0;
    // Bit k: the own neighbour k, which the cell may pass snow to, has an
    // entry in ArrivalCells().
    std::uint8_t arrivalsBeside = 0;
  };
  // Where a cell passes snow to a neighbour on another process.
  struct ForeignLink {
    int peer = 0, slot = 0;
  };
  // A slot that a neighbour on another process passes to a cell.
  struct Incoming {
    int peer = 0;
    int slot = 0;
    // The number of own cells visited before the neighbour: the slot goes
    // to its cell before the visit of the own cell at this place.
    int due = 0;
  };
  // An own cell that other processes' cells slide onto: its slots are
  // IncomingSlots()[first, end), in the order their senders are visited.
  struct Arrivals {
    int place = 0, first = 0, end = 0;
  };

  explicit SlideOrder(const SlideLayout& layout);

  const std::vector<Cell>& Cells() const { return cells_; }
  const std::vector<ForeignLink>& ForeignLinks() const { return foreignLinks_; }
  const std::vector<Arrivals>& ArrivalCells() const { return arrivals_; }
  const std::vector<Incoming>& IncomingSlots() const { return incoming_; }
  // The own cells of every own row in column order: their columns are
  // RowColumns()[RowStarts()[r - first row] .. RowStarts()[r - first row + 1]).
  const std::vector<int>& RowColumns() const { return rowColumns_; }
  const std::vector<int>& RowStarts() const { return rowStarts_; }
  RowRange Rows() const { return rows_; }
  // The number of slots to every process (index = rank).
  const std::vector<std::size_t>& OutgoingSlots() const { return outgoingCount_; }
  // Per slot from every process: the place of the first visit that touches
  // its cell after it is due, which waits for it; -1 when no visit does and
  // the slot only comes in after the walk.
  const std::vector<std::vector<int>>& SlotVisits() const { return slotVisits_; }

  // The cells a visit may change: its own and those of the own neighbours
  // it may pass snow to.
  template <typename Visit>
  void EachTouched(int place, Visit visit) const {
    const Cell& cell = cells_[static_cast<std::size_t>(place)];
    visit(place);
    for (int k = 0; k < 4; ++k)
      if (cell.neighbour[k] >= 0 && (cell.passesTo >> k & 1u) != 0) visit(cell.neighbour[k]);
  }
  // The first visit after place that touches the cell at cell, or -1.
  int NextVisit(int cell, int place) const;

 private:
  struct Key;
  class View;
  struct Arrival;
  // True when a is visited before b.
  static bool VisitedBefore(const Key& a, const Key& b);
  // Fills the cells in the order of the pass and the own cells of every
  // row; their keys in the order of the pass.
  std::vector<Key> OrderOwnCells(const View& view, int ncols);
  int PlaceOf(int r, int c) const;
  // Numbers the slots of every stream to this process and hands each cell
  // its own.
  void TakeArrivals(std::vector<Arrival>& arrivals, const std::vector<Key>& keys);

  RowRange rows_;
  std::vector<Cell> cells_;
  std::vector<ForeignLink> foreignLinks_;
  std::vector<Arrivals> arrivals_;
  std::vector<Incoming> incoming_;
  std::vector<int> rowColumns_, rowStarts_;
  std::vector<std::size_t> outgoingCount_;
  std::vector<std::vector<int>> slotVisits_;
  std::vector<int> placeInRows_;  // while the order is made
};
