// Writing model grids as ASCII or binary grid files on process 0.
#include <algorithm>
#include <vector>

#include "framework/grid_files.h"
#include "framework/interrupt_signals.h"
#include "framework/modelobject.h"
#include "framework/weighted_statistics.h"

namespace {

// The row's entry of the RowExtent table; none before the zones are ranked.
const RowExtent* ExtentOf(const modelobject& o, int row) {
  if (!o.rowExtent || static_cast<std::size_t>(row) >= o.rowExtent->size()) return nullptr;
  return &(*o.rowExtent)[static_cast<std::size_t>(row)];
}

void MaskRow(const modelobject& o, int row, double* values) {
  const RowExtent* e = ExtentOf(o, row);
  if (!e) return;
  if (e->last < 1) {
    std::fill(values + 1, values + o.ncols + 1, o.nodata);
    return;
  }
  std::fill(values + 1, values + std::max(e->first, 1), o.nodata);
  std::fill(values + std::min(e->last, o.ncols) + 1, values + o.ncols + 1, o.nodata);
}

// A row with valid columns counts those, weighted by the relative cell
// area when there is one; any other row counts every column once.
void AddRowStatistics(const modelobject& o, int row, const double* values,
                      WeightedStatistics& statistics) {
  const RowExtent* e = ExtentOf(o, row);
  if (!e || e->last < 1) {
    for (int c = 1; c <= o.ncols; ++c) statistics.Add(values[c], 1.0);
    return;
  }
  const double* weights = o.relCellArea ? o.relCellArea[row] : nullptr;
  for (int c = e->first; c <= e->last; ++c) statistics.Add(values[c], weights ? weights[c] : 1.0);
}

// The row written for row r: the grid's own, or for a grid that holds only
// some columns of its rows a copy with nodata in the others, so that it is
// written as one in whole rows with nodata around the basin would be.
class RowsToWrite {
 public:
  RowsToWrite(const modelobject& o, Grid grid)
      : grid_(grid), held_(grid, o.ncols), nodata_(o.nodata) {
    if (held_.Trimmed()) copy_.resize(static_cast<std::size_t>(o.ncols) + 1);
  }
  // Null for a row without storage.
  double* Row(int r) {
    double* row = grid_ ? grid_[r] : nullptr;
    if (!held_.Trimmed()) return row;
    std::fill(copy_.begin(), copy_.end(), nodata_);
    const RowRange columns = held_.Of(r);
    if (row && columns.first <= columns.last)
      std::copy(row + columns.first, row + columns.last + 1, copy_.data() + columns.first);
    return copy_.data();
  }

 private:
  Grid grid_;
  memory_handling::HeldColumns held_;
  double nodata_;
  std::vector<double> copy_;
};

// A binary file's header goes to header as well.
void WriteGrid(modelobject& o, const std::string& fileName, Grid grid, bool ascii, bool asDouble,
               bool masked, double* header) {
  IgnoreInterrupt();
  std::string path = fileName;
  modelobject::PrefixDirectory(o.outputDirectory, path);
  GridFileWriter writer(o, path, ascii);
  // Rows without storage are written as nodata, so the file reads back
  // with the nodata its header names.
  const std::vector<double> nodataRow(static_cast<std::size_t>(o.ncols), o.nodata);
  RowsToWrite rows(o, grid);
  if (ascii) {
    writer.WriteAsciiHeader(o.ncols, o.nrows, o.xllcorner, o.yllcorner, o.cellsize, o.nodata);
    for (int r = 1; r <= o.nrows; ++r) {
      double* row = rows.Row(r);
      if (row && masked) MaskRow(o, r, row);
      writer.WriteAsciiRow(row ? row + 1 : nodataRow.data(), o.ncols);
    }
  } else {
    double* h = header;
    const double head[12] = {static_cast<double>(o.ncols),
                             static_cast<double>(o.nrows),
                             o.xllcorner,
                             o.yllcorner,
                             o.cellsize,
                             o.nodata};
    std::copy(head, head + 12, h);
    writer.WriteBinaryHeader(h, asDouble);
    WeightedStatistics statistics(o.nodata);
    for (int r = 1; r <= o.nrows; ++r) {
      double* row = rows.Row(r);
      if (row) {
        if (masked) MaskRow(o, r, row);
        AddRowStatistics(o, r, row, statistics);
      }
      writer.WriteBinaryRow(row ? row + 1 : nodataRow.data(), o.ncols, asDouble);
    }
    statistics.Get(h[6], h[7], h[8], h[9], h[10], h[11]);
    writer.RewriteBinaryStatistics(h + 6, asDouble);
  }
  writer.Close();
  ArmInterruptHandler();
}

}  // namespace

void modelobject::WriteGridAsIs(const std::string& fileName, Grid grid, bool ascii, bool asDouble) {
  WriteGrid(*this, fileName, grid, ascii, asDouble, false, header_);
}

void modelobject::WriteGridMasked(const std::string& fileName, Grid grid, bool ascii,
                                  bool asDouble) {
  WriteGrid(*this, fileName, grid, ascii, asDouble, true, header_);
}
