// Stack files of one process: the byte layout, round trips of every kind and
// the refusal of broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

struct Probe {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  GridRegistry table;
  std::unique_ptr<modelobject> o;

  explicit Probe(int n = 10, double nodata = kNodata) {
    o = kalmo_test::ModelObjectBuilder(captured.log())
            .Registry(table.data())
            .Size(n, n)
            .Corner(3450012.5, 200)
            .CellSize(100)
            .Nodata(nodata)
            .Build();
    o->name = "probe";
    table[1].hasFileName = true;
    table[1].fileName = "zones.asc";
  }
  Stack Make(int levels) {
    Stack s = o->Alloc3DMatrix(1, o->nrows, 1, o->ncols, levels, o->nrows);
    for (int r = 1; r <= o->nrows; ++r)
      for (int c = 1; c <= o->ncols; ++c)
        for (int k = 0; k <= levels; ++k) s[r][c][k] = Value(r, c, k);
    return s;
  }
  // Six significant digits, exact in float.
  static double Value(int r, int c, int k) {
    return (r + c) % 5 == 0 ? kNodata : 100.0 * r + c + 0.25 * k;
  }
  int Thrown(const std::function<void()>& f) { return kalmo_test::ThrownCode(f); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

std::string Header(int levels, double xll = 3450012.5) {
  std::ostringstream out;
  out.precision(17);
  out << "stack_ncols 10\nnrows 10\nxll " << xll
      << "\nyll 200\ncs 100\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels "
      << levels << "\n";
  return out.str();
}

std::string Binary(const std::vector<double>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// A binary stack of the other byte order.
std::string ReversedDoubles(std::string bytes) {
  for (std::size_t at = 0; at + sizeof(double) <= bytes.size(); at += sizeof(double))
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + sizeof(double)));
  return bytes;
}

}  // namespace

TEST(StackFiles, EveryKindReadsBackWhatWasWritten) {
  struct Kind {
    const char* name;
    bool ascii, asDouble;
    int levels;
    std::size_t bytes;  // 0: text
  };
  const Kind kinds[] = {
      {"double", false, true, 3, 12 * 8 + 100 * 4 * 8},
      {"float", false, false, 3, 12 * 4 + 100 * 4 * 4},
      {"ascii", true, false, 3, 0},
      {"ascii, one level", true, false, 0, 0},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Probe p;
    Stack s = p.Make(k.levels);
    const std::string path = p.dir.file("layers.stk");
    p.o->WriteStack(path, s, k.levels, k.ascii, k.asDouble);
    const std::string file = kalmo_test::ReadTextFile(path);
    if (k.bytes) {
      ASSERT_EQ(file.size(), k.bytes);
    } else {
      // Every digit of the corner, so that the exact check passes on reading.
      const std::string head =
          "stack_ncols\t10\nnrows\t10\nxll\t3450012.5\nyll\t200\ncs\t100\nnodata\t-9999\n"
          "cnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t" +
          std::to_string(k.levels) + "\n";
      EXPECT_EQ(file.substr(0, head.size()), head);
    }
    Stack t = nullptr;
    EXPECT_EQ(p.o->ReadStack(path, t, false), k.levels);
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c)
        for (int l = 0; l <= k.levels; ++l) ASSERT_EQ(t[r][c][l], Probe::Value(r, c, l));
    EXPECT_TRUE(p.Logged("reading " + path + " for probe..."));
    p.o->Free3DMatrix(s, 1, 10);
    p.o->Free3DMatrix(t, 1, 10);
  }
}

TEST(StackFiles, LayoutOfABinaryStackValueByValue) {
  Probe p;
  Stack s = p.Make(2);
  const std::string path = p.dir.file("layers.stk");
  p.o->WriteStack(path, s, 2, false, false);
  const std::string file = kalmo_test::ReadTextFile(path);
  std::vector<float> values(file.size() / sizeof(float));
  std::memcpy(values.data(), file.data(), file.size());
  const std::vector<float> head = {10, 10, 3450012.5f, 200, 100, -9999, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 12), head);
  // Cell (r, c) starts at element 12 + ((r - 1) * ncols + c - 1) * (L + 1).
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c)
      for (int k = 0; k <= 2; ++k)
        ASSERT_EQ(values[12 + ((r - 1) * 10 + c - 1) * 3 + k], Probe::Value(r, c, k));
  p.o->Free3DMatrix(s, 1, 10);
}

