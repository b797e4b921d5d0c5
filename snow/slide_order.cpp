#include "snow/slide_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

struct SlideOrder::Key {
  double elevation;
  std::int64_t position;  // row-major
};

// An elevation that is no number comes after every other, so that the
// order is one whatever the grid holds.
bool SlideOrder::VisitedBefore(const Key& a, const Key& b) {
  const bool aNumber = !std::isnan(a.elevation), bNumber = !std::isnan(b.elevation);
  if (aNumber != bNumber) return aNumber;
  if (aNumber && a.elevation != b.elevation) return a.elevation > b.elevation;
  return a.position > b.position;
}

class SlideOrder::View {
 public:
  explicit View(const SlideLayout& l) : l_(l) {}
  Key KeyOf(int r, int c) const {
    return {l_.elevation[r][c], static_cast<std::int64_t>(r - 1) * l_.ncols + (c - 1)};
  }
  int Owner(int r, int c) const { return l_.owner ? static_cast<int>(l_.owner[r][c]) : l_.rank; }
  bool Own(int r, int c) const {
    return l_.zone[r] && l_.zone[r][c] != l_.nodata && Owner(r, c) == l_.rank;
  }
  // The owner of the neighbour in direction k of (r, c) when it is a valid
  // cell of the same zone, else -1. A valid cell without owner takes no part.
  int NeighbourOwner(int r, int c, int k) const {
    const int r2 = r + kRowStep[k], c2 = c + kColumnStep[k];
    if (r2 < 1 || r2 > l_.nrows || c2 < 1 || c2 > l_.ncols || !l_.zone[r2]) return -1;
    const double z = l_.zone[r2][c2];
    if (z == l_.nodata || z != l_.zone[r][c]) return -1;
    return std::max(Owner(r2, c2), -1);
  }
  // Whether the cell may pass snow in direction k: a share of 0 in a fixed
  // grid never passes any.
  bool Passes(int r, int c, int k) const { return !l_.fraction[k] || l_.fraction[k][r][c] != 0; }

 private:
  const SlideLayout& l_;
};

// A cell of another process that slides onto an own cell: its key, its
// owner, the direction it passes in and the own cell's place.
struct SlideOrder::Arrival {
  Key from;
  int peer, direction, cell;
};

SlideOrder::SlideOrder(const SlideLayout& layout) : rows_(layout.rows) {
  const View view(layout);
  const std::vector<Key> keys = OrderOwnCells(view, layout.ncols);
  std::vector<Arrival> arrivals;
  for (std::size_t place = 0; place < cells_.size(); ++place) {
    Cell& cell = cells_[place];
    for (int k = 0; k < 4; ++k) {
      const int owner = view.NeighbourOwner(cell.row, cell.column, k);
      if (owner < 0) continue;
      const int r = cell.row + kRowStep[k], c = cell.column + kColumnStep[k];
      const bool passes = view.Passes(cell.row, cell.column, k);
      if (passes) cell.passesTo |= static_cast<std::uint8_t>(1u << k);
      if (owner == layout.rank) {
        cell.neighbour[k] = PlaceOf(r, c);
        continue;
      }
      cell.neighbour[k] = kForeign;
      if (passes) {
        if (cell.foreign < 0) cell.foreign = static_cast<int>(foreignLinks_.size());
        if (static_cast<std::size_t>(owner) >= outgoingCount_.size())
          outgoingCount_.resize(owner + 1u, 0);
        // A stream's slots follow the sender's pass: its cells in order,
        // each cell's neighbours in direction order.
        foreignLinks_.push_back(
            {owner, static_cast<int>(outgoingCount_[static_cast<std::size_t>(owner)]++)});
      }
      // The neighbour passes to the cell in the opposite direction.
      if (view.Passes(r, c, 3 - k))
        arrivals.push_back({view.KeyOf(r, c), owner, 3 - k, static_cast<int>(place)});
    }
  }
  TakeArrivals(arrivals, keys);
  placeInRows_.clear();
  placeInRows_.shrink_to_fit();
}

