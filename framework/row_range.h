#pragma once
// The rows of the grid a process computes.

#include "framework/modelobject.h"

struct RowRange {
  int first;
  int last;
};

// The process's own rows, with the row on either side when asked for. An
// object that has no division of the grid yet owns every row.
inline RowRange OwnRows(const modelobject& o, bool halo = false) {
  if (o.firstOwnRow < 1 || o.lastOwnRow < o.firstOwnRow) return {1, o.nrows};
  RowRange rows{o.firstOwnRow, o.lastOwnRow};
  if (halo && rows.first > 1) --rows.first;
  if (halo && rows.last < o.nrows) ++rows.last;
  return rows;
}
