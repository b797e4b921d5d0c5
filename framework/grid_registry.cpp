// The registry operations of model objects.
#include "framework/grid_registry.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/held_outputs.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The feature test
// stands in a nested #if because a compiler without __has_feature could not parse its call in the
// same condition.
#define KALMO_POISON_REGISTRY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALMO_POISON_REGISTRY 1
#endif
#endif
#if KALMO_POISON_REGISTRY
#include <sanitizer/asan_interface.h>
#define KALMO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KALMO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer both macros become an empty expression, so their arguments are not
// evaluated and the calls still stand as statements.
#define KALMO_POISON(p, n) static_cast<void>(0)
#define KALMO_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace {

// Index of the name among entries 1..999 as the required look-ups search:
// the run of entries ends at the first entry (after entry 1) without name.
int SearchRequired(const GridEntry* grids, std::string_view name) {
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    // The test comes before the name comparison, so a released entry in the middle hides the
    // entries behind it from the required look-ups. Entry 1 alone may be nameless without ending
    // the run.
    if (i > 1 && !grids[i].hasInternalName) return 0;
    if (grids[i].hasInternalName && grids[i].internalName == name) return i;
  }
  return 0;
}

// The rows an entry's aggregates cover: its own rows once the grid is
// divided (an entry of other rows keeps its own), every row of the entry
// before.
RowRange AggregateRows(const modelobject& o, std::int64_t firstRow, std::int64_t lastRow) {
  const RowRange entry{static_cast<int>(firstRow), static_cast<int>(lastRow)};
  // A first own row below 1 or an empty own range means that the grid is not divided yet. With own
  // rows 40..60, an entry of rows 1..100 gives 40..60; an entry of row 1 alone would give 40..1,
  // which is empty, so it keeps 1..1.
  if (o.firstOwnRow < 1 || o.lastOwnRow < o.firstOwnRow) return entry;
  const RowRange own{std::max(entry.first, o.firstOwnRow), std::min(entry.last, o.lastOwnRow)};
  return own.first <= own.last ? own : entry;
}

// The valid columns of each of the rows once the basin is divided: then
// only the aggregates' own visits (which keep to the valid columns) and the
// writers of own cells read them. Before, whole rows (none given).
std::vector<RowExtent> AggregateColumns(modelobject& o, RowRange rows) {
  // The extents are indexed by the row number itself, so the last row must lie below the vector's
  // size. An empty result is also the sign for whole rows that NewAggregate and FreeAggregate go
  // by.
  if (!o.rowExtent || !o.FindExchangeGrids() || rows.first < 1 ||
      rows.last >= static_cast<int>(o.rowExtent->size()))
    return {};
  // Element 0 of the copy belongs to rows.first, not to row 0: rows 40..60 give 21 extents.
  return {o.rowExtent->begin() + rows.first, o.rowExtent->begin() + rows.last + 1};
}

constexpr std::size_t kTableBytes = sizeof(GridEntry) * GridRegistry::kSize;

}  // namespace

// The table's pages come straight from the system, so that those of entries
// never made are never touched. Built with AddressSanitizer, the entries not
// made are poisoned: a read of one is reported where it runs.
GridRegistry::GridRegistry() {
  void* pages =
      mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  entries_ = static_cast<GridEntry*>(pages);
  // The whole table is poisoned first and entry 0 opened again before it is constructed; in the
  // other order the constructed entry would end up poisoned.
  KALMO_POISON(entries_, kTableBytes);
  KALMO_UNPOISON(entries_, sizeof(GridEntry));
  new (entries_) GridEntry();
  // Entry 0 carries the count of constructed entries for the whole table. It must be set before
  // the call below, since ReachEntry does nothing while the count is 0.
  entries_[0].madeEntries = 1;
  ReachEntry(entries_, 1);
}

GridRegistry::~GridRegistry() {
  // The count is read before any destructor runs because it lives in entry 0. Only constructed
  // entries are destroyed, from the last down, so entry 0 goes last.
  const int made = entries_[0].madeEntries;
  for (int i = made - 1; i >= 0; --i) entries_[i].~GridEntry();
  // Poison marks belong to addresses, so they are lifted before the pages go back and may be
  // mapped for something else.
  KALMO_UNPOISON(entries_, kTableBytes);
  munmap(entries_, kTableBytes);
}

