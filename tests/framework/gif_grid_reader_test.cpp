#include "framework/gif_grid_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

using Bytes = std::string;

// The GIFs of tests/ref/gif_cases.py with the indices PIL reads from them.
struct ReferenceImages {
  kalmo_test::TempDir dir;
  std::map<std::string, std::string> facts;  // case name -> LZW facts line
  ReferenceImages() {
    int status = -1;
    std::istringstream out(kalmo_test::RunPython("gif_cases.py", dir.path(), &status));
    if (status != 0) throw std::runtime_error("gif_cases.py failed");
    for (std::string line; std::getline(out, line);) facts[line.substr(0, line.find(' '))] = line;
  }
  std::string gif(const std::string& name) const { return dir.file(name + ".gif"); }
};

const ReferenceImages& References() {
  static const ReferenceImages references;
  return references;
}

struct Reference {
  int width = 0, height = 0;
  std::vector<int> indices;  // row-major from the top row
};

Reference ReadReference(const std::string& path) {
  std::ifstream in(path);
  Reference r;
  in >> r.width >> r.height;
  r.indices.resize(static_cast<std::size_t>(r.width) * r.height);
  for (int& v : r.indices) in >> v;
  return r;
}

struct Object {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<modelobject> object;
  explicit Object(const std::function<void(kalmo_test::ModelObjectBuilder&)>& domain =
                      [](kalmo_test::ModelObjectBuilder&) {}) {
    kalmo_test::ModelObjectBuilder builder(captured.log());
    domain(builder);
    object = builder.Build();
    object->name = "probe";
  }
};

// Decodes a file into a window of its whole screen.
struct Decoded {
  int width = 0, height = 0;
  std::vector<double> cells;  // row-major
};

Decoded DecodeFile(const std::string& path) {
  GifGridReader reader(path);
  Decoded d;
  reader.GetSize(d.width, d.height);
  GifPixelWindow image(d.width, d.height);
  reader.Decode(image);
  for (int r = 1; r <= d.height; ++r)
    for (int c = 1; c <= d.width; ++c) d.cells.push_back(image.Value(r, c));
  reader.Close();
  return d;
}

// The message a decoder throws, empty when it decodes.
std::string DecodeError(const std::string& path) {
  try {
    DecodeFile(path);
  } catch (const GifFormatError& error) {
    return error.what();
  }
  return "";
}

// Whether the log holds a FATAL entry beginning with text (closes the log).
bool LoggedFatal(Object& o, const std::string& text) {
  return o.captured.FinishXml().find("<line level=\"0\" description= \"" + text) !=
         std::string::npos;
}

// --- hand-made files --------------------------------------------------------

Bytes Word(int v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Screen of width x height with a global table of 2^colourBits grey colours.
Bytes Header(int width, int height, int colourBits = 2) {
  Bytes b = "GIF89a" + Word(width) + Word(height);
  b += static_cast<char>(0x80 | (colourBits - 1));
  b += Bytes(2, '\0');
  for (int i = 0; i < (1 << colourBits); ++i) b += Bytes(3, static_cast<char>(i));
  return b;
}

// LZW data of codes of the given widths, least significant bit first.
Bytes Packed(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    buffer |= static_cast<std::uint32_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, buffer >>= 8) out += static_cast<char>(buffer & 0xFF);
  }
  if (bits) out += static_cast<char>(buffer & 0xFF);
  return out;
}

Bytes Image(int left, int top, int width, int height, int minCodeSize,
            const std::vector<std::pair<int, int>>& codes) {
  const Bytes data = Packed(codes);
  return "," + Word(left) + Word(top) + Word(width) + Word(height) + Bytes(1, '\0') +
         static_cast<char>(minCodeSize) + static_cast<char>(data.size()) + data + Bytes(1, '\0');
}

std::string Write(const kalmo_test::TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.file(name);
  kalmo_test::WriteTextFile(path, bytes);
  return path;
}

}  // namespace

