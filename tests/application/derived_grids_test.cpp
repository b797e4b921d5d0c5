// Cell sizes, coordinates, slope and aspect, the soil grids of the TOPMODEL
// variant and the set-up checks that make no grid, on one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "serial_reader.h"
#include "test_support.h"

using kalmo_test::SerialReader;
using kalmo_test::ThrownCode;

namespace {

constexpr double N = kNodata;

const std::vector<std::string> kBlock = {".111", "1111", "11.1"};

// Every valid cell of a grid holds v, every other cell nodata.
void ExpectValidCells(SerialReader& s, Grid g, double v, const std::string& what) {
  for (int r = 1; r <= s.d->nrows; ++r)
    for (int c = 1; c <= s.d->ncols; ++c)
      EXPECT_DOUBLE_EQ(g[r][c], s.Valid(r, c) ? v : N) << what << " at " << r << "," << c;
}

// The soil grids: valid cells v, the other cells of a row's valid columns
// nodata, cells beyond them untouched.
void ExpectExtentCells(SerialReader& s, Grid g, double v, const std::string& what) {
  for (int r = 1; r <= s.d->nrows; ++r) {
    const RowExtent e = (*s.d->rowExtent)[static_cast<std::size_t>(r)];
    for (int c = 1; c <= s.d->ncols; ++c) {
      const double expected = s.Valid(r, c) ? v : c >= e.first && c <= e.last ? N : 0;
      EXPECT_DOUBLE_EQ(g[r][c], expected) << what << " at " << r << "," << c;
    }
  }
}

}  // namespace

TEST(DerivedGrids, FileNamesAreTheStemOfTheFilesOwnNameWithoutItsFolder) {
  // The folder of the source is the user's: before, "../grids/dem" gave
  // "../grids/dem.$sl", written beside the elevation model.
  const std::pair<const char*, const char*> cases[] = {
      {"zones.asc", "zones.$sl"},    {"dem", "dem.$sl"},
      {"../grids/dem", "dem.$sl"},   {"../input/dem.asc", "dem.$sl"},
      {"a.b/dem.asc", "dem.$sl"},    {"a.b/dem", "dem.$sl"},
      {"/data/v1.2/dem", "dem.$sl"}, {"/data/dem.x.asc", "dem.x.$sl"},
      {"~/dem.asc", "dem.$sl"},
  };
  for (const auto& [base, expected] : cases)
    EXPECT_EQ(defaultini::DerivedFileName(base, ".$sl", ".$sl"), expected) << base;
  EXPECT_EQ(defaultini::DerivedFileName("regions", ".$w1", ".$rw1"), "regions.$rw1");
  EXPECT_EQ(defaultini::DerivedFileName("regions.asc", ".$w1", ".$rw1"), "regions.$w1");
  EXPECT_EQ(defaultini::DerivedFileName("../in.d/regions", ".$w1", ".$rw1"), "regions.$rw1");
}

TEST(DerivedGrids, GridsMadeFromFilesOfOtherFoldersAreWrittenIntoTheOutputFolder) {
  // The zone grid and the elevation model given with a relative folder
  // and with an absolute one: every made grid lies in the output folder,
  // none beside its source.
  for (const std::string folder : {"../in/", "/nonexistent/data/"}) {
    SerialReader s({"1111", "1111", "1111"}, 10, defaultini::kRichardsVariant, nullptr,
                   folder + "zones.asc");
    s.Give("[elevation_model]", folder + "dem.asc", [](int r, int c) { return 100.0 + r + c; });
    s.d->MakeCellSizeGrids();
    s.d->MakeCoordinateGrids();
    s.d->make_Slope_and_Aspect();
    for (const char* name :
         {"zones.$rca", "zones.$csx", "zones.$csy", "zones.$cx", "zones.$cy", "dem.$sl", "dem.$ex"})
      EXPECT_TRUE(kalmo_test::FileExists(s.outputDirectory + name)) << folder << name;
    EXPECT_EQ(s.Entry("slope_angle").fileName, "dem.$sl") << folder;
  }
}

