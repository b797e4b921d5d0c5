#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// The text log of hole filling lies in the working directory.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

std::string AsciiGrid(const Rows& rows, double xll = 100.2, double yll = 200, double cell = 25,
                      double nodata = -9999) {
  std::ostringstream out;
  out.precision(17);
  out << "ncols " << rows[0].size() << "\nnrows " << rows.size() << "\nxllcorner " << xll
      << "\nyllcorner " << yll << "\ncellsize " << cell << "\nNODATA_value " << nodata << "\n";
  for (const auto& row : rows) {
    for (double v : row) out << v << " ";
    out << "\n";
  }
  return out.str();
}

template <typename T>
std::string BinaryGrid(const Rows& rows, double nodata = -9999, double xll = 100.2,
                       double yll = 200, double cell = 25) {
  std::vector<T> values = {static_cast<T>(rows[0].size()),
                           static_cast<T>(rows.size()),
                           static_cast<T>(xll),
                           static_cast<T>(yll),
                           static_cast<T>(cell),
                           static_cast<T>(nodata),
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};
  for (const auto& row : rows)
    for (double v : row) values.push_back(static_cast<T>(v));
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The bytes of every value of type T reversed: a file of the other byte order.
template <typename T>
std::string Reversed(std::string bytes) {
  for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T))
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + sizeof(T)));
  return bytes;
}

struct GridFixture {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  GridRegistry table;
  std::vector<std::unique_ptr<kalmo_test::LinkedModelObject>> earlier;
  std::unique_ptr<kalmo_test::LinkedModelObject> o;
  std::vector<RowExtent> extents;

  kalmo_test::ModelObjectBuilder builder{captured.log()};

  GridFixture(int ncols, int nrows) {
    builder.Registry(table.data()).Size(ncols, nrows).Corner(100.2, 200).CellSize(25).Nodata(-9999);
    Rebuild([](kalmo_test::ModelObjectBuilder&) {});
  }
  // A fresh object whose domain differs as change says. The earlier ones
  // stay to the fixture's end: the grids they made, which a test goes on
  // using, are theirs.
  void Rebuild(const std::function<void(kalmo_test::ModelObjectBuilder&)>& change) {
    change(builder);
    if (o) earlier.push_back(std::move(o));
    o = builder.BuildLinked();
    o->name = "probe";
  }
  // Registers the valid-cell mask as entry 1: 1 marks a valid cell.
  void SetMask(const Rows& cells) {
    Grid mask = o->matrix(1, o->nrows, 1, o->ncols, o->nrows);
    for (int r = 1; r <= o->nrows; ++r)
      for (int c = 1; c <= o->ncols; ++c) mask[r][c] = cells[r - 1][c - 1] ? 1 : o->nodata;
    o->RegisterGrid(1, "zones.asc", mask, nullptr, 1, "[zone_grid]", 0, 1, o->nrows);
  }
  std::string Put(const std::string& name, const std::string& content) {
    kalmo_test::WriteTextFile(dir.file(name), content);
    return dir.file(name);
  }
  Grid Read(const std::string& path, int fill = 0, bool strict = false, double value = 0,
            bool whole = true, bool halo = false) {
    Grid g = nullptr;
    o->ReadGrid(path, g, fill, true, true, value, strict, whole, false, halo);
    return g;
  }
  int Thrown(const std::function<void()>& f) { return kalmo_test::ThrownCode(f); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
  void ExpectGrid(Grid g, const Rows& expected) const {
    for (int r = 1; r <= o->nrows; ++r)
      for (int c = 1; c <= o->ncols; ++c)
        EXPECT_EQ(g[r][c], expected[r - 1][c - 1]) << "row " << r << " col " << c;
  }
};

const Rows kSmall = {{1, 2.5, -3, 4}, {5, -9999, 7, 8e5}, {0.125, 10, 11, 12}};

}  // namespace

// Headers were read by position: a grid with yllcorner before xllcorner put
// the basin elsewhere, and one that gave the centre of its lower-left cell
// was read half a cell off. GIS programs write the keys in either case and
// in an order of their own.
TEST(GridFiles, AsciiHeaderIsReadByKey) {
  const std::string rows = "1 2.5 -3 4\n5 -9999 7 8e5\n0.125 10 11 12\n";
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"in another order",
       "nrows 3\nyllcorner 200\nncols 4\ncellsize 25\nxllcorner 100.2\nnodata_value -9999\n"},
      {"in capitals",
       "NCOLS 4\nNROWS 3\nXLLCORNER 100.2\nYLLCORNER 200\nCELLSIZE 25\nNODATA_VALUE -9999\n"},
      {"in mixed case",
       "Ncols 4\nnRows 3\nXllCorner 100.2\nyllCORNER 200\nCellSize 25\nNODATA_value -9999\n"},
      {"by the centre of the lower-left cell",
       "ncols 4\nnrows 3\nyllcenter 212.5\nxllcenter 112.7\ncellsize 25\nnodata_value -9999\n"},
      {"without nodata_value", "ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25\n"},
      // Pairs and values spread over the lines at will; a '+' as "%lf" reads it.
      {"on fewer lines", "ncols +4 nrows\t3\nxllcorner 100.9 yllcorner 200 cellsize 25\n"},
      // White space before the first key as before any other: an indented
      // first line was refused as a file of no known kind.
      {"indented by blanks",
       "  ncols 4\n  nrows 3\n  xllcorner 100.2\n  yllcorner 200\n  cellsize 25\n"},
      {"indented by a tab", "\tncols 4\nnrows 3\n\txllcorner 100.2\nyllcorner 200\ncellsize 25\n"},
      {"after empty lines",
       "\n \n\t\nncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25\n"},
      {"with CR LF", "ncols 4\r\nnrows 3\r\nxllcorner 100.2\r\nyllcorner 200\r\ncellsize 25\r\n"},
      {"by a byte-order mark and a blank",
       "\xEF\xBB\xBF ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridFixture f(4, 3);
    const std::string path = f.Put("keys.asc", c.header + rows);
    Grid g = f.Read(path);
    f.ExpectGrid(g, kSmall);
    EXPECT_EQ(f.o->header[2], 100);  // corners rounded down
    EXPECT_EQ(f.o->header[3], 200);
    EXPECT_EQ(f.o->header[5], -9999);
    EXPECT_TRUE(f.Logged("reading " + path + " for probe..."));
  }
}

