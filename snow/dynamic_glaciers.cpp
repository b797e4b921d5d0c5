// Dynamic glaciers in the snow model: their grids, checks and firn at
// set-up, the mass balance of every step, and the yearly evaluation that
// gathers the glacier grids on process 0, updates the geometry there and
// hands the result back to every process.
#include <algorithm>
#include <cmath>
#include <string>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"
#include "snow/snow_glacier_host.h"
#include "snow/snow_slide_step.h"
#include "snow/whole_glacier_grids.h"

namespace {

constexpr const char* kFatalHead = "\n-----------Fatal Error:----------\n";

}  // namespace

// Works on the rows this process owns and on computed cells only. It has to run before
// CheckDynamicGrids, which looks for nodata and not for 0.
void SnowGlaciers::ClearZeroCodes(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  // Code 0 marks a cell without glacier: it joins or founds one only as any
  // other cell without glacier does.
  GlacierState& g = *state_;
  const RowRange rows = OwnRows(m);
  double count = 0;
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (h.Computed(r, c) && g.codes[r][c] == 0) {
        g.codes[r][c] = m.nodata;
        ++count;
      }
  }
  // Outside the test of count, because a sum over the processes needs each of them to take part,
  // also one that changed nothing. Process 0 then warns once with the total.
  if (m.mpiRegions) Parallel::AllReduceSum(&count, 1);
  if (m.processNumber == 0 && count > 0)
    *m.log << "WARNING: " << count
           << " valid cells of GlacierCodes hold 0, which marks no glacier; they are set to "
              "nodata"
           << "[end-entry]";
}

// Process 0 tests the gathered grids and broadcasts one number, so that all processes either go on
// or stop together. Failure 1 is glacier area without a code, 2 no glacier area at all, 3 no
// positive code inside a subbasin; the first one found wins.
void SnowGlaciers::CheckDynamicGrids(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = *state_;
  Grid fractionCopy = nullptr, codesCopy = nullptr, subbasinCopy = nullptr;
  const Grid fraction = GatherWholeGrid(m, g.fractionEntry, fractionCopy);
  const Grid codes = GatherWholeGrid(m, g.codesEntry, codesCopy);
  const ConstGrid subbasins = GatherWholeGrid(m, g.subbasinEntry, subbasinCopy);
  int failure = 0, row = 0, column = 0;
  if (m.processNumber == 0) {
    bool anyGlacier = false, anyCode = false;
    for (int r = 1; r <= m.nrows && failure == 0; ++r)
      for (int c = 1; c <= m.ncols; ++c) {
        // A row without storage in either grid is passed over; the break leaves the column loop
        // only, and the scan goes on with the next row.
        if (!fraction[r] || !codes[r]) break;
        if (fraction[r][c] > 0) {
          anyGlacier = true;
          // On a computed cell this also catches a code of 0, which ClearZeroCodes has just turned
          // into nodata.
          if (codes[r][c] == m.nodata) {
            failure = 1;
            row = r;
            column = c;
            break;
          }
        }
        if (subbasins[r][c] != m.nodata && codes[r][c] > 0) anyCode = true;
      }
    if (failure == 0 && !anyGlacier) failure = 2;
    if (failure == 0 && !anyCode) failure = 3;
  }
  // Freed before the broadcast, so that the exits by exception below leave no copy behind. A null
  // pointer means that no copy was made for that grid.
  for (Grid copy : {fractionCopy, codesCopy, subbasinCopy})
    if (copy) m.FreeMatrix(copy, 1, m.nrows, 1, m.ncols, m.nrows);
  if (m.mpiRegions) Parallel::Broadcast(&failure, sizeof failure, 0);
  if (failure == 0) return;
  // Only process 0 knows the row and column and writes the message; the others leave with the same
  // error code and no text.
  if (m.processNumber != 0) throw error_code::kGlacierSettings;
  if (failure == 1)
    Fatal(*m.log, error_code::kGlacierSettings, kFatalHead,
          "There is a cell in the GlacierizedCells-grid having no valid value in \n",
          "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", row,
          " and col ", column);
  if (failure == 2)
    Fatal(*m.log, error_code::kGlacierSettings, kFatalHead,
          "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!");
  Fatal(*m.log, error_code::kGlacierSettings, "\n----------- Fatal Error: ----------\nThe ",
        "GlacierCodes", " grid (", g.codesEntry.Entry().fileName,
        ")contains nodata values only. \n",
        "Dynamic glacier modelling will not be possible without \n",
        "distinct glacier codes for each glacier");
}