// Constructs the entries up to one past the index, so that a search running to the first unnamed
// or free entry finds a constructed one there. Entries made before are left as they are, which
// makes repeated calls harmless.
void ReachEntry(GridEntry* entries, int index) {
  if (!entries || entries[0].madeEntries == 0) return;
  // The bound is exclusive: index 5 gives 7, so entries up to 6 exist afterwards. A negative index
  // counts as 0, and the table's size caps the result.
  const int want = std::min(std::max(index, 0) + 2, GridRegistry::kSize);
  for (int i = entries[0].madeEntries; i < want; ++i) {
    KALMO_UNPOISON(entries + i, sizeof(GridEntry));
    new (entries + i) GridEntry();
    // The count rises after each construction, so if a constructor throws, the destructor still
    // visits only entries that were completed.
    entries[0].madeEntries = i + 1;
  }
}

int LastMadeEntry(const GridEntry* entries) {
  // The count includes entry 0, so a count of 7 means that entry 6 is the last. A count of 0 marks
  // a table that does not keep count, whose entries are all taken as readable.
  const int made = entries[0].madeEntries;
  return made == 0 ? GridRegistry::kLastEntry : std::min(made - 1, GridRegistry::kLastEntry);
}

std::unique_ptr<GridRegistry> GridRegistry::Create(DiagnosticsLog& log,
                                                   std::unique_ptr<GridRegistry> (*make)()) {
  try {
    // The table is made through a function passed in, so that a failed allocation is thrown inside
    // this try block and reported with the size that was needed.
    return make();
  } catch (const std::bad_alloc&) {
    Fatal(log, error_code::kNoMemory, "no free memory for creating grids (",
          AllocationShortfall("the run", "the table of its grids", kTableBytes),
          "): ", kMemoryRemedies);
  }
}

void modelobject::CheckEntryTaken(int index, std::string_view action) const {
  if (takesAnyEntry_) return;
  const GridEntry& e = grids[index];
  // A free entry may be taken by any module, and a holder may register its own again. An entry
  // without a registering object belongs to the set-up, which the message below names instead.
  if (e.IsFree() || e.registeredBy == this) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " ", action, " entry ", index,
        " (", e.internalName, "), which ", e.registeredBy ? e.registeredBy->name : "the set-up",
        " registered: a module registers and releases only entries of its own");
}

void modelobject::RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                               int levels, const std::string& internalName, int writeCode,
                               int firstRow, int lastRow) {
  // Index 0 is what FirstFreeGridEntry gives for a full table; no index
  // outside 1..999 may touch the table.
  if (index < 1 || index > GridRegistry::kLastEntry)
    Fatal(*log, error_code::kNoFreeEntry, "no free grid in memory,(max. ", 1000, ")!");
  // The entry must be constructed before CheckEntryTaken reads its holder.
  ReachEntry(grids, index);
  CheckEntryTaken(index, "registers");
  GridEntry& e = grids[index];
  // A reader that named the entry at set-up gave its provider, a line of
  // the control file.
  const bool named = e.provider.source != GridSource::kNone &&
                     (!e.hasInternalName || e.internalName == internalName);
  // The provider is passed by value, so the copy outlives the assignment back to this same entry.
  // The test above has to come first, because this call overwrites the name and provider it reads.
  ClaimGridIdentifier(index, internalName, named ? e.provider : ProviderOfOwnGrids());
  // Aggregates of an earlier registration go, whatever the new write code
  // asks for: the step count restarts at 0, so they hold nothing to keep.
  ReleaseAggregates(e);
  e.hasFileName = true;
  e.fileName = fileName;
  // An output name given earlier is kept. One taken from the file name is marked as owned, and
  // ReleaseGrid clears only such a name.
  if (!e.hasOutputName) {
    e.hasOutputName = true;
    e.outputName = fileName;
    e.outputNameOwned = 1;
  }
  e.registeredBy = this;
  e.grid = grid;
  e.stack = stack;
  e.levels = levels;
  e.stepCount = 0;
  e.extremesStarted = 0;
  // Each decimal digit of the write code is a setting of its own. Code 2314 gives units 4, tens 1,
  // hundreds 3 (minimum and maximum both) and thousands 2; digits above the thousands are dropped.
  e.unitsDigit = writeCode % 10;
  e.tensDigit = (writeCode % 100) / 10;
  const int hundreds = (writeCode % 1000) / 100;
  e.minimumFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  e.maximumFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  e.thousandsDigit = (writeCode % 10000) / 1000;
  // The bounds may change only now: ReleaseAggregates above still needed the old ones to free the
  // earlier aggregates.
  const RowRange rows = AggregateRows(*this, firstRow, lastRow);
  e.aggregateFirstRow = rows.first;
  e.aggregateLastRow = rows.last;
  const bool aggregates = e.tensDigit != 0 || e.minimumFlag || e.maximumFlag || e.thousandsDigit;
  // Set before the first NewAggregate call, which chooses between trimmed and whole rows by it.
  e.aggregateColumns = aggregates ? AggregateColumns(*this, rows) : std::vector<RowExtent>{};
  auto aggregate = [&](Grid& g, std::string& copy) {
    g = NewAggregate(e);
    copy = fileName;
  };
  if (e.tensDigit != 0) aggregate(e.sumGrid, e.sumFileName);
  if (e.minimumFlag) aggregate(e.minimumGrid, e.minimumFileName);
  if (e.maximumFlag) aggregate(e.maximumGrid, e.maximumFileName);
  if (e.thousandsDigit != 0) aggregate(e.vegetationGrid, e.vegetationFileName);
  // These keep the rows as registered, while the aggregates may cover only the process's own part
  // of them.
  e.firstRow = firstRow;
  e.lastRow = lastRow;
  // Units digit 8 asks for output at registration, so this comes last, when the entry is complete.
  if (e.unitsDigit == 8)
    held_outputs::Write([this, index] { OutputRegistryGrid(index); },
                        held_outputs::Meeting::kTogether);
}

