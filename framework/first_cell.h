#pragma once
// The first cell, in the order of a grid file (row 1 first, each row from
// column 1), at which a check that every process makes over the cells it
// holds fails: each process offers what it finds, and every process learns
// the first of the whole grid and its value. A refusal then names the same
// cell, with process 0's log showing it, on any number of processes.

#include <optional>

struct CellFault {
  int row = 0, column = 0;
  double value = 0;
  // What failed there, where a check makes several kinds of test (0: the
  // one there is).
  int kind = 0;
};

class FirstCell {
 public:
  explicit FirstCell(int ncols) : ncols_(ncols) {}
  // Keeps the cell when it comes before the one kept.
  void Offer(int row, int column, double value, int kind = 0);
  // Whether this process has offered a cell, for a scan that stops at its
  // first.
  bool Found() const { return found_.has_value(); }
  // Collective: the first cell offered on any process, the same on every
  // process; none when no process offered one.
  std::optional<CellFault> Agreed() const;

 private:
  double Position(const CellFault& c) const;

  int ncols_;
  std::optional<CellFault> found_;
};
