// The special output of a decomposed model: every point is sampled by the
// process that owns its cell, and the file process 0 writes is the file of
// one process, whatever the number of processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "application/special_output_class.h"
#include "decomposition_fixture.h"

using kalmo_test::Decomposition;
using kalmo_test::TimesOf;

namespace {

// Eight rows of ten cells; a dot lies outside the catchment and a digit is the cell's zone. Rows
// and columns with gaps make points fall both inside and outside.
const std::vector<std::string> kBasin = {
    "..........", "..1112....", ".111122...", "111..22222",
    "111112222.", ".3311222..", "...33.....", "..........",
};
constexpr int kLevels = 3;

// Values well above -9999, with few enough digits for "%g".
double Temperature(int hour, int r, int c) { return 100.0 * r + c + 0.25 * hour; }
// Each cell and level has its own value, so a wrong cell shows: row 3, column 4, level 2 gives
// 2034.
double Layer(int r, int c, int level) { return 1000.0 * level + 10 * r + c; }
// The sub-steps differ, so their sum can be told from a single one: hour 1, row 5, column 2 gives
// 6.75, 7.25 and 7.75, together 21.75.
double Interflow(int hour, int subStep, int r, int c) {
  return 0.5 * subStep + hour + r + 0.125 * c;
}

// Formats expected numbers and the section's coordinates alike with six significant digits.
std::string G(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// "\t<symbol>/<a>/<b>[/<level>]", a label of the header lines.
std::string Label(const std::string& symbol, const std::string& a, const std::string& b,
                  int level) {
  std::string text = "\t";
  text.append(symbol).append("/").append(a).append("/").append(b);
  // Level 0 stands for an entity without levels and adds nothing; "S", "4", "3" and level 2 give
  // "S/4/3/2" after the tab.
  if (level > 0) text.append("/").append(std::to_string(level));
  return text;
}

// Points: every cell for the temperature, the stack at every fourth cell with
// levels 1 to 4 (4 lies beyond its levels), interflow along one row.
struct Point {
  int row, column, level;
};
std::vector<Point> TemperaturePoints(int nrows, int ncols) {
  std::vector<Point> points;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) points.push_back({r, c, 0});
  return points;
}
std::vector<Point> LayerPoints(int nrows, int ncols) {
  std::vector<Point> points;
  // Counts the cells row by row. With ten columns, i = 12 is row 2, column 3, level 1 + 3 % 4 = 4:
  // a valid cell whose level does not exist, which must give nodata.
  for (int i = 0; i < nrows * ncols; i += 4)
    points.push_back({1 + i / ncols, 1 + i % ncols, 1 + (i / 4) % 4});
  return points;
}
std::vector<Point> InterflowPoints(int ncols) {
  std::vector<Point> points;
  // Row 5 has nine cells in the catchment and one outside, so the line holds values and nodata.
  for (int c = 1; c <= ncols; ++c) points.push_back({5, c, 0});
  return points;
}

// Map coordinates of the cell centres: lower left (0, 0), cells of 1.
std::string EntityText(const char* id, const char* symbol, const std::vector<Point>& points,
                       int nrows, bool levels) {
  std::string x, y, l;
  for (const Point& p : points) {
    x.append(" ").append(G(p.column - 0.5));
    // Rows count from the top but the coordinate from the bottom: of eight rows, row 1 lies at 7.5
    // and row 8 at 0.5.
    y.append(" ").append(G(nrows - p.row + 0.5));
    l.append(" ").append(std::to_string(p.level));
  }
  std::string text = "  entity { ID = ";
  text.append(id).append("; Symbol = ").append(symbol).append(";\n");
  text.append("    Xcoords =").append(x).append(";\n    Ycoords =").append(y).append(";\n");
  if (levels) text.append("    Level =").append(l).append(";\n");
  return text.append("  }\n");
}

}  // namespace

