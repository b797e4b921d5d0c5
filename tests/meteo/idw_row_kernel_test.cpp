#include "meteo/idw_row_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A station at this offset from a cell lies exactly at the radius when the
// squared distance is the sum of the two rounded squares, as the scalar form
// computes it, and beyond it when the sum is fused with the first product
// (the fused sum is one unit in the last place larger).
constexpr double kDx = 12432.484, kDy = 15544.677, kRadius = 19904.864768306892;
constexpr double kValue = 7.25, kMissing = -9999;

struct Case {
  const char* what;
  int cells;       // in the run
  int boundary;    // the cell that has the station at the radius
  double rowStep;  // y of cell k is (k - boundary) * rowStep: 0 for one row
};

}  // namespace

// Whichever form runs (the vector kernel where the processor has it, in a
// full or a masked group of cells, on one row or several), a station exactly
// at the radius counts and one a unit beyond it does not, as in the scalar
// form: the squared distance is never contracted into a fused multiply-add.
TEST(IdwRow, AStationAtTheRadiusCountsExactlyAsInTheScalarForm) {
  ASSERT_EQ(kRadius * kRadius, kDx * kDx + kDy * kDy);
  const Case cases[] = {{"one cell", 1, 0, 0.0},
                        {"masked tail of the second group", 20, 17, 0.0},
                        {"full first group", 16, 5, 0.0},
                        {"cells on several rows", 9, 3, 0.5}};
  for (const Case& c : cases) {
    std::vector<double> x(static_cast<std::size_t>(c.cells)), y(x.size()), out(x.size());
    for (int k = 0; k < c.cells; ++k) {
      // The other cells lie farther from the station, out of its reach.
      x[static_cast<std::size_t>(k)] =
          k == c.boundary ? 0.0 : -1000.0 * (1 + std::abs(k - c.boundary));
      y[static_cast<std::size_t>(k)] = c.rowStep * (k - c.boundary);
    }
    IdwStations s;
    s.x = {kDx};
    s.y = {kDy};
    s.v = {kValue};
    for (const double radius : {kRadius, std::nextafter(kRadius, 0.0)}) {
      IdwParameters p;
      p.code = 2000;
      p.radius = radius;
      p.missing = kMissing;
      IdwRow(s, p, x.data(), y.data(), c.cells, out.data());
      for (int k = 0; k < c.cells; ++k) {
        const double v = out[static_cast<std::size_t>(k)];
        if (k == c.boundary && radius == kRadius)
          EXPECT_NEAR(v, kValue, 1e-14) << c.what << ", cell " << k;
        else
          EXPECT_EQ(v, kMissing) << c.what << ", cell " << k << ", radius " << radius;
      }
    }
  }
}
