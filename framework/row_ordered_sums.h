#pragma once
// Sums of zone records over grid cells that do not depend on how the cells
// are divided among processes. Floating-point addition is not associative,
// so per-process partial sums reduced across processes change the last
// digits with the division. Here a cell's additions are summed first, a
// row's cells in column order next, the rows of a block of kBlockRows grid
// rows in order, and process 0 adds the block sums to the totals in block
// order (sub-step passes in the order they were made). A process that holds
// a block whole sends its sum; a block that processes divide comes as row
// sums, and a row that two processes share as cell sums, which process 0
// sums in the same order as a single owner. A single process sums the same
// way, without the messages.

#include <cstddef>
#include <utility>
#include <vector>

#include "framework/model_types.h"
#include "framework/row_range.h"

class RowOrderedSums {
 public:
  static constexpr int kBlockRows = 32;
  // Scratch for slots records on a grid of rows rows, summed into
  // *targets[slot] (which must stay valid); own: the process's rows;
  // shared[r] marks the rows whose valid cells other processes own too.
  void Reset(std::size_t slots, int rows, RowRange own, std::vector<char> shared,
             ZoneRecord* const* targets);
  // The current cell's record of a slot; its n, sx and RelCellSum are
  // summed, the other fields ignored.
  ZoneRecord& At(std::size_t slot) { return cell_.At(slot); }
  // Ends the additions of cell (r, c) and of row r; every own row ends.
  void EndCell(int r, int c);
  void EndRow(int r);
  // Row numbers may start again: the next sub-step's collection.
  void NextPass() { ++pass_; }
  // Collective. Process 0 adds every process's sums into the targets, rows
  // and passes in order; the others send theirs. Every process starts again
  // with pass 0 and no sums.
  void AddInRowOrder();
  // Collective: process 0's totals of the three summed fields to all.
  static void Broadcast(std::vector<ZoneRecord>& totals);
  // The own rows of o that hold valid cells of zones (not nodata) which
  // other processes own: the shared rows of Reset.
  static std::vector<char> SharedRows(modelobject& o, ConstGrid zones);

 private:
  // Records of the slots touched since the last Flush, in first-touch order.
  class Touched {
   public:
    void Reset(std::size_t slots);
    ZoneRecord& At(std::size_t slot) {
      if (!touched_[slot]) {
        touched_[slot] = 1;
        order_.push_back(slot);
      }
      return records_[slot];
    }
    // Hands every touched record to take(slot, record), then forgets it.
    template <typename Take>
    void Flush(Take take) {
      for (std::size_t slot : order_) {
        take(slot, records_[slot]);
        records_[slot] = ZoneRecord{};
        touched_[slot] = 0;
      }
      order_.clear();
    }

   private:
    std::vector<ZoneRecord> records_;
    std::vector<char> touched_;
    std::vector<std::size_t> order_;
  };
  struct Sum {
    double key, column, slot, n, sx, RelCellSum;
  };
  double Key(int r) const { return static_cast<double>(pass_) * rows_ + r; }
  int BlockStart(int r) const { return r - (r - 1) % kBlockRows; }
  // The block of row r lies within the own rows and shares none.
  bool HoldsBlock(int r) const;
  // Adds a block's sums to the targets, or sends them.
  void EndBlock(int r);
  void Emit(double key, int column, std::size_t slot, const ZoneRecord& z);
  // Every process's sums on process 0, added in row and pass order; the
  // others send theirs.
  void Collect();
  // Every process's sums held together on process 0, added in the order
  // of their rows and passes: the rare division whose processes' sums do
  // not simply follow each other.
  void CollectWhole(const std::vector<std::size_t>& counts);
  // Adds the sums to the targets in the order they are given; each is
  // added once the next one is known, the last at the end (null).
  void Fold(const Sum* s);
  void AddSum(const Sum& s, const Sum* next);

  Touched cell_, row_, block_;
  std::vector<char> shared_;
  std::vector<Sum> sums_;
  std::vector<Sum> received_;  // one process's sums at a time, on process 0
  Sum previous_{};
  bool hasPrevious_ = false;
  ZoneRecord* const* targets_ = nullptr;
  bool single_ = true;
  RowRange own_;
  int rows_ = 0, pass_ = 0;
};