TEST(GifGridReader, DecodesImagesWrittenByAnIndependentTool) {
  const ReferenceImages& refs = References();
  // The files reach what they are meant to reach in the LZW stream.
  EXPECT_NE(refs.facts.at("pil_long").find("bits=12"), std::string::npos);
  EXPECT_EQ(refs.facts.at("pil_long").find("clears=1 "), std::string::npos);
  EXPECT_NE(refs.facts.at("deferred_clear").find("bits=12 clears=1"), std::string::npos);
  EXPECT_EQ(refs.facts.at("lzw4").find("clears=1"), std::string::npos);

  for (const char* name : {"pil16", "pil16_interlaced", "pil256", "pil_long", "lzw4", "lzw2",
                           "deferred_clear", "two_images"}) {
    SCOPED_TRACE(name);
    const Reference ref = ReadReference(refs.dir.file(std::string(name) + ".txt"));
    const Decoded d = DecodeFile(refs.gif(name));
    ASSERT_EQ(d.width, ref.width);
    ASSERT_EQ(d.height, ref.height);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < ref.indices.size(); ++k) {
      const int index = ref.indices[k];
      const double expected = index == 255 ? kNodata : index;
      wrong += d.cells[k] != expected;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(GifGridReader, RefusesBrokenAndHostileFiles) {
  kalmo_test::TempDir dir;
  const auto ok = Header(2, 1) + Image(0, 0, 2, 1, 2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}) + ";";
  ASSERT_EQ(DecodeError(Write(dir, "ok", ok)), "");

  const struct {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"label", Header(2, 1) + "!\x2A" + Bytes(1, '\0') + ";",
       "invalid extension type ID \"0x2A\" found"},
      {"separator", Header(2, 1) + "\x05;", "invalid extension type ID \"0x5\" found"},
      {"graphic control", Header(2, 1) + "!\xF9\x04" + Bytes(4, '\0') + "\x07;",
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
      {"beyond table", Header(2, 1) + Image(0, 0, 2, 1, 2, {{4, 3}, {1, 3}, {7, 3}}) + ";",
       "code 7 refers beyond the code table of 6 entries"},
      {"no literal after clear", Header(2, 1) + Image(0, 0, 2, 1, 2, {{4, 3}, {6, 3}}) + ";",
       "code 6 after a clear code is no pixel value"},
      {"too many pixels",
       Header(2, 1) + Image(0, 0, 2, 1, 2, {{4, 3}, {1, 3}, {1, 3}, {6, 3}, {5, 3}}) + ";",
       "image data holds more than the 2 pixels of the image"},
      {"too few pixels", Header(2, 2) + Image(0, 0, 2, 2, 2, {{4, 3}, {1, 3}, {5, 3}}) + ";",
       "image data ends after 1 of 4 pixels"},
      {"outside screen", Header(2, 2) + Image(1, 0, 2, 2, 2, {{4, 3}, {5, 3}}) + ";",
       "image of 2 x 2 pixels at 1,0 lies outside the screen of 2 x 2 pixels"},
      {"first image smaller", Header(3, 2) + Image(1, 1, 1, 1, 2, {{4, 3}, {3, 3}, {5, 3}}) + ";",
       "the first image (1 x 1 pixels at 1,1) does not cover the screen of 3 x 2 pixels"},
      {"code size 0", Header(2, 1) + Image(0, 0, 2, 1, 0, {{1, 1}}) + ";",
       "LZW minimum code size 0 outside 1..8"},
      {"code size 9", Header(2, 1) + Image(0, 0, 2, 1, 9, {{512, 10}}) + ";",
       "LZW minimum code size 9 outside 1..8"},
      {"no image", Header(2, 1) + "!\xFE\x01x" + Bytes(1, '\0') + ";",
       "no image before the trailer"},
      {"zero screen", Header(0, 2) + ";", "logical screen of 0 x 2 pixels"},
      {"no trailer", ok.substr(0, ok.size() - 1), "unexpected end of file"},
      {"sub-block cut", ok.substr(0, ok.size() - 4), "unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeError(Write(dir, "case.gif", c.file)), c.message);
  }
  EXPECT_EQ(DecodeError(dir.file("missing.gif")), "the file cannot be opened");
}

TEST(GifGridReader, LiteralAfterClearAddsNoEntryAndCodeSizeGrows) {
  // Minimum code size 2: clear 4, end 5, first new entry 6, 4-bit codes from
  // the entry that makes the table 8 long. Pixels 1 1 1 | 2 2 2 2 | 3:
  // 1 (no entry), 6 = "1 1" (entry 6, not yet in the table), 2 (entry 7 "1 1 2":
  // the table reaches 8, codes grow to 4 bits), 8 = "2 2" (not yet in the
  // table), 2, 3, end.
  kalmo_test::TempDir dir;
  const auto file =
      Header(8, 1) +
      Image(0, 0, 8, 1, 2, {{4, 3}, {1, 3}, {6, 3}, {2, 3}, {8, 4}, {2, 4}, {3, 4}, {5, 4}}) + ";";
  const Decoded d = DecodeFile(Write(dir, "grow.gif", file));
  EXPECT_EQ(d.cells, (std::vector<double>{1, 1, 1, 2, 2, 2, 2, 3}));
}

TEST(GifGridReader, TruncatedAndMutatedFilesAreRefusedWith22) {
  const ReferenceImages& refs = References();
  kalmo_test::TempDir dir;
  Object o([](kalmo_test::ModelObjectBuilder& b) { b.Size(29, 13).CellSize(1); });
  modelobject& m = *o.object;
  m.SetGifGeoreference(nullptr, -0.5, -0.5, 1);
  Grid grid = m.matrix(1, 13, 1, 29, 13);
  const std::string path = dir.file("cut.gif");

  // Every proper prefix of a valid file is refused.
  const Bytes whole = kalmo_test::ReadTextFile(refs.gif("lzw4"));
  for (std::size_t length = 0; length < whole.size(); ++length) {
    kalmo_test::WriteTextFile(path, whole.substr(0, length));
    ASSERT_EQ(ThrownCode([&] { GifGridReader::ReadIntoGrid(m, path, grid); }), 22) << length;
  }
  kalmo_test::WriteTextFile(path, whole);
  EXPECT_EQ(ThrownCode([&] { GifGridReader::ReadIntoGrid(m, path, grid); }), 0);

  // Random damage either decodes within the image or is refused.
  std::mt19937 random(7);
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes damaged = whole;
    for (int k = 0, n = 1 + trial % 4; k < n; ++k)
      damaged[random() % damaged.size()] = static_cast<char>(random());
    kalmo_test::WriteTextFile(path, damaged);
    try {
      const Decoded d = DecodeFile(path);
      ASSERT_EQ(d.cells.size(), static_cast<std::size_t>(d.width) * d.height) << trial;
    } catch (const GifFormatError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 1000);
  m.FreeMatrix(grid, 1, 13, 1, 29, 13);
  EXPECT_TRUE(LoggedFatal(o, "error reading GIF " + path + " (unexpected end of file)"));
}

// A window of the whole screen with the given indices, row 1 first.
GifPixelWindow WholeWindow(int width, int height, const std::function<int(int, int)>& index) {
  GifPixelWindow image(width, height);
  for (int r = 1; r <= height; ++r)
    for (int c = 1; c <= width; ++c)
      image.Row(r)[image.Slot(c)] = static_cast<std::uint8_t>(index(r, c));
  return image;
}

TEST(GifGridReader, ResamplingIsExactForALinearImage) {
  // Bilinear interpolation reproduces a linear surface between pixel centres.
  Object o;
  const int W = 7, H = 5;
  const double gx = 1000, gy = 2000, g = 10;
  const GifPixelWindow image = WholeWindow(W, H, [](int r, int c) { return 10 + 3 * c - 2 * r; });
  const int ncols = 14, nrows = 9;
  const double xll = 1006, yll = 2005.5, cs = 4;
  Grid target = o.object->matrix(1, nrows, 1, ncols, nrows);
  const GifSampling sampling = GifSampling::Of(W, H, gx, gy, g, xll, yll, cs, ncols, nrows);
  GifGridReader::ResampleToGrid(image, sampling, target, nullptr);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      const double x = xll + (j - 1) * cs, y = yll + (nrows - i) * cs;
      const double c = (x - gx) / g + 0.5, r = H - (y - gy) / g + 0.5;
      EXPECT_NEAR(target[i][j], 10 + 3 * c - 2 * r, 1e-9) << i << " " << j;
    }
  // A window of only the pixels a sampling of a few cells reads gives the
  // same values.
  const GifSampling few = GifSampling::Of(W, H, gx, gy, g, xll, yll, cs, 2, 2);
  GifPixelWindow held(W, H, few);
  EXPECT_EQ(held.HeldPixels(), 4u);
  for (int r = 1; r <= H; ++r)
    for (int c = 1; c <= W; ++c)
      if (held.Row(r) && held.Slot(c) >= 0) held.Row(r)[held.Slot(c)] = image.Row(r)[image.Slot(c)];
  Grid again = o.object->matrix(1, nrows, 1, ncols, nrows);
  GifGridReader::ResampleToGrid(held, few, again, nullptr);
  GifGridReader::ResampleToGrid(image, few, target, nullptr);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(again[i][j], target[i][j]) << i << " " << j;
  o.object->FreeMatrix(again, 1, nrows, 1, ncols, nrows);
}

TEST(GifGridReader, ResamplingAtCentresBordersNodataAndMask) {
  Object o;
  modelobject& m = *o.object;
  // Pixel centres at x = 5, 15, 25 and y = 25 (row 1), 15, 5 (row 3).
  const int pixels[3][3] = {{1, 2, 4}, {8, 16, 32}, {64, 128, 200}};
  GifPixelWindow image = WholeWindow(3, 3, [&](int r, int c) { return pixels[r - 1][c - 1]; });
  Grid target = m.matrix(1, 1, 1, 1, 1);
  Grid mask = m.matrix(1, 1, 1, 1, 1);
  const auto sample = [&](double x, double y, Grid withMask = nullptr) {
    GifGridReader::ResampleToGrid(image, GifSampling::Of(3, 3, 0, 0, 10, x, y, 1, 1, 1), target,
                                  withMask);
    return target[1][1];
  };
  EXPECT_EQ(sample(15, 15), 16);                                  // on a centre
  EXPECT_DOUBLE_EQ(sample(20, 10), (16 + 32 + 128 + 200) / 4.0);  // between four
  EXPECT_DOUBLE_EQ(sample(-3, 20), (1 + 8) / 2.0);                // left of column 1
  EXPECT_EQ(sample(-1e12, 1e12), 1);                              // far beyond a corner
  EXPECT_EQ(sample(1e300, -1e300), 200);
  EXPECT_EQ(sample(31, 2), 200);

  image.Row(2)[image.Slot(2)] = 255;  // every cell whose four pixels include it
  EXPECT_EQ(sample(15, 15), kNodata);
  EXPECT_EQ(sample(7, 7), kNodata);
  EXPECT_EQ(sample(12, 22), kNodata);
  EXPECT_EQ(sample(5, 25), 1);
  EXPECT_EQ(sample(25, 5), 200);

  mask[1][1] = -10000;  // the mask's own value
  EXPECT_EQ(sample(5, 25, mask), -10000);
  mask[1][1] = -9998;
  EXPECT_EQ(sample(5, 25, mask), 1);
  m.FreeMatrix(target, 1, 1, 1, 1, 1);
  m.FreeMatrix(mask, 1, 1, 1, 1, 1);
}

TEST(GifGridReader, ConvertValuesByRange) {
  Object o;
  const double f1 = 2, x1 = 0.1, f2 = 3, x2 = 0.01;
  const std::vector<std::pair<double, double>> cases = {{kNodata, kNodata},
                                                        {-12345, -12345},
                                                        {0, 0},
                                                        {1, f1 * std::exp(x1)},
                                                        {127, f1 * std::exp(x1 * 127)},
                                                        {127.2, f2 * std::exp(x2 * 127.2)},
                                                        {250, f2 * std::exp(x2 * 250)},
                                                        {250.5, kNodata},
                                                        {254, kNodata}};
  const int n = static_cast<int>(cases.size());
  Grid grid = o.object->matrix(1, 1, 1, n, 1);
  for (int j = 1; j <= n; ++j) grid[1][j] = cases[j - 1].first;
  GifGridReader::ConvertValues(grid, n, 1, f1, x1, f2, x2, 127);
  for (int j = 1; j <= n; ++j) EXPECT_DOUBLE_EQ(grid[1][j], cases[j - 1].second) << j;
  o.object->FreeMatrix(grid, 1, 1, 1, n, 1);
}

TEST(GifGridReader, ReadIntoGridPlacesMasksAndConverts) {
  const ReferenceImages& refs = References();
  const Reference ref = ReadReference(refs.dir.file("pil256.txt"));
  Object o([&](kalmo_test::ModelObjectBuilder& b) {
    b.Size(ref.width, ref.height).Corner(500, 800).CellSize(25);
  });
  modelobject& m = *o.object;
  m.SetGifValueMapping({.f1 = 1, .x1 = 0.01, .f2 = 2, .x2 = 0.005, .threshold = 127});
  // Pixel centres on the model cells' lower-left corners: cell (i, j) samples
  // pixel (i, j) with pixels (i - 1, j) and (i, j + 1) as neighbours.
  Grid zones = m.matrix(1, m.nrows, 1, m.ncols, m.nrows);
  zones[5][7] = kNodata;
  m.SetGifGeoreference(zones, 500 - 12.5, 800 - 12.5, 25);
  Grid grid = m.matrix(1, m.nrows, 1, m.ncols, m.nrows);
  GifGridReader::ReadIntoGrid(m, refs.gif("pil256"), grid);

  const auto index = [&](int r, int c) {
    r = std::max(r, 1);
    c = std::min(c, ref.width);
    return ref.indices[static_cast<std::size_t>(r - 1) * ref.width + c - 1];
  };
  int nodataCells = 0;
  for (int i = 1; i <= m.nrows; ++i)
    for (int j = 1; j <= m.ncols; ++j) {
      double expected;
      const int v = index(i, j);
      if (i == 5 && j == 7)
        expected = kNodata;
      else if (index(i, j) == 255 || index(i, j + 1) == 255 || index(i - 1, j) == 255 ||
               index(i - 1, j + 1) == 255)
        expected = kNodata;
      else if (v == 0)
        expected = 0;
      else if (v <= 127)
        expected = std::exp(0.01 * v);
      else if (v <= 250)
        expected = 2 * std::exp(0.005 * v);
      else
        expected = kNodata;
      nodataCells += expected == kNodata;
      ASSERT_NEAR(grid[i][j], expected, 1e-12) << i << " " << j;
    }
  EXPECT_GT(nodataCells, 10);
  m.FreeMatrix(grid, 1, m.nrows, 1, m.ncols, m.nrows);
  m.FreeMatrix(zones, 1, m.nrows, 1, m.ncols, m.nrows);
}

TEST(GifGridReader, ReadingWithoutGeoreferenceIsRefused) {
  Object o([](kalmo_test::ModelObjectBuilder& b) { b.Size(2, 2).CellSize(1); });
  modelobject& m = *o.object;
  Grid grid = m.matrix(1, 2, 1, 2, 2);
  EXPECT_EQ(ThrownCode([&] { GifGridReader::ReadIntoGrid(m, References().gif("lzw2"), grid); }),
            22);
  EXPECT_TRUE(LoggedFatal(o, "error reading GIF " + References().gif("lzw2") +
                                 " (no georeference for GIF images in probe: image cell size 0)"));
  m.FreeMatrix(grid, 1, 2, 1, 2, 2);
}

namespace {

// LZW codes (minimum code size 8) of a run of pixels of one index: each code
// adds one pixel to the string of the one before until the table is full,
// then the longest string repeats; the last code takes what is left.
std::vector<std::pair<int, int>> UniformRun(int index, std::int64_t pixels) {
  constexpr int kClear = 256, kEnd = 257, kFull = 4096;
  int size = kClear + 2, width = 9;
  std::vector<std::pair<int, int>> codes = {{kClear, width}, {index, width}};
  std::int64_t left = pixels - 1;
  // The decoder appends an entry after every code but the first, and widens
  // its codes once the table reaches the next power of two.
  auto append = [&] {
    if (size == kFull) return;
    if (++size == (1 << width) && width < 12) ++width;
  };
  while (left > 0) {
    const std::int64_t longest = size == kFull ? kFull - 1 - kClear : size - kClear;
    const std::int64_t length = std::min(left, longest);
    const int code = length == 1 ? index : kClear + static_cast<int>(length);
    codes.push_back({code, width});
    append();
    left -= length;
  }
  codes.push_back({kEnd, width});
  return codes;
}

// An image of codes at left, top, in sub-blocks of at most 255 bytes.
Bytes ImageInBlocks(int left, int top, int width, int height,
                    const std::vector<std::pair<int, int>>& codes) {
  const Bytes data = Packed(codes);
  Bytes b = "," + Word(left) + Word(top) + Word(width) + Word(height) + Bytes(1, '\0') + "\x08";
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const Bytes block = data.substr(at, 255);
    b += static_cast<char>(block.size()) + block;
  }
  return b + Bytes(1, '\0');
}

// The process's data segment limited to what it holds now and headroom more,
// for as long as the object lives.
class DataLimit {
 public:
  explicit DataLimit(rlim_t headroom) {
    std::ifstream status("/proc/self/status");
    rlim_t held = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmData:", 0) == 0) held = std::stoull(line.substr(7)) * 1024;
    getrlimit(RLIMIT_DATA, &saved_);
    struct rlimit limited = saved_;
    limited.rlim_cur = std::min<rlim_t>(held + headroom, saved_.rlim_max);
    setrlimit(RLIMIT_DATA, &limited);
  }
  ~DataLimit() { setrlimit(RLIMIT_DATA, &saved_); }

 private:
  struct rlimit saved_;
};

}  // namespace

