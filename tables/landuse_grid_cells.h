#pragma once
// Rows, cells and land uses of the per-layer land-use parameter grids, shared
// by their set-up, the daily update and the dynamic phenology.

#include <vector>

#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/row_range.h"
#include "tables/landuse_record.h"

class LanduseGridCells {
 public:
  LanduseGridCells(const modelobject& host, const std::vector<Grid>& layers,
                   const LanduseTable& landuse)
      : host_(host), layers_(layers), landuse_(landuse) {}

  // The own rows with the row on either side of them.
  RowRange OwnRowsWithHalo() const { return OwnRows(host_, true); }

  // The rows of a grid made at set-up, on every process: files are written
  // from each process's own cells, so none holds another's rows.
  RowRange SetUpRows() const { return OwnRowsWithHalo(); }

  bool OwnCell(int row, int col) const {
    return !host_.mpiRegions || static_cast<int>(host_.mpiRegions[row][col]) == host_.processNumber;
  }

  // Runs body(row) for every row of the range in the cell loop.
  template <typename Body>
  void ForEachRow(RowRange rows, Body&& body) const {
    ::ForEachRow(host_.log, rows, std::forward<Body>(body));
  }

  // Runs body(row, col) at every cell of the process's own rows, within each
  // row's extent, whose zone value is valid and, with the ownership test, that
  // belongs to this process.
  template <typename Body>
  void ForEachOwnCell(bool ownershipTest, Body&& body) const {
    const ConstGrid zones = host_.ZoneGridView().Data();
    ForEachRow(OwnRows(host_), [&](int row) {
      const RowExtent extent = host_.rowExtent ? (*host_.rowExtent)[static_cast<std::size_t>(row)]
                                               : RowExtent{1, host_.ncols};
      for (int col = extent.first; col <= extent.last; ++col) {
        if (zones[row][col] <= host_.nodata) continue;
        if (ownershipTest && !OwnCell(row, col)) continue;
        body(row, col);
      }
    });
  }

  // The land use of a layer at a cell: null where the layer is absent. A value
  // that is no position of the table stops the run.
  const LanduseRecord* LayerLanduse(int layer, int row, int col) const {
    const double value = layers_[static_cast<std::size_t>(layer)][row][col];
    if (value <= host_.nodata) return nullptr;
    const int position = static_cast<int>(value);
    const int count = static_cast<int>(landuse_.size()) - 1;
    if (position >= 1 && position <= count) return &landuse_[static_cast<std::size_t>(position)];
    Fatal(*host_.log, error_code::kLanduseCode, "the land-use grid of layer ", layer, " holds ",
          value, " at row ", row, ", column ", col,
          ", which is no position of [landuse_table] (1 to ", count, ")");
  }

 private:
  const modelobject& host_;
  const std::vector<Grid>& layers_;
  const LanduseTable& landuse_;
};

namespace landuse_grids {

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