void modelobject::ClaimGridIdentifier(int index, const std::string& identifier,
                                      GridProvider provider) {
  ReachEntry(grids, index);
  // A provider may keep several grids of its own under one name (the
  // groundwater's previous-step and previous-iteration heads): it holds
  // them itself and looks none of them up.
  if (const int other = EntryOfIdentifier(grids, identifier, index)) {
    // Equal source and equal text count as the same provider, so only a different one is refused.
    // The entry being claimed was left out of the search, so registering it again does not clash
    // with itself.
    const GridProvider& held = grids[other].provider;
    if (held.source != provider.source || held.text != provider.text)
      RefuseSecondProvider(*log, identifier, held.text, provider.text);
  }
  GridEntry& e = grids[index];
  e.hasInternalName = true;
  e.internalName = identifier;
  e.provider = std::move(provider);
}

void RefuseSecondProvider(DiagnosticsLog& log, std::string_view identifier, std::string_view first,
                          std::string_view second) {
  Fatal(log, error_code::kControlFile, "grid identifier \"", identifier, "\" has two providers, ",
        first, " and ", second,
        ": the modules would find the values of only one of them, and the other would be made "
        "for nothing; give each grid an identifier of its own, or leave one out");
}

GridProvider modelobject::ProviderOfOwnGrids() const {
  // HoldersText groups the module entries by this text, so all grids of one module are counted
  // together.
  return {GridSource::kModule, "module " + name};
}

// Unlike the look-ups by run, this passes over nameless gaps and checks every constructed entry
// but the excepted one. 0 means that no other entry has the identifier.
int EntryOfIdentifier(const GridEntry* entries, std::string_view identifier, int except) {
  const int last = LastMadeEntry(entries);
  for (int i = 1; i <= last; ++i)
    if (i != except && entries[i].hasInternalName && entries[i].internalName == identifier)
      return i;
  return 0;
}

namespace {

// Who holds the entries 1..999, counted by kind and the modules each by
// name in the order they took their first entry: "921 grids of
// [standard_grids], ..., 17 of module snow_model"; standard the count of
// [standard_grids].
std::string HoldersText(const GridEntry* entries, int& standard) {
  struct Kind {
    GridSource source;
    const char* words;
    int count = 0;
  };
  // The order matters beyond the wording: the count of standard grids is taken from position 1 at
  // the end.
  Kind kinds[] = {
      {GridSource::kSection, "the zone grid and the elevation model"},
      {GridSource::kStandard, "grids of [standard_grids]"},
      {GridSource::kVariable, "grids of [variable_grids]"},
      {GridSource::kSetUp, "grids the set-up makes (derived, division, regions, units)"},
      {GridSource::kInterpolation, "interpolated grids"},
      {GridSource::kNone, "entries of no known provider"}};
  std::vector<std::pair<std::string, int>> modules;
  // Reads all entries up to the last, so the caller must have made sure that they are constructed,
  // as FullTableText does.
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    const GridProvider& p = entries[i].provider;
    if (p.source != GridSource::kModule) {
      for (Kind& k : kinds)
        if (k.source == p.source) ++k.count;
      continue;
    }
    auto at = std::ranges::find(modules, p.text, &std::pair<std::string, int>::first);
    if (at == modules.end()) at = modules.insert(at, {p.text, 0});
    ++at->second;
  }
  std::string text;
  auto add = [&text](int count, const std::string& words) {
    if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + words;
  };
  for (const Kind& k : kinds) add(k.count, k.words);
  for (const auto& [module, count] : modules) add(count, "of " + module);
  standard = kinds[1].count;
  return text;
}

}  // namespace

