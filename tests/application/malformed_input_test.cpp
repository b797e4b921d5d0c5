// Malformed input of every file reader: each case ends with the reader's
// FATAL entry and its code, never a crash, an overflow or an allocation
// far beyond the file.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/control_file_symbols.h"
#include "application/defltuzr.h"
#include "framework/control_file.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "meteo/line_reader.h"
#include "meteo/station_file.h"
#include "meteo/tsplines.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

using kalmo_test::ThrownCode;

// Whether the log holds a FATAL entry; the console shows no levels, the XML
// file does. The log is closed.
bool LoggedFatal(kalmo_test::CapturedLog& captured) {
  // The search text includes the closing quote of the attribute, so a level that merely begins
  // with the same digits as kFatal does not match. Closing the log makes this a last step: the
  // tests use the console text first and call this afterwards, once for each CapturedLog.
  return captured.FinishXml().find("level=\"" + std::to_string(kFatal) + "\"") != std::string::npos;
}

// The numbers are passed as text, so a case can put "nan", "-1" or a value with 17 digits into the
// file exactly as written.
std::string AsciiHeader(const std::string& ncols, const std::string& nrows,
                        const std::string& xll = "100", const std::string& cell = "25") {
  return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner " + xll +
         "\nyllcorner 200\ncellsize " + cell + "\nNODATA_value -9999\n";
}

// Gives the numbers 0 to count - 1 on a single line, whatever the number of columns: Values(3) is
// "0 1 2 " and a line end. The row structure of a grid therefore rests on the header alone.
std::string Values(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + " ";
  return text + "\n";
}

// Builds a binary file in memory: the header numbers converted to T, followed by `values` cells of
// 1. T decides the width of header and cells alike, so 12 header numbers and 12 cells take 96
// bytes as float and 192 as double.
template <typename T>
std::string BinaryFile(std::vector<double> header, int values) {
  std::vector<T> all(header.begin(), header.end());
  all.resize(all.size() + static_cast<std::size_t>(values), T(1));
  // The length is given explicitly because the bytes of the header's zeros would otherwise end the
  // string early.
  return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(T));
}

// Twelve numbers in the order of the text header in the stack test, with the number of levels
// last. Grid cases leave the levels at 0.
std::vector<double> BinaryHeader(double ncols, double nrows, double levels = 0) {
  return {ncols, nrows, 100, 200, 25, -9999, 0, 0, 0, 0, 0, levels};
}

// A model object of 4 x 3 cells of 25 at (100, 200), or of the geometry the
// file's header gives, as the set-up takes the zone grid's.
struct Reader {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  GridRegistry registry;
  // Declared last, so it is destroyed first, while the log and the registry it was built with
  // still exist.
  std::unique_ptr<modelobject> o;
  Reader() { Geometry(4, 3, 100, 200, 25); }
  // A fresh object of this geometry.
  void Geometry(int ncols, int nrows, double xll, double yll, double cell) {
    // The new object is complete before the assignment destroys the previous one, so both exist
    // for a moment on the same log and registry.
    o = kalmo_test::ModelObjectBuilder(captured.log())
            .Registry(registry.data())
            .Size(ncols, nrows)
            .Corner(xll, yll)
            .CellSize(cell)
            .Nodata(-9999)
            .Build();
    o->name = "probe";
  }
  // The path is the same on every call, so a Reader has one input file at a time.
  std::string Put(const std::string& content) {
    kalmo_test::WriteTextFile(dir.file("input"), content);
    return dir.file("input");
  }
  // The code of reading the grid whole (process 0) or by rows.
  int ReadGrid(const std::string& content, bool whole) {
    // The grid stays null when the reader throws before allocating, and the null test below then
    // skips the release.
    Grid grid = nullptr;
    const int code = ThrownCode(
        [&] { o->ReadGrid(Put(content), grid, 0, true, false, 0, false, whole, whole, false); });
    // The bounds are taken from the object, so the release has to come before Geometry replaces it
    // with one of another size.
    if (grid) o->FreeMatrix(grid, 1, o->nrows, 1, o->ncols, o->nrows);
    return code;
  }
  // Works as ReadGrid does, for a stack: the call may leave the pointer null, and only an
  // allocated stack is released.
  int ReadStack(const std::string& content) {
    Stack stack = nullptr;
    const int code = ThrownCode([&] { o->ReadStack(Put(content), stack, true); });
    if (stack) o->Free3DMatrix(stack, 1, o->nrows);
    return code;
  }
  // Closes the log through LoggedFatal, so call it once per Reader and after the last read.
  bool Fatal() { return LoggedFatal(captured); }
};

