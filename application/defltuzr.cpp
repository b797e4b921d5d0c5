/*
 * Constructs the set-up reader, packs the state it carries between steps into one flat list of
 * numbers and takes it back, and tears the reader down. The list has no labels, so saving and
 * restoring must walk the same parts in the same order. Teardown first finishes the output and
 * statistics, then frees the registry entries, the domain and last the base object's part.
 */
#include "application/defltuzr.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"

defaultini::defaultini(int& errorWord, DiagnosticsLog* diagnostics, const std::string& path,
                       StatisticsEntry* statistics, int statisticsEntries, int variant,
                       GridEntry* gridRegistry)
    : RegistryHolder(
          [&] {
            ModelObjectArgs args;
            args.log = diagnostics;
            args.controlFilePath = path;
            args.asciiGrids = false;
            args.doubleGrids = false;
            return args;
          }(),
          gridRegistry),
      symbols_(*diagnostics) {
  CatchIntoErrorWord(*this, errorWord, [&] {
    *log << "file "
         << "defltuzr"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = "defaults";
    soilModelVariant = variant;
    statisticsRegistry = statistics;
    statisticsCapacity = statisticsEntries;
  });
}

std::vector<double> defaultini::StepState() const {
  std::vector<double> numbers;
  landuseGrids_.AddStepState(numbers);
  standardGrids_.AddPeriodicState(numbers);
  // Null unless the update adapts the capacity to the root depth, so the list ends after the
  // periodic state in other runs.
  if (const Grid capacity = AdaptedFieldCapacity()) {
    ForEachOwnValidCellInOrder(*this, OwnRows(*this),
                               [&](int r, int c) { numbers.push_back(capacity[r][c]); });
    landuseGrids_.AddCapacityDepth(numbers);
  }
  return numbers;
}

bool defaultini::RestoreStepState(const std::vector<double>& numbers) {
  // The same layout as this run's, before anything is taken.
  if (numbers.size() != StepState().size()) return false;
  // The read position shared by the parts: if land use takes 10 numbers and the periodic grids 4,
  // the capacity cells start at numbers[14].
  std::size_t k = 0;
  if (!landuseGrids_.RestoreStepState(numbers, k) ||
      !standardGrids_.RestorePeriodicState(numbers, k))
    return false;
  if (const Grid capacity = AdaptedFieldCapacity()) {
    ForEachOwnValidCellInOrder(*this, OwnRows(*this),
                               [&](int r, int c) { capacity[r][c] = numbers[k++]; });
    return landuseGrids_.RestoreCapacityDepth(numbers, k);
  }
  return true;
}

void defaultini::Cleanup() {
  if (coupling_.couplingMode != 0) ReleaseCoupling();
  tables_.Clear();
  landuseGrids_.ClearLanduseLayers();
  // Must come before the registry entries are freed and the output directory is unset below.
  WriteEndOfRunStack();

  // With 5 standard grids last is 7. The statistics tables are finished in a loop of their own,
  // before the next loop frees the first grid.
  const int last = standardGrids_.StandardGridCount() + 2;
  for (int index = 2; index <= last; ++index)
    if (zonalstatistic* table = RegisteredAt(index).Entry().zoneStatistics) table->Finish();
  for (int index = 1; index <= last && index <= GridRegistry::kLastEntry; ++index) {
    GridEntry& e = RegisteredAt(index).MutableEntry();
    FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, ncols, nrows);
    FreeMatrix(e.backupGrid, e.firstRow, e.lastRow, 1, ncols, nrows);
    e.backupGrid = nullptr;
    Free3DMatrix(e.stack, e.firstRow, e.lastRow);
    // The table and its records are only unlinked from the entry here, not deleted.
    e.zoneStatistics = nullptr;
    e.zoneRecords = nullptr;
    ReleaseGrid(index);
    e.hasOutputName = false;
    e.outputName.clear();
    e.statisticsFileName.clear();
  }
  // The grids that registered the MPI division are gone with the entries.
  if (last >= 3) {
    SetExchangeGrids(nullptr);
    domain_.SetHaloGrid(nullptr);
  }
  standardGrids_.Release();

  domain_.Clear();
  GridDomain& d = DomainUnderSetUp();
  d.rowExtent = nullptr;
  d.zoneCodeMap = nullptr;
  d.zoneTable = nullptr;
  FileSettings& files = FilesUnderSetUp();
  // The pointers refer to the strings of this reader, so they are dropped before those are
  // cleared.
  files.inputDirectory = files.outputDirectory = nullptr;
  initialStateDirectory_.clear();
  defaultOutputDirectory_.clear();
  // The qualified name runs the base version; an unqualified call would enter this override again.
  modelobject::Cleanup();
}

void defaultini::WriteEndOfRunStack() { landuseGrids_.WriteEndOfRunStack(); }
