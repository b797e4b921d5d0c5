#include "submodel_base/tracer_stores.h"

#include "framework/error_codes.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/value_check.h"
#include "submodel_base/radioactive_decay.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_statistic.h"

void TracerStores::SetUp(int& errorWord, StatisticsEntry* registry, int capacity,
                         bool readStorage) {
  CatchIntoErrorWord(host_, errorWord, [&] {
    const int count = host_.tracerCount;
    if (count == 0) return;
    readStorage_ = readStorage;
    states_.clear();
    states_.resize(static_cast<std::size_t>(count) + 1);
    for (int i = 1; i <= count; ++i)
      SetUpTracer(i, (*host_.tracerTable)[static_cast<std::size_t>(i)], registry, capacity);
  });
}

void TracerStores::SetUpTracer(int i, TracerRecord& r, StatisticsEntry* registry, int capacity) {
  TracerState& s = states_[static_cast<std::size_t>(i)];
  const teilmodellklasse& m = host_;
  // Written into the shared record: the last module to set up wins.
  if (r.radioactive) r.decayFactor = radioactive_decay::Factor(m.timeInterval, r.half_time);
  s.zones.assign(static_cast<std::size_t>(m.nzones) + 1, ZoneRecord{});
  for (int z = 0; z <= m.nzones; ++z) {
    s.zones[static_cast<std::size_t>(z)].zonenwert = m.zoneTable[z].zonenwert;
    s.zones[static_cast<std::size_t>(z)].rel = m.zoneTable[z].rel;
  }
  OpenTracerStatistic(s.statistic, m, i, r, s.zones.data(), m.nzones, registry, capacity);

  MakeStorageGrid(i, r, s);
  // The flux grid takes the next free entry, normally the one after the
  // storage grid's; an entry in use is never overwritten.
  s.fluxEntry = FreeTracerEntry();
  s.fluxRows = OwnRows();
  s.flux = host_.NewCellGrid(s.fluxRows);
  host_.RegisterGrid(s.fluxEntry, s.gridFileName, s.flux, nullptr, 1,
                     "concflux_tracer_" + std::to_string(i) + "_" + m.name, 0, s.fluxRows.first,
                     s.fluxRows.last);
}

void TracerStores::MakeStorageGrid(int i, const TracerRecord& r, TracerState& s) {
  s.storageEntry = FreeTracerEntry();
  s.gridFileName = TracerFileName(r, host_.name, r.gridext);
  const std::string internal = "concstor_tracer_" + std::to_string(i) + "_" + host_.name;
  // Every process holds its own rows, each row its stored columns: the
  // tracer moves only within a cell, and files are written from each
  // process's own cells. The registry's release at the run's end frees
  // either shape by its recorded one.
  if (readStorage_) {
    const RowRange rows =
        host_.ReadGrid(s.gridFileName, s.storage, 1, true, true, 0.0, false, false, false, false);
    s.storageFirstRow = rows.first;
    s.storageLastRow = rows.last;
  } else {
    const RowRange own = OwnRows();
    s.storageFirstRow = own.first;
    s.storageLastRow = own.last;
    s.storage = host_.NewCellGrid(own);
    for (int row = own.first; row <= own.last; ++row) {
      const RowRange columns = host_.StoredColumnsOf(row);
      for (int c = columns.first; c <= columns.last; ++c)
        s.storage[row][c] = host_.zoneGrid[row][c] == host_.nodata ? host_.nodata : 0.0;
    }
  }
  host_.RegisterGrid(s.storageEntry, s.gridFileName, s.storage, nullptr, 1, internal, r.gridcode,
                     s.storageFirstRow, s.storageLastRow);
  // A stored concentration that is no number would spread through every
  // balance the tracer enters.
  if (readStorage_)
    host_.RequireGridValues(s.storageEntry, ValueCheck::Finite().WithCode(error_code::kGridRead));
}

int TracerStores::FreeTracerEntry() const {
  const int entry = host_.FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*host_.log, error_code::kNoFreeEntry,
        "no free grid left. Please contact the author to set the number of available "
        "grids to a larger value ",
        1000);
}

RowRange TracerStores::OwnRows() const {
  const bool divided = host_.firstOwnRow >= 1 && host_.lastOwnRow >= host_.firstOwnRow;
  return divided ? RowRange{host_.firstOwnRow, host_.lastOwnRow} : RowRange{1, host_.nrows};
}

void TracerStores::Free() {
  for (std::size_t i = 1; i < states_.size(); ++i) {
    TracerState& s = states_[i];
    host_.FreeMatrix(s.storage, s.storageFirstRow, s.storageLastRow, 1, host_.ncols, host_.nrows);
    if (s.storageEntry > 0) host_.ReleaseGrid(s.storageEntry);
    host_.FreeMatrix(s.flux, s.fluxRows.first, s.fluxRows.last, 1, host_.ncols, host_.nrows);
    if (s.fluxEntry > 0) host_.ReleaseGrid(s.fluxEntry);
    if (s.statistic) s.statistic->Finish();
  }
  // Freed once: a second call finds nothing left.
  states_.clear();
}