// The order matters: codes are cleaned and checked before anything is derived from them, state
// grids are read or created next, then firn, and only then is the glacier list built from the
// finished grids.
void SnowGlaciers::SetUpDynamic(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = *state_;
  const GlacierSettings& s = settings_;
  g.fraction = g.fractionEntry.Data();
  // Both names stand for one grid, so a fraction written through one is seen through the other.
  g.glacier = g.fraction;
  g.codes = g.codesEntry.Data();
  g.elevationEntry = m.FindDeclared("[elevation_model]");
  g.subbasinEntry = m.FindDeclared("zonegrid_soilmodel");
  ClearZeroCodes(h);
  CheckDynamicGrids(h);
  // The list scans whole rows of these grids.
  g.massBalance = StateGrid(h, "GlacierMassBalance", s.massBalance, 1, true);
  g.massBalanceEntry = m.FindWritable("GlacierMassBalance");
  g.oldMassBalance = StateGrid(h, "OldGlacierMassBalance", s.oldMassBalance, 1, true);
  g.oldMassBalanceEntry = m.FindWritable("OldGlacierMassBalance");
  g.solid = StateGrid(h, "SolidSnowStorage_onGlacier", s.solidOnGlacier);
  g.liquid = StateGrid(h, "LiquidSnowStorage_onGlacier", s.liquidOnGlacier);
  g.total = StateGrid(h, "TotalSnowStorage_onGlacier", s.totalOnGlacier);
  if (s.readGrids == 1) MatchStoredBalances(h);
  SetUpTemperatureGrids(h);
  g.fractionOld = h.NewGrid("", "GlacierizedCellsOld", 0, 0, true);
  g.fractionOldEntry = m.FindWritable("GlacierizedCellsOld");
  g.codesOld = h.NewGrid("", "GlacierCodesOld", 0, 0, true);
  g.codesOldEntry = m.FindWritable("GlacierCodesOld");
  g.melt = h.NewGrid(s.meltOnGlacier.fileName, "SnowMelt_onGlacier", s.meltOnGlacier.writeCode, 0);
  g.snowPack.evaporation = h.NewGrid(s.evaporationOnGlacier.fileName, "SnowEvaporation_onGlacier",
                                     s.evaporationOnGlacier.writeCode, 0);
  g.evaporationEntry = m.FindWritable("SnowEvaporation_onGlacier");
  const RowRange rows = OwnRows(m);
  // The first evaluation compares the grids with their old copies, so these start equal and the
  // first year begins without a change.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= m.ncols; ++c) {
      g.fractionOld[r][c] = g.glacier[r][c];
      g.codesOld[r][c] = g.codes[r][c];
    }
  // With stored grids this replaces firn_levels by the depth of the stored stack, so it has to
  // come before the list receives the settings and before the grids are gathered with that number
  // of levels.
  StartFirn(h);
  // The list scans every column of every row of the whole grids.
  g.wholeRows.assign(static_cast<std::size_t>(m.nrows) + 1, RowExtent{1, m.ncols});
  // Only process 0 gets a list, so the work on g.list handed to WithWholeGlacierGrids can only be
  // done there.
  if (m.processNumber == 0) g.list = std::make_unique<GlacierList>(GlacierGrids{}, s, *m.log);
  WithWholeGlacierGrids(m, g, settings_.firn_levels, [&g] { g.list->Build(); });
}

// A run that continues from stored grids (readGrids 1) reads the file and uses fillCode; a cold
// start makes the grid with 0 and ignores fillCode.
Grid SnowGlaciers::StateGrid(const SnowGlacierHost& h, const char* internalName,
                             const SnowGridName& n, int fillCode, bool wholeRows) {
  if (settings_.readGrids != 1)
    return h.NewGrid(n.fileName, internalName, n.writeCode, 0, wholeRows);
  return h.ReadOwnedGrid(internalName, n, fillCode, true, wholeRows);
}

// The yearly volume change is the difference of the two balances, so nodata in one of them would
// enter it as a number. With nodata now and 120 before, both become 120; with nodata in both,
// nothing changes.
void SnowGlaciers::MatchStoredBalances(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  // A balance stored on one grid only stands for both.
  GlacierState& g = *state_;
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= m.ncols; ++c) {
      double &now = g.massBalance[r][c], &old = g.oldMassBalance[r][c];
      if (now == m.nodata && old != m.nodata) now = old;
      if (old == m.nodata && now != m.nodata) old = now;
    }
}

