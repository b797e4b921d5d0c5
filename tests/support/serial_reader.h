#pragma once
// A control-file reader set up as a run of one process would have it after
// the zones step: the whole zone grid in entry 1, the own rows from the first
// to the last valid row and the zones ranked. Grids are given as the grid
// reading leaves them, and every registered grid is freed at the end. It
// calls no exchange, so it also serves as the one-process twin of a run
// divided among several processes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace kalmo_test {

using CellValue = std::function<double(int row, int col)>;

// '.' is a nodata cell, a digit the zone code of a valid cell.
inline CellValue ZonesDrawn(const std::vector<std::string>& rows) {
  return [rows](int r, int c) {
    const char ch = rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    return ch == '.' ? kNodata : ch - '0';
  };
}

struct SerialReader {
  std::unique_ptr<CapturedLog> ownLog;
  GridRegistry table;
  TempDir out;
  std::string outputDirectory = out.path() + "/";
  std::unique_ptr<defaultini> d;

  SerialReader(const std::vector<std::string>& zoneRows, double cellsize,
               int variant = defaultini::kRichardsVariant, DiagnosticsLog* log = nullptr,
               const std::string& zoneFile = "zones.asc") {
    if (!log) {
      ownLog = std::make_unique<CapturedLog>();
      log = &ownLog->log();
    }
    int errorWord = 0;
    d = std::make_unique<defaultini>(errorWord, log, "run.ctl", nullptr, 0, variant, table.data());
    d->DomainUnderSetUp().processNumber = 0;
    d->DomainUnderSetUp().processCount = 1;
    d->DomainUnderSetUp().nrows = static_cast<int>(zoneRows.size());
    d->DomainUnderSetUp().ncols = static_cast<int>(zoneRows[0].size());
    d->DomainUnderSetUp().cellsize = cellsize;
    d->DomainUnderSetUp().nodata = kNodata;
    d->FilesUnderSetUp().outputDirectory = &outputDirectory;
    const CellValue zone = ZonesDrawn(zoneRows);
    Grid zones = d->matrix(1, d->nrows, 1, d->ncols, d->nrows);
    for (int r = 1; r <= d->nrows; ++r)
      for (int c = 1; c <= d->ncols; ++c) {
        zones[r][c] = zone(r, c);
        if (zones[r][c] == kNodata) continue;
        if (d->firstOwnRow == 0) d->DomainUnderSetUp().firstOwnRow = r;
        d->DomainUnderSetUp().lastOwnRow = r;
      }
    d->RegisterGrid(1, zoneFile, zones, nullptr, 1, "[zone_grid]", 0, 1, d->nrows);
    d->RankZones(kalmo_test::HolderOf(*d).ZoneGridHandle(), nullptr, d->ncols, d->nrows, kNodata);
  }
  ~SerialReader() {
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = table[i];
      if (e.grid) d->FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, d->ncols, d->nrows);
      e.grid = nullptr;
    }
  }
  SerialReader(const SerialReader&) = delete;
  SerialReader& operator=(const SerialReader&) = delete;

  // A grid as the control file gives it, in the first free entry.
  int Give(const std::string& name, const std::string& fileName, const CellValue& value) {
    Grid g = d->matrix(1, d->nrows, 1, d->ncols, d->nrows);
    for (int r = 1; r <= d->nrows; ++r)
      for (int c = 1; c <= d->ncols; ++c) g[r][c] = value(r, c);
    const int index = d->FirstFreeGridEntry();
    d->RegisterGrid(index, fileName, g, nullptr, 1, name, 0, 1, d->nrows);
    return index;
  }
  Grid Get(const std::string& name) {
    const int index = RegistryIndex(*d, name);
    return index > 0 ? table.data()[index].grid : nullptr;
  }
  GridEntry& Entry(const std::string& name) { return table.data()[RegistryIndex(*d, name)]; }
  bool Valid(int r, int c) { return table.data()[1].grid[r][c] != kNodata; }
};

}  // namespace kalmo_test
