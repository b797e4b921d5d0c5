#pragma once
// The hydrologic response units as every module uses them: each member cell
// of a unit takes the value of the unit's master cell. One rule holds for a
// cell that carries no unit number (nodata in the first classification
// grid, or a number that names no unit of its process): it is skipped,
// nothing is copied to it and it stays out of the statistics. The skipped
// cells are counted over all processes once a run, and process 0 names them
// in one WARNING of the module.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"

class modelobject;

// The unit a number names in a process's list, whose units are numbered
// consecutively from its first one (offset by the units of the processes
// before it); null when it names none.
const HRURecord* FindHru(const std::vector<HRURecord>& list, double number);

// The master cell whose values a member cell (r, c) of the object's own
// rows takes: null for a master, for a run without units and for a cell
// that names no unit of the process.
const HRURecord* HruMasterOf(const modelobject& o, int r, int c);

class HruCopy {
 public:
  // Collects the member cells among the object's own valid cells (zone grid
  // not nodata where given, "MPIRegions" its rank where found). Collective
  // when the object uses units: every process builds at the same point.
  void Build(const modelobject& o, ConstGrid zone, const std::string& moduleName);
  bool Built() const { return built_; }
  // Members take their master's value, rows in parallel: a master is never
  // a member, so no copy reads a cell that another writes.
  void Apply(Grid grid) const;
  // The same for levels 0..levels of every cell of a stack.
  void ApplyStack(Stack stack, int levels) const;
  // A member cell without a unit.
  bool Skips(int row, int column) const {
    return !skipped_.empty() && row >= firstRow_ && row <= lastRow_ &&
           skipped_[Index(row, column)] != 0;
  }
  // Skipped cells over all processes.
  std::int64_t SkippedCells() const { return skippedTotal_; }

 private:
  struct Member {
    int column, masterRow, masterColumn;
  };
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row - firstRow_) * static_cast<std::size_t>(ncols_ + 1) +
           static_cast<std::size_t>(column);
  }

  bool built_ = false;
  int firstRow_ = 1, lastRow_ = 0, ncols_ = 0;
  // The members of row r: members_[rowStart_[r - firstRow_]] up to the next row's start.
  std::vector<std::size_t> rowStart_;
  std::vector<Member> members_;
  // One byte per own cell, only when a cell is skipped.
  std::vector<std::uint8_t> skipped_;
  std::int64_t skippedTotal_ = 0;
};
