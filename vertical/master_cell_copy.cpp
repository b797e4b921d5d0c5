/*
 * Spreads the evapotranspiration results of a hydrologic response unit's master cell to the unit's
 * other cells and adds the results to the zone statistics. A cell counts as such a member where
 * the master grid holds nodata, and the shared unit list leads from its unit number to the
 * master's row and column. CopyPotentialAndCount walks the process's own cells, copies to the
 * members and then counts, so the master cells must hold their results before it runs. Members
 * without a usable master are neither copied nor counted there; a separate one-time warning gives
 * their number over all processes.
 */
#include "vertical/master_cell_copy.h"

#include <cstdint>

#include "framework/diagnostics_log.h"
#include "framework/hru_copy.h"
#include "framework/parallel.h"
#include "submodel_base/teilmod.h"
#include "vertical/evapotranspiration_inputs.h"
#include "vertical/evapotranspiration_outputs.h"

const HRURecord* MasterCellCopy::MasterOf(int r, int c) const {
  // The numbers of a process's units start after those of the processes
  // before it: the shared look-up knows the offset.
  const HRURecord* u = m_.hruGrid && m_.hruList ? FindHru(*m_.hruList, m_.hruGrid[r][c]) : nullptr;
  // A master outside this process's rows is treated as no master, since the copy reads the grids
  // at the master's row and column.
  return u && u->masterRow >= m_.firstOwnRow && u->masterRow <= m_.lastOwnRow ? u : nullptr;
}

// Without a master grid no cell is a member. The zone is not tested here, so callers leave out
// cells outside the basin themselves.
bool MasterCellCopy::Member(int r, int c) const {
  return m_.masterHruGrid && m_.masterHruGrid[r][c] == m_.nodata;
}

bool MasterCellCopy::Unnumbered(int r, int c) const {
  return m_.hruSwitch != 0 && Member(r, c) && !MasterOf(r, c);
}

void MasterCellCopy::CountUnnumberedCellsOnce() {
  if (counted_) return;
  counted_ = true;
  // This return skips the sum over the processes below, in which all of them must take part, so
  // the master grid has to be missing on all processes or on none.
  if (!m_.masterHruGrid) return;
  double count = 0;
  for (int r = m_.firstOwnRow; r <= m_.lastOwnRow; ++r) {
    const RowExtent& e = (*m_.rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c)
      if (m_.zoneGrid[r][c] != m_.nodata &&
          (!m_.mpiRegions || static_cast<int>(m_.mpiRegions[r][c]) == m_.processNumber) &&
          Member(r, c) && !MasterOf(r, c))
        count += 1;
  }
  Parallel::AllReduceSum(&count, 1);
  if (count > 0 && m_.processNumber == 0)
    *m_.log << "WARNING: " << m_.name << ": " << static_cast<std::int64_t>(count)
            << " cells of hydrologic response units carry no HRU number that names a master "
               "cell; they are not computed"
            << "[end-entry]";
}

void MasterCellCopy::CopyFromMaster(int r, int c, const EvapotranspirationOutputs& o,
                                    std::initializer_list<Grid> grids) const {
  const HRURecord* u = MasterOf(r, c);
  if (!u) return;
  const int mr = u->masterRow, mc = u->masterColumn;
  for (const EvapotranspirationLayerOutputs& g : o.layer) {
    g.transpiration.grid[r][c] = g.transpiration.grid[mr][mc];
    g.interception.grid[r][c] = g.interception.grid[mr][mc];
  }
  // A null grid in the list is skipped, while the layer grids above must exist.
  for (Grid g : grids)
    if (g) g[r][c] = g[mr][mc];
}

void MasterCellCopy::CountPotential(int r, int c, const EvapotranspirationOutputs& o,
                                    const EvapotranspirationInputs& in, bool perLayer) const {
  // The zone number serves as an index, so the cell must not be nodata.
  const int zone = (*m_.zoneCodeMap)[static_cast<std::size_t>(m_.zoneGrid[r][c])];
  // The empirical methods count the totals only.
  const std::size_t counted = perLayer ? o.layer.size() : 1;
  for (std::size_t l = 0; l < counted; ++l) {
    const EvapotranspirationLayerOutputs& g = o.layer[l];
    // Where an upper layer has no land use, the cell adds 0 instead of being left out: 4 mm in one
    // cell and no layer in the next add 4 and 0. Layer 0 is accepted before in.layer is read.
    const bool present = l == 0 || in.layer[l].landuse[r][c] > m_.nodata;
    g.transpiration.statistic->AddCellValue(r, c, zone, present ? g.transpiration.grid[r][c] : 0,
                                            1);
    g.interception.statistic->AddCellValue(r, c, zone, present ? g.interception.grid[r][c] : 0, 1);
  }
  for (const EvapotranspirationGrid* g : {&o.evaporation, &o.correctedRadiation, &o.cloudiness})
    g->statistic->AddCellValue(r, c, zone, g->grid[r][c], 1);
}

void MasterCellCopy::CopyPotentialAndCount(const EvapotranspirationOutputs& o,
                                           const EvapotranspirationInputs& in,
                                           bool perLayer) const {
  for (int r = m_.firstOwnRow; r <= m_.lastOwnRow; ++r) {
    const RowExtent& e = (*m_.rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      if (m_.zoneGrid[r][c] == m_.nodata ||
          (m_.mpiRegions && static_cast<int>(m_.mpiRegions[r][c]) != m_.processNumber))
        continue;
      if (Member(r, c)) {
        // Skipping here keeps a member's uncomputed values out of the statistics.
        if (!MasterOf(r, c)) continue;
        // The copy comes before the count, which reads the grids at the member's own cell.
        CopyFromMaster(r, c, o, {o.evaporation.grid, o.correctedRadiation.grid, o.cloudiness.grid});
      }
      CountPotential(r, c, o, in, perLayer);
    }
  }
}
