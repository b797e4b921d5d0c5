#pragma once
// The dynamic glaciers' grids whole on process 0: the glacier list's set-up
// and yearly update run there over gathered copies, and what they changed
// goes back to the own rows of every process. Every call is collective.

#include <functional>

#include "framework/model_types.h"
#include "framework/registry_handle.h"

class teilmodellklasse;
struct GlacierState;

// Process 0's copy of every row of the entry's grid (the grid itself when
// undivided); copy holds what the caller frees.
Grid GatherWholeGrid(teilmodellklasse& host, const WritableGrid& entry, Grid& copy);
ConstGrid GatherWholeGrid(teilmodellklasse& host, const GridView& entry, Grid& copy);

// Runs the work on process 0 over whole copies of the glacier grids, the
// glacier list pointed at them, and gives every process its rows of the
// fraction, codes, mass balances and firn (of firnLevels levels) the work
// changed.
void WithWholeGlacierGrids(teilmodellklasse& host, GlacierState& glaciers, int firnLevels,
                           const std::function<void()>& work);
