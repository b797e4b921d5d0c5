#include "framework/first_cell.h"

#include <limits>

#include "framework/parallel.h"

double FirstCell::Position(const CellFault& c) const {
  // Exact in a double up to 2^53 cells.
  return static_cast<double>(c.row - 1) * ncols_ + (c.column - 1);
}

void FirstCell::Offer(int row, int column, double value, int kind) {
  const CellFault offered{row, column, value, kind};
  if (!found_ || Position(offered) < Position(*found_)) found_ = offered;
}

std::optional<CellFault> FirstCell::Agreed() const {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  const double mine = found_ ? Position(*found_) : kNone;
  double first = mine;
  Parallel::AllReduceMin(&first, 1);
  if (first == kNone) return std::nullopt;
  // A cell two processes hold (a halo) is offered alike by both; the lowest
  // rank of them hands it round.
  int holder = mine == first ? -Parallel::Rank() : -Parallel::Size();
  Parallel::AllReduceMax(&holder, 1);
  CellFault agreed = found_ && mine == first ? *found_ : CellFault{};
  Parallel::Broadcast(&agreed, sizeof agreed, -holder);
  return agreed;
}
