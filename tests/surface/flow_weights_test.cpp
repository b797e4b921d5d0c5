// Where a cell's water goes: cell types, steepest drops and aspects, the
// flow weights of every method, and the plan curvature against a numpy
// implementation and the exact curvature of quadratic surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "surface/flow_directions.h"
#include "surface_cells_fixture.h"

namespace {

namespace sr = surface_routing;
using kalmo_test::SurfaceCellGrids;
using kalmo_test::Writable;

constexpr double kUp = 5;  // a neighbour well above the cell
constexpr double kRad = std::numbers::pi / 180;

// A 3 x 3 neighbourhood around cell (2, 2): z row by row; '.' in the mask is
// a cell outside the zone grid.
struct Neighbourhood {
  std::vector<double> z;
  std::string mask = "#########";
};

void Draw(SurfaceCellGrids& g, const Neighbourhood& n) {
  g.Fill(g.s.z, [&](int r, int c) { return n.z[static_cast<std::size_t>((r - 1) * 3 + c - 1)]; });
  g.Fill(g.s.zone, [&](int r, int c) {
    return n.mask[static_cast<std::size_t>((r - 1) * 3 + c - 1)] == '.' ? kNodata : 1.0;
  });
}

TEST(FlowWeights, SlopeAspectCases) {
  struct Case {
    const char* name;
    Neighbourhood n;
    double w;
    int type;
    double slope, aspect;
  };
  const double tieAspect = 270 - std::atan(1.5 / 3) * 57.29577951307855;
  const Case cases[] = {
      {"plane rising to the right", {{1, 2, 3, 1, 2, 3, 1, 2, 3}}, 10, 2, 0.1, 270},
      {"left and down-left tie", {{kUp, kUp, kUp, -1, 0, kUp, -1.414, 2, kUp}}, 1, 2, 1, tieAspect},
      {"up ties with right only", {{kUp, -1, kUp, kUp, 0, -1, kUp, kUp, kUp}}, 1, 2, 1, 0},
      {"no valid neighbour", {{-9, -9, -9, -9, 0, -9, -9, -9, -9}, "....#...."}, 1, 3, 0, 0},
      {"flat ground", {{3, 3, 3, 3, 3, 3, 3, 3, 3}}, 1, 2, 0, 0},
  };
  for (const Case& k : cases) {
    SurfaceCellGrids g(3, 3, k.w);
    Draw(g, k.n);
    const sr::SlopeAspectResult got = sr::SlopeAspect(g.s, 2, 2);
    EXPECT_EQ(got.type, k.type) << k.name;
    EXPECT_NEAR(got.slope, k.slope, 1e-12) << k.name;
    EXPECT_NEAR(got.aspect, k.aspect, 1e-9) << k.name;
  }
  // A river cell sends nothing and has neither slope nor aspect.
  SurfaceCellGrids g(3, 3);
  Draw(g, cases[0].n);
  Writable(g.s.riverDepth)[2][2] = Writable(g.s.riverWidth)[2][2] = 1;
  const sr::SlopeAspectResult river = sr::SlopeAspect(g.s, 2, 2);
  EXPECT_EQ(river.type, sr::kRiverCell);
  EXPECT_EQ(river.slope, 0);
  EXPECT_EQ(river.aspect, 0);
}

// The weights of cell (2, 2) after SlopeAspect and FlowWeights.
struct Weights {
  double w[10] = {};
  int type = 0;
  int main = 0;
};

Weights WeighCell(SurfaceCellGrids& g, int k = 0) {
  const sr::SlopeAspectResult a = sr::SlopeAspect(g.s, 2, 2);
  Weights out;
  out.type = a.type;
  sr::FlowWeights(g.s, 2, 2, out.type, k, a.slope, a.aspect);
  for (int d = 0; d <= 9; ++d) out.w[d] = g.s.weights[2][2][d];
  out.main = static_cast<int>(g.s.velocity[2][2][0]);
  EXPECT_EQ(g.s.velocityGrid[2][2], out.main);
  return out;
}

// The three weights of an aspect with method 1 or 3: main direction m,
// before m and after m.
void ExpectAspectWeights(const Weights& got, int m, double aspect, bool sides) {
  const double delta = (aspect - 45 * (m - 1)) - (aspect >= 337.5 ? 360 : 0);
  const double eps = 45 - std::fabs(delta);
  const double u = std::cos(delta * kRad);
  double p = std::fabs(std::sin(eps * kRad) * u), q = std::fabs(std::cos(eps * kRad) * u);
  if (delta > 0) std::swap(p, q);
  if (!sides) p = q = 0;
  const double sum = u + p + q;
  EXPECT_NEAR(got.w[m], u / sum, 1e-5) << aspect;
  EXPECT_NEAR(got.w[sr::Before(m)], p / sum, 1e-5) << aspect;
  EXPECT_NEAR(got.w[sr::After(m)], q / sum, 1e-5) << aspect;
}

TEST(FlowWeights, AspectPathCases) {
  struct Case {
    double aspect;
    int method;
    double curvature;
    int main;
    bool sides;
  };
  const Case cases[] = {
      {22.4, 1, 0, 1, true},    {22.4, 1, -0.3, 1, true}, {22.4, 1, 0.5, 1, false},
      {337.6, 2, 0, 1, false},  {337.5, 2, 0, 1, false},  {337.5, 1, 0, 1, true},
      {337.4, 1, 0, 8, true},   {180, 3, 0, 5, true},     {100, 2, 0, 3, false},
      {359.99, 4, 0, 1, false}, {0, 5, 0, 1, false},
  };
  for (const Case& k : cases) {
    // Every neighbour lower than the cell, so that no weight leads uphill.
    SurfaceCellGrids g(3, 4);
    g.Fill(g.s.z, [](int r, int c) { return r == 2 && c == 2 ? 10.0 : 0.0; });
    g.s.method = k.method;
    Writable(g.s.planCurvature)[2][2] = k.curvature;
    // The cell after it in the row begins where a tenth level would lie.
    g.s.weights[2][3][0] = 77;
    int type = sr::kInteriorCell;
    sr::FlowWeights(g.s, 2, 2, type, 0, 1, k.aspect);
    Weights got;
    for (int d = 0; d <= 9; ++d) got.w[d] = g.s.weights[2][2][d];
    EXPECT_EQ(type, sr::kInteriorCell);
    EXPECT_EQ(g.s.velocity[2][2][0], k.main) << k.aspect;
    EXPECT_EQ(g.s.weights[2][3][0], 77) << k.aspect;
    if (k.method == 1 || k.method == 3) {
      ExpectAspectWeights(got, k.main, k.aspect, k.sides);
    } else {
      for (int d = 1; d <= 8; ++d) EXPECT_EQ(got.w[d], d == k.main ? 1 : 0) << k.aspect << " " << d;
    }
  }
}

TEST(FlowWeights, DropPathAndLevelsCases) {
  SurfaceCellGrids g(3, 3, 1);
  // Method 2 at a cell outside the interior whose right and down neighbours
  // lie equally low: the earlier direction, right, takes all.
  Draw(g, {{kUp, kUp, kUp, kUp, 0, -1, kUp, -1, kUp}, ".########"});
  g.s.method = 2;
  Weights got = WeighCell(g);
  EXPECT_EQ(got.type, sr::kOtherCell);
  EXPECT_EQ(got.main, 3);
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(got.w[d], d == 3 ? 1 : 0);
  // Method 1 shares by the drop, the diagonal one over 1.4142135.
  g.s.method = 1;
  Writable(g.s.z)[3][3] = -1.4142135;
  got = WeighCell(g);
  EXPECT_NEAR(got.w[3], 1.0 / 3, 1e-12);
  EXPECT_NEAR(got.w[4], 1.0 / 3, 1e-12);
  EXPECT_NEAR(got.w[5], 1.0 / 3, 1e-12);

  // Flat ground: nothing moves and there is no main direction.
  Draw(g, {{2, 2, 2, 2, 2, 2, 2, 2, 2}});
  got = WeighCell(g);
  EXPECT_EQ(got.main, 0);
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(got.w[d], 0);

  // Unchanged weights between two sub-steps count 8; the first sub-step 0.
  Draw(g, {{1, 2, 3, 1, 2, 3, 1, 2, 3}});
  g.s.surfaceStorage[2][2] = 250;
  EXPECT_EQ(WeighCell(g, 0).w[0], 0);
  got = WeighCell(g, 1);
  EXPECT_EQ(got.w[0], 8);
  EXPECT_EQ(got.main, 7);
  EXPECT_EQ(g.s.velocity[2][2][9], 2 + 0.25);
  // A changed neighbour changes the weights of the cell.
  Writable(g.s.z)[1][1] = 0;
  EXPECT_LT(WeighCell(g, 2).w[0], 8);
}

TEST(FlowWeights, NoWeightUphill) {
  SurfaceCellGrids g(3, 3);
  // Aspect up, but the up neighbour lies above the cell: the sides share.
  g.Fill(g.s.z, [](int r, int c) { return r == 2 && c == 2 ? 10.0 : 0.0; });
  Writable(g.s.z)[1][2] = 11;
  g.s.method = 1;
  int type = sr::kInteriorCell;
  sr::FlowWeights(g.s, 2, 2, type, 0, 1, 10);
  EXPECT_EQ(g.s.weights[2][2][1], 0);
  EXPECT_NEAR(g.s.weights[2][2][2] + g.s.weights[2][2][8], 1, 1e-15);
  EXPECT_EQ(type, sr::kInteriorCell);
  // With all three above, the cell takes the drop path as type 3.
  Writable(g.s.z)[1][1] = Writable(g.s.z)[1][3] = 11;
  sr::FlowWeights(g.s, 2, 2, type, 0, 1, 10);
  EXPECT_EQ(type, sr::kOtherCell);
  for (int d : {1, 2, 8}) EXPECT_EQ(g.s.weights[2][2][d], 0);
  EXPECT_NEAR(g.s.weights[2][2][3] + g.s.weights[2][2][4] + g.s.weights[2][2][5] +
                  g.s.weights[2][2][6] + g.s.weights[2][2][7],
              1, 1e-15);
}

TEST(FlowWeights, WaterSurfaceMethodsSeeALakeLevel) {
  // A lake over an uneven bed: methods 3 to 5 compare water surfaces and
  // send nothing, methods 1 and 2 follow the bed.
  for (int method = 1; method <= 5; ++method) {
    SurfaceCellGrids g(3, 3, 1);
    g.Fill(g.s.z, [](int r, int c) { return 0.1 * r * c + 0.05 * c; });
    g.Fill(g.s.head, [&](int r, int c) { return 2 - g.s.z[r][c]; });
    g.s.method = method;
    const Weights got = WeighCell(g);
    double sum = 0;
    for (int d = 1; d <= 8; ++d) sum += got.w[d];
    EXPECT_EQ(sum > 0, method <= 2) << method;
    EXPECT_EQ(got.main > 0, method <= 2) << method;
  }
}

TEST(FlowWeights, NeighboursOutsideTheZonesTakeNoPart) {
  // A deep hole beside the cell outside the zone grid: neither the drops nor
  // the weights look at it; the zone codes that are valid are positive.
  SurfaceCellGrids g(3, 3, 1);
  Draw(g, {{1, 1, 1, 1, 0.5, -50, 1, 1, 0}, "#####.###"});
  g.s.method = 1;
  const Weights got = WeighCell(g);
  EXPECT_EQ(got.type, sr::kOtherCell);
  EXPECT_EQ(got.w[3], 0);
  EXPECT_EQ(got.main, 4);
  EXPECT_NEAR(got.w[4], 1, 1e-15);
}

// --- plan curvature -----------------------------------------------------------

void ComputeCurvature(SurfaceCellGrids& g) {
  sr::ComputePlanCurvature(Writable(g.s.planCurvature), g.s.z, 1, g.s.nrows, g.s.nrows, g.s.ncols,
                           g.s.w, kNodata, [](int, int) { return true; });
}

TEST(FlowWeights, PlanCurvatureMatchesNumpyWithHolesAndFill) {
  const int nrows = 9, ncols = 11;
  const double w = 25;
  SurfaceCellGrids g(nrows, ncols, w);
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 100000) / 1000.0;
  };
  g.Fill(g.s.z, [&](int r, int c) {
    const bool hole = (r == 4 && c == 5) || (r == 7 && c == 2) || (r == 2 && c == 9) ||
                      (r == 5 && (c == 10 || c == 11));
    return hole ? kNodata : 300 + next();
  });
  kalmo_test::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) text << g.s.z[r][c] << ' ';
    text << '\n';
  }
  kalmo_test::WriteTextFile(dir.file("dem.txt"), text.str());
  int status = -1;
  std::istringstream reference(kalmo_test::RunPython(
      "surface_routing.py", "curvature " + dir.file("dem.txt") + " " + std::to_string(w), &status));
  ASSERT_EQ(status, 0);
  ComputeCurvature(g);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      double expected = 0;
      ASSERT_TRUE(reference >> expected);
      EXPECT_NEAR(g.s.planCurvature[r][c], expected, 1e-12) << r << " " << c;
    }
}