std::string FullTableText(const GridEntry* entries) {
  // A table whose last entry was never made cannot be full. Returning here also keeps the loop
  // below from reading entries not constructed.
  if (LastMadeEntry(entries) < GridRegistry::kLastEntry) return {};
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i)
    if (entries[i].IsFree()) return {};
  int standard = 0;
  const std::string text = "the table of grids is full: its " +
                           std::to_string(GridRegistry::kLastEntry) + " entries hold " +
                           HoldersText(entries, standard) + "; ";
  if (standard == 0)
    return text + "the run's other grids alone need more entries than the table has";
  // A full table needs at least one entry given up, so 921 standard grids lead to the advice of at
  // most 920.
  return text + "beside the run's other grids [standard_grids] may give at most " +
         std::to_string(standard - 1) +
         " grids, fewer by as many as the parts of the run not set up yet register";
}

int modelobject::FindGrid(std::string_view internalName, bool includeStacks) const {
  if (grids[1].hasInternalName && grids[1].internalName == internalName) return 1;
  for (int i = 2; i <= GridRegistry::kLastEntry; ++i) {
    const GridEntry& e = grids[i];
    // The run ends at the first entry without a file name, whereas SearchRequired ends at the
    // first without an internal name. Entry 1 is matched above by its name alone, even if it holds
    // no grid.
    if (!e.hasFileName) return 0;
    // An entry that holds only a stack is passed over, not the end of the
    // search, so that grids registered after it are still found.
    if (!includeStacks && !e.grid) continue;
    if (e.hasInternalName && e.internalName == internalName) return i;
  }
  return 0;
}

int modelobject::RequireGrid(std::string_view internalName) const {
  // This search does not look at the grid pointer, so the entry found may hold only a stack.
  const int i = SearchRequired(grids, internalName);
  if (i > 0) return i;
  const std::string n(internalName);
  Fatal(*log, error_code::kRequiredGridMissing,
        "\n---------------- !!! ERROR !!!  --------------------------\n", n,
        " not found in memory,\nThese data are needed within ", name,
        " \nif they are interpolated data, please specify an interpolator for\n", n,
        " in the control file or read it in as a standardfile,\n"
        "-----------------------------------------------------------\n");
}

int modelobject::RequireOneOfThreeGrids(std::string_view x, std::string_view y,
                                        std::string_view z) const {
  // The names are tried in the order given, so the first one present wins even if a later one has
  // a lower index.
  for (std::string_view n : {x, y, z})
    if (const int i = SearchRequired(grids, n)) return i;
  const std::string a(x), b(y), c(z);
  Fatal(*log, error_code::kRequiredGridMissing,
        "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", a,
        ", ", b, " or ", c, " \nwhere found in memory,\n",
        "One of these data sets has to be present within ", name, " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", a, ", ", b,
        " or ", c, " in the control file,\n", "or read it as a standard grid \n",
        "-----------------------------------------------------------------------\n");
}

int modelobject::RequireOneOfFourGrids(std::string_view w, std::string_view x, std::string_view y,
                                       std::string_view z) const {
  for (std::string_view n : {w, x, y, z})
    if (const int i = SearchRequired(grids, n)) return i;
  const std::string a(w), b(x), c(y), d(z);
  Fatal(*log, error_code::kRequiredGridMissing,
        "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", a,
        ", ", b, ", ", c, " or ", d, " \nwhere found in memory,\n",
        "One of these data sets has to be present within ", name, " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", a, ", ", b,
        ", ", c, " or ", d, " in the control file,\n", "or read it as a standard grid \n",
        "-----------------------------------------------------------------------\n");
}

void modelobject::ReleaseGrid(int index) {
  if (index < 1 || index > 1000) return;
  ReachEntry(grids, index);
  // Index 1000 passes the range test above but lies outside the entries that modules register, so
  // it has no holder to check.
  if (index <= GridRegistry::kLastEntry) CheckEntryTaken(index, "releases");
  GridEntry& e = grids[index];
  e.hasFileName = false;
  e.fileName.clear();
  e.hasInternalName = false;
  e.internalName.clear();
  e.unitsDigit = 0;
  e.levels = 0;
  // The pointers are only dropped: the memory of the grid and the stack is not freed here. Of the
  // entry's matrices this method frees just the aggregates.
  e.grid = nullptr;
  e.stack = nullptr;
  e.sampledAtPoints = false;
  e.registeredBy = nullptr;
  e.provider = {};
  e.stepCount = 0;
  ReleaseAggregates(e);
  if (e.outputNameOwned) {
    e.hasOutputName = false;
    e.outputName.clear();
    e.outputNameOwned = 0;
  }
}