// A header that cannot be read as meant is refused, naming the file and the
// key: an unknown key was one of six words taken by their place.
TEST(GridFiles, AsciiHeaderRefusalsNameTheFileAndTheKey) {
  const std::string rest = "nrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25\n";
  const std::string contents =
      "; a header of an ASCII grid holds ncols, nrows, xllcorner or xllcenter, yllcorner or "
      "yllcenter, cellsize and nodata_value (optional), one key and its value a line, in any order";
  const struct {
    std::string header;
    std::string message;  // the path stands for +
  } cases[] = {
      {"ncols 4\nnrows 3\nxllcorne 100.2\nyllcorner 200\ncellsize 25\n",
       "unknown key \"xllcorne\" in the header of + (did you mean xllcorner"},
      {"ncols 4\n" + rest + "dx 25\n", "unknown key \"dx\" in the header of +" + contents},
      {"ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\n",
       "the header of + has no cellsize" + contents},
      {"ncols 4\nnrows 3\nxllcorner 100.2\ncellsize 25\n",
       "the header of + has no yllcorner or yllcenter" + contents},
      {"ncols 4\nNCOLS 4\n" + rest, "the header of + gives ncols twice"},
      {"ncols 4\nxllcenter 112.7\n" + rest,
       "the header of + gives both xllcenter and xllcorner, which are one value"},
      {"ncols 4\nnrows 3\nxllcorner 100,2\nyllcorner 200\ncellsize 25\n",
       "error reading ascii value of xllcorner from +: \"100,2\" read, expected a number"},
      {"ncols 4\nnrows 3\nxllcorner x\n",
       "error reading ascii value of xllcorner from +: \"x\" read, expected a number"},
      {"ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize",
       "error reading ascii value of cellsize from +: nothing read, expected a number"},
      // A word after a value that is no key ended the header there, and the
      // keys after it were missing.
      {"ncols 4\nnrows 3\nxllcorner 100.2 9\nyllcorner 200\ncellsize 25\n",
       "the header of +, line 3: \"9\" read after xllcorner 100.2, expected the next key or the "
       "end of the line" +
           contents},
      {"\n\nncols 4\r\nNROWS 3 3\r\n" + rest,
       "the header of +, line 4: \"3\" read after NROWS 3, expected the next key or the end of "
       "the line"},
      // The first row on the header's last line.
      {"ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25 1 2 3 4\n",
       "the header of +, line 5: \"1\" read after cellsize 25"},
  };
  for (const auto& c : cases) {
    GridFixture f(4, 3);
    // A header cut short has no rows after it.
    const bool cut = c.header.back() != '\n';
    const std::string path =
        f.Put("refused.asc", c.header + (cut ? "" : "1 2 3 4\n5 6 7 8\n9 10 11 12\n"));
    std::string message = c.message;
    message.replace(message.find('+'), 1, path);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 22) << message;
    EXPECT_TRUE(f.Logged(message)) << f.captured.console();
  }
}

TEST(GridFiles, FileNodataBecomesModelNodataWhateverTheFillCode) {
  // GIS programs write "NODATA_value nan" with nan at the cells of no value.
  for (double fileNodata : {-99999.0, std::nan("")})
    for (int fill : {0, 1, 2, 7}) {
      GridFixture f(4, 3);
      ScopedWorkingDirectory cwd(f.dir.path());
      f.SetMask({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
      Rows rows = kSmall;
      rows[1][1] = fileNodata;
      Grid g = f.Read(f.Put("n.asc", AsciiGrid(rows, 100.2, 200, 25, fileNodata)), fill, false, 42);
      EXPECT_EQ(g[2][2], fill == 1 || fill == 2 ? 42 : -9999)
          << "file nodata " << fileNodata << ", fill code " << fill;
      EXPECT_EQ(g[3][2], 10);
    }
  // A binary file with nodata -9999 read by a model whose nodata is -1.
  GridFixture f(4, 3);
  f.Rebuild([](kalmo_test::ModelObjectBuilder& b) { b.Nodata(-1); });
  Rows rows = kSmall;
  rows[0][0] = -1;
  Grid b = f.Read(f.Put("n.bin", BinaryGrid<float>(rows, -9999)));
  EXPECT_EQ(b[2][2], -1);
  EXPECT_EQ(b[1][1], -1);
  EXPECT_EQ(b[1][2], 2.5);
}

TEST(GridFiles, KindIsRecognisedByContent) {
  struct Case {
    const char* what;
    std::string content;
    double modelNodata;
    int code;
    std::string message;
  };
  const std::string ascii = AsciiGrid(kSmall);
  const std::string expected =
      ", expected a key of an ASCII grid's header (ncols, nrows, xllcorner, xllcenter, "
      "yllcorner, yllcenter, cellsize or nodata_value, in either case), \"GIF8\" of a GIF "
      "image, or the header of a binary grid of 12 doubles or floats whose 6th value, the "
      "nodata value, is -9999";
  const Case cases[] = {
      {"ASCII in capitals", "NCOLS" + ascii.substr(5), -9999, 0, ""},
      {"capital N only", "Ncols" + ascii.substr(5), -9999, 0, ""},
      {"nrows first",
       "nrows 3\n" + ascii.substr(0, ascii.find("nrows")) + ascii.substr(ascii.find("xllcorner")),
       -9999, 0, ""},
      {"no header key first", "columns 4" + ascii.substr(7), -9999, 22,
       "could not recognise file format (neither ascii, nor single, double, or GIF) for +: "
       "found \"columns 4\" on its first line" +
           expected},
      {"an empty file", "", -9999, 22, "for +: the file is empty" + expected},
      {"a word of another kind", "\t\xC3\xA9t\xC3\xA9 \"2020\"\nncols 4\n", -1, 22,
       "for +: found \"\\xc3\\xa9t\\xc3\\xa9 \\x222020\\x22\" on its first line" + expected +
           " or -1"},
      // Values of a binary file: a nodata value other than -9999 reads.
      {"double -9998 named", BinaryGrid<double>(kSmall, -9998), -9999, 22,
       "(read as a double it is -9998, as a float "},
      {"doubles big-endian", Reversed<double>(BinaryGrid<double>(kSmall)), -9999, 22,
       "for +: a binary grid of doubles in the other byte order (big-endian): its 6th header "
       "value is the nodata value only with its bytes reversed; expected the byte order of this "
       "machine (little-endian): write the grid in that order"},
      {"floats big-endian", Reversed<float>(BinaryGrid<float>(kSmall)), -9999, 22,
       "a binary grid of floats in the other byte order (big-endian)"},
      {"double -9999", BinaryGrid<double>(kSmall), -9999, 0, ""},
      {"float -9999", BinaryGrid<float>(kSmall), -9999, 0, ""},
      {"double -9998", BinaryGrid<double>(kSmall, -9998), -9999, 22, "could not recognise"},
      {"double with the model's nodata", BinaryGrid<double>(kSmall, -1), -1, 0, ""},
      {"float with the model's nodata", BinaryGrid<float>(kSmall, -1), -1, 0, ""},
      {"GIF without georeference", "GIF89a" + std::string(40, '\0'), -9999, 22,
       "no georeference for GIF images"},
      {"too short", "nco", -9999, 22, "could not recognise"},
  };
  for (const Case& c : cases) {
    GridFixture f(4, 3);
    f.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.Nodata(c.modelNodata); });
    const std::string path = f.Put("g", c.content);
    std::string message = c.message;
    if (const std::size_t at = message.find("+:"); at != std::string::npos)
      message.replace(at, 1, path);
    Grid g = nullptr;
    EXPECT_EQ(f.Thrown([&] { g = f.Read(path); }), c.code) << c.what;
    if (c.code == 0) {
      f.ExpectGrid(g, kSmall);
    } else {
      EXPECT_TRUE(f.Logged(message)) << c.what << "\n" << f.captured.console();
    }
  }
}

