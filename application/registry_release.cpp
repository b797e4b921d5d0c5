/*
 * Walks the registry from its first entry to the last made and gives back what grids, aggregates
 * and stacks are still held, clearing each pointer on the way.
 */
#include "application/registry_release.h"

#include <set>

void ReleaseRemainingGrids(memory_handling& owner, GridRegistry& registry, int ncols, int nrows) {
  std::set<void*> freed;
  auto freeGrid = [&](Grid& grid, std::int64_t first, std::int64_t last) {
    // For a grid met in two entries, insert succeeds at the first and fails at the second, which
    // is then only set to null.
    if (grid && freed.insert(grid).second) owner.FreeMatrix(grid, first, last, 1, ncols, nrows);
    grid = nullptr;
  };
  for (int i = 1; i <= registry.LastMade(); ++i) {
    GridEntry& e = registry[i];
    for (Grid* grid : {&e.grid, &e.backupGrid}) freeGrid(*grid, e.firstRow, e.lastRow);
    // Each entry makes aggregates of its own: none is another's.
    for (Grid* grid : {&e.sumGrid, &e.countGrid, &e.minimumGrid, &e.maximumGrid, &e.vegetationGrid})
      if (*grid) FreeAggregate(owner, e, *grid, ncols, nrows);
    e.aggregateColumns.clear();
    if (e.stack && freed.insert(e.stack).second) owner.Free3DMatrix(e.stack, e.firstRow, e.lastRow);
    e.stack = nullptr;
  }
}
