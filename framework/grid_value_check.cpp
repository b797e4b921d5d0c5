// The check of a parameter grid's values, asked for by the module that uses
// the grid as a parameter.

#include <string>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"

void modelobject::RequireGridValues(int index, const ValueCheck& check) const {
  const GridEntry& entry = grids[index];
  const Grid zones = grids[1].grid;
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    if (!entry.grid[r] || !zones[r]) continue;
    // Cells outside the stored columns are outside the basin.
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      const double v = entry.grid[r][c];
      if (zones[r][c] == nodata || v == nodata || check.Accepts(v)) continue;
      RequireValue(*log, v, check, "grid " + entry.fileName + " (" + entry.internalName + ")",
                   "row " + std::to_string(r) + ", column " + std::to_string(c));
    }
  }
}

void modelobject::RequireNoHole(int index, std::string_view needs) const {
  const GridEntry& entry = grids[index];
  const Grid zones = grids[1].grid;
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    if (!entry.grid[r] || !zones[r]) continue;
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (zones[r][c] != nodata && entry.grid[r][c] == nodata)
        Fatal(*log, error_code::kGridHole, "In ", entry.fileName, " is a hole at x/y = ", c, "/", r,
              ": ", needs, " at every cell of the zone grid");
  }
}
