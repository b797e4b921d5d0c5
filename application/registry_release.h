#pragma once
// The last act on a run's grid registry: every grid and stack its entries
// still hold, freed once.

#include "framework/grid_registry.h"
#include "framework/memory_handling.h"

// What the objects did not release themselves (the reader's derived and
// division grids among them); a grid may stand in more than one entry.
void ReleaseRemainingGrids(memory_handling& owner, GridRegistry& registry, int ncols, int nrows);