// An ASCII grid saved as UTF-16 or UTF-32 (a text editor's "Unicode") holds
// NUL bytes between its letters: it is refused naming the file and the
// encoding, not as a file of no known kind.
TEST(GridFiles, TextThatIsNoUtf8IsRefusedNamingTheFile) {
  const std::string text = AsciiGrid(kSmall);
  const auto encoded = [&](std::string_view mark, int width, bool big) {
    std::string bytes(mark);
    for (const char c : text) {
      std::string unit(static_cast<std::size_t>(width), '\0');
      unit[big ? unit.size() - 1 : 0] = c;
      bytes += unit;
    }
    return bytes;
  };
  const struct {
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {encoded("\xFF\xFE", 2, false), "UTF-16, little-endian, with a byte-order mark"},
      {encoded("\xFE\xFF", 2, true), "UTF-16, big-endian, with a byte-order mark"},
      {encoded("", 2, false), "UTF-16, little-endian"},
      {encoded("", 2, true), "UTF-16, big-endian"},
      {encoded(std::string_view("\xFF\xFE\0\0", 4), 4, false),
       "UTF-32, little-endian, with a byte-order mark"},
      {encoded("", 4, false), "UTF-32, little-endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    GridFixture f(4, 3);
    const std::string path = f.Put("unicode.asc", c.bytes);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 22);
    EXPECT_TRUE(f.Logged(path + " is no UTF-8 text but " + c.encoding +
                         ": save it as UTF-8 (or ASCII) text"));
  }
}

TEST(GridFiles, GeometryMustMatchTheModelGrid) {
  struct Case {
    double xll, cell, nodata;
    int ncols;
    int code;
  };
  const Case cases[] = {
      {100.9, 25, -9999, 4, 0},   // corners compared in whole units
      {101.0, 25, -9999, 4, 24},  //
      {100.2, 25.000001, -9999, 4, 24},
      {100.2, 25, -99999, 4, 0},                   // any file nodata reads as the model's
      {100.2, 25, -1, 4, 0},                       // above the model's too (it was refused)
      {100.2, 25, -3.4028234663852886e+38, 4, 0},  // a float grid's
      {100.2, 25, -9999, 5, 24},
  };
  for (const Case& c : cases) {
    GridFixture f(c.ncols, 3);
    Rows rows = kSmall;
    const std::string path = f.Put("geo.asc", AsciiGrid(rows, c.xll, 200, c.cell, c.nodata));
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), c.code) << c.xll << " " << c.cell << " " << c.nodata;
  }
}

// The refusal names each header value that differs, as the file gave it,
// and what the zone grid expects: it was an unlabelled table of rounded
// values.
TEST(GridFiles, GeometryRefusalNamesTheValuesThatDiffer) {
  const std::string rows = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  const struct {
    std::string header;
    const char* lines;
  } cases[] = {
      {"ncols 4\nnrows 3\nxllcorner 101\nyllcorner 200\ncellsize 25\n",
       "\nxllcorner 101 read, expected xllcorner 100.2 (in whole units)\n"},
      {"ncols 4\nnrows 3\nxllcenter 125.2\nyllcenter 212.5\ncellsize 25\n",
       "\nxllcenter 125.2 (a corner at 112.7) read, expected xllcorner 100.2 (in whole "
       "units)\n"},
      {"nrows 2\nncols 4\nxllcorner 100.2\nyllcorner 200\ncellsize 25.000001\n"
       "NODATA_value -1\n",
       "\nnrows 2 read, expected nrows 3\ncellsize 25.000001 read, expected cellsize 25 "
       "(exactly)\n"},
  };
  for (const auto& c : cases) {
    GridFixture f(4, 3);
    f.SetMask({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    const std::string path = f.Put("geometry.asc", c.header + rows);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 24);
    EXPECT_TRUE(f.Logged(path + " has not the specified grid measures (in probe)! Its header " +
                         "differs from the zone grid zones.asc:" + c.lines))
        << f.captured.console();
    // The file's own nodata value reads as the model's: no difference.
    EXPECT_FALSE(f.Logged("NODATA_value")) << f.captured.console();
  }
  // A binary header, by the names of its places.
  GridFixture f(5, 3);
  const std::string path = f.Put("geometry.bin", BinaryGrid<double>(kSmall));
  EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 24);
  EXPECT_TRUE(f.Logged(" differs from the model grid:\nncols 4 read, expected ncols 5\n"))
      << f.captured.console();
}