TEST(DerivedGrids, CellSizesWithoutGivenGridsAreTheGridsCellSize) {
  SerialReader s(kBlock, 100);
  s.d->MakeCellSizeGrids();
  ExpectValidCells(s, s.Get("RelCellArea"), 1, "RelCellArea");
  ExpectValidCells(s, s.Get("CellSizeX"), 100, "CellSizeX");
  ExpectValidCells(s, s.Get("CellSizeY"), 100, "CellSizeY");
  EXPECT_EQ(s.Entry("RelCellArea").fileName, "zones.$rca");
  EXPECT_EQ(s.Entry("CellSizeX").fileName, "zones.$csx");
  EXPECT_EQ(s.Entry("CellSizeY").fileName, "zones.$csy");
  // Written once: the per-step output never writes them again.
  EXPECT_EQ(s.Entry("CellSizeX").unitsDigit, 0);
  EXPECT_EQ(s.d->Standard().GridCount(), 3);
}

TEST(DerivedGrids, CellSizesFollowFromTheGivenOnes) {
  struct Case {
    std::optional<double> x, y, a;
    double expectX, expectY, expectA;
  };
  const Case cases[] = {
      {{}, {}, 4.0, 200, 200, 4},
      {50.0, 200.0, {}, 50, 200, 1},
      {50.0, 200.0, 1.0, 50, 200, 1},
      {50.0, {}, 2.0, 50, 400, 2},
      {{}, 25.0, 2.0, 800, 25, 2},
      // One size alone: the other is the grid's, and the area follows.
      {50.0, {}, {}, 50, 100, 0.5},
      {{}, 200.0, {}, 100, 200, 2},
  };
  for (const Case& k : cases) {
    SerialReader s(kBlock, 100);
    auto give = [&](const char* name, const char* file, std::optional<double> v) {
      // Invalid cells of a given grid hold values, which become nodata.
      if (v) s.Give(name, file, [&](int, int) { return *v; });
    };
    give("CellSizeX", "csx.asc", k.x);
    give("CellSizeY", "csy.asc", k.y);
    give("RelCellArea", "rca.asc", k.a);
    s.d->MakeCellSizeGrids();
    const std::string what =
        "case x=" + std::to_string(k.x.value_or(-1)) + " y=" + std::to_string(k.y.value_or(-1));
    ExpectValidCells(s, s.Get("CellSizeX"), k.expectX, what + " CellSizeX");
    ExpectValidCells(s, s.Get("CellSizeY"), k.expectY, what + " CellSizeY");
    ExpectValidCells(s, s.Get("RelCellArea"), k.expectA, what + " RelCellArea");
    EXPECT_EQ(s.d->Standard().GridCount(), 3 - (k.x ? 1 : 0) - (k.y ? 1 : 0) - (k.a ? 1 : 0))
        << what;
  }
}

TEST(DerivedGrids, BadCellSizesStopTheRun) {
  // The bad value lies at one valid cell only; elsewhere the sizes agree.
  struct Case {
    std::optional<double> x, y, a;
    std::string message;
  };
  const Case cases[] = {
      {50.0, 200.0, 1.1,
       "Cell size Y (200, from csy.asc) times\ncell size X (50, from csx.asc) \ndivided by the "
       "mean cell area is 1 and differs from \nthe relative grid cell size 1.1 (from rca.asc) by "
       "more than 0.001%%\n"},
      {0.0,
       {},
       {},
       "cell size in x direction is zero at row 2, column 3,\nread from file csx.asc\n"},
      {0.0, 100.0, 1.0, "cell size in x direction is zero at row 2, column 3,"},
      {{}, 0.0, {}, "cell size in y direction is zero at row 2, column 3,\nread from file csy.asc"},
  };
  for (const Case& k : cases) {
    kalmo_test::CapturedLog captured;
    SerialReader s(kBlock, 100, defaultini::kRichardsVariant, &captured.log());
    auto give = [&](const char* name, const char* file, std::optional<double> v, double agreed) {
      if (v) s.Give(name, file, [&](int r, int c) { return r == 2 && c == 3 ? *v : agreed; });
    };
    const bool mismatch = k.a && *k.a != 1.0;
    give("CellSizeX", "csx.asc", k.x, mismatch ? 50 : 100);
    give("CellSizeY", "csy.asc", k.y, mismatch ? 200 : 100);
    give("RelCellArea", "rca.asc", k.a, 1);
    EXPECT_EQ(ThrownCode([&] { s.d->MakeCellSizeGrids(); }), 66) << k.message;
    EXPECT_NE(captured.console().find(k.message), std::string::npos) << captured.console();
  }
}