// A screen of 8192 x 8192 pixels in a file of some 30 kB was held whole as
// doubles (512 MB) for a grid of 40 x 30 cells; a screen of 65535 x 65535
// asked for 34 GB, and the memory error did not name the file. The reader
// now holds the pixels the grid samples, and refuses screens beyond its limit
// naming the file and the size.
TEST(GifGridReader, LargeScreensAreHeldAsTheGridNeedsOrRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  kalmo_test::TempDir dir;
  const int side = 8192;
  // Index 20 everywhere; a second image puts 77 at screen row 4192, column
  // 3801, where the centre of a pixel meets the corner of cell (10, 20).
  const Bytes file = Header(side, side, 8) +
                     ImageInBlocks(0, 0, side, side, UniformRun(20, std::int64_t{side} * side)) +
                     ImageInBlocks(3800, 4191, 1, 1, {{256, 9}, {77, 9}, {257, 9}}) + ";";
  ASSERT_LT(file.size(), 40000u);
  const std::string large = Write(dir, "large.gif", file);
  const std::string huge =
      Write(dir, "huge.gif", Header(65535, 65535) + Image(0, 0, 1, 1, 2, {{4, 3}, {5, 3}}) + ";");

  Object o(
      [](kalmo_test::ModelObjectBuilder& b) { b.Size(40, 30).Corner(0.5, 0.5).CellSize(200); });
  modelobject& m = *o.object;
  m.SetGifGeoreference(nullptr, 0, 0, 1);
  m.SetGifValueMapping({.f1 = 1, .x1 = 0.01, .f2 = 1, .x2 = 0.01, .threshold = 127});
  Grid grid = m.matrix(1, 30, 1, 40, 30);
  {
    const DataLimit limit(rlim_t{256} << 20);
    EXPECT_EQ(ThrownCode([&] { GifGridReader::ReadIntoGrid(m, large, grid); }), 0);
    EXPECT_EQ(ThrownCode([&] { GifGridReader::ReadIntoGrid(m, huge, grid); }), 22);
  }
  for (int i = 1; i <= 30; ++i)
    for (int j = 1; j <= 40; ++j)
      ASSERT_DOUBLE_EQ(grid[i][j], std::exp(0.01 * (i == 10 && j == 20 ? 77 : 20)))
          << i << " " << j;
  m.FreeMatrix(grid, 1, 30, 1, 40, 30);
  EXPECT_TRUE(LoggedFatal(o, "error reading GIF " + huge +
                                 " (logical screen of 65535 x 65535 pixels, more than the "
                                 "268435456 pixels (16384 x 16384) a GIF grid may have)"));
}
