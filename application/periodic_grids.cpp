// Standard grids that change during the run: with a "periodicity" a new
// version is read from a dated file at fixed calendar points; a version
// that is not persistent holds only for a number of steps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "application/standard_grids.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/parallel.h"
#include "framework/registry_holder.h"
#include "tables/landuse_parameter_grids.h"
#include "tables/parameter_tables.h"

namespace {

// Per periodic grid in the state: five counters and the date of the file
// that holds.
constexpr std::size_t kPeriodicNumbers = 9;

// A new period begins when the compared field falls back.
void CountCalendar(GridEntry& e, std::int64_t hour, std::int64_t day, std::int64_t month) {
  std::int64_t value = 0;
  switch (PeriodicUnitField(e.unitText)) {
    case PeriodicField::kNone:
      return;
    case PeriodicField::kHour:
      value = hour;
      break;
    case PeriodicField::kDay:
      value = day;
      break;
    case PeriodicField::kMonth:
      value = month;
      break;
  }
  const std::int64_t last = e.lastComparedCalendarValue;
  if (value > last) {
    ++e.valueOrdinalCounter;
  } else if (value < last) {
    e.valueOrdinalCounter = 1;
    ++e.periodCounter;
  }
  e.lastComparedCalendarValue = static_cast<int>(value);
}

std::string Padded(std::int64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

// "<file name>_YYYYMMDDHH"
std::string DatedName(const std::string& fileName, std::int64_t year, std::int64_t month,
                      std::int64_t day, std::int64_t hour) {
  return fileName + "_" + Padded(year, 4) + Padded(month, 2) + Padded(day, 2) + Padded(hour, 2);
}

}  // namespace

PeriodicField PeriodicUnitField(std::string_view unit) {
  // The first letter found decides: "H" before "D", "M" and "Y".
  for (char letter : {'H', 'D', 'M', 'Y'}) {
    if (unit.find(letter) == std::string_view::npos) continue;
    if (letter == 'H' || letter == 'D') return PeriodicField::kHour;
    return letter == 'M' ? PeriodicField::kDay : PeriodicField::kMonth;
  }
  return PeriodicField::kNone;
}

int PeriodicFieldValues(PeriodicField field) {
  switch (field) {
    case PeriodicField::kHour:
      return 24;
    case PeriodicField::kDay:
      return 31;
    case PeriodicField::kMonth:
      return 12;
    case PeriodicField::kNone:
      break;
  }
  return 0;
}

void StandardGrids::UpdatePeriodicGrids(std::int64_t hour, std::int64_t day, std::int64_t month,
                                        std::int64_t year) {
  const int last = std::min(gridCount_ + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 3; index <= last; ++index) {
    GridEntry& e = host_.RegisteredAt(index).MutableEntry();
    if (e.periodicityN <= 0) continue;
    CountCalendar(e, hour, day, month);
    if (e.periodCounter == e.periodicityN && e.valueOrdinalCounter == e.periodicityM) {
      ReadPeriodicVersion(index, ModelDate{hour, day, month, year});
      e.periodCounter = 0;
      e.valueOrdinalCounter = 0;
      if (!e.persistent) {
        e.stepsSincePeriodicRead = 0;
        e.temporarilyActive = true;
      }
    } else if (e.temporarilyActive) {
      if (++e.stepsSincePeriodicRead == e.persistentDuration) {
        RestoreSetUpValues(e);
        host_.MPIExchangeHaloGrid(index, e.grid);
        e.temporarilyActive = false;
        e.periodicReadDate = ModelDate{};
      }
    }
  }
}

void StandardGrids::ReadPeriodicVersion(int index, const ModelDate& date) {
  GridEntry& e = host_.RegisteredAt(index).MutableEntry();
  e.periodicFileName = DatedName(e.fileName, date.year, date.month, date.day, date.hour);
  e.periodicReadDate = date;
  // Process 0 keeps the whole grid; the read ends with the halo exchange.
  host_.ReadGrid(e.periodicFileName, e.grid, e.fillCode, false, true, e.defaultValue, true, true,
                 false, true);
  // The reader leaves Ctrl-C at its default action; inside the time loop
  // the menu must answer it.
  ArmInterruptHandler();
  CheckPeriodicCodes(index);
  // The layers follow the grid they were built from, whatever its file is
  // called: a land-use file of another name left them on the old land uses.
  if (index == landuseGridEntry_ && !tables_.Multilayer().empty() &&
      landuse_.LanduseLayerCount() > 0)
    RebuildLanduseLayers();
}

std::vector<int> StandardGrids::PeriodicEntries() const {
  std::vector<int> entries;
  const int last = std::min(gridCount_ + 2, static_cast<int>(GridRegistry::kLastEntry));
  for (int index = 3; index <= last; ++index)
    if (host_.RegisteredAt(index).Entry().periodicityN > 0) entries.push_back(index);
  return entries;
}

void StandardGrids::AddPeriodicState(std::vector<double>& numbers) const {
  for (const int index : PeriodicEntries()) {
    const GridEntry& e = host_.RegisteredAt(index).Entry();
    const ModelDate& d = e.periodicReadDate;
    numbers.insert(
        numbers.end(),
        {static_cast<double>(e.periodCounter), static_cast<double>(e.valueOrdinalCounter),
         static_cast<double>(e.lastComparedCalendarValue), e.temporarilyActive ? 1.0 : 0.0,
         static_cast<double>(e.stepsSincePeriodicRead), static_cast<double>(d.year),
         static_cast<double>(d.month), static_cast<double>(d.day), static_cast<double>(d.hour)});
  }
}

bool StandardGrids::RestorePeriodicState(const std::vector<double>& numbers, std::size_t& k) {
  const std::vector<int> entries = PeriodicEntries();
  if (numbers.size() - k < entries.size() * kPeriodicNumbers) return false;
  for (const int index : entries) {
    GridEntry& e = host_.RegisteredAt(index).MutableEntry();
    const double* n = &numbers[k];
    k += kPeriodicNumbers;
    e.periodCounter = static_cast<int>(n[0]);
    e.valueOrdinalCounter = static_cast<int>(n[1]);
    e.lastComparedCalendarValue = static_cast<int>(n[2]);
    e.temporarilyActive = n[3] != 0;
    e.stepsSincePeriodicRead = static_cast<int>(n[4]);
    const ModelDate read{static_cast<std::int64_t>(n[8]), static_cast<std::int64_t>(n[7]),
                         static_cast<std::int64_t>(n[6]), static_cast<std::int64_t>(n[5])};
    // The dated file that held at the end of the stored run holds again.
    if (read.year == ModelDate{}.year) continue;
    ReadPeriodicVersion(index, read);
    // Still setting up: Ctrl-C ends the process until the run arms it.
    RestoreDefaultInterrupt();
  }
  return true;
}

void StandardGrids::RestoreSetUpValues(GridEntry& e) const {
  const std::vector<RowExtent>* rowExtent = host_.rowExtent;
  if (!e.backupGrid || !rowExtent) return;
  // Process 0 holds every row; elsewhere only the own rows have extents.
  for (int r = static_cast<int>(e.firstRow); r <= static_cast<int>(e.lastRow); ++r) {
    const RowExtent x = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = x.first; c <= x.last; ++c) e.grid[r][c] = e.backupGrid[r][c];
  }
}