TEST(DerivedGrids, RegularCoordinatesOfTheOwnRows) {
  // Valid rows 3 to 8 of 10: the process's own rows.
  std::vector<std::string> rows(10, "......");
  for (int r = 3; r <= 8; ++r) rows[r - 1] = "111111";
  rows[4] = "11.111";
  SerialReader s(rows, 100);
  s.d->DomainUnderSetUp().xllcorner = 5000;
  s.d->DomainUnderSetUp().yllcorner = 2000;
  s.d->MakeCellSizeGrids();
  s.d->MakeCoordinateGrids();
  const GridEntry& x = s.Entry("CoordX");
  const GridEntry& y = s.Entry("CoordY");
  EXPECT_EQ(x.firstRow, 3);
  EXPECT_EQ(x.lastRow, 8);
  EXPECT_EQ(x.fileName, "zones.$cx");
  EXPECT_EQ(y.fileName, "zones.$cy");
  EXPECT_EQ(x.grid[3][4], 5300);
  EXPECT_EQ(y.grid[8][4], 2200);
  for (int r = 3; r <= 8; ++r)
    for (int c = 1; c <= 6; ++c) {
      EXPECT_EQ(x.grid[r][c], s.Valid(r, c) ? 5000 + (c - 1) * 100 : N) << r << "," << c;
      EXPECT_EQ(y.grid[r][c], s.Valid(r, c) ? 2000 + (10 - r) * 100 : N) << r << "," << c;
    }
}

TEST(DerivedGrids, CoordinatesAccumulateVaryingCellSizes) {
  const std::vector<std::string> rows = {"......", "111111", "1.1111", "111111", "......"};
  SerialReader s(rows, 10);
  s.d->DomainUnderSetUp().xllcorner = 100;
  s.d->DomainUnderSetUp().yllcorner = 50;
  auto w = [](int r, int c) { return 5.0 + r + 2 * c; };
  auto h = [](int r, int c) { return 20.0 - r + c; };
  s.Give("CellSizeX", "csx.asc", w);
  s.Give("CellSizeY", "csy.asc", h);
  s.d->MakeCellSizeGrids();
  s.d->MakeCoordinateGrids();
  const Grid x = s.Get("CoordX");
  const Grid y = s.Get("CoordY");
  // Nodata cells of the cell-size grids count as the grid's cell size.
  auto wAt = [&](int r, int c) { return s.Valid(r, c) ? w(r, c) : 10.0; };
  auto hAt = [&](int r, int c) { return s.Valid(r, c) ? h(r, c) : 10.0; };
  const int last = 4;
  for (int r = 2; r <= last; ++r)
    for (int c = 1; c <= 6; ++c) {
      if (!s.Valid(r, c)) {
        EXPECT_EQ(x[r][c], N);
        continue;
      }
      double ex = 100, ey = 50 + (5 - last) * 10.0;
      for (int k = 1; k < c; ++k) ex += wAt(r, k);
      if (c > 1)
        for (int k = r + 1; k <= last; ++k) ey += hAt(k, c);
      else
        ey = 50 + (5 - r) * 10.0;
      EXPECT_DOUBLE_EQ(x[r][c], ex) << r << "," << c;
      EXPECT_DOUBLE_EQ(y[r][c], ey) << r << "," << c;
    }
}

namespace {

// A plane z = a * column + b * row on a 6 x 6 grid of valid cells.
struct Plane {
  double perColumn, perRow, slope, aspect;
};

}  // namespace

TEST(SlopeAndAspect, PlanesGiveTheirExactSlopeAndAspect) {
  const double degrees = 180 / M_PI;
  const Plane planes[] = {
      // Rising 1 m per cell towards the east with 10 m cells: facing west.
      {1, 0, std::atan(0.1) * degrees, 270},
      // Falling towards the south.
      {0, -1, std::atan(0.1) * degrees, 180},
      {0, 0, 0, 0},
      {0, 1, std::atan(0.1) * degrees, 0},
      {-1, 0, std::atan(0.1) * degrees, 90},
  };
  const std::vector<std::string> rows(6, "111111");
  for (const Plane& p : planes) {
    SerialReader s(rows, 10);
    s.Give("[elevation_model]", "dem",
           [&](int r, int c) { return 100 + p.perColumn * c + p.perRow * r; });
    s.d->make_Slope_and_Aspect();
    const Grid slope = s.Get("slope_angle");
    const Grid aspect = s.Get("slope_aspect");
    // The border rows and columns are filled from the cells beside them.
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) {
        EXPECT_NEAR(slope[r][c], p.slope, 1e-12) << r << "," << c;
        EXPECT_NEAR(aspect[r][c], p.aspect, 1e-12) << r << "," << c;
      }
    EXPECT_EQ(s.Entry("slope_angle").fileName, "dem.$sl");
    EXPECT_EQ(s.Entry("slope_aspect").fileName, "dem.$ex");
  }
}

