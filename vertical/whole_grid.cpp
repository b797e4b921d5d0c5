/*
 * Fetches a registry entry and records whether it is a copy or the registry's own array, so that
 * Release frees only copies.
 */
#include "vertical/whole_grid.h"

#include "framework/grid_registry.h"

void WholeGrid::Gather(modelobject& o, int entry) {
  const Grid copy = o.MPIGatherGridCopy(entry, nullptr);
  copied_ = copy != nullptr;
  grid_ = copied_ ? copy : o.grids[entry].grid;
}

void WholeGrid::Release(modelobject& o) {
  if (copied_) o.FreeMatrix(grid_, 1, o.nrows, 1, o.ncols, o.nrows);
  grid_ = nullptr;
  copied_ = false;
}

// Release must come before another Gather, which overwrites the pointer needed to free a copy.
void WholeStack::Gather(modelobject& o, int entry) {
  const Stack copy = o.MPIGatherStackCopy(entry, nullptr);
  copied_ = copy != nullptr;
  stack_ = copied_ ? copy : o.grids[entry].stack;
}

void WholeStack::Release(modelobject& o) {
  if (copied_) o.Free3DMatrix(stack_, 1, o.nrows);
  stack_ = nullptr;
  copied_ = false;
}
