// Reading grid files into model grids: recognition, the geometry check, the
// filling of nodata holes and the hand-over of rows to the processes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/file_fingerprints.h"
#include "framework/gif_grid_reader.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/text_log.h"

namespace {

// Corners are compared in whole units so that a file written with rounded
// corners still fits; the cell size must be exact. Where a cell is smaller
// than a unit (degrees), whole units alone would let a grid lie many cells
// off, so there the corners must also agree to a hundredth of a cell (a float
// file: or be the model's corner as a float).
bool CornerClose(double file, double model, double cellsize, GridFileKind kind) {
  if (cellsize >= 1.0 || std::fabs(file - model) <= 0.01 * cellsize) return true;
  return kind == GridFileKind::Float && file == static_cast<double>(static_cast<float>(model));
}

bool CornerFits(double file, double model, double cellsize, GridFileKind kind) {
  return std::floor(file) == std::floor(model) && CornerClose(file, model, cellsize, kind);
}

// The header values that do not fit the model grid, each with what was
// expected.
std::vector<GeometryDifference> GridGeometryDifferences(const modelobject& o, const double* h,
                                                        GridFileKind kind) {
  const std::string corners =
      o.cellsize >= 1.0 ? " (in whole units)" : " (in whole units and to a hundredth of a cell)";
  std::vector<GeometryDifference> differences;
  auto expect = [&](bool fits, int value, const std::string& expected) {
    if (!fits) differences.push_back({value, expected});
  };
  expect(std::floor(h[0]) == o.ncols, 0, "ncols " + std::to_string(o.ncols));
  expect(std::floor(h[1]) == o.nrows, 1, "nrows " + std::to_string(o.nrows));
  expect(CornerFits(h[2], o.xllcorner, o.cellsize, kind), 2,
         "xllcorner " + FormatRoundTrip(o.xllcorner) + corners);
  expect(CornerFits(h[3], o.yllcorner, o.cellsize, kind), 3,
         "yllcorner " + FormatRoundTrip(o.yllcorner) + corners);
  expect(h[4] == o.cellsize, 4, "cellsize " + FormatRoundTrip(o.cellsize) + " (exactly)");
  // The file's own nodata value, whatever it is, reads as the model's.
  return differences;
}

void CheckGridGeometry(const modelobject& o, double* h, GridFileReader& reader, GridFileKind kind) {
  const std::vector<GeometryDifference> differences = GridGeometryDifferences(o, h, kind);
  if (!differences.empty()) {
    LogGeometryMismatch(o, reader.Path(), ")!", reader.AsRead(), differences);
    reader.Close();
    throw error_code::kGridGeometry;
  }
  h[2] = std::floor(h[2]);
  h[3] = std::floor(h[3]);
}

// Process 0 tells the others what it found: path, kind and geometry.
void ShareGridFileHeader(std::string& path, GridFileKind& kind, double* header) {
  std::uint64_t length = path.size();
  Parallel::Broadcast(&length, sizeof length, 0);
  path.resize(length);
  Parallel::Broadcast(path.data(), length, 0);
  auto code = static_cast<std::int64_t>(kind);
  Parallel::Broadcast(&code, sizeof code, 0);
  kind = static_cast<GridFileKind>(code);
  Parallel::Broadcast(header, 6 * sizeof(double), 0);
  Parallel::Barrier();
}

// The first valid cell of rings 1 to 10 around the hole (i, j): ring l runs
// over rows i-l..i+l, its k-th row over columns j-k..j+k.
bool FindRingValue(const modelobject& o, Grid grid, int i, int j, double& value) {
  for (int l = 1; l <= 10; ++l) {
    for (int k = 0; k <= 2 * l; ++k) {
      const int r = i - l + k;
      if (r < 1 || r > o.nrows) continue;
      for (int c = std::max(1, j - k); c <= std::min(o.ncols, j + k); ++c) {
        if (grid[r][c] == o.nodata) continue;
        value = grid[r][c];
        return true;
      }
    }
  }
  return false;
}

// Fills the nodata holes among the valid cells of the zone grid, on process
// 0, which holds every row. Fills are applied only after the search, so a
// filled hole never serves as a donor.
void FillGridHoles(modelobject& o, Grid grid, const std::string& path, int fillCode, bool strict,
                   double defaultValue, bool verbose) {
  if (verbose)
    *o.log << "... " << path << " checking nodata values and replace"
           << "[end-entry]";
  TextLog textLog(*o.log, TextLog::Name(o.processNumber));
  if (!textLog.IsOpen())
    Fatal(*o.log, error_code::kTextLogOpen, "error opening log file ", textLog.Path());
  const ConstGrid mask = o.ZoneGridView().Data();
  const bool searchRings = fillCode == 1 && strict;
  struct Fill {
    int row, col;
    double value;
  };
  std::vector<Fill> fills;
  for (int r = 1; mask && r <= o.nrows; ++r) {
    if (!mask[r]) continue;
    for (int c = 1; c <= o.ncols; ++c) {
      if (mask[r][c] == o.nodata || grid[r][c] != o.nodata) continue;
      double value = defaultValue;
      if (searchRings) {
        if (!FindRingValue(o, grid, r, c, value)) {
          textLog.Print("In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c, r);
          textLog.Close();
          Fatal(*o.log, error_code::kGridHole, "In ", path, " is a too big hole at x/y = ", c, "/",
                r, "!");
        }
        *o.log << "DEBUG: "
               << "y: " << r << " x: " << c << "in " << path << ": " << grid[r][c]
               << " replaced by " << value << "[end-entry]";
        textLog.Print("y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path.c_str(), grid[r][c],
                      value);
      }
      fills.push_back({r, c, value});
    }
  }
  if (fills.empty()) return;
  *o.log << "DEBUG: In " << path << ": " << static_cast<std::int64_t>(fills.size())
         << " nodata values replaced!"
         << "[end-entry]";
  textLog.Print("in %s: %ld nodata values replaced!\n\n", path.c_str(),
                static_cast<long>(fills.size()));
  textLog.Close();
  // Cells outside the valid area become nodata once anything was filled.
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c)
      if (!mask[r] || mask[r][c] == o.nodata) grid[r][c] = o.nodata;
  for (const Fill& f : fills) grid[f.row][f.col] = f.value;
}

// Rows of a grid in whole rows to read a file into: the grid itself, or for
// a grid that holds only its stored columns a whole copy, whose stored
// columns go to the grid when done.
class WholeRows {
 public:
  WholeRows(modelobject& o, Grid grid, RowRange rows)
      : o_(o), grid_(grid), rows_(rows), held_(grid, o.ncols) {
    if (!held_.Trimmed()) return;
    whole_ = o.matrix(rows.first, rows.last, 1, o.ncols, o.nrows);
    for (int r = rows.first; r <= rows.last; ++r)
      std::fill(whole_[r] + 1, whole_[r] + o.ncols + 1, o.nodata);
  }
  WholeRows(const WholeRows&) = delete;
  WholeRows& operator=(const WholeRows&) = delete;
  ~WholeRows() {
    if (!whole_) return;
    for (int r = rows_.first; r <= rows_.last; ++r) {
      const RowRange columns = held_.Of(r);
      if (grid_[r] && columns.first <= columns.last)
        std::copy(whole_[r] + columns.first, whole_[r] + columns.last + 1,
                  grid_[r] + columns.first);
    }
    o_.FreeMatrix(whole_, rows_.first, rows_.last, 1, o_.ncols, o_.nrows);
  }
  ::Grid Grid() const { return whole_ ? whole_ : grid_; }

