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

// The first own valid cell of the grid whose value is not finite, as its
// place in row order from 0; kNone when every one is finite. A process
// without the zone grid's rows counts the cells of its row extents.
double FirstNonFiniteCell(const modelobject& o, ConstGrid grid) {
  const ConstGrid zones = o.ZoneGridView().Data();
  const RowRange rows = OwnRows(o);
  const double rank = o.processNumber;
  for (int r = rows.first; r <= rows.last; ++r) {
    const double* values = grid[r];
    if (!values) continue;
    const double* zone = zones ? zones[r] : nullptr;
    const double* regions = o.mpiRegions ? o.mpiRegions[r] : nullptr;
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (!std::isfinite(values[c]) && (!zone || zone[c] > o.nodata) &&
          (!regions || regions[c] == rank))
        return static_cast<double>(r - 1) * o.ncols + (c - 1);
  }
  return kNone;
}

// The value at the cell as every process taking part learns it: the owner
// tells nan from the two infinities.
double AgreedValue(const modelobject& o, ConstGrid grid, int row, int column, bool together) {
  const bool owner = !o.mpiRegions || o.mpiRegions[row][column] == o.processNumber;
  if (!together) return grid[row][column];
  double kind = 0;
  if (owner) kind = std::isnan(grid[row][column]) ? 1 : grid[row][column] > 0 ? 2 : 3;
  Parallel::AllReduceMax(&kind, 1);
  const double inf = std::numeric_limits<double>::infinity();
  return kind == 1 ? std::numeric_limits<double>::quiet_NaN() : kind == 2 ? inf : -inf;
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
  double first = FirstNonFiniteCell(o, grid);
  if (together) Parallel::AllReduceMin(&first, 1);
  if (first == kNone) return;
  const auto cell = static_cast<std::int64_t>(first);
  const int row = static_cast<int>(cell / o.ncols) + 1;
  const int column = static_cast<int>(cell % o.ncols) + 1;
  const double value = AgreedValue(o, grid, row, column, together);
  std::string path(output);
  modelobject::PrefixDirectory(o.outputDirectory, path);
  StopAtNonFiniteOutput(*o.log, "grid " + path,
                        "row " + std::to_string(row) + ", column " + std::to_string(column),
                        calendar::Text(o.currentDate), value);
}
