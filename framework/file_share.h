#pragma once
// The cells of a grid or stack file that a process writes when every process
// writes its own. Cells are numbered in file order from 0, row by row. The
// own cells of each process form one run in that order (the division hands
// them out so), and a process writes its run and the cells without owner
// after it up to the next run; the process of the first run also those from
// cell 0. So every cell is written once, and a process's bytes follow each
// other in the file.

#include <cstdint>
#include <vector>

struct FileShare {
  // Made once a run, on the first write that needs it (collective).
  bool known = false;
  std::int64_t first = -1, last = -2;
  // The processes with cells to write, in file order.
  std::vector<int> order;
  bool Empty() const { return last < first; }
};
