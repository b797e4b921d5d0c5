#pragma once
// Zone sums over the cells of processes that divide the grid, added in the
// order a single process adds them cell by cell. The division hands out the
// valid cells in row order, the highest rank taking the first ones, so a
// single process's order of additions is that of the highest rank's cells,
// then the next lower rank's, down to process 0. Each process therefore
// starts from the sums the process above it left and hands its own on: every
// sum is the same chain of additions as on one process, bit for bit, and
// process 0 ends with the totals. Only the three summed fields of a record
// (n, sx, RelCellSum) travel; the others stay as they are.

#include <span>

#include "framework/model_types.h"

namespace ZoneSumChain {

// Collective with HandOn. Before a process adds its own cells: the sums the
// process above it handed on replace those of tables (each of zones
// records). The highest rank, and a single process, keep theirs.
void TakeOver(std::span<ZoneRecord* const> tables, int zones);

// After a process has added its own cells: its sums go to the process below
// it, and a process other than 0 starts again from nothing, so that a
// reduction of the tables afterwards adds nothing to process 0's totals.
void HandOn(std::span<ZoneRecord* const> tables, int zones);

}  // namespace ZoneSumChain