TEST(GridFiles, UnreadableContentFailsWithItsMessage) {
  struct Case {
    std::string content;
    const char* message;
  };
  const std::string ascii = AsciiGrid(kSmall);
  // Rows of five values under a header of four columns were read shifted,
  // each row taking the last values of the one before.
  Rows wide = kSmall;
  for (auto& row : wide) row.push_back(9);
  std::string wideRows = AsciiGrid(wide);
  wideRows.replace(wideRows.find("ncols 5"), 7, "ncols 4");
  const std::string longer = "after the 4 x 3 values of its header";
  const Case cases[] = {
      {ascii.substr(0, ascii.size() - 4), "in ASCII-Format in row 3, col 4"},
      {wideRows, longer.c_str()},
      {ascii + "13 14 15 16\n", longer.c_str()},
      {ascii + "end\n", longer.c_str()},
      {BinaryGrid<double>(kSmall).substr(0, 90), "error reading double value from the header of "},
      {BinaryGrid<float>(kSmall).substr(0, 30),
       "error reading double value #8 from the header of "},
      {BinaryGrid<double>(kSmall).substr(0, 96 + 11 * 8), "error reading double grid "},
      {BinaryGrid<float>(kSmall).substr(0, 48 + 11 * 4), "error reading double grid "},
  };
  for (const Case& c : cases) {
    GridFixture f(4, 3);
    const std::string path = f.Put("bad", c.content);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 22) << c.message;
    EXPECT_TRUE(f.Logged(c.message)) << c.message;
  }
  GridFixture f(4, 3);
  Grid none = nullptr;
  const std::string path = f.Put("g.asc", ascii);
  EXPECT_EQ(
      f.Thrown([&] { f.o->ReadGrid(path, none, 0, false, false, 0, false, true, false, false); }),
      22);
  EXPECT_TRUE(f.Logged("error reading grid " + path +
                       " no memory allocated (pointer given to function is NULL)"));
}

TEST(GridFiles, RelativeNamesAreReadFromTheInputDirectory) {
  GridFixture f(4, 3);
  const std::string input = f.dir.path() + "/";
  f.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.Args().inputDirectory = &input; });
  f.Put("rel.asc", AsciiGrid(kSmall));
  f.ExpectGrid(f.Read("rel.asc"), kSmall);
}

TEST(GridFiles, MissingFileIsRetriedWithPausesThenFails) {
  GridFixture f(4, 3);
  const std::string path = f.dir.file("missing.asc");
  const std::clock_t cpu = std::clock();
  const auto wall = std::chrono::steady_clock::now();
  EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 21);
  const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  EXPECT_GE(wallSeconds, 0.95);
  EXPECT_LT(cpuSeconds, 0.3) << "the retries must pause, not spin";
  for (int left = 5; left >= 1; --left)
    EXPECT_TRUE(f.Logged("error opening " + path + ". Will try again in 200 ms... (retriesleft = " +
                         std::to_string(left) + ")"));
  EXPECT_FALSE(f.Logged("retriesleft = 0"));
  EXPECT_TRUE(f.Logged("still error opening " + path + " - no retry."));
}

TEST(GridFiles, FileThatAppearsDuringTheRetriesIsRead) {
  GridFixture f(4, 3);
  const std::string path = f.dir.file("late.asc");
  // Halfway through the second of retries: the first open misses the file and
  // a later one finds it, with half a second to spare either way.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string scratch = f.dir.file("late.tmp");
    kalmo_test::WriteTextFile(scratch, AsciiGrid(kSmall));
    std::filesystem::rename(scratch, path);
  });
  Grid g = nullptr;
  const int code = f.Thrown([&] { g = f.Read(path); });
  writer.join();
  ASSERT_EQ(code, 0);
  f.ExpectGrid(g, kSmall);
  EXPECT_TRUE(f.Logged("(retriesleft = 5)"));
  EXPECT_FALSE(f.Logged("still error opening"));
}

TEST(GridFiles, StrictFillSearchesTriangularRings) {
  // The hole at (5,5) has donors at (4,7), found only by ring 3, and at
  // (6,8), which the second ring reaches on its fourth row.
  GridFixture f(9, 9);
  ScopedWorkingDirectory cwd(f.dir.path());
  Rows mask(9, std::vector<double>(9, 0));
  mask[4][4] = mask[3][6] = mask[5][7] = 1;
  f.SetMask(mask);
  Rows values(9, std::vector<double>(9, -9999));
  values[3][6] = 1;
  values[5][7] = 2;
  values[0][0] = 77;  // outside the mask
  const std::string path = f.Put("holes.asc", AsciiGrid(values));
  Grid g = f.Read(path, 1, true, 0);
  EXPECT_EQ(g[5][5], 2);
  EXPECT_EQ(g[1][1], -9999) << "cells outside the mask become nodata once a hole is filled";
  EXPECT_TRUE(f.Logged("y: 5 x: 5in " + path + ": -9999 replaced by 2"));
  EXPECT_TRUE(f.Logged("In " + path + ": 1 nodata values replaced!"));
  EXPECT_TRUE(f.Logged("... " + path + " checking nodata values and replace"));
  EXPECT_EQ(kalmo_test::ReadTextFile(f.dir.file("modell_0.log")),
            "y: 5 x: 5  in " + path + " -9999.000000 replaced by 2.000000!\nin " + path +
                ": 1 nodata values replaced!\n\n");

  // The example of a single donor at (7,3), found by ring 2.
  GridFixture e(9, 9);
  ScopedWorkingDirectory cwd2(e.dir.path());
  Rows mask2(9, std::vector<double>(9, 0));
  mask2[4][4] = mask2[6][2] = 1;
  e.SetMask(mask2);
  Rows values2(9, std::vector<double>(9, -9999));
  values2[6][2] = 3.5;
  EXPECT_EQ(e.Read(e.Put("h.asc", AsciiGrid(values2)), 1, true)[5][5], 3.5);
}