TEST(SlopeAndAspect, BorderCellsTakeTheMeanOfTheirComputedNeighbours) {
  // A cell of row 1 is computed as nodata first, then filled; a cell whose
  // elevation is nodata stays nodata, and so does a cell beside it.
  const std::vector<std::string> rows(5, "11111");
  SerialReader s(rows, 1);
  const double z[5][5] = {
      {0, 0, 0, 0, 0}, {0, 1, 2, 3, 0}, {0, 2, N, 9, 0}, {0, 3, 5, 7, 0}, {0, 0, 0, 0, N}};
  s.Give("[elevation_model]", "dem.asc", [&](int r, int c) { return z[r - 1][c - 1]; });
  s.d->make_Slope_and_Aspect();
  const Grid slope = s.Get("slope_angle");
  const double degrees = 180 / M_PI;
  // (2, 2): dx = (2 - 0) / 2, dy = (0 - 2) / 2.
  const double at22 = std::atan(std::sqrt(2.0)) * degrees;
  EXPECT_NEAR(slope[2][2], at22, 1e-9);
  // The hole's own elevation is not examined: its neighbours decide.
  EXPECT_NEAR(slope[3][3], std::atan(std::sqrt(3.5 * 3.5 + 1.5 * 1.5)) * degrees, 1e-9);
  // (1, 1) is reached from (2, 2) alone in the first pass.
  EXPECT_EQ(slope[1][1], slope[2][2]);
  // Cells beside the hole were nodata after the computation and are filled;
  // a cell without elevation is not.
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(slope[r][c] == N, r == 5 && c == 5) << r << "," << c;
}

namespace {

// What tests/ref/slope_aspect.py prints, with the options given, for the
// elevations z of an ASCII grid of nrows x ncols cells of size cs.
template <typename Elevation>
std::string SlopeAspectReference(const std::string& options, int nrows, int ncols, double cs,
                                 Elevation z, int& status) {
  kalmo_test::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  text << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cs
       << "\nnodata_value -9999\n";
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) text << z(r, c) << " ";
    text << "\n";
  }
  kalmo_test::WriteTextFile(dir.file("dem.asc"), text.str());
  return kalmo_test::RunPython("slope_aspect.py", options + dir.file("dem.asc"), &status);
}

}  // namespace

TEST(SlopeAndAspect, InteriorCellsAgreeWithNumpyAndGdal) {
  const int nrows = 14, ncols = 17;
  const double cs = 25;
  const std::vector<std::string> rows(nrows, std::string(ncols, '1'));
  SerialReader s(rows, cs);
  auto z = [](int r, int c) {
    return 500 + 3.7 * c - 2.1 * r + 8 * std::sin(0.7 * c) * std::cos(0.45 * r) + 0.3 * c * r;
  };
  int status = -1;
  std::istringstream reference(SlopeAspectReference("", nrows, ncols, cs, z, status));
  ASSERT_EQ(status, 0);

  s.Give("[elevation_model]", "dem.asc", z);
  s.d->make_Slope_and_Aspect();
  const Grid computed[2] = {s.Get("slope_angle"), s.Get("slope_aspect")};
  const double tolerance[4] = {1e-9, 1e-9, 2e-4, 2e-3};
  for (int g = 0; g < 4; ++g)
    for (int r = 2; r < nrows; ++r)
      for (int c = 2; c < ncols; ++c) {
        double expected = 0;
        ASSERT_TRUE(reference >> expected);
        EXPECT_NEAR(computed[g % 2][r][c], expected, tolerance[g])
            << (g < 2 ? "numpy " : "GDAL ") << (g % 2 ? "aspect" : "slope") << " at " << r << ","
            << c;
      }
}

namespace {

// The angular distance of two directions in degrees.
double DirectionGap(double a, double b) {
  const double gap = std::fmod(std::fabs(a - b), 360.0);
  return std::min(gap, 360 - gap);
}

}  // namespace