TEST(FlowWeights, PlanCurvatureOfQuadraticSurfacesIsExact) {
  struct Case {
    double a, b, c;
  };
  const Case cases[] = {{0.01, 0.02, 0.005}, {-0.03, 0.01, 0}, {0.002, -0.004, 0.01}};
  for (const Case& k : cases) {
    const double w = 2;
    SurfaceCellGrids g(7, 8, w);
    // x to the right, y up, from an origin off the grid so that no gradient
    // vanishes inside.
    const auto x = [&](int c) { return (c + 20) * w; };
    const auto y = [&](int r) { return (30 - r) * w; };
    g.Fill(g.s.z,
           [&](int r, int c) { return k.a * x(c) * x(c) + k.b * y(r) * y(r) + k.c * x(c) * y(r); });
    ComputeCurvature(g);
    for (int r = 2; r < 7; ++r)
      for (int c = 2; c < 8; ++c) {
        const double zx = 2 * k.a * x(c) + k.c * y(r), zy = 2 * k.b * y(r) + k.c * x(c);
        const double zxx = 2 * k.a, zyy = 2 * k.b, zxy = k.c;
        const double exact =
            (zxx * zy * zy - 2 * zxy * zx * zy + zyy * zx * zx) / (zx * zx + zy * zy);
        EXPECT_NEAR(g.s.planCurvature[r][c], exact, 1e-12 * (1 + std::fabs(exact)));
      }
  }
}

TEST(FlowWeights, PlanCurvatureOfATwoColumnGridStaysNodata) {
  SurfaceCellGrids g(4, 2);
  g.Plane(1, 2);
  ComputeCurvature(g);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(g.s.planCurvature[r][c], kNodata);
}

TEST(FlowWeights, FillFromNeighboursTakesTheMeanOfValidOnes) {
  SurfaceCellGrids g(3, 3);
  g.Fill(g.s.planCurvature, [](int r, int c) { return r == 1 ? c : kNodata; });
  int count = -1;
  EXPECT_EQ(sr::FillFromNeighbours(Writable(g.s.planCurvature), 2, 2, 3, 3, kNodata, count), 2);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(g.s.planCurvature[2][2], 2);
  // A corner cell whose existing neighbours are all nodata stays as it is.
  Writable(g.s.planCurvature)[2][2] = kNodata;
  EXPECT_EQ(sr::FillFromNeighbours(Writable(g.s.planCurvature), 3, 1, 3, 3, kNodata, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(g.s.planCurvature[3][1], kNodata);
}

}  // namespace