// Fills the firn stack either from the stored file or from the elevation. Levels 1 to firn_levels
// hold the yearly layers, level 0 holds their sum, and firnWater repeats level 0 as a plain grid;
// code that changes one of these has to keep the others in step.
void SnowGlaciers::StartFirn(const SnowGlacierHost& h) {
  schneemodellklasse& m = h.Model();
  GlacierState& g = *state_;
  GlacierSettings& s = settings_;
  const RowRange rows = OwnRows(m);
  g.firnWater =
      h.NewGrid(s.firnStack.fileName, "firn_WE_stack", s.firnStack.writeCode, m.nodata, true);
  g.firnEntry = m.FindWritable("firn_WE_stack");
  if (s.readGrids == 1) {
    // The stored stack gives the number of firn levels.
    s.firn_levels = m.ReadStack(s.firnStack.fileName, g.firn, false);
    m.ReplaceOwnStack(g.firnEntry, g.firn, s.firn_levels);
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= m.ncols; ++c)
        if (m.zoneGrid[r][c] != m.nodata) g.firnWater[r][c] = g.firn[r][c][0];
    return;
  }
  // Firn grows with the height above firn_base, per metre.
  g.firn = m.Alloc3DMatrix(rows.first, rows.last, 1, m.ncols, s.firn_levels, m.nrows);
  m.ReplaceOwnStack(g.firnEntry, g.firn, s.firn_levels);
  // With deltafirnper100m 0.5 and a cell 100 m above firn_base, each level gets 50, and with 7
  // levels level 0 gets 350. A glacier cell below firn_base gets 0 and not nodata, so it counts as
  // glacier free of firn.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= m.ncols; ++c) {
      const bool glacier = h.Computed(r, c) && g.subbasins[r][c] != m.nodata && g.glacier[r][c] > 0;
      const double level =
          glacier ? std::max(0.0, s.deltafirnper100m * (h.Elevation()[r][c] - s.firn_base))
                  : m.nodata;
      for (int l = 1; l <= s.firn_levels; ++l) g.firn[r][c][l] = level;
      g.firn[r][c][0] = glacier ? level * s.firn_levels : m.nodata;
      g.firnWater[r][c] = g.firn[r][c][0];
    }
}