TEST(StackFiles, SmallFloatStackAndStacksPrefix) {
  // One cell of one level as float: shorter than a double header.
  Probe tiny(1);
  const std::vector<float> cell = {1, 1, 3450012.5f, 200, 100, -9999, 0, 0, 0, 0, 0, 0, 42};
  kalmo_test::WriteTextFile(tiny.dir.file("tiny.stk"),
                            std::string(reinterpret_cast<const char*>(cell.data()), 13 * 4));
  Stack t = nullptr;
  EXPECT_EQ(tiny.o->ReadStack(tiny.dir.file("tiny.stk"), t, false), 0);
  EXPECT_EQ(t[1][1][0], 42);
  tiny.o->Free3DMatrix(t, 1, 1);

  // The keys are read by name, in any order and either case; the unused
  // statistics may be left out.
  Probe p;
  std::string text =
      "NUMLEVELS 0\nnrows 10\nyll 200\nxll 3450012.5\ncs 100\nStack_Ncols 10\nnodata -9999\n";
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + "\n";
  kalmo_test::WriteTextFile(p.dir.file("a.txt"), text);
  EXPECT_EQ(p.o->ReadStack(p.dir.file("a.txt"), t, false), 0);
  EXPECT_EQ(t[10][10][0], 99);
  p.o->Free3DMatrix(t, 1, 10);

  // A first word that only begins like a key is one the reader does not know.
  Probe q;
  kalmo_test::WriteTextFile(q.dir.file("b.txt"), "stacks" + Header(0).substr(11) + "1\n");
  EXPECT_EQ(q.Thrown([&] { q.o->ReadStack(q.dir.file("b.txt"), t, false); }), 22);
  EXPECT_TRUE(q.Logged("unknown key \"stacks\" in the header of " + q.dir.file("b.txt") +
                       "; a header of an ASCII stack holds stack_ncols, "))
      << q.captured.console();
}