// One file and the geometry of the object that reads it. The geometry repeats the numbers of the
// header text and has to be changed together with it. A code of 0 stands for a read that throws
// nothing.
struct GridCase {
  const char* name;
  std::string content;
  int ncols, nrows;  // the model's, as the zone grid's header gives it
  double cellsize;
  bool whole;
  int code;
};

}  // namespace

TEST(MalformedInput, GridHeadersAreRefusedBeforeAllocating) {
  // The sizes cover different ways for a cell count to go wrong: -6 x 0 multiplies to a harmless
  // looking 0, 20000 x 20000 asks for 400 million cells from a file that is only a header, and
  // 600000 x 200000 is 1.2e11, beyond a 32-bit int. For the 4 x 3 binary files 12 header numbers
  // and 12 cells make 24: 20 are too few, 25 are too many, and the exact file must still be read.
  const std::vector<GridCase> cases = {
      {"ncols -1", AsciiHeader("-1", "3") + Values(3), -1, 3, 25, true, 22},
      {"ncols 0, binary by rows", BinaryFile<double>(BinaryHeader(0, 3), 0), 0, 3, 25, false, 22},
      {"ncols -6, nrows 0", AsciiHeader("-6", "0"), -6, 0, 25, true, 22},
      {"20000 x 20000 in 84 bytes", AsciiHeader("20000", "20000"), 20000, 20000, 25, true, 22},
      {"600000 x 200000", AsciiHeader("600000", "200000"), 600000, 200000, 25, true, 22},
      {"cellsize 0", AsciiHeader("4", "3", "100", "0") + Values(12), 4, 3, 0, true, 22},
      {"cellsize -25", AsciiHeader("4", "3", "100", "-25") + Values(12), 4, 3, -25, true, 22},
      {"cellsize nan", AsciiHeader("4", "3", "100", "nan") + Values(12), 4, 3, NAN, true, 22},
      {"binary one row short", BinaryFile<double>(BinaryHeader(4, 3), 8), 4, 3, 25, false, 22},
      {"binary one value long", BinaryFile<float>(BinaryHeader(4, 3), 13), 4, 3, 25, true, 22},
      {"binary exact", BinaryFile<float>(BinaryHeader(4, 3), 12), 4, 3, 25, false, 0},
      {"ascii exact", AsciiHeader("4", "3") + Values(12), 4, 3, 25, true, 0},
  };
  for (const GridCase& c : cases) {
    // Each case needs its own Reader, since the check for the FATAL entry closes the log.
    Reader r;
    r.Geometry(c.ncols, c.nrows, 100, 200, c.cellsize);
    EXPECT_EQ(r.ReadGrid(c.content, c.whole), c.code) << c.name << "\n" << r.captured.console();
    // Checked in both directions: a refused file must leave a FATAL entry, and an accepted one
    // must leave none.
    EXPECT_EQ(r.Fatal(), c.code != 0) << c.name;
  }
}

