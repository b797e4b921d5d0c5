#pragma once
// Root of every model object: grids and stacks in large zeroed blocks, and the
// fatal allocation error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/model_types.h"

class DiagnosticsLog;

// Owns every grid and stack it makes: what it has not freed when it goes,
// it frees then, whichever object was to free it (a run refused or failed
// before its teardown holds no memory past its objects). Freeing through
// any object is freeing it. Ownership goes with the object's address, so
// it is neither copied nor moved.
class memory_handling {
 public:
  memory_handling() = default;
  virtual ~memory_handling();
  memory_handling(const memory_handling&) = delete;
  memory_handling& operator=(const memory_handling&) = delete;

  // Rows f..l of a grid with columns 0..m; N rows in all (below 1: l rows).
  // Every row lies in one of a few blocks below 2 GB.
  Grid matrix(std::int64_t f, std::int64_t l, std::int64_t firstColumn, std::int64_t m,
              std::int64_t N);
  // Frees a grid of either shape as it was made, whatever rows and columns
  // are given; one that no object holds any more (freed already, with the
  // object that made it) is left alone.
  void FreeMatrix(Grid grid, std::int64_t f, std::int64_t l, std::int64_t firstColumn,
                  std::int64_t m, std::int64_t N);
  // Rows f..l of a grid that holds, in row r, only the columns
  // stored[r - f] (clamped to 1..m): grid[r][c] exists for those alone. A
  // row without such columns holds none and is null. Built with
  // AddressSanitizer, each row is whole with the other columns poisoned, so
  // that a stray access anywhere in the row is reported. stored must outlive
  // the grid: the grid's shape is kept by its address until it is freed.
  Grid TrimmedMatrix(std::int64_t f, std::int64_t l, std::int64_t m, std::int64_t N,
                     std::span<const RowExtent> stored);
  void FreeTrimmedMatrix(Grid grid, std::int64_t f, std::int64_t l, std::int64_t m,
                         std::span<const RowExtent> stored);
  // Keeps rows keepFirst..keepLast of a grid of rows f..l in blocks of their
  // own and frees the others, their row pointers set to null: the grid's
  // address, which its readers hold, stays. FreeMatrix then takes the kept
  // rows. With stored columns (row r: stored[r - keepFirst]) the kept rows
  // hold only these, as TrimmedMatrix makes them; a trimmed grid keeps its
  // rows as they are.
  void KeepMatrixRows(Grid grid, std::int64_t f, std::int64_t l, std::int64_t keepFirst,
                      std::int64_t keepLast, std::int64_t m,
                      std::span<const RowExtent> stored = {});
  // The columns each row of a grid holds, looked up once: columns 1..m of a
  // grid in whole rows, a trimmed grid's stored columns (empty, first >
  // last, for a row it does not hold).
  class HeldColumns {
   public:
    HeldColumns(ConstGrid grid, std::int64_t m);
    bool Trimmed() const { return trimmed_; }
    RowRange Of(std::int64_t row) const;
    // The grid's value at the cell, or missing where its row holds no value
    // there (a cell outside the stored columns of a trimmed grid).
    static double ValueOr(ConstGrid grid, std::int64_t m, int row, int column, double missing);

   private:
    bool trimmed_ = false;
    std::int64_t first_ = 0, m_ = 0;
    std::span<const RowExtent> stored_;
  };
  // Rows f..l of a stack of columns a..m, levels + 1 values a cell, each
  // cell's values in one piece. With stored columns (row r: stored[r]) a row
  // holds the cells of these columns alone, one after another; every other
  // column of the row, and column 0, share one spare cell: cells outside the
  // basin take no memory a cell. Without, a row holds columns 0..m in one
  // piece.
  Stack Alloc3DMatrix(std::int64_t f, std::int64_t l, std::int64_t a, std::int64_t m,
                      std::int64_t levels, std::int64_t N,
                      const std::vector<RowExtent>* stored = nullptr);
  void Free3DMatrix(Stack stack, std::int64_t f, std::int64_t l);
  void* AllocZeroed(std::int64_t bytes, unsigned int code);
  // The fatal allocation error of the object (code 81): where the failure
  // being handled says its need (AllocationNeed), what it was for, and where
  // it says how much, that and the room its tightest memory limit leaves it.
  [[noreturn]] void ThrowAllocError(int code);
  static double CeilLog2(double x);
  // The grids and stacks the objects of the process hold.
  static std::size_t ArraysHeld();

  // The blocks a grid of rows f..l and last column m is placed in, as
  // (first row, row count); allocation and release walk the same plan.
  struct MatrixBlock {
    std::int64_t firstRow;
    std::int64_t rows;
  };
  static std::vector<MatrixBlock> PlanMatrixBlocks(std::int64_t f, std::int64_t l, std::int64_t m);

  DiagnosticsLog* log = nullptr;
  // The object's name, quoted by its error messages.
  std::string name;

 protected:
  // The object as a failed allocation names it to the user: its name, or
  // what the user knows it by (a module's section).
  virtual std::string AllocationOwner() const;

 private:
  [[noreturn]] void Fail(const char* message, int code);
  // A failed allocation of what, which needed the bytes still to be had.
  [[noreturn]] void FailAllocation(const char* message, int code, const std::string& what,
                                   std::uint64_t bytes);
  void CheckRowLength(std::int64_t m);
};