// A slope facing north whose east-west curvature turns the aspect a little
// west of north on the east of column 3.5 and a little east of it on the
// west. Cell (1, 3) takes only (2, 3) and (2, 4) in the first pass: (1, 2)
// has no elevation, and (2, 2) beside it waits for its own fill.
TEST(SlopeAndAspect, BorderAspectsAverageTheirNeighboursAsDirections) {
  const std::vector<std::string> rows(6, "1111111");
  SerialReader s(rows, 10);
  const auto z = [](int r, int c) {
    return r == 1 && c == 2 ? N : 100 + 10.0 * r + 0.5 * (c - 3.5) * (c - 3.5);
  };
  s.Give("[elevation_model]", "dem.asc", z);
  s.d->make_Slope_and_Aspect();
  const Grid aspect = s.Get("slope_aspect");
  // dy = -1 and dx = -+0.05: atan(0.05) = 2.862 degrees either side.
  const double turn = std::atan(0.05) * 180 / M_PI;
  EXPECT_NEAR(aspect[2][3], turn, 1e-9);
  EXPECT_NEAR(aspect[2][4], 360 - turn, 1e-9);
  // Their plain mean, 180, faced south.
  EXPECT_LT(DirectionGap(aspect[1][3], 0), 1e-9) << aspect[1][3];
  EXPECT_GE(aspect[1][3], 0);
  EXPECT_LT(aspect[1][3], 360);

  // Directions that cancel have no mean: north, as on a flat cell.
  Grid g = s.Get("slope_aspect");
  g[1][3] = N;
  for (int c = 2; c <= 4; ++c) g[2][c] = N;
  g[1][4] = 270;
  g[1][2] = 90;
  double mean = -1, count = -1;
  s.d->NeighbourDirectionMean(1, 3, g, mean, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g[1][3], 0);
}

// Every cell of a north-facing DEM with a hole and an undulating crest, the
// border and the cells beside the hole filled as numpy fills them.
TEST(SlopeAndAspect, FilledCellsAgreeWithNumpy) {
  const int nrows = 12, ncols = 15;
  const double cs = 20;
  const std::vector<std::string> rows(nrows, std::string(ncols, '1'));
  SerialReader s(rows, cs);
  auto z = [](int r, int c) {
    if (r == 6 && (c == 7 || c == 8)) return N;
    return 300 + 6.0 * r + 4 * std::sin(1.3 * c) + 0.2 * std::cos(0.8 * r * c);
  };
  int status = -1;
  std::istringstream reference(SlopeAspectReference("--filled ", nrows, ncols, cs, z, status));
  ASSERT_EQ(status, 0);

  s.Give("[elevation_model]", "dem.asc", z);
  s.d->make_Slope_and_Aspect();
  const Grid slope = s.Get("slope_angle"), aspect = s.Get("slope_aspect");
  for (const Grid grid : {slope, aspect})
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        double expected = 0;
        ASSERT_TRUE(reference >> expected);
        if (expected == N) {
          EXPECT_EQ(grid[r][c], N) << r << "," << c;
        } else if (grid == aspect) {
          EXPECT_LT(DirectionGap(grid[r][c], expected), 1e-9) << r << "," << c;
        } else {
          EXPECT_NEAR(grid[r][c], expected, 1e-9) << r << "," << c;
        }
      }
  // The case holds cells whose plain mean faced away.
  int turned = 0;
  for (double off = 0; reference >> off;) turned += off > 0;
  EXPECT_GE(turned, 3);
}

TEST(SlopeAndAspect, GivenGridsAreKept) {
  const std::vector<std::string> rows(4, "1111");
  SerialReader s(rows, 10);
  s.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 1.0 * r * c; });
  s.Give("slope_angle", "slope.asc", [](int, int) { return 7.0; });
  s.d->make_Slope_and_Aspect();
  ExpectValidCells(s, s.Get("slope_angle"), 7, "given slope");
  ASSERT_NE(s.Get("slope_aspect"), nullptr);
  EXPECT_EQ(s.d->Standard().GridCount(), 1);

  // Without an elevation model nothing is made.
  SerialReader none(rows, 10);
  none.d->make_Slope_and_Aspect();
  EXPECT_EQ(RegistryIndex(*none.d, "slope_angle"), 0);
}

namespace {

SoilTypeTable Soils() {
  SoilTypeTable table;
  table.emplace_back(2);
  for (int k = 1; k <= 2; ++k) {
    SoilTypeRecord& soil = table.emplace_back(10 * k);
    soil.FCap = 20.0 + k;
    soil.mSB = 30.0 + k;
    soil.ksat_topmodel = 1e-5 * k;
  }
  return table;
}

}  // namespace

