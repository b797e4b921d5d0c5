// River cells of the soil-column step: the river values of a cell, its
// link's record in the riverflow table, and the cells that take water from
// their river, which run one after another in row order.
#include "framework/fatal_error.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

// A surfaceInteraction of 1 still gives a cell its river in LoadRiver but no water out of it; only
// values from 2 up let the river feed the soil, and that also needs a link grid.
bool unsatzonmodellklasse::RiverInfiltrationOn() const {
  return groundwaterFlowActive != 0 && settings.surfaceInteraction > 1 && stepGrids->riverLinks;
}

// The test of the switches comes first, since it also covers a null riverLinks grid before the
// cell is read.
bool unsatzonmodellklasse::TakesFromRiver(int r, int c) const {
  return RiverInfiltrationOn() && stepGrids->riverLinks[r][c] > 0;
}

// Turns the link code of a cell into its place in the riverflow table through soilZoneCodeMap. A
// code outside 1 to soilLargestZoneCode is never looked up but given position 0, so it ends in the
// same error as a code the map has no valid position for. The result points into the shared table,
// so a booking through it is seen by the other cells of that link; it is null when there is no
// table.
RiverflowEntry* unsatzonmodellklasse::RiverEntry(int r, int c) const {
  const long link = static_cast<long>(stepGrids->riverLinks[r][c]);
  const long largest = soilLargestZoneCode;
  const long position =
      link >= 1 && link <= largest ? (*soilZoneCodeMap)[static_cast<std::size_t>(link)] : 0;
  if (position < 1 || position > largest)
    Fatal(*log, error_code::kInvalidRiverLink,
          "\n\n -------- error! ---------------------------------------------\n\nThere is a river "
          "link \"",
          link,
          "\" from the river link grid\nwhich is not valid for the current routing structure -> "
          "there is no routing \ndescription for a river with code ",
          link, "\n",
          "Please check your River link grid if there are cells defined as routing link ", link,
          " and replace those values by nodata (-9999).\n",
          "-------------------------------------------------------------\n\n");
  return riverflow ? riverflow + position : nullptr;
}

// Clears v.river before any return, because the same values object serves one cell after another.
// The early returns leave cell.hasRiver untouched, so it has to be false on entry.
void unsatzonmodellklasse::LoadRiver(SoilColumnCell& cell, CellStepValues& v, int r, int c) const {
  const SoilStepGrids& g = *stepGrids;
  v.river = nullptr;
  if (groundwaterFlowActive == 0 || settings.surfaceInteraction < 1 || !g.riverDepth ||
      !g.riverWidth || !g.kolmation)
    return;
  // A pond on a lake cell keeps the river away; other lake modes have none.
  if (settings.lakeModelSwitch != 0) {
    // Ponding counts from 1 up: a lake cell with 0.4 keeps its river, one with 1 loses it.
    const bool pond = g.lakeCodes && g.lakeCodes[r][c] != nodata && ponding && ponding[r][c] >= 1;
    if (settings.lakeModelSwitch != 1 || pond) return;
  }
  cell.hasRiver = true;
  cell.river.depth = g.riverDepth[r][c];
  cell.river.width = g.riverWidth[r][c];
  cell.river.leakance = g.kolmation[r][c];
  if (TakesFromRiver(r, c)) v.river = RiverEntry(r, c);
  // Without a table entry there is nowhere to book the water taken, so the river stays but gives
  // none.
  cell.river.infiltrates = v.river != nullptr;
}

// Each cell's offer is the river flow less what earlier cells booked, so the result depends on the
// order, and running these cells in parallel would change it.
void unsatzonmodellklasse::SolveRiverCellsInOrder(SoilColumnWork& w, const CellStepOptions& options,
                                                  const SoilColumnSettings& columnSettings,
                                                  WaterBalanceTrace* trace) {
  const RowRange rows = OwnRows(*this);
  SoilColumnCell cell;
  CellStepValues v;
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c) && TakesFromRiver(r, c))
        SolveCell(w, cell, v, options, columnSettings, trace, r, c);
  }
}
