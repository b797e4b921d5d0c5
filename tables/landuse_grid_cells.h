#pragma once
// Rows, cells and land uses of the per-layer land-use parameter grids, shared
// by their set-up, the daily update and the dynamic phenology.

#include <climits>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"

namespace landuse_grids {

constexpr int kLanduseNotInTable = 31;
constexpr int kNotAnIntCode = 103;

// The own rows with the row on either side of them.
inline RowRange OwnRowsWithHalo(const defaultini& r) { return ::OwnRows(r, true); }
using ::OwnRows;
using ::RowRange;

// The rows of a grid made at set-up: every row on process 0 (which gathers
// and writes whole grids), the own rows with their halo rows elsewhere.
inline RowRange SetUpRows(const defaultini& r) {
  return r.processNumber == 0 ? RowRange{1, r.nrows} : OwnRowsWithHalo(r);
}

inline bool OwnCell(const defaultini& r, int row, int col) {
  return !r.mpiRegions || static_cast<int>(r.mpiRegions[row][col]) == r.processNumber;
}

// Runs body(row) for every row of the range in an OpenMP loop. An error
// thrown in a row is carried out of the region and thrown after it; the
// lowest failing row decides the code, whatever the number of threads.
template <typename Body>
void ForEachRow(RowRange rows, Body&& body) {
  int failedRow = INT_MAX;
  int failure = 0;
#pragma omp parallel for schedule(runtime)
  for (int row = rows.first; row <= rows.last; ++row) {
    int code = 0;
    try {
      body(row);
      continue;
    } catch (int thrown) {
      code = thrown;
    } catch (...) {
      code = kNotAnIntCode;
    }
#pragma omp critical(landuse_grid_row_failure)
    if (row < failedRow) {
      failedRow = row;
      failure = code;
    }
  }
  if (failedRow != INT_MAX) throw failure;
}

// Runs body(row, col) at every cell of the process's own rows, within each
// row's extent, whose zone value is valid and, with the ownership test, that
// belongs to this process.
template <typename Body>
void ForEachOwnCell(const defaultini& r, bool ownershipTest, Body&& body) {
  const Grid zones = r.grids[1].grid;
  ForEachRow(OwnRows(r), [&](int row) {
    const RowExtent extent =
        r.rowExtent ? (*r.rowExtent)[static_cast<std::size_t>(row)] : RowExtent{1, r.ncols};
    for (int col = extent.first; col <= extent.last; ++col) {
      if (zones[row][col] <= r.nodata) continue;
      if (ownershipTest && !OwnCell(r, row, col)) continue;
      body(row, col);
    }
  });
}

// The land use of a layer at a cell: null where the layer is absent. A value
// that is no position of the table stops the run.
inline const LanduseRecord* LayerLanduse(const defaultini& r, int layer, int row, int col) {
  const double value = r.landuseLayers[static_cast<std::size_t>(layer)][row][col];
  if (value <= r.nodata) return nullptr;
  const int position = static_cast<int>(value);
  const int count = static_cast<int>(r.landuseTable.size()) - 1;
  if (position >= 1 && position <= count)
    return &r.landuseTable[static_cast<std::size_t>(position)];
  DiagnosticsLog::EntryGuard guard(*r.log);
  *r.log << "FATAL: the land-use grid of layer " << layer << " holds " << value << " at row " << row
         << ", column " << col << ", which is no position of [landuse_table] (1 to " << count << ")"
         << "[end-entry]";
  throw kLanduseNotInTable;
}

inline bool HasDynamicStart(int method) {
  return method >= LanduseRecord::kDynamicPhenology1 && method <= LanduseRecord::kDynamicPhenology4;
}

// Methods whose start of vegetation opens a fixpoint of the cell.
inline bool HasOpenStart(int method) {
  return method == LanduseRecord::kDynamicPhenology1 ||
         method == LanduseRecord::kDynamicPhenology2 || method == LanduseRecord::kDynamicPhenology4;
}

inline bool UsesStartTimes(int method) {
  return method == LanduseRecord::kDynamicPhenology3 || method == LanduseRecord::kDynamicPhenology4;
}

}  // namespace landuse_grids
