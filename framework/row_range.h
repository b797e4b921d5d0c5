#pragma once
// The rows of the grid a process computes, and its own valid cells.

#include <algorithm>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

// The process's own rows, with the row on either side when asked for. An
// object that has no division of the grid yet owns every row.
inline RowRange OwnRows(const modelobject& o, bool halo = false) {
  if (o.firstOwnRow < 1 || o.lastOwnRow < o.firstOwnRow) return {1, o.nrows};
  RowRange rows{o.firstOwnRow, o.lastOwnRow};
  if (halo && rows.first > 1) --rows.first;
  if (halo && rows.last < o.nrows) ++rows.last;
  return rows;
}

// The columns of a row between its first and last valid cell; every column
// when the row extents are not known.
inline RowRange ValidColumns(const std::vector<RowExtent>* extents, int row, int ncols) {
  if (!extents) return {1, ncols};
  const RowExtent& e = (*extents)[static_cast<std::size_t>(row)];
  return {std::max(e.first, 1), std::min(e.last, ncols)};
}

// The process's own valid cells (inside the basin's zone grid and, once the
// basin is divided, its own) of those rows, one after the other in row order
// on the calling thread: for values that must come in one order, such as
// those of the state file.
template <typename Body>
void ForEachOwnValidCellInOrder(const modelobject& o, RowRange rows, Body&& body) {
  const RowRange own = OwnRows(o);
  const ConstGrid zones = o.ZoneGridView().Data();
  const double rank = o.processNumber;
  for (int r = std::max(rows.first, own.first); r <= std::min(rows.last, own.last); ++r) {
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (zones[r][c] > o.nodata && (!o.mpiRegions || o.mpiRegions[r][c] == rank)) body(r, c);
  }
}