// The code grids hold table positions since set-up, so a version read during
// the run must too: a code there finds no record (a soil code was read far
// beyond the soil table). The land-use layers are built from the multilayer
// table when there is one.
void StandardGrids::CheckPeriodicCodes(int index) const {
  const GridEntry& e = host_.RegisteredAt(index).Entry();
  if (index == landuseGridEntry_) {
    const bool multilayer = !tables_.Multilayer().empty();
    const std::size_t size = multilayer ? tables_.Multilayer().size() : tables_.Landuse().size();
    RequirePositions(e, size, multilayer ? "multilayer-landuse-table" : "land use table",
                     "land use ", "land-use", error_code::kLanduseCode);
  } else if (e.internalName == "soil_types") {
    RequirePositions(e, tables_.Soil().size(), "soil table", "soil type ", "soil",
                     error_code::kSoilCode);
  } else if (e.internalName == "irrigation_codes" && !tables_.Irrigation().empty()) {
    // Values of 0 or less name no entry, as at set-up.
    RequirePositions(e, tables_.Irrigation().size(), "irrigation table", "irrigation type ",
                     "irrigation", error_code::kLanduseCode, true);
  } else if (IsCodeGrid(e.internalName)) {
    host_.RequireWholeCodes(index);
  }
}

// Process 0 holds the whole grid just read and finds the first valid cell
// that names no position of the table (size: its records with record 0),
// passing values of 0 or less where they name no entry; every process stops
// with the code.
void StandardGrids::RequirePositions(const GridEntry& e, std::size_t size, std::string_view table,
                                     std::string_view what, std::string_view kind, int code,
                                     bool noneAtOrBelowZero) const {
  const RegistryHolder& h = host_;
  const double positions = size > 0 ? static_cast<double>(size - 1) : 0;
  double bad[3] = {0, 0, 0};  // row, column, value of the first bad cell
  if (h.processNumber == 0) {
    const Grid zones = h.ZoneGridHandle().Data();
    for (int r = 1; r <= h.nrows && bad[0] == 0; ++r)
      for (int c = 1; c <= h.ncols; ++c) {
        const double v = e.grid[r][c];
        if (!(zones[r][c] > h.nodata)) continue;
        if (v >= 1 && v <= positions && std::trunc(v) == v) continue;
        if (noneAtOrBelowZero && v <= 0) continue;
        bad[0] = r;
        bad[1] = c;
        bad[2] = v;
        break;
      }
  }
  Parallel::Broadcast(bad, sizeof bad, 0);
  if (bad[0] == 0) return;
  Fatal(*h.log, code, what, bad[2], " at row ", static_cast<int>(bad[0]), ", column ",
        static_cast<int>(bad[1]), " of the periodic grid ", e.periodicFileName,
        " is no position of the ", table, " (1 to ", static_cast<int>(positions), "): a periodic ",
        kind, " grid holds table positions, not codes");
}

