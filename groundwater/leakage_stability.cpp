/*
 * Measures how near the leakage between layers comes to instability and derives a sufficient
 * number of sub-steps. MeasureLeakageStability takes each own cell's largest Ratio over the layer
 * boundaries, leaving out fully glaciated cells, and merges the row results at the end. Its
 * largestRatio is the input of StableSubSteps.
 */
#include "groundwater/leakage_stability.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/cell_loop.h"

namespace {

constexpr double kStableRatio = 2;

// The ratio of one cell at the boundary below layer l; 0 where no storage
// takes the leakage.
double Ratio(const GroundwaterLayers& layers, int l, int r, int c, double dt) {
  const GroundwaterLayer& upper = layers[static_cast<std::size_t>(l)];
  const GroundwaterLayer& lower = layers[static_cast<std::size_t>(l) + 1];
  const double k = upper.kolmation[r][c], below = lower.s[r][c], above = upper.s[r][c];
  // Written as negations so that NaN also ends here with 0.
  if (!(k > 0) || !(below > 0)) return 0;
  double inverse = 1 / below;
  if (l > 1 && above > 0) inverse += 1 / above;
  return dt * k * inverse;
}

}  // namespace

LeakageStability MeasureLeakageStability(const GroundwaterDomain& d,
                                         const GroundwaterLayers& layers, double dt) {
  // Element 0 of layers is not a layer: a size of 4 means 3 layers with 2 boundaries.
  const int boundaries = static_cast<int>(layers.size()) - 2;
  const auto rows = static_cast<std::size_t>(d.nrows) + 1;
  // Each row writes only its own element, so the rows need no locking if they run at once.
  std::vector<std::int64_t> unstable(rows, 0);
  std::vector<double> largest(rows, 0.0);
  ForEachRow(nullptr, d.ownRows, [&](int r) {
    const RowRange columns = d.Columns(r);
    const auto k = static_cast<std::size_t>(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!d.Own(r, c) || d.Glacier(r, c) >= 1) continue;
      double cell = 0;
      for (int l = 1; l <= boundaries; ++l) cell = std::max(cell, Ratio(layers, l, r, c, dt));
      if (cell > kStableRatio) ++unstable[k];
      largest[k] = std::max(largest[k], cell);
    }
  });
  LeakageStability result;
  for (std::size_t k = 0; k < rows; ++k) {
    result.unstableCells += unstable[k];
    result.largestRatio = std::max(result.largestRatio, largest[k]);
  }
  return result;
}

int StableSubSteps(double largestRatio, int subSteps) {
  const int n = std::max(subSteps, 1);
  if (!(largestRatio > kStableRatio)) return n;
  // The ratio is proportional to the sub-step length: 4 sub-steps with ratio 5 give 10, which
  // lowers the ratio to 2.
  return static_cast<int>(std::ceil(n * largestRatio / kStableRatio));
}
