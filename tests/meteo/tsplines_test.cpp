#include "meteo/tsplines.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "test_support.h"

namespace {

// A grid with rows and columns from 1 over one owned block; rows can be
// dropped to stand for rows another process holds.
class TestGrid {
 public:
  TestGrid(int rows, int columns, double fill = 0.0)
      : data_(static_cast<std::size_t>((rows + 1) * (columns + 1)), fill),
        rows_(static_cast<std::size_t>(rows + 1), nullptr) {
    for (int r = 1; r <= rows; ++r) rows_[r] = &data_[static_cast<std::size_t>(r * (columns + 1))];
  }
  operator Grid() { return rows_.data(); }
  double* operator[](int r) { return rows_[r]; }
  void Drop(int r) { rows_[r] = nullptr; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// Station mesh: row 1 the northernmost station of every column.
struct Mesh {
  Mesh(int rows, int columns)
      : nR(rows),
        nC(columns),
        x(rows, columns),
        y(rows, columns),
        v(rows, columns),
        d(rows, columns) {}
  int nR, nC;
  TestGrid x, y, v, d;
};

// A model grid of cells placed at their lower-left corners, as CoordX and
// CoordY hold them.
struct Scene {
  Scene(int rows, int columns, double xll_, double yll_, double h_)
      : nrows(rows),
        ncols(columns),
        xll(xll_),
        yll(yll_),
        h(h_),
        coordX(rows, columns),
        coordY(rows, columns),
        mask(rows, columns, 1.0),
        target(rows, columns) {
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) {
        coordX[r][c] = xll + (c - 1) * h;
        coordY[r][c] = yll + (rows - r) * h;
      }
  }
  std::unique_ptr<TSplines> Build(Mesh& m) {
    return std::make_unique<TSplines>(m.x, m.y, coordX, coordY, m.nR, m.x[m.nR][1], m.y[m.nR][1],
                                      1000.0, 1000.0, -9999.0, xll, yll, h, m.nC, nrows, ncols,
                                      kNodata, 0.0, 1.0, 0, mask);
  }
  void Evaluate(TSplines& s, Mesh& m) {
    s.ColumnSplines(m.v, m.d);
    s.EvaluateGrid(m.v, m.d, target);
  }
  int nrows, ncols;
  double xll, yll, h;
  TestGrid coordX, coordY, mask, target;
};

std::string MeshText(Mesh& m) {
  std::ostringstream out;
  out.precision(17);
  out << m.nR << ' ' << m.nC << '\n';
  for (TestGrid* g : {&m.x, &m.y, &m.v})
    for (int r = 1; r <= m.nR; ++r) {
      for (int j = 1; j <= m.nC; ++j) out << (*g)[r][j] << ' ';
      out << '\n';
    }
  return out.str();
}

// The scipy surface at the points.
std::vector<double> Reference(Mesh& m, const std::vector<std::pair<double, double>>& points) {
  kalmo_test::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  text << MeshText(m) << points.size() << '\n';
  for (const auto& p : points) text << p.first << ' ' << p.second << '\n';
  kalmo_test::WriteTextFile(dir.file("mesh.txt"), text.str());
  int status = -1;
  std::istringstream lines(
      kalmo_test::RunPython("spline_reference.py", "surface " + dir.file("mesh.txt"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  std::string field;
  while (lines >> field) values.push_back(std::stod(field));
  EXPECT_EQ(values.size(), points.size());
  return values;
}

// Five columns of four stations with a strong east-west gradient (0.05 per
// metre, 2.5 per half cell of 100 m) and a wave from north to south; the
// columns' first station lies half a cell west of the first cell corner so
// that every cell corner falls on the centre of its node's band.
void FillGradientMesh(Mesh& m) {
  const double xs[] = {950, 1750, 2650, 3850, 4950};
  const double ys[5][4] = {{4930, 4100, 3050, 2000},
                           {4960, 3900, 2800, 2000},
                           {4945, 4200, 3300, 2000},
                           {4990, 3700, 2600, 2000},
                           {4935, 4000, 3150, 2000}};
  for (int j = 1; j <= 5; ++j)
    for (int r = 1; r <= 4; ++r) {
      const double x = xs[j - 1], y = ys[j - 1][r - 1];
      m.x[r][j] = x;
      m.y[r][j] = y;
      m.v[r][j] = 0.05 * (x - 950) + 3 * std::sin(y / 700) + 2e-6 * (x - 2500) * (x - 2500);
    }
}

}  // namespace

// Each cell receives the surface's value at its own position (CoordX,
// CoordY), not at a node one or two cells to the east.
TEST(TSplines, CellsReceiveTheSurfaceAtTheirOwnPosition) {
  Mesh mesh(4, 5);
  FillGradientMesh(mesh);
  Scene scene(30, 40, 1000, 2000, 100);
  scene.mask[5][7] = kNodata;
  scene.mask[30][1] = kNodata;
  auto spline = scene.Build(mesh);
  scene.Evaluate(*spline, mesh);

  // Half a cell aside (east, west in the last column, whose east edge is the
  // last station).
  std::vector<std::pair<double, double>> own, halfAside;
  for (int r = 1; r <= scene.nrows; ++r)
    for (int c = 1; c <= scene.ncols; ++c) {
      own.emplace_back(scene.coordX[r][c], scene.coordY[r][c]);
      halfAside.emplace_back(scene.coordX[r][c] + (c < scene.ncols ? 0.5 : -0.5) * scene.h,
                             scene.coordY[r][c]);
    }
  const auto expected = Reference(mesh, own);
  const auto shifted = Reference(mesh, halfAside);
  ASSERT_EQ(expected.size(), own.size());
  ASSERT_EQ(shifted.size(), own.size());

  const double tolerance = 1e-7;
  std::size_t i = 0;
  for (int r = 1; r <= scene.nrows; ++r)
    for (int c = 1; c <= scene.ncols; ++c, ++i) {
      if (scene.mask[r][c] == kNodata) {
        EXPECT_EQ(scene.target[r][c], kNodata);
        continue;
      }
      ASSERT_FALSE(std::isnan(expected[i])) << r << ' ' << c;
      // The test can tell placements half a cell apart.
      ASSERT_GT(std::fabs(shifted[i] - expected[i]), 1000 * tolerance) << r << " " << c;
      EXPECT_NEAR(scene.target[r][c], expected[i], tolerance) << "row " << r << " column " << c;
    }
}

// Sheared columns, irregular station heights, a missing value that splits a
// column and cells off the lattice: every node against the scipy surface at
// the node's centre, nodata exactly where no run covers it. Also west of 0,
// where a spline row starts west of its first column.
class TSplinesFrame : public ::testing::TestWithParam<double> {};

TEST_P(TSplinesFrame, NodesMatchTheScipySurface) {
  const double offset = GetParam();
  const int nR = 5, nC = 6;
  Mesh mesh(nR, nC);
  const double x0[] = {600, 1500, 2150, 3100, 3900, 4700};
  for (int j = 1; j <= nC; ++j)
    for (int r = 1; r <= nR; ++r) {
      const double y = 5000 - (r - 1) * 700 - 37.0 * ((j * 7 + r * 3) % 5) + (r == nR ? -200 : 0);
      const double x = x0[j - 1] + 0.2 * (y - 2000);
      mesh.x[r][j] = x + offset;
      mesh.y[r][j] = y;
      mesh.v[r][j] = 10 + 0.01 * x - 0.004 * y + 5 * std::cos(x / 900) * std::sin(y / 1100);
    }
  mesh.v[3][3] = -9999.0;  // missing: column 3 falls into two runs
  mesh.v[1][6] = -1e6;     // far below the threshold counts as missing too
  Scene scene(25, 35, 830 + offset, 1870, 130);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 35; ++c)
      if ((r * 5 + c * 3) % 11 == 0) scene.mask[r][c] = kNodata;
  auto spline = scene.Build(mesh);
  scene.Evaluate(*spline, mesh);

  std::vector<std::pair<double, double>> nodes;
  std::vector<std::pair<int, int>> cells;
  int outside = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 35; ++c) {
      std::int64_t f = 0, k = 0;
      if (!spline->CellNode(r, c, f, k)) {
        EXPECT_EQ(scene.target[r][c], kNodata);
        outside += scene.mask[r][c] != kNodata;
        continue;
      }
      nodes.emplace_back(spline->SplineXMin() + (k - 0.5) * spline->Spacing(),
                         spline->SplineYMin() + (spline->SplineRows() - f) * spline->Spacing());
      cells.emplace_back(r, c);
    }
  const auto expected = Reference(mesh, nodes);
  ASSERT_EQ(expected.size(), nodes.size());
  int covered = 0, uncovered = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double got = scene.target[cells[i].first][cells[i].second];
    if (std::isnan(expected[i])) {
      EXPECT_EQ(got, kNodata) << cells[i].first << ' ' << cells[i].second;
      ++uncovered;
    } else {
      EXPECT_NEAR(got, expected[i], 1e-8) << cells[i].first << ' ' << cells[i].second;
      ++covered;
    }
  }
  // The case reaches covered cells, gaps inside the mesh and cells off it.
  EXPECT_GT(covered, 200);
  EXPECT_GT(uncovered, 20);
  EXPECT_GT(outside + uncovered, 40);
}

TEST(TSplines, NaturalSecondDerivativesMatchScipy) {
  const std::vector<double> x = {0, 0.3, 1.1, 1.5, 2.9, 3.0, 4.4};
  const std::vector<double> y = {1.0, -0.5, 2.0, 2.2, -1.0, -0.8, 3.0};
  kalmo_test::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  for (const auto* v : {&x, &y}) {
    for (double e : *v) text << e << ' ';
    text << '\n';
  }
  kalmo_test::WriteTextFile(dir.file("knots.txt"), text.str());
  std::istringstream out(
      kalmo_test::RunPython("spline_reference.py", "d2 " + dir.file("knots.txt")));
  // 1-based arrays as the spline object passes them.
  std::vector<double> xa(x.size() + 1), ya(y.size() + 1), y2(x.size() + 1, 99.0);
  std::copy(x.begin(), x.end(), xa.begin() + 1);
  std::copy(y.begin(), y.end(), ya.begin() + 1);
  const auto n = static_cast<std::int64_t>(x.size());
  NaturalSplineSecondDerivatives(xa.data(), ya.data(), 1, n, y2.data());
  for (std::int64_t i = 1; i <= n; ++i) {
    double expected = 0;
    ASSERT_TRUE(out >> expected);
    EXPECT_NEAR(y2[i], expected, 1e-10) << i;
  }
  // A run of one point has no curvature; two points make a straight line.
  NaturalSplineSecondDerivatives(xa.data(), ya.data(), 3, 3, y2.data());
  EXPECT_EQ(y2[3], 0.0);
  NaturalSplineSecondDerivatives(xa.data(), ya.data(), 2, 3, y2.data());
  EXPECT_EQ(y2[2], 0.0);
  EXPECT_EQ(y2[3], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TSplinesFrame, ::testing::Values(0.0, -5000.0));

// Rows round to the nearest spline row (0.4 spacings below stays, 0.5 moves
// on), columns truncate (just below xmin + h is column 1).
TEST(TSplines, CellToNodeMapping) {
  Mesh mesh(2, 2);
  for (int r = 1; r <= 2; ++r)
    for (int j = 1; j <= 2; ++j) {
      mesh.x[r][j] = 1000 + (j - 1) * 1000;
      mesh.y[r][j] = 3000 - (r - 1) * 1000;
    }
  Scene scene(3, 3, 0, 0, 100);
  auto spline = scene.Build(mesh);
  ASSERT_EQ(spline->SplineRows(), 11);
  ASSERT_EQ(spline->SplineColumns(), 11);
  struct Case {
    double x, y;
    bool onGrid;
    std::int64_t row, column;
  };
  const Case cases[] = {
      {1000, 3000, true, 1, 1},    {1000, 3000 - 40, true, 1, 1}, {1000, 3000 - 50, true, 2, 1},
      {1099.9, 2000, true, 11, 1}, {1100, 2000, true, 11, 2},     {1000, 2000 - 40, true, 11, 1},
      {1999, 2500, true, 6, 10},   {2099, 2500, true, 6, 11},     {2100, 2500, false, 0, 0},
      {1000, 3060, false, 0, 0},   {-9999, 2500, false, 0, 0},
  };
  for (const Case& c : cases) {
    scene.coordX[1][1] = c.x;
    scene.coordY[1][1] = c.y;
    std::int64_t row = 0, column = 0;
    ASSERT_EQ(spline->CellNode(1, 1, row, column), c.onGrid) << c.x << ' ' << c.y;
    if (!c.onGrid) continue;
    EXPECT_EQ(row, c.row) << c.x << ' ' << c.y;
    EXPECT_EQ(column, c.column) << c.x << ' ' << c.y;
  }
  scene.coordX[1][1] = 1500;
  scene.coordY[1][1] = 2500;
  scene.mask[1][1] = kNodata + 0.005;  // not above nodata + 0.01
  std::int64_t row = 0, column = 0;
  EXPECT_FALSE(spline->CellNode(1, 1, row, column));
}

// Only the rows a process holds are computed, with the same values as when
// all rows are held or with more threads; a process whose cells need no node
// gets nodata only.
TEST(TSplines, HeldRowsAndEmptyBlocks) {
  Mesh mesh(4, 5);
  FillGradientMesh(mesh);
  Scene whole(30, 40, 1000, 2000, 100);
  auto full = whole.Build(mesh);
  whole.Evaluate(*full, mesh);

  Scene part(30, 40, 1000, 2000, 100);
  for (int r = 1; r <= 30; ++r)
    if (r < 11 || r > 20) {
      part.coordX.Drop(r);
      part.coordY.Drop(r);
      part.mask.Drop(r);
      part.target.Drop(r);
    }
  auto strip = part.Build(mesh);
  part.Evaluate(*strip, mesh);
  for (int r = 11; r <= 20; ++r)
    for (int c = 1; c <= 40; ++c) EXPECT_EQ(part.target[r][c], whole.target[r][c]) << r << ' ' << c;

  // The cells are filled in parallel: any thread count gives the same grid.
  const int threads = omp_get_max_threads();
  for (int n : {1, 4}) {
    omp_set_num_threads(n);
    Scene again(30, 40, 1000, 2000, 100);
    auto spline = again.Build(mesh);
    again.Evaluate(*spline, mesh);
    for (int r = 1; r <= 30; ++r)
      for (int c = 1; c <= 40; ++c) ASSERT_EQ(again.target[r][c], whole.target[r][c]);
  }
  omp_set_num_threads(threads);

  Scene none(30, 40, 1000, 2000, 100);
  for (int r = 1; r <= 30; ++r)
    for (int c = 1; c <= 40; ++c) none.mask[r][c] = kNodata;
  auto empty = none.Build(mesh);
  none.Evaluate(*empty, mesh);
  for (int r = 1; r <= 30; ++r)
    for (int c = 1; c <= 40; ++c) ASSERT_EQ(none.target[r][c], kNodata);
}

// The presence threshold is -9999 + 0.01 whatever the station nodata value;
// nodes above the northernmost station stay nodata.
TEST(TSplines, PresenceThresholdAndNorthernEdge) {
  Mesh mesh(3, 2);
  for (int r = 1; r <= 3; ++r)
    for (int j = 1; j <= 2; ++j) {
      mesh.x[r][j] = 1000 + (j - 1) * 1000;
      mesh.y[r][j] = 3000 - (r - 1) * 500;
      mesh.v[r][j] = r + j;
    }
  Scene scene(12, 10, 1050, 1950, 100);  // top cell row at y = 3050
  auto spline = scene.Build(mesh);
  mesh.v[2][1] = -9998.995;  // missing
  scene.Evaluate(*spline, mesh);
  EXPECT_EQ(scene.target[5][3], kNodata);  // column 1 has no run of two
  mesh.v[2][1] = -9998.98;                 // present, however odd
  scene.Evaluate(*spline, mesh);
  EXPECT_NE(scene.target[5][3], kNodata);
  EXPECT_LT(scene.target[5][3], -1000);
  mesh.v[2][1] = 3;
  scene.Evaluate(*spline, mesh);
  for (int c = 1; c <= 10; ++c)
    EXPECT_EQ(scene.target[1][c], kNodata) << c;  // cells north of the mesh
  // The south-western cell lies on the southern row of stations, half a cell
  // east of the western column: 4 + 0.05 of the way to 5.
  EXPECT_NEAR(scene.target[12][1], 4.05, 1e-12);
}

TEST(TSplines, RotatedReferenceNode) {
  Mesh mesh(2, 2);
  for (int r = 1; r <= 2; ++r)
    for (int j = 1; j <= 2; ++j) {
      mesh.x[r][j] = 1000 + (j - 1) * 1000;
      mesh.y[r][j] = 3000 - (r - 1) * 1000;
    }
  Scene scene(3, 3, 200, 500, 100);
  const double angle = 0.4;
  TSplines spline(mesh.x, mesh.y, scene.coordX, scene.coordY, 2, 1000, 2000, 1000, 1000, -9999, 200,
                  500, 100, 2, 3, 3, kNodata, angle, 1.0, 0, scene.mask);
  // Minus the angle about the grid corner.
  const double dx = 1000 - 200, dy = 2000 - 500;
  EXPECT_NEAR(spline.RotatedReferenceX(), 200 + std::cos(angle) * dx + std::sin(angle) * dy, 1e-9);
  EXPECT_NEAR(spline.RotatedReferenceY(), 500 - std::sin(angle) * dx + std::cos(angle) * dy, 1e-9);
  double x = 200, y = 900;  // straight above the corner
  spline.RotatePoint(x, y, angle);
  EXPECT_NEAR(x, 200 + std::sin(angle) * 400, 1e-9);
  EXPECT_NEAR(y, 500 + std::cos(angle) * 400, 1e-9);
}
