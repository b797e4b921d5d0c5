// Grids of the model's cells that hold, in each row, only the columns
// between its first and last valid cell.
#include <algorithm>
#include <span>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

namespace {

// Without a table, or with an empty one, each row holds columns 1 to ncols.
bool CellGridsTrimmed(const modelobject& o) { return o.storedColumns && !o.storedColumns->empty(); }

// The table is indexed by row number. A negative row starts at 0, and a row past the table gives
// an empty span, since subspan does not allow an offset beyond the end.
std::span<const RowExtent> StoredFrom(const modelobject& o, int row) {
  const auto& stored = *o.storedColumns;
  const auto from = std::min(static_cast<std::size_t>(std::max(row, 0)), stored.size());
  return std::span<const RowExtent>(stored).subspan(from);
}

}  // namespace

Grid modelobject::NewCellGrid(RowRange rows) {
  if (!CellGridsTrimmed(*this)) return matrix(rows.first, rows.last, 1, ncols, nrows);
  return TrimmedMatrix(rows.first, rows.last, ncols, nrows, StoredFrom(*this, rows.first));
}

void modelobject::FreeCellGrid(Grid grid, RowRange rows) {
  // The grid's recorded shape tells a trimmed grid from whole rows.
  FreeMatrix(grid, rows.first, rows.last, 1, ncols, nrows);
}

void modelobject::KeepEntryRows(GridEntry& e, RowRange keep, bool everyColumn) {
  const std::span<const RowExtent> stored = CellGridsTrimmed(*this) && !everyColumn
                                                ? StoredFrom(*this, keep.first)
                                                : std::span<const RowExtent>{};
  // Needs the entry's old row range, so firstRow and lastRow change only afterwards.
  KeepMatrixRows(e.grid, e.firstRow, e.lastRow, keep.first, keep.last, ncols, stored);
  e.firstRow = keep.first;
  e.lastRow = keep.last;
}

// A row outside the table or without a valid column gives {1, 0}, over which a loop from first to
// last runs no step. Extents are cut to the grid: with ncols 10, {0, 12} gives {1, 10}.
RowRange modelobject::StoredColumnsOf(int row) const {
  if (!CellGridsTrimmed(*this)) return {1, ncols};
  if (row < 0 || static_cast<std::size_t>(row) >= storedColumns->size()) return {1, 0};
  const RowExtent e = (*storedColumns)[static_cast<std::size_t>(row)];
  const RowRange columns{std::max(e.first, 1), std::min(e.last, ncols)};
  return columns.first <= columns.last ? columns : RowRange{1, 0};
}