TEST(TopmodelSoilGrids, MadeFromTheSoilTypeAndTheRootDepth) {
  SerialReader s(kBlock, 100, defaultini::kTopmodelVariant);
  s.d->Tables().Replace(Soils());
  // Positions after the soil-code check.
  auto position = [](int r, int c) { return 1.0 + (r + c) % 2; };
  s.Give("soil_types", "soils.asc", position);
  s.Give("root_depth1", "root_depth1", [](int r, int c) { return 0.1 * r + 0.01 * c; });
  s.d->make_nFK_kWert_and_Na();
  const Grid fk = s.Get("available_soil_moisture");
  const Grid k = s.Get("hydraulic_conductivity");
  const Grid na = s.Get("fillable_porosity");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      if (!s.Valid(r, c)) {
        // (1, 1) lies before the first valid column of its row.
        EXPECT_EQ(fk[r][c], r == 1 && c == 1 ? 0 : N) << r << "," << c;
        continue;
      }
      const SoilTypeRecord& soil = s.d->Tables().Soil()[static_cast<std::size_t>(position(r, c))];
      EXPECT_DOUBLE_EQ(fk[r][c], soil.FCap * (0.1 * r + 0.01 * c) * 10);
      EXPECT_DOUBLE_EQ(k[r][c], soil.ksat_topmodel);
      EXPECT_DOUBLE_EQ(na[r][c], soil.mSB * 0.01);
    }
  EXPECT_EQ(s.Entry("available_soil_moisture").fileName, "soils.$fk");
  EXPECT_EQ(s.Entry("hydraulic_conductivity").fileName, "soils.$k");
  EXPECT_EQ(s.Entry("fillable_porosity").fileName, "soils.$na");
}

TEST(TopmodelSoilGrids, RootDepthIsRequiredAndGivenGridsAreKept) {
  kalmo_test::CapturedLog captured;
  SerialReader s(kBlock, 100, defaultini::kTopmodelVariant, &captured.log());
  s.d->Tables().Replace(Soils());
  s.Give("soil_types", "soils.asc", [](int, int) { return 1.0; });
  EXPECT_EQ(ThrownCode([&] { s.d->make_nFK_kWert_and_Na(); }), 33);
  EXPECT_NE(captured.console().find("root_depth1 not found in memory"), std::string::npos);
  EXPECT_EQ(RegistryIndex(*s.d, "available_soil_moisture"), 0);

  // A given moisture grid needs no root depth.
  SerialReader given(kBlock, 100, defaultini::kTopmodelVariant);
  given.d->Tables().Replace(Soils());
  given.Give("soil_types", "soils", [](int, int) { return 2.0; });
  given.Give("available_soil_moisture", "fk.asc", [](int, int) { return 3.0; });
  given.d->make_nFK_kWert_and_Na();
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(given.Get("available_soil_moisture")[r][c], 3.0);
  ExpectExtentCells(given, given.Get("fillable_porosity"), 0.32, "made");
  EXPECT_EQ(given.Entry("fillable_porosity").fileName, "soils.$na");

  // Without a soil grid nothing is made.
  SerialReader none(kBlock, 100, defaultini::kTopmodelVariant);
  none.d->make_nFK_kWert_and_Na();
  EXPECT_EQ(none.d->Standard().GridCount(), 0);
}

TEST(SetUpChecks, RadiationCorrectionSectionIsRequired) {
  kalmo_test::CapturedLog captured;
  SerialReader s(kBlock, 100, defaultini::kRichardsVariant, &captured.log());
  s.d->controlFile.OpenText("[radiation_correction]\n1  switch\n");
  s.d->ReadRadiationCorrection();
  EXPECT_EQ(s.d->radiationCorrectionSwitch, 1);
  s.d->controlFile.OpenText("[snow_model]\n1\n");
  EXPECT_EQ(ThrownCode([&] { s.d->ReadRadiationCorrection(); }), 17);
}

TEST(SetUpChecks, IceFirnGridIsLookedFor) {
  kalmo_test::CapturedLog captured;
  SerialReader s(kBlock, 100, defaultini::kRichardsVariant, &captured.log());
  s.Give("[elevation_model]", "dem.asc", [](int, int) { return 1.0; });
  s.d->check_ice_firn_grid();
  EXPECT_NE(captured.console().find("ice-grid not found in memory (at position 3)"),
            std::string::npos)
      << captured.console();
  const std::size_t before = captured.console().size();
  s.Give("ice_firn", "ice.asc", [](int, int) { return 1.0; });
  s.d->check_ice_firn_grid();
  EXPECT_EQ(captured.console().size(), before);
}
