// Grid files read by every process together (binary, by MPI-IO) or by
// process 0 and sent strip by strip (ASCII, GIF, filled or whole binary
// grids), compared with a serial read of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "shared_directory.h"
#include "test_layouts.h"

using kalmo_test::Decomposition;
using kalmo_test::Layout;
using kalmo_test::Layouts;
using kalmo_test::SharedDirectory;
using kalmo_test::TimesOf;

namespace {

constexpr double kCellSize = 100;
constexpr double kFillValue = 7.5;

// File values: distinct in every cell, exact in float, with holes at some
// valid cells.
double FileValue(const std::vector<std::string>& zones, int r, int c) {
  if (zones[r - 1][c - 1] != '.' && (r + c) % 7 == 0) return kNodata;
  return 1000.0 * r + c + 0.25;
}

int GifIndex(int r, int c) { return (13 * r + 7 * c) % 250 + 1; }

void WriteBinary(const std::string& path, const std::vector<std::string>& zones, bool asDouble,
                 int droppedRows = 0) {
  const int nrows = static_cast<int>(zones.size()), ncols = static_cast<int>(zones[0].size());
  std::vector<double> values = {
      double(ncols), double(nrows), 0, 0, kCellSize, kNodata, 0, 0, 0, 0, 0, 0};
  for (int r = 1; r <= nrows - droppedRows; ++r)
    for (int c = 1; c <= ncols; ++c) values.push_back(FileValue(zones, r, c));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (double v : values) {
    const float narrow = static_cast<float>(v);
    if (asDouble)
      std::fwrite(&v, sizeof v, 1, f);
    else
      std::fwrite(&narrow, sizeof narrow, 1, f);
  }
  std::fclose(f);
}

void WriteAscii(const std::string& path, const std::vector<std::string>& zones) {
  const int nrows = static_cast<int>(zones.size()), ncols = static_cast<int>(zones[0].size());
  std::ostringstream out;
  out << "ncols " << ncols << "\nnrows " << nrows
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) out << FileValue(zones, r, c) << " ";
    out << "\n";
  }
  kalmo_test::WriteTextFile(path, out.str());
}

void WriteGif(const std::string& path, const std::vector<std::string>& zones) {
  const int nrows = static_cast<int>(zones.size()), ncols = static_cast<int>(zones[0].size());
  std::string pixels;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) pixels += std::to_string(GifIndex(r, c)) + ",";
  int status = 0;
  kalmo_test::RunCommand(
      std::string(KALMO_TEST_PYTHON) + " -c \"from PIL import Image; im = Image.new('P', (" +
          std::to_string(ncols) + ", " + std::to_string(nrows) + ")); im.putdata([" + pixels +
          "]); im.putpalette(list(range(256)) * 3); im.save('" + path + "', optimize=False)\"",
      &status);
  ASSERT_EQ(status, 0);
}

void Place(kalmo_test::ModelObjectBuilder& b, int nrows, int ncols) {
  b.Size(ncols, nrows).Corner(0, 0).CellSize(kCellSize);
}

void Georeference(modelobject& o) {
  // Pixel centres on the cells' lower-left corners, where the reader samples.
  o.SetGifGeoreference(nullptr, -kCellSize / 2, -kCellSize / 2, kCellSize);
  o.SetGifValueMapping({.f1 = 1, .x1 = 0.01, .threshold = 250});
}

// The exchanger placed on the map.
modelobject& Placed(kalmo_test::Decomposition& d) {
  d.MakeExchanger([&](kalmo_test::ModelObjectBuilder& b) { Place(b, d.nrows(), d.ncols()); });
  Georeference(*d.exchanger);
  return *d.exchanger;
}

// The whole grid as one process alone reads it.
struct SerialRead {
  kalmo_test::CapturedLog captured;
  GridRegistry table;
  std::unique_ptr<kalmo_test::ClockedModelObject> o;
  Grid grid = nullptr;

  SerialRead(const std::vector<std::string>& zones, const std::string& path, int fillCode) {
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Registry(table.data()).Process(0, 1);
    Place(builder, static_cast<int>(zones.size()), static_cast<int>(zones[0].size()));
    o = builder.Build();
    o->name = "serial";
    Georeference(*o);
    Grid mask = kalmo_test::DrawGrid(*o, zones);
    o->RegisterGrid(1, "zones.asc", mask, nullptr, 1, "[zone_grid]", 0, 1, o->nrows);
    o->ReadGrid(path, grid, fillCode, true, false, kFillValue, true, true, true, false);
  }
  ~SerialRead() {
    o->FreeMatrix(grid, 1, o->nrows, 1, o->ncols, o->nrows);
    o->FreeMatrix(table[1].grid, 1, o->nrows, 1, o->ncols, o->nrows);
  }
};

struct Case {
  const char* file;
  int fillCode;
  bool wholeGrid;
};

}  // namespace

