// GDAL as the independent reference for ASCII grids in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_files.h"
#include "framework/grid_registry.h"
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

namespace {

// Which cells GDAL takes for nodata, as a GIS opens the file: row 1 first.
std::vector<int> GdalNodataCells(const std::string& path) {
  int status = 1;
  std::istringstream out(kalmo_test::RunPython("gdal_grids.py", "mask " + path, &status));
  EXPECT_EQ(status, 0) << path;
  int ncols = 0, nrows = 0;
  out >> ncols >> nrows;
  std::vector<int> cells;
  for (int v; out >> v;) cells.push_back(v);
  EXPECT_EQ(cells.size(), static_cast<std::size_t>(ncols * nrows)) << path;
  return cells;
}

}  // namespace

// A nodata value of more than six digits, as GDAL's float nodata
// (-3.4028234663852886e+38): the header gave it whole and the nodata cells
// as "%g" cut it (-3.40282e+38), another number, which GDAL read as data.
// Every ASCII grid writer writes a nodata cell as the header's text.
TEST(GridFilesGdal, NodataCellsOfEveryWriterReadAsNodata) {
  constexpr int kColumns = 5, kRows = 4;
  for (const double nodata : {-3.4028234663852886e+38, -99999.123456789, -9999.0}) {
    SCOPED_TRACE(nodata);
    kalmo_test::TempDir dir;
    kalmo_test::CapturedLog captured;
    GridRegistry table;
    // Row 4 keeps columns 2 to 4 when masked.
    std::vector<RowExtent> extents = {{}, {1, 5}, {1, 5}, {1, 5}, {2, 4}};
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Registry(table.data())
        .Size(kColumns, kRows)
        .Corner(600000, 200000)
        .CellSize(25)
        .Nodata(nodata)
        .RowExtents(&extents);
    const auto o = builder.Build();
    auto hole = [](int r, int c) { return (r + c) % 3 == 0; };
    Grid g = o->matrix(1, kRows, 1, kColumns, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) g[r][c] = hole(r, c) ? nodata : 0.5 * r + c;
    // A row without storage is written as nodata.
    Grid partial = o->matrix(1, kRows, 1, kColumns, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) partial[r][c] = g[r][c];
    double* second = partial[2];
    partial[2] = nullptr;
    Grid masked = o->matrix(1, kRows, 1, kColumns, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) masked[r][c] = g[r][c];

    o->WriteGridAsIs(dir.file("as_is.asc"), g, true, true);
    o->WriteGridAsIs(dir.file("partial.asc"), partial, true, true);
    o->WriteGridMasked(dir.file("masked.asc"), masked, true, true);
    o->WriteGridTogether(dir.file("together.asc"), g, true, true);
    partial[2] = second;

    struct Written {
      const char* file;
      std::function<bool(int, int)> nodataCell;
    };
    const Written written[] = {
        {"as_is.asc", hole},
        {"partial.asc", [&](int r, int c) { return r == 2 || hole(r, c); }},
        {"masked.asc", [&](int r, int c) { return (r == 4 && (c < 2 || c > 4)) || hole(r, c); }},
        {"together.asc", hole},
    };
    for (const Written& w : written) {
      const std::vector<int> cells = GdalNodataCells(dir.file(w.file));
      ASSERT_EQ(cells.size(), static_cast<std::size_t>(kColumns * kRows)) << w.file;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
          EXPECT_EQ(cells[static_cast<std::size_t>((r - 1) * kColumns + c - 1)],
                    w.nodataCell(r, c) ? 1 : 0)
              << w.file << " row " << r << " col " << c;
    }
    for (Grid m : {g, partial, masked}) o->FreeMatrix(m, 1, kRows, 1, kColumns, kRows);
  }
}