TEST(GridFiles, HoleWithoutDonorWithinTenRingsStopsTheRun) {
  GridFixture f(12, 12);
  ScopedWorkingDirectory cwd(f.dir.path());
  Rows mask(12, std::vector<double>(12, 0));
  mask[0][0] = mask[11][11] = 1;
  f.SetMask(mask);
  Rows values(12, std::vector<double>(12, -9999));
  values[11][11] = 5;  // eleven rows away
  const std::string path = f.Put("big.asc", AsciiGrid(values));
  EXPECT_EQ(f.Thrown([&] { f.Read(path, 1, true); }), 25);
  EXPECT_TRUE(f.Logged("In " + path + " is a too big hole at x/y = 1/1!"));
  EXPECT_EQ(kalmo_test::ReadTextFile(f.dir.file("modell_0.log")),
            "In " + path + " is a too big hole at x/y = 1/1\n!\n");
}

TEST(GridFiles, DefaultFillAndUntouchedGrids) {
  GridFixture f(4, 3);
  ScopedWorkingDirectory cwd(f.dir.path());
  f.SetMask({{0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}});
  // Fill code 1 without the strict flag: the default value, no cell lines.
  Grid g = f.Read(f.Put("a.asc", AsciiGrid(kSmall)), 1, false, 6.5);
  Rows expected = kSmall;
  expected[1][1] = 6.5;
  expected[0][0] = expected[2][3] = -9999;
  f.ExpectGrid(g, expected);
  EXPECT_FALSE(f.Logged("replaced by"));
  EXPECT_TRUE(f.Logged(": 1 nodata values replaced!"));

  // Fill code 2 on a file without holes: nothing changes, nothing is logged.
  GridFixture h(4, 3);
  ScopedWorkingDirectory cwd2(h.dir.path());
  h.SetMask({{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 0}});
  h.ExpectGrid(h.Read(h.Put("b.asc", AsciiGrid(kSmall)), 2, true, 6.5), kSmall);
  EXPECT_EQ(kalmo_test::ReadTextFile(h.dir.file("modell_0.log")), "");
}

TEST(GridFiles, BinaryGridWithoutFillingReadsTheOwnRows) {
  const Rows rows = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
  for (bool halo : {false, true}) {
    for (bool asDouble : {false, true}) {
      GridFixture f(2, 5);
      f.Rebuild([](kalmo_test::ModelObjectBuilder& b) { b.OwnRows(2, 3); });
      const std::string path =
          f.Put("own.bin", asDouble ? BinaryGrid<double>(rows) : BinaryGrid<float>(rows));
      Grid g = f.Read(path, 0, false, 0, false, halo);
      const int first = halo ? 1 : 2, last = halo ? 4 : 3;
      for (int r = 1; r <= 5; ++r) {
        if (r < first || r > last) {
          EXPECT_EQ(g[r], nullptr) << r;
          continue;
        }
        EXPECT_EQ(g[r][1], rows[r - 1][0]);
        EXPECT_EQ(g[r][2], rows[r - 1][1]);
      }
    }
  }
}

// A file whose header gives more cells than the process can ever hold is
// refused before anything is allocated: the allocation would pass on paper
// (memory is handed out as it is touched) and reading the values into it
// would end the process without a word. The files are sparse, and the
// process's data are limited, so that an allocation fails rather than end
// the machine's memory.
TEST(GridFiles, FilesNoProcessCanHoldAreRefusedBeforeAllocating) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  constexpr rlim_t kLimit = rlim_t{4} << 30;
  struct rlimit limited = saved;
  limited.rlim_cur = std::min<rlim_t>(kLimit, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &limited), 0);
  auto sparse = [](const std::string& path, const std::vector<double>& head, std::int64_t values) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const auto headBytes = static_cast<std::int64_t>(head.size() * sizeof(double));
    const bool made =
        fd >= 0 && ::pwrite(fd, head.data(), static_cast<std::size_t>(headBytes), 0) == headBytes &&
        ::ftruncate(fd, static_cast<off_t>(headBytes + 8 * values)) == 0;
    if (fd >= 0) ::close(fd);
    return made;
  };

  constexpr int kSide = 1 << 16;
  GridFixture f(kSide, kSide);
  const std::string grid = f.dir.file("wide.bin");
  ASSERT_TRUE(sparse(grid, {kSide, kSide, 100.2, 200, 25, -9999, 0, 0, 0, 0, 0, 0},
                     std::int64_t{kSide} * kSide));
  Grid g = nullptr;
  EXPECT_EQ(f.Thrown([&] { f.o->ReadGrid(grid, g, 0, true, false, 0, false, true, false, false); }),
            1);
  EXPECT_TRUE(f.Logged("error reading double grid " + grid + ": its rows 1 to 65536 of 65536 " +
                       "cells take 34360786952 bytes, more than the 4294967296 bytes this " +
                       "process can hold (the data limit of the process (ulimit -d))"))
      << f.captured.console();

  // A stack of the model's few cells whose levels no process can hold.
  constexpr std::int64_t kLevels = std::int64_t{1} << 28;
  GridFixture t(4, 3);
  const std::string stack = t.dir.file("deep.stk");
  ASSERT_TRUE(sparse(stack, {4, 3, 100.2, 200, 25, -9999, 0, 0, 0, 0, 0, double(kLevels)},
                     12 * (kLevels + 1)));
  Stack s = nullptr;
  EXPECT_EQ(t.Thrown([&] { t.o->ReadStack(stack, s, false); }), 1);
  EXPECT_TRUE(t.Logged("error reading double stack " + stack + ": its rows 1 to 3 of 4 cells of " +
                       std::to_string(kLevels + 1) + " values each take "))
      << t.captured.console();
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &saved), 0);
}

