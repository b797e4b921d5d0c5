// The unsaturated zone's solutes in the step: the column of every cell
// takes them from the stacks and grids and gives them back, the runoff
// gathers their loads, and the end of the step forms their concentrations
// per subbasin.
#include <algorithm>

#include "framework/grid_registry.h"
#include "framework/row_ordered_sums.h"
#include "framework/row_range.h"
#include "framework/zone_table_batch.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/subbasin_runoff.h"
#include "unsatzon/unsatzon_solutes.h"

// Fills what holds whatever the cell: kind, decay factor and whether a silting-up grid exists.
// LoadCell adds the values of the cell. Without solutes it returns before w.solutes is created.
void UnsatzonSolutes::PrepareColumn(SoilColumnWork& w) const {
  const int count = static_cast<int>(Count());
  if (count <= 0) return;
  ColumnSolutes& s = w.solutes.emplace(count, soil_.layers);
  for (int t = 1; t <= count; ++t) {
    const UnsatzonSolute& solute = solutes_[static_cast<std::size_t>(t)];
    s.kinds[static_cast<std::size_t>(t)] = solute.kind;
    s.decay[static_cast<std::size_t>(t)] = solute.decay;
    s.siltingUpGrids[static_cast<std::size_t>(t)] = solute.siltingUp != nullptr;
  }
}

void UnsatzonSolutes::LoadCell(SoilColumnWork& w, const RiverflowEntry* river, int r, int c) const {
  ColumnSolutes* s = w.Solutes();
  if (!s) return;
  const int count = static_cast<int>(Count());
  for (int t = 1; t <= count; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const UnsatzonSolute& solute = solutes_[i];
    s->profile[i] = solute.profile[r][c];
    s->input[i] = solute.input[r][c];
    s->siltingUp[i] = solute.siltingUp ? solute.siltingUp[r][c] : 0.0;
    s->groundwater[i] = solute.groundwater ? &solute.groundwater[r][c] : nullptr;
    s->river[i] = river ? river->flow_mm[std::min<std::size_t>(i, 9)] : 0.0;
  }
  s->aquiferThickness = aquiferThickness_ ? aquiferThickness_[r][c] : 0.0;
}

// Only the flux values need storing, because LoadCell handed over the cell's profile levels and
// the aquifer value by address. Collect reads both grids, so a cell must be stored before it is
// collected.
void UnsatzonSolutes::StoreCell(SoilColumnWork& w, int r, int c) {
  const ColumnSolutes* s = w.Solutes();
  if (!s) return;
  const int count = static_cast<int>(Count());
  for (int t = 1; t <= count; ++t) {
    UnsatzonSolute& solute = solutes_[static_cast<std::size_t>(t)];
    solute.direct[r][c] = s->DirectValue(t);
    solute.interflow[r][c] = s->InterflowValue(t);
  }
}

void UnsatzonSolutes::BeginStep() {
  // solutes_ counts from 1; element 0 has no table, and the null test passes over it.
  for (UnsatzonSolute& solute : solutes_)
    if (solute.table) solute.table->BeginStep();
}

void UnsatzonSolutes::Collect(RowOrderedSums& sums, const SubbasinRunoff& runoff,
                              const SoluteCellFlows& f, int r, int c, int s, int z, double area,
                              double w) const {
  // The stored level is cut to a whole layer number and held within the column: with 20 layers, a
  // level of 21 reads layer 20 and a level of 0 reads layer 1.
  const int layer = std::clamp(static_cast<int>(soil_.groundwaterLevel[r][c]), 1, soil_.layers);
  const int count = static_cast<int>(Count());
  for (int t = 1; t <= count; ++t) {
    const UnsatzonSolute& solute = solutes_[static_cast<std::size_t>(t)];
    const bool evaporating = solute.kind.evaporating;
    AddTracerRunoff(sums.At(runoff.ZoneSlot(false, t, s, z)), evaporating, area, f.direct,
                    solute.direct[r][c], w);
    AddTracerRunoff(sums.At(runoff.ZoneSlot(true, t, s, z)), evaporating, area, f.interflow,
                    solute.interflow[r][c], w);
    // With f.exfiltration set, a cell adds baseflow solute only for a flow above zero; its direct
    // flow and interflow have been added by then. Without it, a flow of zero or less is passed on
    // too.
    if (f.exfiltration && !(f.baseflow > 0)) continue;
    // Every solute's baseflow carries the concentration of the table's
    // layer, weighted by the flow.
    AddTracerRunoff(sums.At(runoff.TracerBaseflowSlot(t, s)), true, area, f.baseflow,
                    Concentration(t, r, c, layer), w);
  }
}

// Cells that OwnedValid rejects keep the nodata value that StartProfile gave them. For an amount
// solute, Concentration needs the water contents that go with the stored amounts.
void UnsatzonSolutes::TopToFirstLayer(int t) {
  const RowRange own = OwnRows(host_);
  UnsatzonSolute& solute = solutes_[static_cast<std::size_t>(t)];
  for (int r = own.first; r <= own.last; ++r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c)) solute.top[r][c] = Concentration(t, r, c, 1);
  }
}

void UnsatzonSolutes::EndStep(const SubbasinRunoff& runoff, const ModelDate& d) {
  const int count = static_cast<int>(Count());
  const bool root = host_.processNumber == 0;
  ZoneTableBatch tables;
  for (int t = 1; t <= count; ++t) {
    UnsatzonSolute& solute = solutes_[static_cast<std::size_t>(t)];
    // Top grid and profile share one registry entry, so the top values have to be renewed before
    // the stack is written.
    TopToFirstLayer(t);
    host_.WriteStackIfDue(host_.OwnStack(solute.profileEntry));
    // Process 0 alone holds the subbasins' values; the reduction hands
    // them to the table unchanged whatever the process count.
    for (int s = 1; s <= zoneCount_; ++s) {
      ZoneRecord& z = solute.zones[static_cast<std::size_t>(s)];
      z.n = z.RelCellSum = root ? 1.0 : 0.0;
      z.sx = root ? runoff.Qg(t, s) : 0.0;
    }
    // The table was opened on solute.zones at set-up, so the batch is ended only after the records
    // of every solute are filled.
    tables.Add(solute.table.get());
  }
  tables.EndStep(d.year, d.month, d.day, d.hour);
}

void UnsatzonSolutes::FlushRows() {
  for (UnsatzonSolute& solute : solutes_)
    if (solute.table) solute.table->FlushRows();
}