TEST(MalformedInput, GridCornersAgreeToAHundredthOfACell) {
  struct Case {
    const char* name;
    double modelX, fileX, cellsize;
    int code;
  };
  // Offsets in cells: 0.5 / 0.01 is 50 and refused, 0.00005 / 0.01 is 0.005 and accepted. With
  // metres, 0.7 / 25 is 0.028 cells and still accepted because both corners floor to 100, while 1
  // / 500 is only 0.002 cells but refused because the floors differ.
  for (const Case& c : {
           // Degrees: half a unit is 50 cells, though both floor to 10.
           Case{"degrees shifted by 0.5", 10.0, 10.5, 0.01, 24},
           Case{"degrees within 1 %", 10.0, 10.00005, 0.01, 0},
           // Metres: what passed the whole-unit check passes still.
           Case{"metres, corner 0.7 m off", 3500000.0, 3500000.7, 500, 0},
           Case{"metres, different unit", 3500000.0, 3500001.0, 500, 24},
           Case{"small metre cells, corner 0.7 m off", 100.2, 100.9, 25, 0},
       }) {
    Reader r;
    r.Geometry(4, 3, c.modelX, 200, c.cellsize);
    std::ostringstream xll;
    // Seventeen significant digits bring a double back unchanged. The default of six would write
    // 3500000.7 as 3.5e+06 and lose the offset under test.
    xll.precision(17);
    xll << c.fileX;
    std::ostringstream cell;
    cell.precision(17);
    cell << c.cellsize;
    const std::string file = AsciiHeader("4", "3", xll.str(), cell.str()) + Values(12);
    EXPECT_EQ(r.ReadGrid(file, true), c.code) << c.name << "\n" << r.captured.console();
    // Only the first case gets here: 10.5 and 10.0 share the floor 10, whereas 3500001 and 3500000
    // do not. The message must then contain "10.5", as two corners cut to whole units would look
    // equal.
    if (c.code == 24 && std::floor(c.fileX) == std::floor(c.modelX)) {
      // Refused by the finer test alone: the file's own corner is shown.
      EXPECT_NE(r.captured.console().find(xll.str()), std::string::npos) << c.name;
    }
  }
}

TEST(MalformedInput, StackLevelsMustFitTheFile) {
  struct Case {
    const char* name;
    std::string content;
    int code;
  };
  // The exact files show the size rule: numlevels 2 goes with 3 layers of 12 cells, 36 values in
  // all. With 24 values the file is one layer short. A billion levels still fit an int, but their
  // cell count does not.
  const int cells = 12;
  // Ends just before the number of levels, which each text case appends together with its cells.
  const std::string asciiHead =
      "stack_ncols 4\nnrows 3\nxll 100\nyll 200\ncs 25\nnodata -9999\ncnt 0\nmin 0\nmax 0\n"
      "sum 0\naverage 0\nnumlevels ";
  for (const Case& c : {
           Case{"double, a billion levels", BinaryFile<double>(BinaryHeader(4, 3, 1e9), cells * 3),
                22},
           Case{"float, a billion levels", BinaryFile<float>(BinaryHeader(4, 3, 1e9), cells * 3),
                22},
           Case{"double, one level short", BinaryFile<double>(BinaryHeader(4, 3, 2), cells * 2),
                22},
           Case{"ascii, a million levels", asciiHead + "1000000\n" + Values(cells * 3), 22},
           Case{"double, exact", BinaryFile<double>(BinaryHeader(4, 3, 2), cells * 3), 0},
           Case{"ascii, exact", asciiHead + "2\n" + Values(cells * 3), 0},
       }) {
    // The default object of 4 x 3 cells matches the header of every case here, so the cases differ
    // in levels and length only.
    Reader r;
    EXPECT_EQ(r.ReadStack(c.content), c.code) << c.name << "\n" << r.captured.console();
    EXPECT_EQ(r.Fatal(), c.code != 0) << c.name;
  }
}

namespace {

// Four stations on a mesh, with one coordinate line or record replaced.
std::string StationFileText(const std::string& altitudes, const std::string& xs,
                            const std::string& ys, const std::string& record) {
  // Four labels fill the date columns, so the altitudes and coordinates line up with the station
  // values of the records.
  const std::string labels = "YY MM DD HH ";
  // The record for hour 1 is fixed and valid; the one passed in follows it. A bad record is
  // therefore met only after a good one has been read.
  return "title\n" + labels + altitudes + "\n" + labels + xs + "\n" + labels + ys + "\n" + labels +
         "a b c d\n2000 1 1 1 1 2 3 4\n" + record + "\n";
}

// The stations form the corners of a rectangle, from (1000, 2000) to (2000, 4000).
const std::string kAltitudes = "100 200 300 400", kXs = "1000 2000 1000 2000",
                  kYs = "2000 2000 4000 4000";

}  // namespace