 private:
  modelobject& o_;
  ::Grid grid_;
  RowRange rows_;
  memory_handling::HeldColumns held_;
  ::Grid whole_ = nullptr;
};

// Process 0 keeps only its own rows of a grid it read whole, and of these
// only the stored columns.
RowRange KeepOwnRows(modelobject& o, Grid& grid, bool halo) {
  const RowRange rows = OwnRows(o, halo);
  Grid own = o.NewCellGrid(rows);
  const RowRange owned = OwnRows(o, false);
  for (int r = owned.first; r <= owned.last; ++r) {
    const RowRange columns = o.StoredColumnsOf(r);
    if (own[r] && columns.first <= columns.last)
      std::copy(grid[r] + columns.first, grid[r] + columns.last + 1, own[r] + columns.first);
  }
  o.FreeMatrix(grid, 1, o.nrows, 1, o.ncols, o.nrows);
  grid = own;
  return rows;
}

}  // namespace

RowRange modelobject::ReadGrid(const std::string& fileName, Grid& grid, int fillCode, bool allocate,
                               bool verbose, double defaultValue, bool strict, bool wholeGrid,
                               bool processZeroOnly, bool halo) try {
  IgnoreInterrupt();
  std::string path = fileName;
  PrefixDirectory(inputDirectory, path);
  GridFileReader reader(*log, path);
  GridFileKind kind = GridFileKind::Ascii;
  std::string headerFault;
  if (processNumber == 0) {
    reader.OpenWithRetries();
    file_fingerprints::NoteRead(path);
    kind = reader.Recognise(nodata);
    if (verbose)
      *log << "reading " << path << " for " << name << "..."
           << "[end-entry]";
    if (kind == GridFileKind::Gif) {
      // A GIF image is placed by the object's georeference: it has no geometry.
      const double model[6] = {static_cast<double>(ncols),
                               static_cast<double>(nrows),
                               xllcorner,
                               yllcorner,
                               cellsize,
                               nodata};
      std::copy(model, model + 6, header_);
    } else {
      reader.ReadHeader(kind, header_);
      headerFault = reader.HeaderFault(kind, header_);
    }
    if (headerFault.empty()) CheckGridGeometry(*this, header_, reader, kind);
  }
  if (!processZeroOnly) ShareGridFileHeader(path, kind, header_);
  // Every process stops before allocating; process 0 says why.
  if (processZeroOnly ? !headerFault.empty() : FailedAnywhere(!headerFault.empty()))
    Fatal(*log, error_code::kGridRead,
          processNumber == 0 ? headerFault : ValuesReadingLead(kind) + path + " (see process 0)");
  reader.SetNodataMapping(header[5], nodata);

  // Binary files that need no filling and are not kept whole are read by
  // every process, each its own rows, with MPI-IO; all others by process 0.
  // A call of process 0 alone cannot open a file together with the others.
  const bool ownRowsRead =
      IsBinaryGridKind(kind) && fillCode == 0 && !wholeGrid && !processZeroOnly;
  RowRange rows = !ownRowsRead && processNumber == 0 ? RowRange{1, nrows} : OwnRows(*this, halo);
  if (allocate) {
    const std::string fault = HoldingFault(*this, ValuesReadingLead(kind), path, rows, 1);
    if (processZeroOnly ? !fault.empty() : FailedAnywhere(!fault.empty()))
      Fatal(*log, error_code::kNoMemory,
            fault.empty()
                ? ValuesReadingLead(kind) + path + " (another process cannot hold its rows)"
                : fault);
  }
  if (!processZeroOnly) Parallel::Barrier();
  if (allocate) {
    // Process 0 reads every row of the file before it keeps its own; a grid
    // kept whole holds every column for the readers that look around the
    // basin.
    const bool wholeRows = wholeGrid || (!ownRowsRead && processNumber == 0);
    grid = wholeRows ? matrix(rows.first, rows.last, 1, ncols, nrows) : NewCellGrid(rows);
    const HeldColumns held(grid, ncols);
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = held.Of(r);
      if (grid[r] && columns.first <= columns.last)
        std::fill(grid[r] + columns.first, grid[r] + columns.last + 1, nodata);
    }
  } else if (!grid) {
    Fatal(*log, error_code::kGridRead, "error reading grid ", path,
          " no memory allocated (pointer given to function is NULL)");
  }

  if (ownRowsRead || processNumber == 0) {
    // The file's rows are read whole; a grid that holds only its stored
    // columns takes them from a whole copy.
    const RowRange read = ownRowsRead ? rows : RowRange{1, nrows};
    WholeRows whole(*this, grid, read);
    if (ownRowsRead) {
      reader.ReadRowsTogether(kind, whole.Grid(), rows.first, rows.last, ncols);
    } else {
      if (kind == GridFileKind::Ascii) {
        reader.ReadAsciiRows(whole.Grid(), 1, nrows, ncols);
        reader.RequireAsciiEnd(nrows, ncols);
      } else if (kind == GridFileKind::Gif)
        ReadGifGrid(path, whole.Grid());
      else
        reader.ReadBinaryRows(kind, whole.Grid(), 1, nrows, ncols);
      reader.Close();
      if (fillCode == 1 || fillCode == 2)
        FillGridHoles(*this, whole.Grid(), path, fillCode, strict, defaultValue, verbose);
    }
  }

  if (!ownRowsRead && !processZeroOnly) MPIScatterGrid(0, grid);
  // Only the MPI build divides the rows; the program without MPI keeps them.
  if (!ownRowsRead && !wholeGrid && processNumber == 0 && Parallel::Enabled())
    rows = KeepOwnRows(*this, grid, halo);
  if (halo && !processZeroOnly) ExchangeHaloKeepingWholeGrid(grid, wholeGrid);
  RestoreDefaultInterrupt();
  return rows;
} catch (const AllocationNeed&) {
  throw;
} catch (const std::bad_alloc&) {
  ThrowReadingNeed("the grid file ", inputDirectory, fileName);
}

void modelobject::ExchangeHaloKeepingWholeGrid(Grid grid, bool wholeGrid) {
  // Process 0 keeps the whole file when asked to; its neighbours' halo pieces
  // run across invalid cells where they hold nodata, which must not replace
  // the values process 0 read there.
  const bool keep = wholeGrid && processNumber == 0 && haloReceive && !haloReceive->empty();
  std::vector<double> saved;
  if (keep)
    for (const HaloDescriptor& d : *haloReceive)
      saved.insert(saved.end(), grid[d.row] + d.firstColumn, grid[d.row] + d.firstColumn + d.count);
  MPIExchangeHaloGrid(0, grid);
  if (!keep) return;
  const double* from = saved.data();
  for (const HaloDescriptor& d : *haloReceive) {
    std::copy(from, from + d.count, grid[d.row] + d.firstColumn);
    from += d.count;
  }
}

void modelobject::ReadGifGrid(const std::string& path, Grid grid) {
  GifGridReader::ReadIntoGrid(*this, path, grid);
}