std::vector<SlideOrder::Key> SlideOrder::OrderOwnCells(const View& view, int ncols) {
  std::vector<Key> keys;
  std::vector<int> rowOf;
  rowStarts_.push_back(0);
  for (int r = rows_.first; r <= rows_.last; ++r) {
    for (int c = 1; c <= ncols; ++c)
      if (view.Own(r, c)) {
        keys.push_back(view.KeyOf(r, c));
        rowOf.push_back(r);
        rowColumns_.push_back(c);
      }
    rowStarts_.push_back(static_cast<int>(keys.size()));
  }
  std::vector<int> byKey(keys.size());
  std::iota(byKey.begin(), byKey.end(), 0);
  std::sort(byKey.begin(), byKey.end(),
            [&keys](int a, int b) { return VisitedBefore(keys[a], keys[b]); });
  placeInRows_.resize(keys.size());
  std::vector<Key> ordered(keys.size());
  cells_.resize(keys.size());
  for (std::size_t place = 0; place < byKey.size(); ++place) {
    const auto i = static_cast<std::size_t>(byKey[place]);
    placeInRows_[i] = static_cast<int>(place);
    cells_[place].row = rowOf[i];
    cells_[place].column = rowColumns_[i];
    ordered[place] = keys[i];
  }
  return ordered;
}

int SlideOrder::PlaceOf(int r, int c) const {
  // A row's own cells lie in column order.
  const auto row = static_cast<std::size_t>(r - rows_.first);
  const auto first = rowColumns_.begin() + rowStarts_[row];
  const auto last = rowColumns_.begin() + rowStarts_[row + 1];
  return placeInRows_[static_cast<std::size_t>(std::lower_bound(first, last, c) -
                                               rowColumns_.begin())];
}

int SlideOrder::NextVisit(int cell, int place) const {
  // The cell's own visit and those of the neighbours that pass to it.
  const Cell& c = cells_[static_cast<std::size_t>(cell)];
  int next = cell > place ? cell : -1;
  for (int k = 0; k < 4; ++k) {
    const int n = c.neighbour[k];
    if (n > place && (next < 0 || n < next) &&
        (cells_[static_cast<std::size_t>(n)].passesTo >> (3 - k) & 1u) != 0)
      next = n;
  }
  return next;
}

void SlideOrder::TakeArrivals(std::vector<Arrival>& arrivals, const std::vector<Key>& keys) {
  // The streams' slots in the senders' order, as they numbered them.
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
    if (a.peer != b.peer) return a.peer < b.peer;
    if (a.from.position != b.from.position) return VisitedBefore(a.from, b.from);
    return a.direction < b.direction;
  });
  std::vector<Incoming> slots(arrivals.size());
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const Arrival& a = arrivals[i];
    if (static_cast<std::size_t>(a.peer) >= slotVisits_.size()) slotVisits_.resize(a.peer + 1u);
    std::vector<int>& visits = slotVisits_[static_cast<std::size_t>(a.peer)];
    slots[i].peer = a.peer;
    slots[i].slot = static_cast<int>(visits.size());
    slots[i].due = static_cast<int>(
        std::partition_point(keys.begin(), keys.end(),
                             [&a](const Key& own) { return VisitedBefore(own, a.from); }) -
        keys.begin());
    visits.push_back(NextVisit(a.cell, slots[i].due - 1));
  }
  // Each cell's slots in the order their senders are visited.
  std::vector<std::size_t> byCell(arrivals.size());
  std::iota(byCell.begin(), byCell.end(), 0);
  std::sort(byCell.begin(), byCell.end(), [&arrivals](std::size_t a, std::size_t b) {
    if (arrivals[a].cell != arrivals[b].cell) return arrivals[a].cell < arrivals[b].cell;
    return VisitedBefore(arrivals[a].from, arrivals[b].from);
  });
  incoming_.reserve(arrivals.size());
  for (std::size_t i : byCell) {
    const int place = arrivals[i].cell;
    if (arrivals_.empty() || arrivals_.back().place != place) {
      const int first = static_cast<int>(incoming_.size());
      cells_[static_cast<std::size_t>(place)].arrivals = static_cast<int>(arrivals_.size());
      arrivals_.push_back({place, first, first});
    }
    incoming_.push_back(slots[i]);
    arrivals_.back().end = static_cast<int>(incoming_.size());
  }
  for (Cell& cell : cells_)
    for (int k = 0; k < 4; ++k)
      if (cell.neighbour[k] >= 0 && (cell.passesTo >> k & 1u) != 0 &&
          cells_[static_cast<std::size_t>(cell.neighbour[k])].arrivals >= 0)
        cell.arrivalsBeside |= static_cast<std::uint8_t>(1u << k);
}
