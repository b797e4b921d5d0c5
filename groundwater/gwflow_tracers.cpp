// Substances carried with the groundwater: one storage grid per tracer and
// layer, a flux grid per tracer, and per layer a concentration table.

#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "groundwater/gwflow.h"
#include "submodel_base/radioactive_decay.h"

namespace {

std::string Prefix(const std::string& text, std::size_t length) { return text.substr(0, length); }

}  // namespace

// The entry is only found here, not reserved, so a caller must register its grid under it before
// asking for another one. Both callers do so, and a second request in between could return the
// same number.
int gwflowclass::FreeEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry, "no free grid left ", 1000);
}

// The table counts tracers from 1, while tracerGrids_ and tracerOutputs_ count from 0, so tracer t
// lives in element t - 1. A negative count is treated as 0. An exception in one tracer ends the
// loop, and the later tracers keep empty storage vectors, which FreeTracers passes over.
void gwflowclass::InitTracers(int& errorWord, int count, TracerTable* table,
                              StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (active == 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    SetTracers(std::max(count, 0), table);
    tracerGrids_.resize(static_cast<std::size_t>(tracerCount));
    tracerOutputs_.resize(static_cast<std::size_t>(tracerCount));
    for (int t = 1; t <= tracerCount; ++t)
      InitTracer(t, (*table)[static_cast<std::size_t>(t)], registry, capacity);
  });
}

void gwflowclass::InitTracer(int t, TracerRecord& r, StatisticsEntry* registry, int capacity) {
  const int n = settings.layers;
  TracerGrids& cellGrids = tracerGrids_[static_cast<std::size_t>(t - 1)];
  TracerOutput& out = tracerOutputs_[static_cast<std::size_t>(t - 1)];
  if (r.radioactive) {
    // The factor covers one sub-step, not the whole interval: a timeInterval of 3600 with 4
    // sub-steps passes 900. A count of 0 is treated as 1, which avoids a division by zero.
    r.decayFactor =
        radioactive_decay::Factor(timeInterval / std::max(subStepCount, 1), r.half_time);
    cellGrids.radioactive = true;
    cellGrids.decay = r.decayFactor;
  }
  // All per-layer vectors get one element more than there are layers, so that the layer number is
  // the index. Element 0 stays null or 0 in the storage and entry vectors.
  cellGrids.storage.assign(static_cast<std::size_t>(n) + 1, nullptr);
  out.storageEntries.assign(static_cast<std::size_t>(n) + 1, 0);
  out.zones.resize(static_cast<std::size_t>(n) + 1);
  out.tables.resize(static_cast<std::size_t>(n) + 1);
  out.tableNames.resize(static_cast<std::size_t>(n) + 1);
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    std::vector<ZoneRecord>& zones = out.zones[k];
    // Zones run from 0 to nzones inclusive. The vector must have its final size before
    // zones.data() goes to the table below, and AccumulateTracerZones later adds to these same
    // records.
    zones.assign(static_cast<std::size_t>(nzones) + 1, ZoneRecord{});
    for (int z = 0; z <= nzones; ++z) {
      zones[static_cast<std::size_t>(z)].zonenwert = zoneTable[z].zonenwert;
      zones[static_cast<std::size_t>(z)].rel = zoneTable[z].rel;
    }
    // With path "out/", id "tritium", name "flow", layer 2 and extension "dat" this gives
    // "out/triflow2.dat". The storage grid's file name puts the layer before the model name
    // instead: "tri2flow" and its own extension.
    out.tableNames[k] =
        r.path + Prefix(r.id, 3) + Prefix(name, 4) + std::to_string(l) + "." + r.statext;
    int failure = 0;
    out.tables[k] = std::make_unique<zonalstatistic>(
        failure, log, registry, capacity, relCellArea, nrows, ncols, zones.data(), nzones,
        r.statcode, zonalstatistic::kGeneralFormatDecimals, out.tableNames[k], outputDirectory,
        listedZoneCount, listedZones);
    if (failure != 0) throw failure;
    // Cells under glacier hold no groundwater: each subbasin's concentration
    // counts by its share, whatever part of it they cover.
    out.tables[k]->WeighTotalByShares();
    out.tables[k]->WriteHeader("tracer concentration for tracer " + std::to_string(t) +
                                   " in layer " + std::to_string(l) + " (" + r.id + ") ",
                               name, registry, capacity);
    cellGrids.storage[k] = TracerStorage(t, l, r, out.storageEntries[k]);
  }
  // The flux grid goes directly behind the last layer's storage grid if that entry exists and is
  // free: after entry 41 it tries 42, otherwise it takes the first free one. The range test comes
  // first, so IsFreeEntry is not asked about a number past the last entry.
  const int after = out.storageEntries[static_cast<std::size_t>(n)] + 1;
  out.fluxEntry = after <= GridRegistry::kLastEntry && IsFreeEntry(after) ? after : FreeEntry();
  cellGrids.flux = NewGrid(nodata);
  // One volume grid serves all tracers: the first tracer creates it and the others find it
  // present.
  if (!volumeAfter_) volumeAfter_ = NewGrid(0);
  const std::string flux = "concflux_tracer_" + std::to_string(t) + "_" + name;
  const RowRange rows = OwnRows(*this, true);
  RegisterGrid(out.fluxEntry, flux, cellGrids.flux, nullptr, 1, flux, 0, rows.first, rows.last);
}