TEST(GridFiles, AsciiWriterFormatsAndMasks) {
  GridFixture f(4, 3);
  Grid g = f.o->matrix(1, 3, 1, 4, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) g[r][c] = kSmall[r - 1][c - 1];
  Grid partial = f.o->matrix(1, 3, 1, 4, 3);
  partial[2] = nullptr;  // a row without storage
  partial[1][1] = 1234567;
  f.o->WriteGridAsIs(f.dir.file("g.asc"), g, true, true);
  EXPECT_EQ(kalmo_test::ReadTextFile(f.dir.file("g.asc")),
            "ncols\t4\nnrows\t3\nxllcorner\t100.2\nyllcorner\t200\ncellsize\t25\n"
            "nodata_value\t-9999\n1\t2.5\t-3\t4\n5\t-9999\t7\t800000\n0.125\t10\t11\t12\n");
  f.Rebuild([](kalmo_test::ModelObjectBuilder& b) { b.Nodata(-1); });
  f.o->WriteGridAsIs(f.dir.file("p.asc"), partial, true, true);
  EXPECT_NE(kalmo_test::ReadTextFile(f.dir.file("p.asc"))
                .find("nodata_value\t-1\n1.23457e+06\t0\t0\t0\n-1\t-1\t-1\t-1\n0\t0"),
            std::string::npos)
      << "a row without storage is written as the nodata of the header";

  // Masked: row 3 keeps only columns 2..3, row 1 has no valid cell.
  GridFixture m(4, 3);
  Grid h = m.Read(m.Put("s.asc", AsciiGrid(kSmall)));
  m.extents = {{}, {0, -1}, {1, 4}, {2, 3}};
  m.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.RowExtents(&m.extents); });
  m.o->WriteGridMasked(m.dir.file("m.asc"), h, true, true);
  const Rows masked = {{-9999, -9999, -9999, -9999}, {5, -9999, 7, 8e5}, {-9999, 10, 11, -9999}};
  m.ExpectGrid(h, masked);
  m.ExpectGrid(m.Read(m.dir.file("m.asc")), masked);
}

// The text of a large share passes in pieces: the file is the one a single
// writer makes, and the writer keeps no copy of the whole text (a basin's
// share of an ASCII stack would otherwise take twice the stack's memory).
TEST(GridFiles, LargeAsciiFilesWrittenTogetherPassInPieces) {
  constexpr int kColumns = 1000, kRows = 1000, kLevels = 24;
  constexpr std::size_t kMostHeld = std::size_t{8} << 20;
  GridFixture f(kColumns, kRows);
  Grid g = f.o->matrix(1, kRows, 1, kColumns, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) g[r][c] = r % 7 == 0 ? -9999 : r * 0.125 + c / 3.0;
  std::size_t before = kalmo_test::HeapBytesInUse();
  f.o->WriteGridTogether(f.dir.file("together.asc"), g, true, true);
  EXPECT_LT(kalmo_test::HeapBytesInUse() - before, kMostHeld);
  f.o->WriteGridAsIs(f.dir.file("alone.asc"), g, true, true);
  EXPECT_TRUE(kalmo_test::ReadTextFile(f.dir.file("together.asc")) ==
              kalmo_test::ReadTextFile(f.dir.file("alone.asc")));
  f.o->FreeMatrix(g, 1, kRows, 1, kColumns, kRows);

  constexpr int kStackRows = kRows / 10;
  f.Rebuild([](kalmo_test::ModelObjectBuilder& b) { b.Size(kColumns, kStackRows); });
  Stack s = f.o->Alloc3DMatrix(1, kStackRows, 1, kColumns, kLevels, kStackRows);
  for (int r = 1; r <= kStackRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      for (int k = 0; k <= kLevels; ++k) s[r][c][k] = r + c * 0.5 + k / 7.0;
  before = kalmo_test::HeapBytesInUse();
  f.o->WriteStackTogether(f.dir.file("together.stk"), s, kLevels, true, false);
  EXPECT_LT(kalmo_test::HeapBytesInUse() - before, kMostHeld);
  f.o->WriteStack(f.dir.file("alone.stk"), s, kLevels, true, false);
  EXPECT_TRUE(kalmo_test::ReadTextFile(f.dir.file("together.stk")) ==
              kalmo_test::ReadTextFile(f.dir.file("alone.stk")));
  f.o->Free3DMatrix(s, 1, kStackRows);
}

TEST(GridFiles, AsciiHeaderKeepsProjectedCorners) {
  for (double xll : {695691.565284, 3450012.5, 0.1, -12.75}) {
    GridFixture f(4, 3);
    f.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.Corner(xll, 3450012.5).CellSize(12.5); });
    Grid g = f.o->matrix(1, 3, 1, 4, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) g[r][c] = kSmall[r - 1][c - 1];
    const std::string path = f.dir.file("corner.asc");
    f.o->WriteGridAsIs(path, g, true, true);
    ASSERT_EQ(f.Thrown([&] { f.ExpectGrid(f.Read(path), kSmall); }), 0) << xll;
    std::ifstream in(path);
    std::string word;
    double value = 0;
    in >> word >> value >> word >> value >> word >> value;
    EXPECT_EQ(value, xll);
  }
}

TEST(GridFiles, BinaryWriterLayoutAndStatistics) {
  for (bool asDouble : {true, false}) {
    GridFixture f(4, 3);
    f.Rebuild([](kalmo_test::ModelObjectBuilder& b) { b.Corner(695691.565284, 3450012.5); });
    Grid g = f.o->matrix(1, 3, 1, 4, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) g[r][c] = kSmall[r - 1][c - 1] + 0.1;
    g[2][2] = -9999;
    const std::string path = f.dir.file("g.bin");
    f.o->WriteGridAsIs(path, g, false, asDouble);
    int status = 0;
    std::istringstream ref(
        kalmo_test::RunPython("binary_grid.py", path + (asDouble ? " double" : " float"), &status));
    ASSERT_EQ(status, 0);
    std::vector<double> header(12), stats(6);
    for (double& v : header) ref >> v;
    for (double& v : stats) ref >> v;
    const double tolerance = asDouble ? 1e-12 : 1e-6;
    auto near = [&](double a, double b) {
      return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
    };
    const double geometry[6] = {4, 3, 695691.565284, 3450012.5, 25, -9999};
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(near(header[i], asDouble ? geometry[i] : double(float(geometry[i])))) << i;
    EXPECT_EQ(stats[0], 11);
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(near(header[6 + i], stats[i]))
          << "header value " << 7 + i << ": " << header[6 + i] << " vs " << stats[i];
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        double v = 0;
        ref >> v;
        EXPECT_EQ(v, asDouble ? g[r][c] : double(float(g[r][c])));
      }
    // And the model reads it back.
    Grid back = f.Read(path);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(back[r][c], asDouble ? g[r][c] : double(float(g[r][c])));
    EXPECT_EQ(f.o->header[2], 695691);
  }
}

