#include "application/registry_release.h"

#include <set>

void ReleaseRemainingGrids(memory_handling& owner, GridRegistry& registry, int ncols, int nrows) {
  std::set<void*> freed;
  auto freeGrid = [&](Grid& grid, const GridEntry& e) {
    if (grid && freed.insert(grid).second)
      owner.FreeMatrix(grid, e.firstRow, e.lastRow, 1, ncols, nrows);
    grid = nullptr;
  };
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    GridEntry& e = registry[i];
    for (Grid* grid : {&e.grid, &e.backupGrid, &e.sumGrid, &e.countGrid, &e.minimumGrid,
                       &e.maximumGrid, &e.vegetationGrid})
      freeGrid(*grid, e);
    if (e.stack && freed.insert(e.stack).second) owner.Free3DMatrix(e.stack, e.firstRow, e.lastRow);
    e.stack = nullptr;
  }
}