// Sets entry through the reference, so the number lands in storageEntries, from which FreeTracers
// later releases it.
Grid gwflowclass::TracerStorage(int t, int l, const TracerRecord& r, int& entry) {
  entry = FreeEntry();
  const std::string file =
      r.path + Prefix(r.id, 3) + std::to_string(l) + Prefix(name, 4) + "." + r.gridext;
  const std::string internal =
      "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(l) + "_" + name;
  Grid g = NewGrid(nodata);
  const RowRange rows = OwnRows(*this, true);
  RegisterGrid(entry, file, g, nullptr, 1, internal, r.gridcode, rows.first, rows.last);
  if (settings.readGrids == 1) {
    ReadHeadGrid(file, g);
  } else {
    const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    // Only the process's own cells are filled; the others keep nodata. An evaporating tracer
    // starts at gwini itself, another one at the content of the layer: b = 10, s = 0.2 and gwini =
    // 0.5 give 10 * 0.2 * 1000 * 0.5 = 1000.
    for (int row = domain.ownRows.first; row <= domain.ownRows.last; ++row) {
      const RowRange cols = domain.Columns(row);
      for (int c = cols.first; c <= cols.last; ++c)
        if (domain.Own(row, c))
          g[row][c] = r.evaporating ? r.gwini : y.b[row][c] * y.s[row][c] * 1000 * r.gwini;
    }
  }
  if (processCount > 1) MPIExchangeHaloGrid(g);
  return g;
}

// Here t counts from 0, unlike in InitTracer, while l still counts from 1. The sums are added to
// what the records already hold, as nothing is reset here.
void gwflowclass::AccumulateTracerZones(int t, int l) {
  TracerOutput& out = tracerOutputs_[static_cast<std::size_t>(t)];
  const Grid value = tracerGrids_[static_cast<std::size_t>(t)].storage[static_cast<std::size_t>(l)];
  std::vector<ZoneRecord>& zones = out.zones[static_cast<std::size_t>(l)];
  // Row by row on one thread, so that the sums do not depend on threads.
  for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
    const RowRange cols = domain.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!domain.Own(r, c) || domain.Glacier(r, c) >= 1) continue;
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
      ZoneRecord& z = zones[static_cast<std::size_t>(zone)];
      const double volume = volumeAfter_[r][c];
      const double w = relCellArea ? relCellArea[r][c] : 1;
      // sx over n is the weighted amount divided by the weighted volume, so cells with more water
      // count more. With weights of 1, values 1000 and 3000 on volumes of 2000 each give 4000 /
      // 4000 = 1.
      z.sx += value[r][c] * w;
      z.n += volume * w;
      z.RelCellSum += relCellArea ? w : volume;
    }
  }
}

// The null and zero tests let this run after an initialization that stopped between layers, where
// later slots were never filled.
void gwflowclass::FreeTracers() {
  if (active == 0) return;
  const RowRange rows = OwnRows(*this, true);
  for (std::size_t t = 0; t < tracerGrids_.size(); ++t) {
    TracerGrids& g = tracerGrids_[t];
    TracerOutput& out = tracerOutputs_[t];
    for (std::size_t l = 1; l < g.storage.size(); ++l) {
      if (g.storage[l]) FreeMatrix(g.storage[l], rows.first, rows.last, 1, ncols, nrows);
      if (out.storageEntries[l] > 0) ReleaseGrid(out.storageEntries[l]);
      if (out.tables[l]) out.tables[l]->Finish();
    }
    if (g.flux) FreeMatrix(g.flux, rows.first, rows.last, 1, ncols, nrows);
    if (out.fluxEntry > 0) ReleaseGrid(out.fluxEntry);
  }
  if (volumeAfter_) FreeMatrix(volumeAfter_, rows.first, rows.last, 1, ncols, nrows);
  // The null pointer makes the next InitTracer allocate the grid again.
  volumeAfter_ = nullptr;
  tracerGrids_.clear();
  tracerOutputs_.clear();
  // The count must fall to 0 together with the cleared vectors, or a loop up to tracerCount would
  // index elements that are gone.
  SetTracers(0, tracerTable);
}
