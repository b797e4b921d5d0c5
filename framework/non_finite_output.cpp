#include "framework/non_finite_output.h"

#include <cmath>
#include <limits>
#include <string>

#include "framework/calendar.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/row_range.h"

namespace {

constexpr double kNone = std::numeric_limits<double>::max();

// The first own valid cell whose value (first) is not finite, as its place
// in row order from 0; kNone when every one is finite. held(r) tells
// whether the process holds row r, first(r, c) points at the cell's first
// non-finite value or is null. A process without the zone grid's rows
// counts the cells of its row extents.
template <typename Held, typename First>
double FirstNonFiniteCell(const modelobject& o, Held held, First first) {
  const ConstGrid zones = o.ZoneGridView().Data();
  const RowRange rows = OwnRows(o);
  const double rank = o.processNumber;
  for (int r = rows.first; r <= rows.last; ++r) {
    if (!held(r)) continue;
    const double* zone = zones ? zones[r] : nullptr;
    const double* regions = o.mpiRegions ? o.mpiRegions[r] : nullptr;
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (first(r, c) && (!zone || zone[c] > o.nodata) && (!regions || regions[c] == rank))
        return static_cast<double>(r - 1) * o.ncols + (c - 1);
  }
  return kNone;
}

// Stops every process taking part when any found a cell: the first in row
// order over all of them, with its value as its owner tells it (nan or
// which infinity).
template <typename First>
void StopAtFirstCell(modelobject& o, double found, First first, const char* kind,
                     std::string_view output, bool together) {
  if (together) Parallel::AllReduceMin(&found, 1);
  if (found == kNone) return;
  const auto cell = static_cast<std::int64_t>(found);
  const int row = static_cast<int>(cell / o.ncols) + 1;
  const int column = static_cast<int>(cell % o.ncols) + 1;
  const double* regions = o.mpiRegions ? o.mpiRegions[row] : nullptr;
  const bool owner = !o.mpiRegions || (regions && regions[column] == o.processNumber);
  const double* value = owner ? first(row, column) : nullptr;
  double sort = !value ? 0 : std::isnan(*value) ? 1 : *value > 0 ? 2 : 3;
  if (together) Parallel::AllReduceMax(&sort, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const double agreed = sort == 1   ? std::numeric_limits<double>::quiet_NaN()
                        : sort == 2 ? inf
                                    : -inf;
  std::string path(output);
  modelobject::PrefixDirectory(o.outputDirectory, path);
  StopAtNonFiniteOutput(*o.log, kind + path,
                        "row " + std::to_string(row) + ", column " + std::to_string(column),
                        calendar::Text(o.currentDate), agreed);
}

}  // namespace

void StopAtNonFiniteOutput(DiagnosticsLog& log, std::string_view output, std::string_view place,
                           std::string_view step, double value) {
  Fatal(log, error_code::kNonFiniteOutput, output, " would hold ", value, " at ", place,
        " in the step of ", step,
        ": a computed value that is not finite; what the output holds from the steps before is "
        "kept, and the run stops (a parameter or input beyond what its physics allows)");
}

void RequireFiniteGrid(modelobject& o, ConstGrid grid, std::string_view output, bool together) {
  const auto held = [grid](int r) { return grid[r] != nullptr; };
  const auto first = [grid](int r, int c) -> const double* {
    return std::isfinite(grid[r][c]) ? nullptr : &grid[r][c];
  };
  StopAtFirstCell(o, FirstNonFiniteCell(o, held, first), first, "grid ", output, together);
}

void RequireFiniteStack(modelobject& o, const double* const* const* stack, int levels,
                        std::string_view output, bool together) {
  const auto held = [stack](int r) { return stack[r] != nullptr; };
  const auto first = [stack, levels](int r, int c) -> const double* {
    for (int k = 0; k <= levels; ++k)
      if (!std::isfinite(stack[r][c][k])) return &stack[r][c][k];
    return nullptr;
  };
  StopAtFirstCell(o, FirstNonFiniteCell(o, held, first), first, "stack ", output, together);
}