TEST(GridFiles, BinaryStatisticsUseValidColumnsAndCellWeights) {
  GridFixture f(3, 2);
  Grid g = f.o->matrix(1, 2, 1, 3, 2);
  Grid w = f.o->matrix(1, 2, 1, 3, 2);
  const double values[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      g[r][c] = values[r - 1][c - 1];
      w[r][c] = 0.5;
    }
  f.extents = {{}, {2, 3}, {0, -1}};
  f.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.RowExtents(&f.extents); });
  f.o->SetRelCellArea(w);
  f.o->WriteGridAsIs(f.dir.file("w.bin"), g, false, true);
  // Row 1 counts columns 2..3 weighted; row 2 has no valid column: all, weight 1.
  EXPECT_EQ(f.o->header[6], 0.5 + 0.5 + 3);
  EXPECT_EQ(f.o->header[9], 0.5 * 2 + 0.5 * 3 + 4 + 5 + 6);
  EXPECT_EQ(f.o->header[7], 2);
  EXPECT_EQ(f.o->header[8], 6);
}

TEST(GridFiles, WriterErrors) {
  GridFixture f(400, 300);
  Grid g = f.o->matrix(1, 300, 1, 400, 300);
  for (bool ascii : {true, false}) {
    EXPECT_EQ(f.Thrown([&] { f.o->WriteGridAsIs(f.dir.file("no/such/dir.g"), g, ascii, true); }),
              26);
    EXPECT_TRUE(f.Logged("error creating " + f.dir.file("no/such/dir.g") +
                         (ascii ? " for writing in text mode." : " for writing in binary mode.")));
  }
  // A full device: a small grid fails when the file is closed, a large one
  // at its first write.
  GridFixture small(2, 2);
  Grid s = small.o->matrix(1, 2, 1, 2, 2);
  EXPECT_EQ(small.Thrown([&] { small.o->WriteGridAsIs("/dev/full", s, true, true); }), 18);
  EXPECT_TRUE(small.Logged("write error /dev/full !"));
  EXPECT_EQ(f.Thrown([&] { f.o->WriteGridMasked("/dev/full", g, false, true); }), 18);
  EXPECT_TRUE(f.Logged("write error /dev/full ! (18)"));
}

TEST(GridFiles, FillingNeedsTheTextLog) {
  GridFixture f(4, 3);
  ScopedWorkingDirectory cwd(f.dir.path());
  std::filesystem::create_directory(f.dir.file("modell_0.log"));
  f.SetMask({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  const std::string path = f.Put("a.asc", AsciiGrid(kSmall));
  EXPECT_EQ(f.Thrown([&] { f.Read(path, 2, true, 1); }), 5);
  EXPECT_TRUE(f.Logged("error opening log file modell_0.log"));
  EXPECT_EQ(f.Thrown([&] { f.Read(path, 0); }), 0) << "no filling, no text log";
}

// A byte-order mark that an editor put before "ncols" is no part of the
// grid: before, the grid was taken for a binary one and refused.
TEST(GridFiles, AsciiGridAfterAByteOrderMarkIsRead) {
  const std::string grid =
      "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 25\nNODATA_value -9999\n"
      "1 2.5 -3 4\n5 -9999 7 8e5\n0.125 10 11 12\n";
  for (const char* mark : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(*mark ? "with the mark" : "without");
    GridFixture f(4, 3);
    Grid g = f.Read(f.Put("marked.asc", mark + grid));
    f.ExpectGrid(g, kSmall);
  }
}

// A grid that holds only each row's stored columns goes through the shared
// paths as one in whole rows with nodata around the basin: the files written
// are the same bytes, a file read into it fills its stored columns, and a
// grid in whole rows kept to some rows holds only their stored columns.
TEST(GridFiles, GridsOfStoredColumnsAreWrittenReadAndKeptAsWholeOnes) {
  const std::vector<RowExtent> stored = {{0, -1}, {2, 3}, {0, -1}, {1, 4}};  // rows 0..3
  const Rows around = {{-9999, 2.5, -3, -9999}, {-9999, -9999, -9999, -9999}, {0.125, 10, 11, 12}};
  GridFixture f(4, 3);
  f.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.StoredColumns(&stored); });
  const std::string file = f.Put("s.asc", AsciiGrid(kSmall));
  Grid trimmed = f.o->NewCellGrid({1, 3});
  ASSERT_EQ(trimmed[2], nullptr);
  f.o->ReadGrid(file, trimmed, 0, false, false, 0, false, true, false, false);
  Grid whole = f.Read(f.Put("around.asc", AsciiGrid(around)));
  for (const bool ascii : {true, false}) {
    for (const bool masked : {false, true}) {
      const std::string a = f.dir.file("trimmed"), b = f.dir.file("whole");
      const auto write = [&](const std::string& path, Grid g) {
        if (masked)
          f.o->WriteGridMasked(path, g, ascii, false);
        else
          f.o->WriteGridAsIs(path, g, ascii, false);
      };
      write(a, trimmed);
      write(b, whole);
      EXPECT_EQ(kalmo_test::ReadTextFile(a), kalmo_test::ReadTextFile(b))
          << (ascii ? "text" : "binary") << (masked ? ", masked" : ", as it is");
    }
  }
  f.o->FreeMatrix(trimmed, 1, 3, 1, 4, 3);

  // Kept to rows 2..3 once the zones are ranked: row 3 holds columns 1..4.
  GridFixture k(4, 3);
  k.Rebuild([&](kalmo_test::ModelObjectBuilder& b) { b.StoredColumns(&stored); });
  Grid g = k.Read(k.Put("k.asc", AsciiGrid(kSmall)));
  k.o->RegisterGrid(2, "k.asc", g, nullptr, 1, "kept", 0, 1, 3);
  k.o->KeepEntryRows(k.table[2], {2, 3});
  EXPECT_EQ(g[1], nullptr);
  EXPECT_EQ(g[2], nullptr) << "a row without stored columns holds none";
  EXPECT_TRUE(memory_handling::HeldColumns(g, 4).Trimmed());
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(g[3][c], kSmall[2][c - 1]);
  k.o->FreeMatrix(g, 2, 3, 1, 4, 3);
  k.table[2].grid = nullptr;
}

