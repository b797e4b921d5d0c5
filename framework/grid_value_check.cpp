// The check of a parameter grid's values, asked for by the module that uses
// the grid as a parameter, and of the grids whose cells are codes.

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace {

// A code is a whole number that an int holds: the readers index tables by
// it or compare it with the codes of the control file.
constexpr ValueCheck kCodeCheck =
    ValueCheck::Between(INT_MIN, INT_MAX)
        .WithCode(error_code::kGridRead)
        .Expecting("a code: a whole number from -2147483648 to 2147483647");

bool IsCode(double value) { return kCodeCheck.Accepts(value) && std::trunc(value) == value; }

}  // namespace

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
        RefuseGridHole(*log, entry.fileName, r, c, needs);
  }
}

void RefuseGridHole(DiagnosticsLog& log, std::string_view fileName, int row, int column,
                    std::string_view needs) {
  Fatal(log, error_code::kGridHole, "In ", fileName, " is a hole at x/y = ", column, "/", row, ": ",
        needs, " at every cell of the zone grid");
}

void modelobject::RequireWholeCodes(int index) const {
  const GridEntry& entry = grids[index];
  const GridEntry& zoneEntry = grids[1];
  // The zone grid is its own mask.
  const Grid grid = entry.grid, zones = zoneEntry.grid;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // The first fraction held here, as its place in row order, and its value.
  double at = kNone, value = 0;
  if (grid && zones) {
    const memory_handling::HeldColumns held(grid, ncols), mask(zones, ncols);
    const auto first =
        static_cast<int>(std::max({std::int64_t{1}, entry.firstRow, zoneEntry.firstRow}));
    const auto last =
        static_cast<int>(std::min({std::int64_t{nrows}, entry.lastRow, zoneEntry.lastRow}));
    for (int r = first; r <= last && at == kNone; ++r) {
      if (!grid[r] || !zones[r]) continue;
      const RowRange a = held.Of(r), b = mask.Of(r);
      for (int c = std::max(a.first, b.first); c <= std::min(a.last, b.last); ++c) {
        const double v = grid[r][c];
        if (zones[r][c] == nodata || v == nodata || IsCode(v)) continue;
        at = static_cast<double>(r - 1) * ncols + (c - 1);
        value = v;
        break;
      }
    }
  }
  // Every process names the first fraction of the whole grid, which the
  // process that holds it hands round.
  double first = at;
  Parallel::AllReduceMin(&first, 1);
  if (first == kNone) return;
  int holder = at == first ? processNumber : -1;
  Parallel::AllReduceMax(&holder, 1);
  Parallel::Broadcast(&value, sizeof value, holder);
  const auto row = static_cast<int>(first / ncols) + 1;
  const auto column = static_cast<int>(first - static_cast<double>(row - 1) * ncols) + 1;
  RefuseValue(*log, "grid " + entry.fileName + " (" + entry.internalName + ")",
              "row " + std::to_string(row) + ", column " + std::to_string(column),
              FormatRoundTrip(value), kCodeCheck);
}
