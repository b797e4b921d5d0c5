/*
 * Holds the layer values of one flux in a stack no larger than its readers need. Register
 * allocates all own rows if the output has a code; otherwise Hold later settles on all own rows,
 * the single control cell or no change.
 */
#include "unsatzon/flux_stack.h"

#include <algorithm>
#include <vector>

#include "framework/row_range.h"

namespace {

bool ReadAcrossBasin(const GridEntry& e) {
  return e.unitsDigit != 0 || e.tensDigit != 0 || e.minimumFlag != 0 || e.maximumFlag != 0 ||
         e.thousandsDigit != 0 || e.sampledAtPoints;
}

}  // namespace

void FluxStack::Register(teilmodellklasse& host, UnsatzonOwnedArrays& arrays,
                         const NamedOutput& output, const std::string& internalName, int levels) {
  levels_ = levels;
  whole_ = output.code != 0;
  const int entry = arrays.NextEntry();
  const RowRange rows = OwnRows(host);
  Stack s = Allocate(host, {});
  host.RegisterGrid(entry, output.fileName, nullptr, s, levels, internalName, output.code,
                    rows.first, rows.last);
  arrays.Keep(entry, nullptr, s, rows);
  entry_ = host.OwnStack(entry);
  data_ = s;
}

// Does nothing before Register or once the stack is whole. When it swaps the stack, the kept
// array, the host's entry and data_ all have to change together, so a pointer fetched earlier must
// be fetched again.
void FluxStack::Hold(teilmodellklasse& host, UnsatzonOwnedArrays& arrays, Cell cell, bool whole) {
  if (whole_ || !entry_) return;
  whole_ = whole || ReadAcrossBasin(entry_.Entry());
  if (!whole_ && cell.row == 0) return;
  const Stack s = Allocate(host, cell);
  arrays.KeepInstead(entry_.Index(), s);
  host.ReplaceOwnStack(entry_, s, levels_);
  data_ = s;
}

// Whole: the own rows, each of its stored columns; the other columns of a
// row share one spare cell, which holds nodata as they do.
Stack FluxStack::Allocate(teilmodellklasse& host, Cell cell) const {
  const RowRange own = OwnRows(host);
  const std::vector<RowExtent>* stored = host.storedColumns;
  std::vector<RowExtent> one;
  RowRange rows = own;
  if (!whole_) {
    // The range 1 to 0 is empty, so a process without the cell's row fills nothing.
    rows = cell.row >= own.first && cell.row <= own.last ? RowRange{cell.row, cell.row}
                                                         : RowRange{1, 0};
    // Indexed by row: for a cell in row 5 there are six extents, and only the last one is set.
    one.assign(static_cast<std::size_t>(std::max(rows.last, 0)) + 1, RowExtent{});
    if (rows.first <= rows.last) one.back() = {cell.column, cell.column};
    stored = &one;
  }
  Stack s = host.Alloc3DMatrix(rows.first, rows.last, 1, host.ncols, levels_, host.nrows, stored);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= host.ncols; ++c)
      std::fill(s[r][c], s[r][c] + levels_ + 1, OwnedValidCell(host, r, c) ? 0.0 : host.nodata);
  return s;
}