// The first two tables refer to the whole subbasin and the third to its glacier part, which is why
// AddMassBalance adds the glacier-free rest to the first two only.
void SnowGlaciers::CreateDynamicTables(const SnowGlacierHost& h) {
  GlacierState& g = *state_;
  const GlacierSettings& s = settings_;
  CreateSubbasinTable(h, g.firnWaterTable, s.firnStackTable, "WE_in_firn_[mm_per_subbasin]", 4);
  CreateSubbasinTable(h, g.massBalanceTable, s.massBalanceTable,
                      "glacier_mass_balance_[mm_per_subbasin]");
  CreateSubbasinTable(h, g.massBalanceGlacierTable, s.massBalanceGlacierTable,
                      "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true);
}

// Adds one step's gain and loss to the balance of a cell's glacier part and books the cell in the
// tables. Snow 5, rain 2, snow melt 3 and ice melt 1 raise the balance by 3. The sum runs on from
// step to step; the yearly change is taken against oldMassBalance.
void SnowGlaciers::AddMassBalance(const SnowGlacierHost& h, int row, int c, int subbasin,
                                  double f) {
  GlacierState& g = *state_;
  const bool glacier = f > 0;
  if (glacier) {
    g.massBalance[row][c] += h.SnowFraction()[row][c] + h.RainFraction()[row][c] - g.melt[row][c] -
                             g.meltFirn[row][c] - g.meltIce[row][c];
    // The glacier part's own gain and loss by slides, not the cell's slide
    // grids, which mix in the snow of the part without glacier.
    if (const Grid change = h.SlideGlacierChange()) g.massBalance[row][c] += change[row][c];
  }
  // A cell without glacier counts whole in the tables over the subbasin,
  // with nothing.
  const double firn = glacier ? std::max(g.firnWater[row][c], 0.0) : 0;
  const double balance = glacier ? g.massBalance[row][c] : 0;
  // A cell with f 0.25 and balance -400 enters the subbasin table with -400 at share 0.25 and 0 at
  // share 0.75, so its shares add up to 1; the glacier table gets the first entry alone.
  for (auto [table, x, rest] : {std::tuple{&g.firnWaterTable, firn, true},
                                {&g.massBalanceTable, balance, true},
                                {&g.massBalanceGlacierTable, balance, false}}) {
    table->table->AddCellValue(row, c, subbasin, x, f);
    if (rest) table->table->AddCellValue(row, c, subbasin, 0, 1 - f);
  }
}

// The yearly step runs in three parts: each process turns its cells' glacier snow into firn,
// process 0 updates the geometry on the gathered grids, and each process then renews its shares
// and balance reference. Each process has to call it, also one without glacier cells, because the
// middle part works on grids gathered from all of them.
void SnowGlaciers::Evaluate(const SnowGlacierHost& h) {
  GlacierState& g = *state_;
  const GlacierSettings& s = settings_;
  schneemodellklasse& m = h.Model();
  const Grid solid = h.Solid(), liquid = h.Liquid(), total = h.Total();
  SnowLayerStacks& layers = h.Layers();
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!h.Computed(r, c)) continue;
      double f = g.glacier[r][c];
      // The negation takes in nodata as well as 0. A negative code becomes -1 below, the mark by
      // which the list looks for a neighbouring glacier or founds a new one; another code is kept.
      const bool founds = !(f > 0) && total[r][c] > s.maxSnowPackToCreateGlacier;
      if (founds) {
        // A deep pack founds or joins a glacier at the measurement.
        if (g.codes[r][c] < 0)
          g.codes[r][c] = -1;
        else
          g.codesOld[r][c] = g.codes[r][c];
        // Old and new fraction are set alike, so that the founding itself does not count as a
        // change of area when the balance sums are formed.
        f = g.fraction[r][c] = g.fractionOld[r][c] = s.relSizeNewGlacier;
        g.total[r][c] = total[r][c];
        g.solid[r][c] = solid[r][c];
        g.liquid[r][c] = liquid[r][c];
      }
      if (!(f > 0)) continue;
      // Snow above the limit on the glacier-free part moves to the glacier part, scaled by the
      // ratio of the two areas so that water is kept. With limit 2000, pack 2500 and f 0.25, E is
      // 500 and share 3: the glacier snow gains 1500, and 0.25 * 1500 equals 0.75 * 500.
      if (f < 1 && total[r][c] > s.maxSnowPackToCreateGlacier) {
        const double E = total[r][c] - s.maxSnowPackToCreateGlacier, T = total[r][c];
        const double share = (1 - f) / f;
        g.total[r][c] += share * E;
        g.solid[r][c] += share * solid[r][c] * E / T;
        g.liquid[r][c] += share * liquid[r][c] * E / T;
        // The pack is lowered only after the glacier has received its part, because the lines
        // above read the values from before; T keeps the old total for the same reason.
        solid[r][c] -= solid[r][c] * E / T;
        liquid[r][c] -= liquid[r][c] * E / T;
        total[r][c] -= E;
        g.massBalance[r][c] += E;
        // The layers give the same share of their ice and water: taken from
        // the top, the ice would miss the pack's by its water, and the water
        // of emptied layers would reach level 0 after the soil took its
        // input, to be cleared unused at the next step.
        if (layers.Active() != 0) layers.TakeShare(r, c, E / T);
      } else if (f >= 1) {
        // A fully covered cell has no glacier-free part left on which this pack could lie.
        total[r][c] = solid[r][c] = liquid[r][c] = 0;
        // The layers follow the pack the glacier took.
        if (layers.Active() != 0) layers.TakeShare(r, c, 1);
      }
      g.codesOld[r][c] = g.codes[r][c];
      // This year's glacier snow becomes the newest firn level.
      double* level = g.firn[r][c];
      double firn = 0;
      // Runs from the oldest level down, so that each value is moved before it is overwritten.
      // Levels 30, 20, 10 with new snow 40 become 40, 30, 20 with sum 90; the oldest 10 leaves the
      // firn. Nodata, as on a newly founded cell, counts as 0.
      for (int l = s.firn_levels; l >= 2; --l) {
        level[l] = level[l - 1] == m.nodata ? 0 : level[l - 1];
        firn += level[l];
      }
      level[1] = g.total[r][c];
      firn += level[1];
      level[0] = g.firnWater[r][c] = firn;
      // The snow now stands in firn level 1; left here as well, it would be counted twice.
      g.total[r][c] = g.solid[r][c] = g.liquid[r][c] = 0;
      // Equal balances give a newly founded cell a yearly change of 0, so its snow does not also
      // raise the glacier's volume.
      if (founds) g.massBalance[r][c] = g.oldMassBalance[r][c] = firn;
    }
  }
  // The geometry goes first, because the balance sums compare the new codes and fractions with the
  // old ones.
  WithWholeGlacierGrids(m, g, settings_.firn_levels, [&g] {
    g.list->UpdateGlacierGeometry();
    g.list->ResetGlacierBalanceSums(-1);
  });
  *m.log << "DEBUG: glaciers changed, updating glaicerlist now..."
         << "[end-entry]";
  // The shares and their flags follow the new glaciers; the reservoirs keep
  // their water.
  const std::vector<GlacierShare> before = g.shares;
  // The shares had to be copied before this call renews them, since KeepReservoirWater needs the
  // earlier ones to carry the water over.
  Share(h);
  KeepReservoirWater(before);
  // The balance reached now becomes the reference for the next evaluation, which thus sees only
  // what is added after it: 300 before and 100 now count as -200 once. Cells that lost their
  // glacier start again from 0.
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!h.Computed(r, c) || g.subbasins[r][c] == m.nodata) continue;
      if (g.glacier[r][c] > 0)
        g.oldMassBalance[r][c] = g.massBalance[r][c];
      else
        g.massBalance[r][c] = g.oldMassBalance[r][c] = 0;
    }
  }
}