// The layer grids follow the land-use grid at the own valid cells of the
// own rows; their halo rows are not exchanged.
void StandardGrids::RebuildLanduseLayers() const {
  RegistryHolder& h = host_;
  const Grid landuse = h.RegisteredAt(landuseGridEntry_).Data();
  const Grid zones = h.ZoneGridHandle().Data();
  h.FindExchangeGrids();
  const double rank = h.processNumber;
  const int first = h.firstOwnRow >= 1 ? h.firstOwnRow : 1;
  const int last = h.firstOwnRow >= 1 ? h.lastOwnRow : h.nrows;
  const ConstGrid mpiRegions = h.mpiRegions;
  for (int k = 1; k <= landuse_.LanduseLayerCount(); ++k) {
    const Grid layer = landuse_.LanduseLayers()[static_cast<std::size_t>(k)];
    for (int r = first; r <= last; ++r) {
      const RowExtent x = (*h.rowExtent)[static_cast<std::size_t>(r)];
      for (int c = x.first; c <= x.last; ++c) {
        const bool own = zones[r][c] > h.nodata && (!mpiRegions || mpiRegions[r][c] == rank);
        if (!own) {
          layer[r][c] = h.nodata;
          continue;
        }
        const MultilayerLanduseRecord& m =
            tables_.Multilayer()[static_cast<std::size_t>(landuse[r][c])];
        layer[r][c] = k <= m.layerCount ? m.layerCodes[static_cast<std::size_t>(k)] : -9999;
      }
    }
  }
}
