// GDAL as the independent reference for ASCII grids in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

struct GdalGrid {
  int ncols = 0, nrows = 0;
  double xll = 0, yll = 0, cell = 0, nodata = 0;
  std::vector<double> values;  // row 1 first
};

GdalGrid RunGdal(const std::string& arguments) {
  int status = 1;
  std::istringstream out(kalmo_test::RunPython("gdal_grids.py", arguments, &status));
  EXPECT_EQ(status, 0) << arguments;
  GdalGrid g;
  out >> g.ncols >> g.nrows >> g.xll >> g.yll >> g.cell >> g.nodata;
  for (double v; out >> v;) g.values.push_back(v);
  EXPECT_EQ(g.values.size(), static_cast<std::size_t>(g.ncols * g.nrows));
  return g;
}

}  // namespace

TEST(GridFilesGdal, AsciiGridsPassBetweenGdalAndTheModel) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  const GdalGrid source = RunGdal("make " + dir.file("gdal.asc"));
  kalmo_test::ModelObjectBuilder builder(captured.log());
  builder.Size(source.ncols, source.nrows)
      .Corner(source.xll, source.yll)
      .CellSize(source.cell)
      .Nodata(-9999);
  modelobject o(builder.Args());

  // gdal_translate -of AAIGrid output reads as GDAL itself reads it.
  Grid g = nullptr;
  o.ReadGrid(dir.file("gdal.asc"), g, 0, true, false, 0, false, true, false, false);
  int nodataCells = 0;
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c) {
      const double expected = source.values[static_cast<std::size_t>((r - 1) * o.ncols + c - 1)];
      EXPECT_EQ(g[r][c], expected) << r << "," << c;
      nodataCells += expected == -9999;
    }
  EXPECT_EQ(nodataCells, 3);

  // The model's ASCII output has GDAL's geometry and the "%g" values.
  o.WriteGridAsIs(dir.file("model.asc"), g, true, true);
  const GdalGrid back = RunGdal("read " + dir.file("model.asc"));
  EXPECT_EQ(back.ncols, o.ncols);
  EXPECT_EQ(back.nrows, o.nrows);
  EXPECT_EQ(back.xll, 695691.565284);
  EXPECT_EQ(back.yll, 3450012.5);
  EXPECT_EQ(back.cell, 25);
  EXPECT_EQ(back.nodata, -9999);
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", g[r][c]);
      EXPECT_EQ(back.values[static_cast<std::size_t>((r - 1) * o.ncols + c - 1)],
                std::strtod(text, nullptr));
    }
}