// The scanner reads a file through a buffer of 64 KiB. A number that the
// buffer's end cut was read as two, or as its head alone, depending on where
// it fell: a valid number of 600 digits stopped the run with "more follows"
// at some places and not at others. It is read whole wherever it falls; a
// word longer than the buffer is no number of a grid, wherever it falls.
TEST(GridFiles, AWordIsReadWholeWhereverTheBufferEnds) {
  constexpr int kBuffer = 1 << 16;
  const std::string header = "ncols 4\nnrows 3\nxllcorner 100.2\nyllcorner 200\ncellsize 25\n";
  const std::string rest = " -3 4\n5 -9999 7 8e5\n0.125 10 11 12\n";
  // 2.5 in 600 characters.
  const std::string longNumber = "2.5" + std::string(597, '0');
  for (int start = kBuffer - 640; start <= kBuffer + 16; ++start) {
    const std::string head = header + "1";
    const std::string content =
        head + std::string(static_cast<std::size_t>(start) - head.size(), ' ') + longNumber + rest;
    GridFixture f(4, 3);
    const std::string path = f.Put("long.asc", content);
    Grid g = nullptr;
    ASSERT_EQ(f.Thrown([&] { g = f.Read(path); }), 0) << "the number at byte " << start << "\n"
                                                      << f.captured.console().substr(0, 2000);
    ASSERT_EQ(g[1][2], 2.5) << "the number at byte " << start;
    f.ExpectGrid(g, kSmall);
    f.o->FreeMatrix(g, 1, 3, 1, 4, 3);
  }
  // A header value as long was cut after 200 characters: a corner of 0.
  {
    GridFixture f(4, 3);
    const std::string path =
        f.Put("long_header.asc", "ncols 4\nnrows 3\nxllcorner " + std::string(600, '0') + "100.2" +
                                     "\nyllcorner 200\ncellsize 25\n1" + rest.substr(0, 1) + "2.5" +
                                     rest);
    Grid g = nullptr;
    ASSERT_EQ(f.Thrown([&] { g = f.Read(path); }), 0) << f.captured.console().substr(0, 2000);
    EXPECT_EQ(f.o->header[2], 100);  // rounded down
    f.ExpectGrid(g, kSmall);
    f.o->FreeMatrix(g, 1, 3, 1, 4, 3);
  }
  // A word longer than the buffer, before and across the buffer's end.
  const std::string tooLong = "2.5" + std::string(kBuffer, '0');
  for (int start : {80, kBuffer - 300}) {
    const std::string head = header + "1";
    const std::string content =
        head + std::string(static_cast<std::size_t>(start) - head.size(), ' ') + tooLong + rest;
    GridFixture f(4, 3);
    const std::string path = f.Put("too_long.asc", content);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 22) << start;
    EXPECT_TRUE(f.Logged("error reading ascii grid " + path +
                         " in ASCII-Format in row 1, col 2: \"2.5" + std::string(197, '0') +
                         "...\" (65539 characters) read, expected a number"))
        << start << f.captured.console().substr(0, 2000);
  }
}

// The counts of a header are whole numbers an int holds, the cell size a
// number above 0. ncols 2147483648 of an ASCII grid was "invalid header ...
// ncols 2.14748e+09 ... (a grid needs at least one column and one row ...)",
// in six digits and with a bound it met; nrows 3.5 was read as 3 rows.
TEST(GridFiles, HeaderValuesOutOfRangeNameTheKeyTheValueAndTheBound) {
  const std::string rows = "1 2.5 -3 4\n5 -9999 7 8e5\n0.125 10 11 12\n";
  const std::string corners = "xllcorner 100.2\nyllcorner 200\n";
  const std::string whole = " read, expected a whole number from 1 to 2147483647";
  auto binary = [](double ncols, double nrows, double cellsize) {
    const double values[12] = {ncols, nrows, 100.2, 200, cellsize, -9999, 0, 0, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(values), sizeof values) +
           std::string(12 * 8, '\0');
  };
  const struct {
    const char* name;
    std::string content;
    std::string message;  // the path stands for +
  } cases[] = {
      {"ncols beyond an int", "ncols 2147483648\nnrows 3\n" + corners + "cellsize 25\n" + rows,
       "error reading ascii value of ncols from +: \"2147483648\"" + whole},
      {"a fraction of rows", "ncols 4\nnrows 3.5\n" + corners + "cellsize 25\n" + rows,
       "error reading ascii value of nrows from +: \"3.5\"" + whole},
      {"no rows", "NCOLS 4\nNROWS 0\n" + corners + "cellsize 25\n" + rows,
       "error reading ascii value of NROWS from +: \"0\"" + whole},
      {"a cell size of 0", "ncols 4\nnrows 3\n" + corners + "cellsize 0\n" + rows,
       "error reading ascii value of cellsize from +: \"0\" read, expected a finite number above "
       "0"},
      {"a corner beyond a double",
       "ncols 4\nnrows 3\nxllcorner 1e999\nyllcorner 200\ncellsize 25\n" + rows,
       "error reading ascii value of xllcorner from +: \"1e999\" read, expected a finite number"},
      {"binary ncols beyond an int", binary(2147483648.0, 3, 25),
       "invalid header of +: ncols 2147483648" + whole},
      {"binary fraction of rows", binary(4, 3.5, 25), "invalid header of +: nrows 3.5" + whole},
      {"binary negative cell size", binary(4, 3, -25),
       "invalid header of +: cellsize -25 read, expected a finite number above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridFixture f(4, 3);
    const std::string path = f.Put("range.grd", c.content);
    std::string message = c.message;
    message.replace(message.find('+'), 1, path);
    EXPECT_EQ(f.Thrown([&] { f.Read(path); }), 22);
    EXPECT_TRUE(f.Logged(message)) << message << "\n" << f.captured.console();
  }
  // A count may end in a point and zeros, as the numbers of the control
  // file may.
  GridFixture f(4, 3);
  const std::string path =
      f.Put("point.asc", "ncols 4.\nnrows 3.000\n" + corners + "cellsize 25\n" + rows);
  Grid g = f.Read(path);
  f.ExpectGrid(g, kSmall);
}