TEST(MalformedInput, StationFilesRefuseWhatNoStationOrDateCanBe) {
  struct Case {
    const char* name;
    std::string text;
    int additionalColumns;
    int code;
  };
  // Hour 2 directly follows the fixed record of hour 1.
  const std::string good = "2000 1 1 2 1 2 3 4";
  // A coordinate, altitude or date that is not usable ends the reading, while a bad station value
  // is let through. 1e400 exceeds the largest double, about 1.8e308, and 2^62 fits 64 bits but not
  // a 32-bit int. INT_MAX additional columns would overflow an int as soon as anything is added to
  // them.
  for (const Case& c : {
           Case{"x nan", StationFileText(kAltitudes, "nan 2000 1000 2000", kYs, good), 0, 19},
           Case{"y inf", StationFileText(kAltitudes, kXs, "inf 2000 4000 4000", good), 0, 19},
           Case{"y 1e400", StationFileText(kAltitudes, kXs, "1e400 2000 4000 4000", good), 0, 19},
           Case{"altitude -inf", StationFileText("-inf 200 300 400", kXs, kYs, good), 0, 19},
           Case{"year 2147483647",
                StationFileText(kAltitudes, kXs, kYs, "2147483647 1 1 2 1 2 3 4"), 0, 19},
           Case{"hour 2^62",
                StationFileText(kAltitudes, kXs, kYs, "2000 1 1 4611686018427387904 1"), 0, 19},
           Case{"year -1", StationFileText(kAltitudes, kXs, kYs, "-1 1 1 2 1 2 3 4"), 0, 19},
           Case{"additional columns INT_MAX", StationFileText(kAltitudes, kXs, kYs, good), INT_MAX,
                19},
           // A gap as some tools write it: missing for its station only.
           Case{"value nan", StationFileText(kAltitudes, kXs, kYs, "2000 1 1 2 1 nan 3 4"), 0, 0},
           Case{"value -inf", StationFileText(kAltitudes, kXs, kYs, "2000 1 1 2 1 2 -inf 4"), 0, 0},
           Case{"value beyond nodata",
                StationFileText(kAltitudes, kXs, kYs, "2000 1 1 2 1 2 3 1e9"), 0, 0},
           Case{"well formed", StationFileText(kAltitudes, kXs, kYs, good), 0, 0},
       }) {
    kalmo_test::CapturedLog captured;
    kalmo_test::TempDir dir;
    ReaderContext context;
    context.log = &captured.log();
    context.inputName = "temperature";
    StationFile file;
    file.fileName = dir.file("stations.txt");
    file.additionalColumns = c.additionalColumns;
    kalmo_test::WriteTextFile(file.fileName, c.text);
    // All steps run inside one ThrownCode call, so a case passes whichever step refuses the file,
    // provided the code is right.
    const int code = ThrownCode([&] {
      file.ReadDescription(context);
      file.FindStartDate(context, ModelDate{1, 1, 1, 2000});
      file.SizeBlock();
      // ReadBlock fills a block until nothing is left, and the inner loop empties it. blockNext
      // may equal blockCount, so the last record is taken too; the loop ends only because
      // TakeRecord moves blockNext on.
      while (file.ReadBlock(context))
        while (file.blockNext <= file.blockCount) file.TakeRecord(context);
    });
    EXPECT_EQ(code, c.code) << c.name << "\n" << captured.console();
    EXPECT_EQ(LoggedFatal(captured), c.code != 0) << c.name;
  }
}