TEST(StackFiles, BrokenFilesAreRefused) {
  std::string values100;
  for (int i = 0; i < 100; ++i) values100 += "1\n";
  std::vector<double> binary = {10, 10, 3450012.5, 200, 100, -9999, 0, 0, 0, 0, 0, 1};
  binary.resize(12 + 200, 1.0);
  std::vector<double> shifted = binary;
  shifted[2] = 3450013;
  std::vector<double> shortRows = binary;
  shortRows.resize(12 + 150);
  struct Case {
    const char* name;
    std::string content;  // none: the file is missing
    bool exists;
    int code;
    std::string message;  // after the path when it starts with '+'
  };
  const Case cases[] = {
      {"missing", "", false, 21, "error opening "},
      {"unrecognised", std::string(200, 'x'), true, 22,
       "could not recognise file format (ascii, double or double) for stack +: found \"" +
           std::string(60, 'x') +
           "...\" on its first line, expected a key of an ASCII stack's header (stack_ncols, "
           "nrows, xll, yll, cs, nodata, cnt, min, max, sum, average or numlevels, in either "
           "case) or the header of a binary stack of 12 doubles or floats whose 6th value, the "
           "nodata value, is -9999"},
      {"too short", "0123456789", true, 22, "+: found \"0123456789\" on its first line"},
      {"binary header cut", Binary(binary).substr(0, 60), true, 22,
       "error reading from +: the file's 60 bytes cut the header of 12 values of 8 bytes"},
      // Blanks before the first key, as before any other; an extra word on a
      // header line.
      {"indented", "  \t" + Header(1) + values100 + values100, true, 0, ""},
      {"a word after a value",
       Header(1).replace(Header(1).find("cs 100"), 6, "cs 100 5") + values100 + values100, true, 22,
       "the header of +, line 5: \"5\" read after cs 100, expected the next key"},
      {"doubles big-endian", ReversedDoubles(Binary(binary)), true, 22,
       "+: a binary stack of doubles in the other byte order (big-endian)"},
      {"eleven header pairs", Header(1).substr(0, Header(1).find("numlevels")), true, 22,
       "the header of + has no numlevels; a header of an ASCII stack holds stack_ncols, nrows, "
       "xll, yll, cs, nodata (optional), cnt (optional), min (optional), max (optional), sum "
       "(optional), average (optional) and numlevels, one key and its value a line, in any order"},
      {"negative levels", Header(-1) + values100, true, 22,
       "error reading ascii value of numlevels from +: \"-1\" read, expected a whole number "
       "from 0 to 2147483646"},
      // The path ran into "at row" without a blank.
      {"missing values", Header(1) + values100 + values100.substr(0, 190), true, 22,
       "+ at row 10, column 8, level 1: nothing read, expected a number (the header gives 10 x "
       "10 cells of 2 values, levels 0 to 1)"},
      {"a value too many", Header(1) + values100 + values100 + "1\n", true, 22,
       "+: more follows after the 10 x 10 cells of 2 values (levels 0 to 1) of its header"},
      {"corner", Binary(shifted), true, 24,
       "+ has not the specified grid measures (in probe) Its header differs from the zone grid "
       "zones.asc:\nxll 3450013 read, expected xll 3450012.5 (exactly)\n"},
      {"short rows", Binary(shortRows), true, 22, "error reading double stack "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Probe p;
    const std::string path = p.dir.file("broken.stk");
    if (k.exists) kalmo_test::WriteTextFile(path, k.content);
    Stack t = nullptr;
    EXPECT_EQ(p.Thrown([&] { p.o->ReadStack(path, t, false); }), k.code) << p.captured.console();
    if (k.code == 0) {
      p.o->Free3DMatrix(t, 1, p.o->nrows);
      continue;
    }
    std::string message = k.message;
    if (const std::size_t at = message.find('+'); at != std::string::npos)
      message.replace(at, 1, path);
    EXPECT_TRUE(p.Logged(message)) << p.captured.console();
  }

  // Stacks are checked exactly: a file nodata of -9999 fails a model whose
  // nodata is -9998, although grids would pass.
  Probe p(10, -9998);
  const std::string path = p.dir.file("nodata.stk");
  kalmo_test::WriteTextFile(path, Binary(binary));
  Stack t = nullptr;
  EXPECT_EQ(p.Thrown([&] { p.o->ReadStack(path, t, false); }), 24);
}

// An ASCII stack saved as UTF-16 or UTF-32 is refused naming the file and
// the encoding, not as a file of no known kind, nor as one too short.
TEST(StackFiles, TextThatIsNoUtf8IsRefusedNamingTheFile) {
  std::string text = Header(0);
  for (int i = 0; i < 100; ++i) text += "1\n";
  const auto encoded = [](const std::string& from, std::string_view mark, int width) {
    std::string bytes(mark);
    for (const char c : from) {
      bytes += c;
      bytes.append(static_cast<std::size_t>(width - 1), '\0');
    }
    return bytes;
  };
  const struct {
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {encoded(text, "\xFF\xFE", 2), "UTF-16, little-endian, with a byte-order mark"},
      {encoded(text, "", 2), "UTF-16, little-endian"},
      {encoded(text, "", 4), "UTF-32, little-endian"},
      // Shorter than a binary header of floats.
      {encoded("stack", "\xFF\xFE", 2), "UTF-16, little-endian, with a byte-order mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    Probe p;
    const std::string path = p.dir.file("unicode.stk");
    kalmo_test::WriteTextFile(path, c.bytes);
    Stack t = nullptr;
    EXPECT_EQ(p.Thrown([&] { p.o->ReadStack(path, t, false); }), 22);
    EXPECT_TRUE(p.Logged(path + " is no UTF-8 text but " + c.encoding +
                         ": save it as UTF-8 (or ASCII) text"))
        << p.captured.console();
  }
}

TEST(StackFiles, FailedWritesStopTheRun) {
  Probe p;
  Stack s = p.Make(1);
  const std::string missingDirectory = p.dir.file("none/layers.stk");
  for (bool ascii : {true, false}) {
    EXPECT_EQ(p.Thrown([&] { p.o->WriteStack(missingDirectory, s, 1, ascii, true); }), 26);
    EXPECT_TRUE(p.Logged("error opening " + missingDirectory));
  }
  // A full device takes the text but not its writing out.
  EXPECT_EQ(p.Thrown([&] { p.o->WriteStack("/dev/full", s, 1, true, true); }), 18);
  EXPECT_TRUE(p.Logged("write error /dev/full ! (18)"));
  p.o->Free3DMatrix(s, 1, 10);
}

// A byte-order mark before "stack_ncols" is no part of the stack: before,
// the stack was taken for a binary one and refused.
TEST(StackFiles, AsciiStackAfterAByteOrderMarkIsRead) {
  for (const char* mark : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(*mark ? "with the mark" : "without");
    Probe p;
    Stack s = p.Make(2);
    const std::string path = p.dir.file("layers.stk");
    p.o->WriteStack(path, s, 2, true, false);
    kalmo_test::WriteTextFile(path, mark + kalmo_test::ReadTextFile(path));
    Stack t = nullptr;
    ASSERT_EQ(p.o->ReadStack(path, t, false), 2) << p.captured.console();
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c)
        for (int l = 0; l <= 2; ++l) ASSERT_EQ(t[r][c][l], Probe::Value(r, c, l));
    p.o->Free3DMatrix(s, 1, 10);
    p.o->Free3DMatrix(t, 1, 10);
  }
}

// The counts of a stack's header are whole numbers: "numlevels 1.5" was
// read as 1 level and "stack_ncols 10.5" as 10 columns, without a word.
TEST(StackFiles, HeaderValuesOutOfRangeNameTheKeyTheValueAndTheBound) {
  std::string values = "";
  for (int i = 0; i < 200; ++i) values += "1\n";
  std::vector<double> binary = {10, 10, 3450012.5, 200, 100, -9999, 0, 0, 0, 0, 0, 2147483647};
  binary.resize(12 + 200, 1.0);
  std::vector<double> fractional = binary;
  fractional[11] = 1.5;
  const std::string levels = " read, expected a whole number from 0 to 2147483646";
  const struct {
    const char* name;
    std::string content;
    std::string message;  // the path stands for +
  } cases[] = {
      {"a fraction of levels",
       Header(1).replace(Header(1).find("numlevels 1"), 11, "numlevels 1.5") + values,
       "error reading ascii value of numlevels from +: \"1.5\"" + levels},
      {"a fraction of columns",
       Header(1).replace(0, std::string("stack_ncols 10").size(), "stack_ncols 10.5") + values,
       "error reading ascii value of stack_ncols from +: \"10.5\" read, expected a whole number "
       "from 1 to 2147483647"},
      {"binary levels no stack holds", Binary(binary),
       "invalid header of +: numlevels 2147483647" + levels},
      {"binary fraction of levels", Binary(fractional),
       "invalid header of +: numlevels 1.5" + levels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    const std::string path = p.dir.file("range.stk");
    kalmo_test::WriteTextFile(path, c.content);
    std::string message = c.message;
    message.replace(message.find('+'), 1, path);
    Stack t = nullptr;
    EXPECT_EQ(p.Thrown([&] { p.o->ReadStack(path, t, false); }), 22);
    EXPECT_TRUE(p.Logged(message)) << message << "\n" << p.captured.console();
  }
}

// An ASCII stack shares the grids' scanner: a long number across the end of
// its buffer is read whole.
TEST(StackFiles, ALongNumberAcrossTheBufferEndIsReadWhole) {
  constexpr int kBuffer = 1 << 16;
  const std::string longNumber = "2.5" + std::string(597, '0');
  for (int start : {kBuffer - 600, kBuffer - 550, kBuffer - 512, kBuffer - 10}) {
    SCOPED_TRACE(start);
    Probe p;
    const std::string head = Header(1) + "7";
    std::string content =
        head + std::string(static_cast<std::size_t>(start) - head.size(), ' ') + longNumber + "\n";
    for (int i = 2; i < 200; ++i) content += std::to_string(i) + "\n";
    const std::string path = p.dir.file("long.stk");
    kalmo_test::WriteTextFile(path, content);
    Stack t = nullptr;
    ASSERT_EQ(p.Thrown([&] { p.o->ReadStack(path, t, true); }), 0)
        << p.captured.console().substr(0, 2000);
    EXPECT_EQ(t[1][1][0], 7);
    EXPECT_EQ(t[1][1][1], 2.5);
    EXPECT_EQ(t[1][2][0], 2);
    EXPECT_EQ(t[10][10][1], 199);
    p.o->Free3DMatrix(t, 1, 10);
  }
}

// A nodata value of more than six digits (GDAL's float nodata): the header
// gave it whole and the nodata values as "%g" cut them, another number.
// Both ASCII stack writers write a nodata value as the header's text.
TEST(StackFiles, NodataValuesAreWrittenAsTheHeaderGivesThem) {
  constexpr double kGdalFloatNodata = -3.4028234663852886e+38;
  constexpr int kLevels = 2;
  Probe p(4, kGdalFloatNodata);
  Stack s = p.o->Alloc3DMatrix(1, 4, 1, 4, kLevels, 4);
  int holes = 0;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int k = 0; k <= kLevels; ++k) {
        const bool hole = r == 2 || (r + c + k) % 3 == 0;
        s[r][c][k] = hole ? kGdalFloatNodata : 10.5 * r + c + k;
        holes += hole;
      }
  // Row 2 without storage: nodata in every level of its cells.
  double** second = s[2];
  s[2] = nullptr;
  p.o->WriteStack(p.dir.file("alone.stk"), s, kLevels, true, false);
  p.o->WriteStackTogether(p.dir.file("together.stk"), s, kLevels, true, false);
  s[2] = second;
  for (const char* file : {"alone.stk", "together.stk"}) {
    std::istringstream in(kalmo_test::ReadTextFile(p.dir.file(file)));
    std::string line, nodataText;
    for (int i = 0; i < 12 && std::getline(in, line); ++i)
      if (line.rfind("nodata\t", 0) == 0) nodataText = line.substr(7);
    EXPECT_EQ(nodataText, "-3.4028234663852886e+38") << file;
    int nodataLines = 0, cutLines = 0;
    while (std::getline(in, line)) {
      if (line == nodataText) {
        ++nodataLines;
        continue;
      }
      const double v = std::strtod(line.c_str(), nullptr);
      cutLines += std::fabs(v - kGdalFloatNodata) <= 1e-5 * std::fabs(kGdalFloatNodata);
    }
    EXPECT_EQ(nodataLines, holes) << file;
    EXPECT_EQ(cutLines, 0) << file;
  }
  p.o->Free3DMatrix(s, 1, 4);
}
