#pragma once
// The cells that enter a zone statistics table, found once a run: for every
// zone the runs of consecutive cells of a row that belong to it, in row
// order. Adding a zone's runs in that order adds its cells in the same order
// as a pass over the grid row by row, so the zones can be summed on
// different threads and still give the same sums to the last bit.

#include <cstddef>
#include <utility>
#include <vector>

class ZoneRuns {
 public:
  struct Run {
    int row, first, last;
  };

  // columnsOf(row) gives the first and last column to look at in a row of
  // firstRow..lastRow, zoneOf(row, column) the zone index (0..zoneCount) of
  // a cell that enters the table, below 0 for one that does not.
  template <typename ColumnsOf, typename ZoneOf>
  void Build(int firstRow, int lastRow, int zoneCount, ColumnsOf columnsOf, ZoneOf zoneOf) {
    built_ = true;
    runs_.assign(static_cast<std::size_t>(zoneCount) + 1, {});
    for (int r = firstRow; r <= lastRow; ++r) {
      const auto [first, last] = columnsOf(r);
      int open = -1;
      for (int c = first; c <= last; ++c) {
        const int zone = zoneOf(r, c);
        if (zone < 0 || zone > zoneCount) {
          open = -1;
        } else if (zone == open) {
          runs_[static_cast<std::size_t>(zone)].back().last = c;
        } else {
          runs_[static_cast<std::size_t>(zone)].push_back({r, c, c});
          open = zone;
        }
      }
    }
  }
  bool Built() const { return built_; }
  // The highest zone index.
  int LastZone() const { return static_cast<int>(runs_.size()) - 1; }
  const std::vector<Run>& Of(int zone) const { return runs_[static_cast<std::size_t>(zone)]; }

 private:
  bool built_ = false;
  std::vector<std::vector<Run>> runs_;
};