TEST(MalformedInput, SplineGridOfFarStationsIsRefusedBeforeAllocating) {
  // With coordinates 1000 apart, 5e9 lies about 5 million steps away and 1e300 is beyond any
  // integer type. 4e3 is a few steps away and must still be accepted.
  for (double farY : {1e300, 5e9, 4e3}) {
    kalmo_test::CapturedLog captured;
    memory_handling memory;
    Grid meshX = memory.matrix(1, 1, 1, 2, 0), meshY = memory.matrix(1, 1, 1, 2, 0);
    Grid coordX = memory.matrix(1, 2, 1, 2, 2), coordY = memory.matrix(1, 2, 1, 2, 2);
    // One row holds both stations: the first at (500, 500), the second at (1500, farY).
    meshX[1][1] = 500;
    meshX[1][2] = 1500;
    meshY[1][1] = 500;
    meshY[1][2] = farY;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) {
        coordX[r][c] = c * 1000 - 500;
        // Row 1 is the northern one: y is 1500 for r = 1 and 500 for r = 2, while x grows with the
        // column from 500 to 1500.
        coordY[r][c] = (3 - r) * 1000 - 500;
      }
    // The spline lives only inside the lambda, so it is gone before the grids passed to it are
    // released below.
    const int code = ThrownCode([&] {
      TSplines spline(meshX, meshY, coordX, coordY, 1, 500, 500, 1000, 1000, -9999.0, 0, 0, 1000, 2,
                      2, 2, -9999, 0, 1.0, 0, nullptr, &captured.log());
    });
    // 1e6 merely separates the two refused distances from the accepted one; it is not the limit of
    // the spline.
    EXPECT_EQ(code, farY > 1e6 ? 1 : 0) << farY << "\n" << captured.console();
    // Each grid is released with the same bounds and last argument it was allocated with: 0 for
    // the mesh, 2 for the coordinates.
    for (Grid* g : {&meshX, &meshY}) memory.FreeMatrix(*g, 1, 1, 1, 2, 0);
    for (Grid* g : {&coordX, &coordY}) memory.FreeMatrix(*g, 1, 2, 1, 2, 2);
  }
}

namespace {

// `read` picks the table reader to run on the control text, so one loop serves land use, soil and
// irrigation.
struct TableCase {
  const char* name;
  std::string control;
  std::function<void(defaultini&)> read;
  int code;
};

// DAYS and TILLAGE are placeholders that Landuse fills in. The search is case-sensitive, so the
// keys JulDays and SoilTillage are not hit.
const std::string kLanduseBlock =
    "7 forest { method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = DAYS; Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; "
    "Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
    "AltDep = 0 0 0 0; SoilTillage = TILLAGE; }";
// The same kind of entry without keys, where position alone gives the meaning. DAY is the
// placeholder for the last of the four days that begin with 110 170 250.
const std::string kOneLine =
    "1 grass 0.2 50 51 52 53 54 55 56 57 58 59 60 61 110 170 250 DAY "
    "1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5";

// Replaces the first occurrence only, so "0.1 0.2" changes Albedo and leaves Z0 alone. The text
// must contain `what`: otherwise find gives npos and replace throws std::out_of_range. The copy
// taken by value keeps the shared constants unchanged.
std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  return text.replace(text.find(what), what.size(), by);
}

std::string Landuse(const std::string& days, const std::string& tillage) {
  return "[landuse_table]\n1\n" +
         Replaced(Replaced(kLanduseBlock, "DAYS", days), "TILLAGE", tillage) + "\n";
}

// Two horizons, so `layers` needs two numbers like the other lists. The section after the table
// gives it an end.
std::string SoilBlock(const std::string& layers) {
  return "[soil_table]\n1\n3 loam {method = MultipleHorizons; layers = " + layers +
         ";\n ksat = 1e-5 5e-6;\n theta_sat = 0.45 0.40;\n theta_res = 0.05 0.04;\n"
         " alpha = 3.6 2.0;\n Par_n = 1.56 1.4;\n thickness = 0.1 0.2;\n}\n[next]\n";
}

// The one-line form has a single layer count for the whole soil. Its refusals carry code 30, those
// of the block form 29.
std::string SoilLine(const std::string& layers) {
  return "[soil_table]\n1\n9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 " + layers +
         " 0.3 500 0.6\n[next]\n";
}

// A use and a table section with one entry each; only the number of repetitions varies.
std::string Irrigation(const std::string& times) {
  return "[irrigation]\n1\n[irrigation_table]\n1\n12 vines 2 2 6.9 2.0 starting from 5 1 with "
         "10 mm " +
         times + " times every 10 days\n";
}

}  // namespace

