#pragma once
// The rows of the grid a process computes.

#include <algorithm>
#include <vector>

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
