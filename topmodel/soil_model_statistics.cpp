// The soil model's statistics tables: per-subbasin runoff components and
// deficits, per-cell storages, all over the shared subbasin records.
#include "framework/diagnostics_log.h"
#include "framework/row_range.h"
#include "topmodel/bodenmod.h"

namespace {

// Indexed by the same number as tables, the SoilTable value, so this order has to match the
// enumeration. CreateTables reads one text for each slot it fills; a new table needs its header at
// the same position.
constexpr const char* kHeaders[] = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  ",
};

// The tables of one value a subbasin, not of its cells.
bool PerSubbasin(SoilTable t) {
  // The tables excluded here are the ones filled through WriteCellStatistics. A new per-cell table
  // has to join them, or CreateTables would call WeighTotalByShares on it.
  return t != SoilTable::kSuz && t != SoilTable::kSif && t != SoilTable::kSb;
}

}  // namespace

void bodenmodellklasse::CreateTables() {
  tables.clear();
  tables.resize(static_cast<std::size_t>(SoilTable::kCount));
  for (std::size_t t = 0; t < tables.size(); ++t) {
    // The slot stays null instead of being dropped, so the later tables keep their enumeration
    // index. Both writers return early on a null slot.
    if (static_cast<SoilTable>(t) == SoilTable::kQbb && !settings.DelayedBaseflow()) continue;
    std::string fileName = settings.tables[t].fileName;
    int failure = 0;
    tables[t] = std::make_unique<zonalstatistic>(
        failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
        soilZones.data(), subbasinCount, settings.tables[t].code, 5, fileName, outputDirectory,
        listedZoneCount, listedZones);
    if (failure != 0) throw failure;
    // The runoff and deficit tables take each subbasin's value as a whole.
    if (PerSubbasin(static_cast<SoilTable>(t))) tables[t]->WeighTotalByShares();
    tables[t]->WriteHeader(kHeaders[t], name, statisticsRegistry, statisticsCapacity);
  }
}

// Runs after StepSubbasins, which sets the runoff components, totalRunoff and sdMean read here.
// The tables gather in soilZones, where StepCell summed the flow out of SUZ, so StepSubbasins must
// already have taken its means from those records.
void bodenmodellklasse::WriteStepStatistics() {
  const TopmodelSubbasinState& q = runoff;
  const ModelDate& d = currentDate;
  // Each subbasin enters as one value of weight 1. On a cleared record a value of 2.5 gives sx =
  // 2.5 and RelCellSum = 1, so the quotient is again 2.5.
  auto perSubbasin = [&](SoilTable t, auto value) {
    zonalstatistic* table = tables[static_cast<std::size_t>(t)].get();
    if (!table) return;
    table->BeginStep();
    // Subbasins count from 1; 0 is the answer of SubbasinAt for a cell in none.
    for (int u = 1; u <= subbasinCount; ++u) {
      ZoneRecord& z = soilZones[static_cast<std::size_t>(u)];
      z.n += 1;
      z.RelCellSum += 1;
      z.sx += value(static_cast<std::size_t>(u));
    }
    table->EndStep(d.year, d.month, d.day, d.hour, 1);
  };
  perSubbasin(SoilTable::kQd, [&](std::size_t u) { return q.qdOut[u]; });
  // These tables nest, so they must not be added up: qi 0.5, qb 0.2 and qbb 0.1 give 0.8 here, 0.3
  // in the next table and 0.1 in the one after.
  perSubbasin(SoilTable::kQi, [&](std::size_t u) { return q.qi[u] + q.qb[u] + q.qbb[u]; });
  perSubbasin(SoilTable::kQb, [&](std::size_t u) { return q.qb[u] + q.qbb[u]; });
  perSubbasin(SoilTable::kQbb, [&](std::size_t u) { return q.qbb[u]; });
  perSubbasin(SoilTable::kQg, [&](std::size_t u) { return totalRunoff[u]; });
  WriteCellStatistics(SoilTable::kSuz, cells.suz);
  WriteCellStatistics(SoilTable::kSif, cells.sif);
  perSubbasin(SoilTable::kSd, [&](std::size_t u) { return q.sdMean[u]; });
}

void bodenmodellklasse::WriteStoreStatistics() {
  if (active == 0) return;
  WriteCellStatistics(SoilTable::kSb, cells.sb);
}

void bodenmodellklasse::WriteCellStatistics(SoilTable t, ConstGrid g) {
  zonalstatistic* table = tables[static_cast<std::size_t>(t)].get();
  if (!table) return;
  table->BeginStep();
  // A table that is off skips the cell loop, but BeginStep and EndStep still run as a pair.
  if (table->IsOn()) {
    const RowRange rows = OwnRows(*this);
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange cols = ValidColumns(rowExtent, r, ncols);
      for (int c = cols.first; c <= cols.last; ++c)
        if (const int u = SubbasinAt(cells.soilZones[r][c]))
          table->AddCellValue(r, c, u, g[r][c], 1);
    }
  }
  const ModelDate& d = currentDate;
  table->EndStep(d.year, d.month, d.day, d.hour, 1);
}
