/*
 * Runs a piece of work on process 0 over whole glacier grids and hands the results back to the
 * processes that hold the rows. Grids are gathered into temporary copies, or used in place where
 * the gather gives none; the glacier list is pointed at them before the work runs. Afterwards the
 * changed grids are scattered and the copies freed. Every process must make the call, as the
 * gathers and scatters are collective and have to match in order.
 */
#include "snow/whole_glacier_grids.h"

#include "framework/row_range.h"
#include "snow/glacier_state.h"
#include "submodel_base/teilmod.h"

namespace {

void ScatterWhole(teilmodellklasse& host, const WritableGrid& entry, Grid copy) {
  if (host.processCount <= 1 || !host.mpiRegions) return;
  host.MPIScatterGrid(entry, host.processNumber == 0 ? copy : nullptr);
  // A process without a copy is finished after the scatter; one that holds a copy fills its own
  // rows from it here.
  if (!copy) return;
  const RowRange rows = OwnRows(host);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= host.ncols; ++c) entry.Data()[r][c] = copy[r][c];
}

// The level bound is inclusive: levels = 3 copies the four levels 0 to 3.
void CopyOwnRows(const teilmodellklasse& host, Stack from, Stack to, int levels) {
  const RowRange rows = OwnRows(host);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= host.ncols; ++c)
      for (int l = 0; l <= levels; ++l) to[r][c][l] = from[r][c][l];
}

}  // namespace

Grid GatherWholeGrid(teilmodellklasse& host, const WritableGrid& entry, Grid& copy) {
  copy = host.MPIGatherGridCopy(entry);
  return copy ? copy : entry.Data();
}

ConstGrid GatherWholeGrid(teilmodellklasse& host, const GridView& entry, Grid& copy) {
  copy = host.MPIGatherGridCopy(entry);
  return copy ? copy : entry.Data();
}

void WithWholeGlacierGrids(teilmodellklasse& host, GlacierState& g, int firnLevels,
                           const std::function<void()>& work) {
  const WritableGrid entries[] = {g.fractionEntry,    g.codesEntry,       g.codesOldEntry,
                                  g.fractionOldEntry, g.massBalanceEntry, g.oldMassBalanceEntry,
                                  g.firnEntry};
  // Slots 0 to 6 follow the order of entries, 7 is the elevation and 8 the subbasins; a slot left
  // null has nothing to free.
  Grid copies[9] = {};
  Grid whole[7] = {};
  for (int k = 0; k < 7; ++k) whole[k] = GatherWholeGrid(host, entries[k], copies[k]);
  const ConstGrid elevation = GatherWholeGrid(host, g.elevationEntry, copies[7]);
  const ConstGrid subbasins = GatherWholeGrid(host, g.subbasinEntry, copies[8]);
  Stack firnCopy = host.MPIGatherStackCopy(g.firnEntry);
  if (host.processNumber == 0) {
    GlacierGrids w;
    w.fraction = whole[0];
    w.codes = whole[1];
    w.codesOld = whole[2];
    w.fractionOld = whole[3];
    w.massBalance = whole[4];
    w.oldMassBalance = whole[5];
    w.firnWater = whole[6];
    w.elevation = elevation;
    w.subbasins = subbasins;
    w.firn = firnCopy ? firnCopy : g.firn;
    w.rowExtent = g.wholeRows.data();
    w.nrows = host.nrows;
    w.ncols = host.ncols;
    w.nodata = host.nodata;
    w.cellsize = host.cellsize;
    g.list->SetGrids(w);
    work();
  }
  // What the work changed goes back to every process.
  for (int k : {0, 1, 4, 5}) ScatterWhole(host, entries[k], copies[k]);
  if (firnCopy) {
    host.MPIScatterStack(g.firnEntry, host.processNumber == 0 ? firnCopy : nullptr);
    CopyOwnRows(host, firnCopy, g.firn, firnLevels);
    host.Free3DMatrix(firnCopy, 1, host.nrows);
  } else if (host.processCount > 1 && host.mpiRegions) {
    host.MPIScatterStack(g.firnEntry);
  }
  for (Grid copy : copies)
    if (copy) host.FreeMatrix(copy, 1, host.nrows, 1, host.ncols, host.nrows);
  // Firn water is not scattered but rebuilt from firn level 0, so this must follow the firn's
  // return.
  const RowRange rows = OwnRows(host);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= host.ncols; ++c) g.firnWater[r][c] = g.firn[r][c][0];
}
