// The check of a parameter grid's values, asked for by the module that uses
// the grid as a parameter, and of the grids whose cells are codes.

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/first_cell.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"

namespace {

// A code is a whole number that an int holds: the readers index tables by
// it or compare it with the codes of the control file.
constexpr ValueCheck kCodeCheck =
    ValueCheck::Between(INT_MIN, INT_MAX)
        .WithCode(error_code::kGridRead)
        .Expecting("a code: a whole number from -2147483648 to 2147483647");

bool IsCode(double value) { return kCodeCheck.Accepts(value) && std::trunc(value) == value; }

// Visits the cells of the basin (nodata of the zone grid aside) that this
// process holds of the entry, row by row and each row from the west, until
// the visit returns true; the zone grid is its own mask. With owners (the
// division's "MPIRegions"), only the cells this process owns: a cell of
// another one that it holds beside its own may not have been handed over,
// or a module may have made it for its own cells alone.
template <typename Visit>
void VisitBasinCells(const modelobject& o, const GridEntry& entry, const GridEntry& zoneEntry,
                     ConstGrid owners, Visit visit) {
  const Grid grid = entry.grid, zones = zoneEntry.grid;
  if (!grid || !zones) return;
  const memory_handling::HeldColumns held(grid, o.ncols), mask(zones, o.ncols);
  // The entry's rows; those of them that the zone grid does not hold are null.
  const auto first = static_cast<int>(std::max(std::int64_t{1}, entry.firstRow));
  const auto last = static_cast<int>(std::min(std::int64_t{o.nrows}, entry.lastRow));
  for (int r = first; r <= last; ++r) {
    if (!grid[r] || !zones[r]) continue;
    const RowRange a = held.Of(r), b = mask.Of(r);
    if (owners && !owners[r]) continue;
    for (int c = std::max(a.first, b.first); c <= std::min(a.last, b.last); ++c) {
      if (zones[r][c] == o.nodata || (owners && owners[r][c] != o.processNumber)) continue;
      if (visit(r, c, grid[r][c])) return;
    }
  }
}

// The first cell of the whole grid at which refused(value) holds, agreed
// by every process. Collective.
template <typename Refused>
std::optional<CellFault> FirstRefusedCell(const modelobject& o, const GridEntry& entry,
                                          const GridEntry& zoneEntry, ConstGrid owners,
                                          Refused refused) {
  FirstCell first(o.ncols);
  VisitBasinCells(o, entry, zoneEntry, owners, [&](int r, int c, double v) {
    if (refused(v)) first.Offer(r, c, v);
    return first.Found();
  });
  return first.Agreed();
}

// The division's owner of every cell at its entry, null before the division.
ConstGrid OwnersOf(int division, const GridEntry* grids) {
  return division ? grids[division].grid : nullptr;
}

std::string GridPlace(const GridEntry& entry) {
  return "grid " + entry.fileName + " (" + entry.internalName + ")";
}

std::string CellPlace(const CellFault& cell) {
  return "row " + std::to_string(cell.row) + ", column " + std::to_string(cell.column);
}

}  // namespace

void modelobject::RequireGridValues(int index, const ValueCheck& check) const {
  const GridEntry& entry = grids[index];
  const auto bad = FirstRefusedCell(*this, entry, grids[1], OwnersOf(FindGrid("MPIRegions"), grids),
                                    [&](double v) { return v != nodata && !check.Accepts(v); });
  if (bad) RequireValue(*log, bad->value, check, GridPlace(entry), CellPlace(*bad));
}

void modelobject::RequireNoHole(int index, std::string_view needs) const {
  const GridEntry& entry = grids[index];
  const auto hole =
      FirstRefusedCell(*this, entry, grids[1], OwnersOf(FindGrid("MPIRegions"), grids),
                       [&](double v) { return v == nodata; });
  if (hole) RefuseGridHole(*log, entry.fileName, hole->row, hole->column, needs);
}

void RefuseGridHole(DiagnosticsLog& log, std::string_view fileName, int row, int column,
                    std::string_view needs) {
  Fatal(log, error_code::kGridHole, "In ", fileName, " is a hole at x/y = ", column, "/", row, ": ",
        needs, " at every cell of the zone grid");
}

void modelobject::RequireWholeCodes(int index) const {
  const GridEntry& entry = grids[index];
  // Every cell held, of any owner: the zone grid is ranked while process 0
  // alone holds it, and code grids hold the file's values at every cell.
  const auto fraction = FirstRefusedCell(*this, entry, grids[1], nullptr,
                                         [&](double v) { return v != nodata && !IsCode(v); });
  if (fraction)
    RefuseValue(*log, GridPlace(entry), CellPlace(*fraction), FormatRoundTrip(fraction->value),
                kCodeCheck);
}
