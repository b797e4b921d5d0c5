// GDAL as the independent reference for ASCII grids in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "framework/grid_files.h"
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

// GDAL reads the header keys by name: in any order and case, and the centre
// of the lower-left cell in place of its corner. The model must place the
// cells where GDAL does: read by position, such headers put the basin
// elsewhere or half a cell off.
TEST(GridFilesGdal, HeadersByKeyPlaceTheCellsWhereGdalDoes) {
  const std::string rows = "1 2 3\n4 -9999 6\n";
  const char* const headers[] = {
      "nrows 2\nyllcorner 200\nncols 3\ncellsize 25\nxllcorner 100.2\nnodata_value -9999\n",
      "NCOLS 3\nNROWS 2\nXLLCENTER 112.7\nYLLCENTER 212.5\nCELLSIZE 25\nNODATA_VALUE -9999\n",
      "cellsize 25\nyllcenter 3450025\nnrows 2\nxllcenter 695704.065284\nncols 3\n"
      "NODATA_value -9999\n",
  };
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    kalmo_test::TempDir dir;
    kalmo_test::CapturedLog captured;
    const std::string path = dir.file("keys.asc");
    kalmo_test::WriteTextFile(path, header + rows);
    const GdalGrid gdal = RunGdal("read " + path);
    ASSERT_EQ(gdal.ncols, 3);

    // The header as the model reads it, then the cells on the geometry GDAL found.
    GridFileReader reader(captured.log(), path);
    reader.Open();
    double h[12] = {};
    reader.ReadHeader(reader.Recognise(-9999), h);
    EXPECT_EQ(h[0], gdal.ncols);
    EXPECT_EQ(h[1], gdal.nrows);
    EXPECT_DOUBLE_EQ(h[2], gdal.xll);
    EXPECT_DOUBLE_EQ(h[3], gdal.yll);
    EXPECT_EQ(h[4], gdal.cell);
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Size(gdal.ncols, gdal.nrows).Corner(gdal.xll, gdal.yll).CellSize(gdal.cell);
    modelobject o(builder.Args());
    Grid g = nullptr;
    o.ReadGrid(path, g, 0, true, false, 0, false, true, false, false);
    for (int r = 1; r <= o.nrows; ++r)
      for (int c = 1; c <= o.ncols; ++c)
        EXPECT_EQ(g[r][c], gdal.values[static_cast<std::size_t>((r - 1) * o.ncols + c - 1)]);
    o.FreeMatrix(g, 1, o.nrows, 1, o.ncols, o.nrows);
  }
}