TEST(SpecialOutputMpi, FileEqualsTheFileOfOneProcess) {
  Decomposition d(kBasin, TimesOf([](int rank) { return rank + 1.0; }));
  const int nrows = d.nrows(), ncols = d.ncols();
  Stack layers = d.NewStack(kLevels, 0);
  Grid temperature = d.NewGrid(0), interflow = d.NewGrid(0);
  // Fills levels 1 to kLevels; level 0 keeps the 0 from the allocation and is not sampled by any
  // point.
  for (int r = d.lo(); r <= d.hi(); ++r)
    for (int c = 1; c <= ncols; ++c)
      for (int k = 1; k <= kLevels; ++k) layers[r][c][k] = Layer(r, c, k);
  // The grids are registered before the output object is constructed from this registry, under the
  // names that the entities use as ID.
  d.Register("soil_moisture", nullptr, layers, kLevels);
  d.Register("temperature", temperature, nullptr, 1);
  d.Register("interflow", interflow, nullptr, 1);

  kalmo_test::TempDir dir;
  const std::string directory = dir.path() + "/";
  const auto tPoints = TemperaturePoints(nrows, ncols), lPoints = LayerPoints(nrows, ncols),
             qPoints = InterflowPoints(ncols);
  std::string section =
      "[special_output]\n1\n60\nnumfiles = 1;\npoints {\n  header = basin;\n"
      "  filename = points.txt;\n";
  section.append(EntityText("temperature", "T", tPoints, nrows, false));
  section.append(EntityText("soil_moisture", "S", lPoints, nrows, true));
  section.append(EntityText("interflow", "q", qPoints, nrows, false)).append("}\n");
  kalmo_test::WriteTextFile(dir.file("run.ctl"), section);

  std::vector<int> codeMap = {0, 1, 2, 3};
  std::vector<ZoneRecord> zones(4);
  SubModelArgs args;
  args.base.log = d.log;
  args.base.controlFilePath = dir.file("run.ctl");
  args.base.outputDirectory = &directory;
  args.SetRegistry(d.registry.data());
  args.base.domain = d.Share().Zones(&codeMap, zones.data(), 3).CellSize(1);
  // Agrees with the three sub-step samples taken in each hour below.
  args.subStepCount = 3;
  int errorWord = -1;
  SpecialOutputClass output(errorWord, args);
  ASSERT_EQ(errorWord, 0) << d.captured.console();
  ASSERT_EQ(output.FileCount(), 1u);

  constexpr int kSteps = 4;
  for (int hour = 1; hour <= kSteps; ++hour) {
    for (int k = 1; k <= 3; ++k) {
      // The interflow is overwritten before each sub-step sample, so a sub-step that is not
      // sampled at once is lost.
      for (int r = d.lo(); r <= d.hi(); ++r)
        for (int c = 1; c <= ncols; ++c) interflow[r][c] = Interflow(hour, k, r, c);
      output.Sample(hour, 15, 6, 2001, true, k);
    }
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= ncols; ++c) temperature[r][c] = Temperature(hour, r, c);
    // Closes the hour after its sub-steps, when the temperature of this hour is in place.
    output.Sample(hour, 15, 6, 2001, false, 0);
    // Writes out halfway, so the later hours must be added behind the first two without a second
    // header.
    if (hour == 2) output.FlushAll();
  }
  // Must come before the comparison, so that hours 3 and 4 are in the file as well.
  output.Cleanup();

  if (d.rank == 0) {
    // Points count from 1, the strings of the basin from 0.
    const auto valid = [&](const Point& p) { return kBasin[p.row - 1][p.column - 1] != '.'; };
    const auto at = [](const Point& p) { return std::to_string(p.column); };
    const auto row = [](const Point& p) { return std::to_string(p.row); };
    const auto x = [](const Point& p) { return G(p.column - 0.5); };
    const auto y = [&](const Point& p) { return G(nrows - p.row + 0.5); };
    // Two label lines are expected with the header text between them: the first names each point
    // by column and row, the second by its map coordinates.
    std::string expected = "YY\tMM\tDD\tHH";
    for (const Point& p : tPoints) expected += Label("T", at(p), row(p), 0);
    for (const Point& p : lPoints) expected += Label("S", at(p), row(p), p.level);
    for (const Point& p : qPoints) expected += Label("q", at(p), row(p), 0);
    expected += "\nbasin\nYY\tMM\tDD\tHH";
    for (const Point& p : tPoints) expected += Label("T", x(p), y(p), 0);
    for (const Point& p : lPoints) expected += Label("S", x(p), y(p), p.level);
    for (const Point& p : qPoints) expected += Label("q", x(p), y(p), 0);
    expected += "\n";
    // Points outside the catchment, or at a level beyond the stack, keep their column and show
    // -9999, so the columns stay in line with the labels.
    const auto value = [&](bool given, double v) {
      expected.append("\t").append(given ? G(v) : std::string("-9999"));
    };
    for (int hour = 1; hour <= kSteps; ++hour) {
      expected.append("2001\t6\t15\t").append(std::to_string(hour));
      for (const Point& p : tPoints) value(valid(p), Temperature(hour, p.row, p.column));
      for (const Point& p : lPoints)
        value(valid(p) && p.level <= kLevels, Layer(p.row, p.column, p.level));
      for (const Point& p : qPoints) {
        // The hourly value of the interflow is the sum over its sub-steps, whereas temperature and
        // layers are taken as they stand at the end of the hour.
        double sum = 0;
        for (int k = 1; k <= 3; ++k) sum += Interflow(hour, k, p.row, p.column);
        value(valid(p), sum);
      }
      expected += "\n";
    }
    // Compared as one text, so a missing, doubled or misplaced line of any process shows.
    EXPECT_EQ(kalmo_test::ReadTextFile(dir.file("points.txt")), expected);
  }
  // Freed only after Cleanup, since the output was constructed on the registry that refers to
  // these arrays.
  d.FreeStack(layers);
  d.FreeGrid(temperature);
  d.FreeGrid(interflow);
}
