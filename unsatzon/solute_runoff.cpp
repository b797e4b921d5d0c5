// The unsaturated zone's solutes in the step: the column of every cell
// takes them from the stacks and grids and gives them back, the runoff
// gathers their loads, and the end of the step forms their concentrations
// per subbasin.
#include <algorithm>

#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

void unsatzonmodellklasse::PrepareColumnSolutes(SoilColumnWork& w) const {
  if (tracerCount <= 0) return;
  ColumnSolutes& s = w.solutes.emplace(tracerCount, maxSoilLayers);
  for (int t = 1; t <= tracerCount; ++t) {
    const UnsatzonSolute& solute = solutes[static_cast<std::size_t>(t)];
    s.kinds[static_cast<std::size_t>(t)] = solute.kind;
    s.decay[static_cast<std::size_t>(t)] = solute.decay;
    s.siltingUpGrids[static_cast<std::size_t>(t)] = solute.siltingUp != nullptr;
  }
}

void unsatzonmodellklasse::LoadSolutes(SoilColumnWork& w, const CellStepValues& v, int r,
                                       int c) const {
  ColumnSolutes* s = w.Solutes();
  if (!s) return;
  for (int t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const UnsatzonSolute& solute = solutes[i];
    s->profile[i] = solute.profile[r][c];
    s->input[i] = solute.input[r][c];
    s->siltingUp[i] = solute.siltingUp ? solute.siltingUp[r][c] : 0.0;
    s->groundwater[i] = solute.groundwater ? &solute.groundwater[r][c] : nullptr;
    s->river[i] = v.river ? v.river->flow_mm[std::min<std::size_t>(i, 9)] : 0.0;
  }
  s->aquiferThickness = aquiferThickness ? aquiferThickness[r][c] : 0.0;
}

void unsatzonmodellklasse::StoreSolutes(SoilColumnWork& w, int r, int c) {
  const ColumnSolutes* s = w.Solutes();
  if (!s) return;
  for (int t = 1; t <= tracerCount; ++t) {
    UnsatzonSolute& solute = solutes[static_cast<std::size_t>(t)];
    solute.direct[r][c] = s->DirectValue(t);
    solute.interflow[r][c] = s->InterflowValue(t);
  }
}

void unsatzonmodellklasse::CollectSoluteCell(int r, int c, int s, std::size_t z, double area,
                                             double w) {
  const SoilStepGrids& g = *stepGrids;
  const double direct = g.directflow ? g.directflow[r][c] : 0.0;
  const double inter = g.interflow ? g.interflow[r][c] : 0.0;
  const bool exfiltration = groundwaterFlowActive != 0;
  const double q =
      exfiltration ? (g.riverExfiltration ? g.riverExfiltration[r][c] : 0.0) : baseflow[r][c];
  const int layer = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, maxSoilLayers);
  for (int t = 1; t <= tracerCount; ++t) {
    const auto k = static_cast<std::size_t>(t);
    const UnsatzonSolute& solute = solutes[k];
    const bool evaporating = solute.kind.evaporating;
    const int zone = static_cast<int>(z);
    AddTracerRunoff(runoffSums.At(runoff.ZoneSlot(false, t, s, zone)), evaporating, area, direct,
                    solute.direct[r][c], w);
    AddTracerRunoff(runoffSums.At(runoff.ZoneSlot(true, t, s, zone)), evaporating, area, inter,
                    solute.interflow[r][c], w);
    if (exfiltration && !(q > 0)) continue;
    // Every solute's baseflow carries the concentration of the table's
    // layer, weighted by the flow.
    AddTracerRunoff(runoffSums.At(runoff.TracerBaseflowSlot(t, s)), true, area, q,
                    SoluteConcentration(t, r, c, layer), w);
  }
}

void unsatzonmodellklasse::TopToFirstLayer(int t) {
  const RowRange own = OwnRows(*this);
  UnsatzonSolute& solute = solutes[static_cast<std::size_t>(t)];
  for (int r = own.first; r <= own.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (OwnedValid(r, c)) solute.top[r][c] = SoluteConcentration(t, r, c, 1);
}

void unsatzonmodellklasse::FinishSoluteStep() {
  if (processNumber == 0)
    for (int s = 1; s <= soilZoneCount; ++s) runoff.MixTracers(s);
  const ModelDate& d = currentDate;
  for (int t = 1; t <= tracerCount; ++t) {
    UnsatzonSolute& solute = solutes[static_cast<std::size_t>(t)];
    TopToFirstLayer(t);
    WriteStackIfDue(solute.profileEntry);
    // Process 0 alone holds the subbasins' values; the reduction hands
    // them to the table unchanged whatever the process count.
    for (int s = 1; s <= soilZoneCount; ++s) {
      ZoneRecord& z = solute.zones[static_cast<std::size_t>(s)];
      const bool root = processNumber == 0;
      z.n = z.RelCellSum = root ? 1.0 : 0.0;
      z.sx = root ? runoff.Qg(t, s) : 0.0;
    }
    solute.table->EndStep(d.year, d.month, d.day, d.hour, 1);
  }
}
