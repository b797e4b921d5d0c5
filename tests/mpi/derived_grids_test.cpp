// The derived grids of a run divided among processes are the grids of one
// process: cell sizes, coordinates, slope and aspect and the TOPMODEL soil
// grids, at every cell a process holds of them.
#include <gtest/gtest.h>

#include <cmath>

#include "set_up_run_fixture.h"

using kalmo_test::SetUpRun;

namespace {

constexpr double N = kNodata;

// Rows shared by processes, rows without valid cells at the top and bottom
// and a hole in the middle.
const std::vector<std::string> kBasin = {
    ".........", "..11111..", ".1111111.", "111111111", "1111.1111", "111111111",
    "11111111.", ".1111111.", "..111111.", "...1111..", ".........",
};

}  // namespace

TEST(DerivedGridsMpi, CellSizesAndCoordinatesAsOneProcess) {
  SetUpRun run(kBasin, 100);
  run.d.DomainUnderSetUp().xllcorner = run.twin.d->DomainUnderSetUp().xllcorner = 1000;
  run.d.DomainUnderSetUp().yllcorner = run.twin.d->DomainUnderSetUp().yllcorner = 2000;
  // Widths that vary by row and column; the heights are made.
  run.Give("CellSizeX", "csx.asc", [](int r, int c) { return 60.0 + 7 * r + 3 * c; });
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    d->MakeCellSizeGrids();
    d->MakeCoordinateGrids();
  }
  for (const char* name : {"CellSizeX", "CellSizeY", "RelCellArea"})
    EXPECT_GT(run.ExpectOwnAndHaloLikeTwin(name), 0) << name;
  // Every cell of the own rows, also those of other processes.
  for (const char* name : {"CoordX", "CoordY"}) {
    EXPECT_EQ(run.Entry(name).firstRow, run.d.firstOwnRow);
    EXPECT_EQ(run.Entry(name).lastRow, run.d.lastOwnRow);
    EXPECT_GT(run.ExpectLikeTwin(name, run.d.firstOwnRow, run.d.lastOwnRow,
                                 [](int, int) { return true; }),
              0);
  }
  // The twin accumulates from the last valid row.
  const Grid y = run.twin.Get("CoordY");
  EXPECT_EQ(y[10][4], 2000 + 100);
  EXPECT_EQ(y[9][4], 2000 + 100 + 100);
  const Grid x = run.twin.Get("CoordX");
  EXPECT_EQ(x[10][4], 1000 + 300);
  EXPECT_EQ(x[10][5], 1000 + 300 + 60 + 70 + 12);
}

TEST(DerivedGridsMpi, SlopeAndAspectAsOneProcess) {
  SetUpRun run(kBasin, 25);
  // The elevation model covers the whole grid, with a hole and a nodata cell
  // at the border, so that the border filling reaches into every process.
  run.Give(
      "[elevation_model]", "dem.asc",
      [](int r, int c) {
        if ((r == 6 && c == 5) || (r == 1 && c == 3)) return N;
        return 800 - 4.5 * r + 2.5 * c + 6 * std::sin(0.9 * c) * std::cos(0.6 * r);
      },
      true);
  run.d.make_Slope_and_Aspect();
  run.twin.d->make_Slope_and_Aspect();
  // Every cell of the extended rows, halo rows included.
  for (const char* name : {"slope_angle", "slope_aspect"})
    EXPECT_EQ(run.ExpectLikeTwin(name, run.run.lo(), run.run.hi(), [](int, int) { return true; }),
              (run.run.hi() - run.run.lo() + 1) * 9)
        << name;
  EXPECT_EQ(run.Entry("slope_angle").fileName, "dem.$sl");
  EXPECT_EQ(run.twin.Get("slope_angle")[1][3], N);
  EXPECT_NE(run.twin.Get("slope_angle")[1][4], N);
}

TEST(DerivedGridsMpi, TopmodelSoilGridsAsOneProcess) {
  SetUpRun run(kBasin, 100, defaultini::kTopmodelVariant);
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    SoilTypeTable soil;
    soil.emplace_back(3);
    for (int k = 1; k <= 3; ++k) {
      SoilTypeRecord& s = soil.emplace_back(k);
      s.FCap = 10.0 * k;
      s.mSB = 5.0 * k;
      s.ksat_topmodel = 1e-6 * k;
    }
    d->Tables().Replace(std::move(soil));
  }
  run.Give("soil_types", "soils.asc", [](int r, int c) { return 1.0 + (r * c) % 3; });
  run.Give("root_depth1", "root_depth1", [](int r, int c) { return 0.2 + 0.01 * (r + c); });
  run.d.make_nFK_kWert_and_Na();
  run.twin.d->make_nFK_kWert_and_Na();
  for (const char* name :
       {"available_soil_moisture", "hydraulic_conductivity", "fillable_porosity"})
    EXPECT_GT(run.ExpectOwnAndHaloLikeTwin(name), 0) << name;
}