TEST(GridReading, EveryProcessHoldsTheSerialGridInItsRows) {
  kalmo_test::OwnWorkingDirectory here;  // the text log of hole filling
  for (const Layout& l : Layouts()) {
    SharedDirectory shared;
    if (Parallel::Rank() == 0) {
      WriteBinary(shared.file("grid.dbl"), l.zones, true);
      WriteBinary(shared.file("grid.flt"), l.zones, false);
      WriteAscii(shared.file("grid.asc"), l.zones);
      WriteGif(shared.file("grid.gif"), l.zones);
    }
    Parallel::Barrier();
    const Case cases[] = {
        {"grid.dbl", 0, false}, {"grid.flt", 0, false}, {"grid.dbl", 2, false},
        {"grid.flt", 0, true},  {"grid.asc", 0, false}, {"grid.asc", 2, false},
        {"grid.asc", 0, true},  {"grid.gif", 0, false},
    };
    for (const Case& k : cases)
      for (bool halo : {false, true}) {
        SCOPED_TRACE(std::string(l.name) + " " + k.file + " fill " + std::to_string(k.fillCode) +
                     (k.wholeGrid ? " whole" : "") + (halo ? " halo" : ""));
        Decomposition d(l.zones, l.speed);
        modelobject& o = Placed(d);
        const std::string path = shared.file(k.file);
        SerialRead serial(l.zones, path, k.fillCode);
        const Grid want = serial.grid;

        Grid g = nullptr;
        o.ReadGrid(path, g, k.fillCode, true, false, kFillValue, true, k.wholeGrid, false, halo);
        const bool root = d.rank == 0;
        const bool together = std::string(k.file) != "grid.asc" &&
                              std::string(k.file) != "grid.gif" && k.fillCode == 0 && !k.wholeGrid;
        // The program without MPI keeps every row it read on process 0.
        const bool keepsAll = root && (k.wholeGrid || (!together && !Parallel::Enabled()));
        const int lo = keepsAll ? 1 : halo && d.first > 1 ? d.first - 1 : d.first;
        const int hi = keepsAll ? d.nrows() : halo && d.last < d.nrows() ? d.last + 1 : d.last;
        std::vector<std::vector<bool>> haloCell(d.nrows() + 1, std::vector<bool>(d.ncols() + 1));
        if (halo)
          for (const HaloDescriptor& h : d.receive)
            for (int c = h.firstColumn; c < h.firstColumn + h.count; ++c) haloCell[h.row][c] = true;
        // Read together, every cell of the rows comes from the file;
        // scattered, only the own cells and the valid cells of the halo
        // pieces arrive, and the other valid cells of the own rows keep nodata. Mismatches are
        // counted, so that every process reaches the next collective read.
        int wrongRows = 0, wrongCells = 0;
        std::string first;
        for (int r = 1; r <= d.nrows(); ++r) {
          if ((g[r] != nullptr) != (r >= lo && r <= hi)) ++wrongRows;
          if (!g[r] || r < lo || r > hi) continue;
          const bool ownRow = r >= d.first && r <= d.last;
          for (int c = 1; c <= d.ncols(); ++c) {
            // A halo piece may span cells that no process owns: what they
            // hold is the sender's, unless process 0 keeps the whole file.
            if (haloCell[r][c] && !d.Valid(r, c) && !keepsAll) continue;
            const bool arrives =
                together || keepsAll || (root && ownRow) || d.Own(r, c) || haloCell[r][c];
            if (!arrives && (!ownRow || !d.Valid(r, c))) continue;
            const double expected = arrives ? want[r][c] : kNodata;
            if (g[r][c] == expected) continue;
            if (wrongCells++ == 0)
              first = "row " + std::to_string(r) + " col " + std::to_string(c) + ": " +
                      std::to_string(g[r][c]) + " for " + std::to_string(expected);
          }
        }
        EXPECT_EQ(wrongRows, 0);
        EXPECT_EQ(wrongCells, 0) << first;
        o.FreeMatrix(g, lo, hi, 1, d.ncols(), d.nrows());
      }
  }
}

TEST(GridReading, ShortBinaryFileStopsEveryProcess) {
  const Layout l = Layouts()[1];
  SharedDirectory shared;
  if (Parallel::Rank() == 0) WriteBinary(shared.file("short.dbl"), l.zones, true, 2);
  Parallel::Barrier();
  Decomposition d(l.zones, l.speed);
  modelobject& o = Placed(d);
  Grid g = nullptr;
  int code = 0;
  try {
    o.ReadGrid(shared.file("short.dbl"), g, 0, true, false, 0, false, false, false, false);
  } catch (int thrown) {
    code = thrown;
  }
  // Only the processes of the last rows miss values; all of them stop, and
  // process 0, whose log is seen, says why.
  EXPECT_EQ(code, 22);
  EXPECT_NE(d.captured.console().find("error reading double grid " + shared.file("short.dbl")),
            std::string::npos);
}
