#include "application/registry_release.h"

#include <set>

void ReleaseRemainingGrids(memory_handling& owner, GridRegistry& registry, int ncols, int nrows) {
  std::set<void*> freed;
  auto freeGrid = [&](Grid& grid, std::int64_t first, std::int64_t last) {
    if (grid && freed.insert(grid).second) owner.FreeMatrix(grid, first, last, 1, ncols, nrows);
    grid = nullptr;
  };
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    GridEntry& e = registry[i];
    for (Grid* grid : {&e.grid, &e.backupGrid}) freeGrid(*grid, e.firstRow, e.lastRow);
    for (Grid* grid :
         {&e.sumGrid, &e.countGrid, &e.minimumGrid, &e.maximumGrid, &e.vegetationGrid}) {
      if (e.aggregateColumns.empty()) {
        freeGrid(*grid, e.aggregateFirstRow, e.aggregateLastRow);
      } else if (*grid) {
        owner.FreeTrimmedMatrix(*grid, e.aggregateFirstRow, e.aggregateLastRow, ncols,
                                e.aggregateColumns);
        *grid = nullptr;
      }
    }
    e.aggregateColumns.clear();
    if (e.stack && freed.insert(e.stack).second) owner.Free3DMatrix(e.stack, e.firstRow, e.lastRow);
    e.stack = nullptr;
  }
}
