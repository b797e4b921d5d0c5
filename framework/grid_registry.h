#pragma once
// The table of named grids and stacks of a model run, entries 1..999.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/model_types.h"

class DiagnosticsLog;
class memory_handling;
class modelobject;
class zonalstatistic;

// Who provides an entry's grid: one identifier has one provider, and a
// table that runs full is told by who holds its entries.
enum class GridSource { kNone, kSection, kStandard, kVariable, kSetUp, kInterpolation, kModule };
struct GridProvider {
  GridSource source = GridSource::kNone;
  // As the refusals name it: "control file basin.ctl, line 47, section
  // [standard_grids]", "the interpolation of [temperature]", "module
  // snow_model".
  std::string text;
};

struct GridEntry {
  Grid grid = nullptr;
  Grid sumGrid = nullptr;
  // Steps whose value entered the sum grid, per cell: nodata values are
  // left out of sums and means. Made when a step first leaves a cell out;
  // until then every cell of the entry counts summedSteps.
  Grid countGrid = nullptr;
  double summedSteps = 0;
  Grid minimumGrid = nullptr;
  Grid maximumGrid = nullptr;
  // The columns the aggregates (sum, count, minimum, maximum, vegetation
  // period) hold in each of their rows, from aggregateFirstRow on: only the
  // valid ones once the basin is divided; empty for whole rows.
  std::vector<RowExtent> aggregateColumns;
  Stack stack = nullptr;
  int levels = 1;
  // Another module reads the entry's values at points every step (the
  // special output): an owner that holds values only where it reads them
  // itself must hold them at every cell.
  bool sampledAtPoints = false;
  // The object that registered the entry: a sub-model writes through its
  // own entries only.
  const modelobject* registeredBy = nullptr;
  // Set with the identifier, cleared when the entry is released.
  GridProvider provider;

  // A name counts as present from registration until release.
  bool hasFileName = false;
  std::string fileName;
  std::string sumFileName;
  std::string minimumFileName;
  std::string maximumFileName;
  bool hasInternalName = false;
  std::string internalName;

  // WriteCode digits.
  int unitsDigit = 0;
  int tensDigit = 0;
  int minimumFlag = 0;
  int maximumFlag = 0;
  int thousandsDigit = 0;

  int extremesStarted = 0;
  int fillCode = 0;
  int keepGrid = 0;
  double stepCount = 1.0;

  Grid vegetationGrid = nullptr;
  std::string vegetationFileName;
  int vegetationWrite = 0;
  int vegetationReset = 0;
  Grid vegetationStartGrid = nullptr;
  Grid vegetationStopGrid = nullptr;
  Grid vegetationDurationGrid = nullptr;

  // Periodic re-reading of a standard grid.
  int periodicityN = -1;
  int periodCounter = -1;
  int periodicityM = 0;
  int valueOrdinalCounter = 0;
  int lastComparedCalendarValue = 0;
  std::string unitText;
  std::string periodicFileName;
  bool persistent = true;
  bool temporarilyActive = false;
  Grid backupGrid = nullptr;
  int persistentDuration = 0;
  int stepsSincePeriodicRead = 0;
  // The date of the dated file read last; year -9999 before the first.
  ModelDate periodicReadDate;
  double defaultValue = 0;

  bool hasOutputName = false;
  std::string outputName;
  int outputNameOwned = 0;

  // Zone statistics of a standard grid.
  int statisticsCode = 0;
  std::string statisticsFileName;
  ZoneRecord* zoneRecords = nullptr;
  zonalstatistic* zoneStatistics = nullptr;
  Grid zoneGrid = nullptr;
  const std::vector<int>* zoneCodeMap = nullptr;

  int readCode = 1;
  // Write code of a grid named at set-up, handed over when it is registered.
  int writeCode = 0;

  std::int64_t repeatCounter = 0;
  std::int64_t lastStampYear = 0, lastStampMonth = 0, lastStampDay = 0, lastStampHour = 0;
  std::int64_t firstRow = 0, lastRow = 0;
  // The rows of the sum, count, minimum, maximum and vegetation-period
  // grids: once the grid is divided, the entry's rows that are this
  // process's own, since only its own cells are aggregated and written.
  std::int64_t aggregateFirstRow = 0, aggregateLastRow = 0;

  // Entry 0 of a table made by GridRegistry, which is never used: how many
  // entries from 0 are made. 0 in a table made whole.
  int madeEntries = 0;

  // Free: never registered, or released since.
  bool IsFree() const { return !hasFileName && !hasInternalName; }
};

// Makes the entries of a table up to index + 1, so that the entry after the
// last one reached is made: a search that ends at the first free entry
// never reads past the made ones. Nothing to do in a table made whole.
void ReachEntry(GridEntry* entries, int index);
// The last entry a scan over the whole table reads: every entry past it
// is free and not made.
int LastMadeEntry(const GridEntry* entries);

// The entry of 1..999 other than except whose identifier is identifier; 0
// when there is none.
int EntryOfIdentifier(const GridEntry* entries, std::string_view identifier, int except);
// Logs that the grid identifier has the two providers, first and second
// (as GridProvider::text), and throws 17.
[[noreturn]] void RefuseSecondProvider(DiagnosticsLog& log, std::string_view identifier,
                                       std::string_view first, std::string_view second);
// For a run stopped by a full table: who holds its entries, counted by
// kind and the modules each by name, and how many grids [standard_grids]
// may give beside the others; empty while an entry is free.
std::string FullTableText(const GridEntry* entries);

// Frees one of the entry's aggregate grids (sum, count, extremes, vegetation
// period), held in whole rows or in valid columns, and sets it to null.
void FreeAggregate(memory_handling& owner, const GridEntry& entry, Grid& grid, std::int64_t ncols,
                   std::int64_t nrows);

// Entries 0..1000; entry 0 and index 1000 are never used. A run uses a few
// hundred of them: an entry is made when it is first reached (ReachEntry),
// and the pages of those never reached take no memory; the checked build
// poisons the entries not made.
class GridRegistry {
 public:
  static constexpr int kSize = 1001;
  static constexpr int kLastEntry = 999;

  GridRegistry();
  ~GridRegistry();
  GridRegistry(const GridRegistry&) = delete;
  GridRegistry& operator=(const GridRegistry&) = delete;
  // The table of a run, made by make; a table that finds no memory ends the
  // run with its FATAL entry and kNoMemory.
  static std::unique_ptr<GridRegistry> Create(DiagnosticsLog& log,
                                              std::unique_ptr<GridRegistry> (*make)() = New);
  static std::unique_ptr<GridRegistry> New() { return std::make_unique<GridRegistry>(); }
  GridEntry* data() { return entries_; }
  const GridEntry* data() const { return entries_; }
  int LastMade() const { return LastMadeEntry(entries_); }
  GridEntry& operator[](int i) {
    ReachEntry(entries_, i);
    return entries_[i];
  }

 private:
  GridEntry* entries_ = nullptr;
};