Grid modelobject::NewAggregate(const GridEntry& e) {
  if (e.aggregateColumns.empty())
    return matrix(e.aggregateFirstRow, e.aggregateLastRow, 1, ncols, nrows);
  return TrimmedMatrix(e.aggregateFirstRow, e.aggregateLastRow, ncols, nrows, e.aggregateColumns);
}

// Must take the same branch as NewAggregate did, so the entry's rows and columns may not change
// between making an aggregate and freeing it.
void FreeAggregate(memory_handling& owner, const GridEntry& e, Grid& g, std::int64_t ncols,
                   std::int64_t nrows) {
  if (e.aggregateColumns.empty())
    owner.FreeMatrix(g, e.aggregateFirstRow, e.aggregateLastRow, 1, ncols, nrows);
  else
    owner.FreeTrimmedMatrix(g, e.aggregateFirstRow, e.aggregateLastRow, ncols, e.aggregateColumns);
  g = nullptr;
}

void modelobject::ReleaseAggregates(GridEntry& e) {
  auto release = [&](Grid& g, std::string& copy) {
    FreeAggregate(*this, e, g, ncols, nrows);
    copy.clear();
  };
  release(e.sumGrid, e.sumFileName);
  // The count grid has no file name beside it, so it is freed without the helper.
  FreeAggregate(*this, e, e.countGrid, ncols, nrows);
  e.summedSteps = 0;
  release(e.minimumGrid, e.minimumFileName);
  release(e.maximumGrid, e.maximumFileName);
  release(e.vegetationGrid, e.vegetationFileName);
  // Cleared last, since each of the calls above reads the columns to choose how to free.
  e.aggregateColumns.clear();
}

int modelobject::FirstFreeGridEntry() const {
  // The 0 for a full table is an index that RegisterGrid refuses, so a caller may pass the result
  // on unchecked.
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i)
    if (grids[i].IsFree()) return i;
  return 0;
}

GridHandle modelobject::FindRegistered(std::string_view internalName) const {
  // Without a table the look-up is skipped and index 0 stands for not found.
  return RegisteredAt(grids ? FindGrid(internalName) : 0);
}

StackHandle modelobject::FindRegisteredStack(std::string_view internalName) const {
  return RegisteredStackAt(grids ? FindGrid(internalName, true) : 0);
}

GridHandle modelobject::RequireRegistered(std::string_view internalName) const {
  return RegisteredAt(RequireGrid(internalName));
}

GridHandle modelobject::FirstRequiredOf(std::initializer_list<std::string_view> names) const {
  if (!grids) return RegisteredAt(0);
  for (std::string_view n : names)
    if (const int i = SearchRequired(grids, n)) return RegisteredAt(i);
  // Finding none of the names is no error here, in contrast to RequireOneOfRegistered, which stops
  // the run.
  return RegisteredAt(0);
}

GridHandle modelobject::RequireOneOfRegistered(std::string_view x, std::string_view y,
                                               std::string_view z) const {
  return RegisteredAt(RequireOneOfThreeGrids(x, y, z));
}

GridHandle modelobject::RequireOneOfRegistered(std::string_view w, std::string_view x,
                                               std::string_view y, std::string_view z) const {
  return RegisteredAt(RequireOneOfFourGrids(w, x, y, z));
}

int modelobject::EndOfUsedEntries() const {
  // The result is one past the run of entries with a file name: 1 for an empty table, 1000 when
  // all 999 are used. The index is tested before the entry is read.
  int index = 1;
  while (index <= GridRegistry::kLastEntry && grids[index].hasFileName) ++index;
  return index;
}

void modelobject::RaiseVegetationFlags(bool write, bool reset) {
  // Stops at the first entry without an internal name, entry 1 included. The flags are only raised
  // here; passing false leaves a flag as it was.
  for (int i = 1; i <= GridRegistry::kLastEntry && grids[i].hasInternalName; ++i) {
    if (reset) grids[i].vegetationReset = 1;
    if (write) grids[i].vegetationWrite = 1;
  }
}