TEST(MalformedInput, TablesRefuseValuesBeyondTheirMeaning) {
  const auto landuse = [](defaultini& d) { d.ReadLanduseTable(defaultini::kRichardsVariant); };
  const auto soil = [](defaultini& d) { d.ReadSoilTable(defaultini::kRichardsVariant); };
  const auto irrigation = [](defaultini& d) { d.ReadIrrigationTables(); };
  // The accepted cases hold the limits from the other side: day 366 and a negative day pass while
  // 367 fails, and 365 irrigations pass while 367 fail. Layers count as a sum, 400 + 600 being
  // accepted and 10000 + 20000 refused. INT_MIN is tried because its negation does not fit an int,
  // unlike that of -2147483647.
  const std::vector<TableCase> cases = {
      {"JulDays INT_MIN", Landuse("-2147483648 120 240 -2147483647", "100"), landuse, 29},
      {"JulDays 367", Landuse("1 120 240 367", "100"), landuse, 29},
      {"SoilTillage INT_MIN", Landuse("1 120 240 366", "-2147483648"), landuse, 29},
      {"JulDays of the one-line form INT_MIN",
       "[landuse_table]\n1\n" + Replaced(kOneLine, "DAY", "-2147483648") + "\n", landuse, 29},
      {"land use well formed", Landuse("1 -1 240 366", "100 200"), landuse, 0},
      {"soil block of 30000 layers", SoilBlock("10000 20000"), soil, 29},
      {"soil block of 1000 layers", SoilBlock("400 600"), soil, 0},
      {"soil line of 30000 layers", SoilLine("30000"), soil, 30},
      {"irrigation 2000000000 times", Irrigation("2000000000"), irrigation, 29},
      {"irrigation 367 times", Irrigation("367"), irrigation, 29},
      {"irrigation 365 times", Irrigation("365"), irrigation, 0},
      {"land use Albedo nan", Replaced(Landuse("1 -1 240 366", "100"), "0.1 0.2", "nan 0.2"),
       landuse, 29},
      {"land use RootDist inf", Replaced(Landuse("1 -1 240 366", "100"), "1.5", "inf"), landuse,
       29},
      {"land use one-line rsc nan",
       "[landuse_table]\n1\n" + Replaced(Replaced(kOneLine, "DAY", "1"), " 50 ", " nan ") + "\n",
       landuse, 29},
      {"soil block ksat nan", Replaced(SoilBlock("400 600"), "1e-5", "nan"), soil, 29},
      {"soil block theta_sat inf", Replaced(SoilBlock("400 600"), "0.45", "inf"), soil, 29},
      {"soil line theta_sat nan", Replaced(SoilLine("3"), "0.41", "nan"), soil, 30},
      {"soil line well formed", SoilLine("3"), soil, 0},
      {"irrigation amount nan", Replaced(Irrigation("3"), "10 mm", "nan mm"), irrigation, 29},
      {"irrigation psi inf", Replaced(Irrigation("3"), "6.9", "inf"), irrigation, 29},
  };
  for (const TableCase& c : cases) {
    kalmo_test::CapturedLog captured;
    int error = 0;
    defaultini d(error, &captured.log(), "", nullptr, 0, defaultini::kRichardsVariant, nullptr);
    // The control text is opened from memory and has to be in place before the table reader runs,
    // which takes its input from this object.
    d.controlFile.OpenText(c.control);
    EXPECT_EQ(ThrownCode([&] { c.read(d); }), c.code) << c.name << "\n" << captured.console();
    EXPECT_EQ(LoggedFatal(captured), c.code != 0) << c.name;
  }
}

TEST(MalformedInput, ADirectoryIsNoControlFile) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  ControlFileSymbols symbols(captured.log());
  // On Linux a directory can often be opened for reading like a file, with the error coming only
  // at the first read, so a successful open alone proves nothing.
  EXPECT_EQ(ThrownCode([&] { symbols.CompileOnProcessZero(dir.path()); }), 28);
  EXPECT_NE(captured.console().find("error opening " + dir.path()), std::string::npos)
      << captured.console();
  EXPECT_TRUE(LoggedFatal(captured));
  // The plain reader reports the same directory by returning false, without an exception; turning
  // that into a code is left to the caller.
  ControlFile file;
  EXPECT_FALSE(file.Open(dir.path()));
}
