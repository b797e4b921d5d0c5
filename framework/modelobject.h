#pragma once
// Base of every model object: the diagnostics log, the control file and its
// section and value readers, the grid geometry and MPI division, the grid
// registry, directories and output formats, the end-of-run date and the
// fatal-error throwers.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/control_file.h"
#include "framework/entry_outputs.h"
#include "framework/file_settings.h"
#include "framework/file_share.h"
#include "framework/gif_mapping.h"
#include "framework/grid_domain.h"
#include "framework/memory_handling.h"
#include "framework/message_buffer.h"
#include "framework/model_clock.h"
#include "framework/model_types.h"
#include "framework/read_only.h"
#include "framework/registry_handle.h"
#include "framework/value_check.h"

namespace Parallel {
class RequestList;
}

// One grid or stack of a merged halo exchange, with the doubles a cell holds.
struct HaloField {
  Grid grid = nullptr;
  Stack stack = nullptr;
  std::size_t perCell = 1;
};

// What every model object is constructed from. The registry is not among
// them: it goes to the base of the object that holds it (modelobject's
// constructor), so that what a sub-model's constructor receives carries no
// pointer to the table.
struct ModelObjectArgs {
  DiagnosticsLog* log = nullptr;
  std::string controlFilePath;
  bool asciiGrids = true;
  bool doubleGrids = true;
  const std::string* inputDirectory = nullptr;
  const std::string* outputDirectory = nullptr;
  GridDomain domain;
  int hruSwitch = 0;
  const std::vector<HRURecord>* hruList = nullptr;
};

// Logs "In <file> is a hole at x/y = <column>/<row>: <needs> at every cell
// of the zone grid" and throws 25: a grid that a module needs everywhere in
// the basin holds nodata there.
[[noreturn]] void RefuseGridHole(DiagnosticsLog& log, std::string_view fileName, int row,
                                 int column, std::string_view needs);

class modelobject : public memory_handling {
 public:
  // Longest text a "%s" value of the control file may hold.
  static constexpr std::size_t kMaxTextLength = 1200;
  static constexpr std::size_t kMaxNameLength = 100;

  // An object that reaches no grid of the run (a reader of the control
  // file). Only a registry's holder or a sub-model base is built on a table
  // (the constructor below).
  explicit modelobject(const ModelObjectArgs& args) : modelobject(args, nullptr) {}
  // The read-only views below refer into the object itself.
  modelobject(const modelobject&) = delete;
  modelobject& operator=(const modelobject&) = delete;

  void WriteModelLog(const std::string& text) const;
  void SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  void SetLogInterval(int interval) { logInterval_ = interval; }
  int GetLogInterval() const { return logInterval_; }
  double GetMinToIntEndHours() const { return minToIntEndHours; }
  void SetMinToIntEnd(const StepEndShift& shift) {
    clock_.minToIntEnd = shift.minutes;
    clock_.minToIntEndHours = shift.hours;
  }
  void SetInitialised(int flag) { initialised_ = flag; }

  // Logs "error in control file, <what>; <where>not found!" and, below it,
  // where the control file's reader stands: the user's file, the line and
  // the word read there (or the end of the file), and the section; throws 17.
  [[noreturn]] void ThrowControlFileError(std::string_view what, std::string_view where) const;
  // The same for the word at position of another file (a reader's own).
  [[noreturn]] void ThrowControlFileErrorAt(const ControlFile& file, std::size_t position,
                                            std::string_view what, std::string_view where) const;
  [[noreturn]] void ThrowWriteError(std::string_view file, int code) const;
  [[noreturn]] void ThrowReadError(std::string_view file, int code) const;

  // One value at the start of a line; the rest of the line is a comment,
  // returned in rest when asked for. An unreadable value throws 17. These
  // readers, and RequireNumberWord, note the description as a line of the
  // section last found (framework/label_watch.h).
  // A number is a word of its own (framework/number_word.h): a word meant as
  // one but none ("0,5", "10x", "inf") is refused as unreadable (17). A
  // comment that begins with a digit right after the number ("20 000") is
  // named in a WARNING: a thousands mark split the number.
  int ReadParameterLine(ControlFile& file, int& target, std::string_view description,
                        std::string* rest = nullptr);
  int ReadParameterLine(ControlFile& file, std::int64_t& target, std::string_view description,
                        std::string* rest = nullptr);
  // A number that is not finite (nan, inf) is refused with 17.
  int ReadParameterLine(ControlFile& file, double& target, std::string_view description,
                        std::string* rest = nullptr);
  // A number the check refuses stops with the check's code, naming the
  // section, the description and the value as written.
  int ReadParameterLine(ControlFile& file, double& target, std::string_view description,
                        const ValueCheck& check, std::string* rest = nullptr);
  int ReadParameterLine(ControlFile& file, int& target, std::string_view description,
                        const ValueCheck& check, std::string* rest = nullptr);
  // A word ("%s"); longer than maxLength characters is unreadable.
  int ReadParameterLine(ControlFile& file, std::string& target, std::string_view description,
                        std::string* rest = nullptr, std::size_t maxLength = kMaxTextLength);
  int ReadParameterPair(ControlFile& file, double& first, double& second,
                        std::string_view description, std::string* rest = nullptr);
  int ReadParameterPair(ControlFile& file, int& first, int& second, std::string_view description,
                        std::string* rest = nullptr);
  // A statistics table: a word of at most kMaxTextLength characters, its
  // file name, and its statistics code.
  int ReadParameterPair(ControlFile& file, std::string& first, int& second,
                        std::string_view description, std::string* rest = nullptr);
  // Where no number could be read from start: a word there meant as one
  // ("0,5", "10x", "1.5mm", "0x10", "inf") is refused as unreadable (17),
  // naming it; any other word is left to the caller's message. whole: a
  // whole number was expected.
  void RequireNumberWord(ControlFile& file, std::size_t start, std::string_view description,
                         bool whole);
  // A keyword line ("WriteAsciiGrids = 1") beginning at start, where a line
  // read by its place should begin, is refused (17), naming the section,
  // the value expected and the keyword line: the value's line, or one
  // above it, was left out, and the keyword line would give the value.
  void RefuseKeywordLineAt(const ControlFile& file, std::size_t start,
                           std::string_view description) const;
  // Logs a WARNING when the comment after the number read from start begins
  // with a digit ("20 000": the "000" passed over).
  void WarnNumberInComment(const ControlFile& file, std::size_t start, std::string_view comment,
                           std::string_view description);
  // Positions the control file after the line whose first token is the
  // section name; 0 when there is none (fatal: error 17), and 17 when it
  // stands twice.
  int SeekSection(std::string_view section, bool fatal);
  // Refuses a section the file lacks (17), naming the heads it resembles.
  [[noreturn]] void RefuseMissingSection(std::string_view section);
  // "basin.ctl has no line that begins with [heat_transfer]; did you mean
  // [heat_transfers]?": the heads of the open file it resembles, if any.
  std::string MissingSectionText(std::string_view section);
  // Why the module of an optional section is off, for a refusal that needs
  // it on: the file lacks the section (MissingSectionText), or "[heat_transfer]
  // (basin.ctl, line 519) switches it off". Opens the control file when it
  // is closed.
  std::string SwitchedOffText(std::string_view section);
  // The section last found, for the messages about its values.
  const std::string& CurrentSection() const { return currentSection; }

  static double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
  // Joins a relative name to a directory that carries its own trailing '/'.
  static void PrefixDirectory(const std::string* directory, std::string& name);

  // Grid registry (entries 1..999 of grids): the writers of an entry are
  // private below, offered by the holders (RegistryHolder) and by the
  // sub-model base. Every object but a holder registers and releases only
  // free entries and its own (CheckEntryTaken).

 protected:
  // The registry is the run's table, or none. Protected: a plain model
  // object made on the run's table by a module offers none of the
  // registry's writers.
  modelobject(const ModelObjectArgs& args, GridEntry* registry);

 private:
  // The bodies of WriteGridTogether and WriteStackTogether, path joined.
  void PlaceGrid(const std::string& path, Grid grid, bool ascii, bool asDouble);
  void PlaceStack(const std::string& path, Stack stack, int levels, bool ascii, bool asDouble);

  // The private parts that follow reach entries by name or index, or write
  // them: the registry's holders' (RegistryHolder) and the sub-model base's
  // (SubModelGrids), which hands a sub-model only its declared grids. Not
  // merely hidden: no spelling in a sub-model reaches them.
  // And the tests' look-ups of any object's entries
  // (tests/support/registry_lookup.h).
  friend class RegistryHolder;
  friend class SubModelGrids;
  friend struct RegistryInspection;
  void RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack, int levels,
                    const std::string& internalName, int writeCode, int firstRow, int lastRow);
  void ReleaseGrid(int index);
  // Drops the rows of the entry's grid outside keep, which read as null
  // afterwards; the grid's address, which its readers hold, stays. Once the
  // zones are ranked the kept rows hold only their stored columns, as a
  // cell grid's, unless every column is asked for (a table in rows).
  void KeepEntryRows(GridEntry& entry, RowRange keep, bool everyColumn = false);

 public:
  // An aggregate grid (sum, count, extremes, vegetation period) of the
  // entry's aggregate rows and columns, zeroed (FreeAggregate releases it).
  Grid NewAggregate(const GridEntry& entry);
  // Rows rows of a grid of the model's cells, zeroed. Once the zones are
  // ranked, row r holds only StoredColumnsOf(r), so the cells around the
  // basin take no memory, and a row without valid cells is null; before,
  // whole rows. FreeCellGrid (or FreeMatrix) releases it in either shape.
  Grid NewCellGrid(RowRange rows);
  void FreeCellGrid(Grid grid, RowRange rows);
  // The columns a cell grid holds in the row: every column before the zones
  // are ranked; empty (first > last) when the row has no valid cell.
  RowRange StoredColumnsOf(int row) const;
  // False for an object built without registry (a module kept off).
  bool HasRegistry() const { return grids != nullptr; }
  // The zone grid, the mask of valid cells, read-only (entry 1; empty
  // without registry).
  GridView ZoneGridView() const { return RegisteredAt(1); }
  // The last entry a scan over every entry reads: those past it are free.
  int LastMadeEntry() const { return grids ? ::LastMadeEntry(grids) : 0; }
  // Refuses the first cell of the basin in row order whose value the check
  // refuses (nodata aside): for grids that are parameters. Collective: each
  // process looks at the cells it owns, and every process names the first
  // of the whole grid.
  void RequireGridValues(int index, const ValueCheck& check) const;
  // Refuses (code 25) the first cell of the basin in row order that holds
  // nodata, as RequireGridValues: for grids whose hole no value stands in
  // for. needs says who needs what, e.g. "groundwater_flow needs a
  // conductivity".
  void RequireNoHole(int index, std::string_view needs) const;
  // Refuses (code 22) the first cell of the basin in row order that holds no
  // code, a whole number an int holds (nodata aside): for grids whose cells
  // are codes (zones, land uses, soils, lakes, glaciers ...), which their
  // readers take by the whole part or the nearest whole number, so that 2.5
  // was the code 2 or 3 without a word. Names the grid, the row, the column
  // and the value on every process. Collective: each process looks at the
  // rows it holds, the zone grid's own cells being the mask of the zone
  // grid.
  void RequireWholeCodes(int index) const;
  // The first entry without file name and internal name, 0 when the table is
  // full: the place of every grid that takes "the next entry".
  int FirstFreeGridEntry() const;

 private:
  // The registry is reached through handles only: the look-ups by name and
  // the table itself are the holders'; a sub-model uses its declared grids.
  // The zone grid of [zone_grid], the mask of valid cells (entry 1), and
  // the elevation model of [elevation_model] (entry 2); empty handles for
  // an object built without registry.
  GridHandle ZoneGridHandle() const { return RegisteredAt(1); }
  GridHandle ElevationModelHandle() const { return RegisteredAt(2); }
  // Empty when the name is not registered. The used run of entries ends at
  // the first entry without file name; entries without a grid (a stack
  // only, or named but not yet loaded) are passed over by FindRegistered
  // and compared by FindRegisteredStack.
  GridHandle FindRegistered(std::string_view internalName) const;
  StackHandle FindRegisteredStack(std::string_view internalName) const;
  // A missing name stops with 33 and a message naming it and this object.
  GridHandle RequireRegistered(std::string_view internalName) const;
  // The first of the names, in this order, that is registered; none stops
  // with 33.
  GridHandle RequireOneOfRegistered(std::string_view x, std::string_view y,
                                    std::string_view z) const;
  GridHandle RequireOneOfRegistered(std::string_view w, std::string_view x, std::string_view y,
                                    std::string_view z) const;
  // The first of the names, in this order, that the required look-ups
  // find; empty when none is registered (nothing logged).
  GridHandle FirstRequiredOf(std::initializer_list<std::string_view> names) const;
  // The entry at an index the caller registered or keeps in a table of its
  // own; empty for 0 or without registry.
  GridHandle RegisteredAt(int index) const {
    ReachEntry(grids, index);
    return GridHandle(grids, grids ? index : 0);
  }
  StackHandle RegisteredStackAt(int index) const {
    ReachEntry(grids, index);
    return StackHandle(grids, grids ? index : 0);
  }
  // The end of the used run of entries: the first entry without file name,
  // 1000 when there is none.
  int EndOfUsedEntries() const;
  // Asks every named entry of the used run from entry 1 to write its
  // vegetation-period sum at its next output, and to start it anew.
  void RaiseVegetationFlags(bool write, bool reset);

  // Accumulates and writes the entry's grid by its write code.
  void OutputRegistryGrid(int index);
  // The same for several entries, and their stacks (WriteStackIfDue), with
  // the files, messages and aggregates of the calls one after the other in
  // this order; the grids' aggregates are summed in one loop over the rows.
  // Collective.
  void OutputRegistryGrids(std::span<const EntryOutput> outputs);
  // An empty list for OutputRegistryGrids, kept by the object from step to
  // step: not to be started again while its outputs are made.
  EntryOutputs& StartOutputs() { return outputs_.Clear(); }
  // The open windows of the entry's aggregates, which the state file
  // carries: its daily, monthly or yearly sum (the whole run's is the
  // run's own) and its vegetation-period sum. As numbers: the tens digit of
  // such a sum (else 0), whether there is a vegetation-period sum, the
  // steps summed, whether cells count their own steps, then per own valid
  // cell in row order the sums, those counts and the vegetation-period
  // sums; empty without either. Restoring returns false, leaving the entry
  // as it is, when the numbers do not fit.
  std::vector<double> AggregateWindow(int index);
  bool RestoreAggregateWindow(int index, const std::vector<double>& numbers);
  // Adds the entry's grid to its sum grid without counting a step: the
  // sub-steps before the last of a step whose amounts the sum must hold.
  void AddToRegistrySum(int index);
  // Writes the entry's stack when the units digit of its write code makes it
  // due. Collective, like OutputRegistryGrid.
  void WriteStackIfDue(int index);

 public:
  // Where the GIF images this object reads lie: the image's lower-left
  // corner and pixel size in map units; cells where the mask holds nodata
  // stay outside (null: no mask). Then how their colour indices become
  // values.
  void SetGifGeoreference(Grid mask, double lowerLeftX, double lowerLeftY, double cellSize);
  void SetGifValueMapping(const GifValueMapping& values) { gif_.values = values; }
  const GifMapping& Gif() const { return gif_; }

  // Grid files. ReadGrid reads an ASCII, binary or GIF grid of the model's
  // geometry: fill code 0 none, 1 holes from their neighbourhood (strict) or
  // the default value, 2 the default value; wholeGrid keeps every row on
  // process 0; processZeroOnly for calls made by process 0 alone; halo adds
  // the rows beside the own rows. Collective unless processZeroOnly. Returns
  // the rows the grid holds on this process, which its owner records and
  // frees it by: they depend on the file's kind as well as on the arguments.
  RowRange ReadGrid(const std::string& fileName, Grid& grid, int fillCode, bool allocate,
                    bool verbose, double defaultValue, bool strict, bool wholeGrid,
                    bool processZeroOnly, bool halo);
  // Writers of process 0: ASCII, or binary as double or float. The masked
  // writer first sets every cell outside the valid columns of its row to
  // nodata, in the grid itself.
  void WriteGridAsIs(const std::string& fileName, Grid grid, bool ascii, bool asDouble);
  void WriteGridMasked(const std::string& fileName, Grid grid, bool ascii, bool asDouble);

  // Stack files (ASCII, binary double or float), levels 0..L a cell.
  // ReadStack allocates the stack over the own rows (all rows on process 0
  // with wholeStack or for an ASCII file) and returns L; collective. Binary
  // stacks are read by MPI-IO unless kept whole. WriteStack writes levels
  // 0..levels: ASCII on process 0 from a stack it holds whole, binary by
  // every process together from its own rows. The rows the stack holds
  // on this process go to held when given.
  int ReadStack(const std::string& fileName, Stack& stack, bool wholeStack,
                RowRange* held = nullptr);
  void WriteStack(const std::string& fileName, Stack stack, int levels, bool ascii, bool asDouble);
  // Grid and stack files as a gather to process 0 would give them (the
  // cells each process owns by the division, nodata at cells without
  // owner), written without gathering: every process formats the cells of
  // its own rows and places the bytes at their offset in the file; process
  // 0 writes the header. Collective; the division must be known
  // (FindExchangeGrids).
  void WriteGridTogether(const std::string& fileName, Grid grid, bool ascii, bool asDouble);
  void WriteStackTogether(const std::string& fileName, Stack stack, int levels, bool ascii,
                          bool asDouble);
  // The ASCII file of a stack as a gather would give it, written by a single
  // process in pieces: the cells process 0 owns by the division, nodata
  // elsewhere.
  void WriteOwnCellsStack(const std::string& fileName, Stack stack, int levels);
  // The run is to write a grid or a stack under fileName (joined to the
  // output directory as the writers join it): checked with the run's other
  // outputs before the set-up writes any (held_outputs.h), and refused with
  // the words and code of its writer when it cannot be opened; writer names
  // the output ("grid slope") for the refusal of a file two outputs write.
  void PlanOutputFile(const std::string& fileName, bool stack, const std::string& writer) const;
  // The same for every file the registered grids and stacks are written to
  // by their write codes (framework/output_names.h).
  void PlanRegisteredOutputs() const;

  // Looks up "MPIRegions" until it is found.
  bool FindExchangeGrids();
  // The halo exchanges of several grids and stacks in one message per
  // neighbour: each one pays the latency and the wait for the slowest
  // neighbour once instead of once per field.
  void MPIExchangeHalos(std::span<const HaloField> fields);
  // The same exchange in two halves, so that work needing no halo cell goes
  // on while the messages travel: the post packs the fields and posts the
  // messages into the list, the finish waits for them and unpacks. The
  // messages are kept in the object, so one such exchange is in flight at a
  // time, and both halves take the same fields.
  void MPIPostHalos(std::span<const HaloField> fields, Parallel::RequestList& requests);
  void MPIFinishHalos(std::span<const HaloField> fields, Parallel::RequestList& requests);

 private:
  // MPI exchange of grids and stacks, collective over all processes. An index
  // names the registry entry that supplies what is not given (a null grid or
  // stack, the levels, the name). Gathers and scatters run along the
  // division's strips; halo exchanges along the two halo lists.
  void MPIScatterGrid(int index, Grid grid);
  void MPIGatherGrid(int index, Grid grid);
  // Process 0: a new matrix over all rows that the caller frees; elsewhere,
  // and with one process, null.
  Grid MPIGatherGridCopy(int index, Grid grid);
  // With an index of 0 or less the levels must be given.
  void MPIScatterStack(int index, Stack stack, int levels = 0);
  void MPIGatherStack(int index, Stack stack);
  Stack MPIGatherStackCopy(int index, Stack stack);
  void MPIExchangeHaloGrid(int index, Grid grid);
  // The same exchange posted into a list, for the caller to wait on: several
  // grids then travel together, or work goes on meanwhile. Messages of grids
  // posted in the same order on every process match in that order.
  void MPIPostHaloGrid(int index, Grid grid, Parallel::RequestList& requests);
  void MPIExchangeHaloStack(int index, Stack stack);
  // The fields of a registry entry for MPIExchangeHalos (a null grid or
  // stack taken from it, the stack's levels).
  HaloField HaloOfGrid(int index, Grid grid = nullptr) const;
  HaloField HaloOfStack(int index, Stack stack = nullptr) const;
  // The grid or stack given, else the entry's.
  Grid GridOrEntry(int index, Grid grid) const { return grid ? grid : RegisteredAt(index).Data(); }
  Stack StackOrEntry(int index, Stack stack) const {
    return stack ? stack : RegisteredStackAt(index).Data();
  }
  // The valid cells of a mask, packed into one message per process; counts
  // holds the number of valid zone cells of every process.
  void MPIGatherRegionCells(int sourceIndex, int maskIndex, const std::vector<std::int64_t>& counts,
                            Grid target);
  void MPIScatterRegionCells(int targetIndex, int maskIndex,
                             const std::vector<std::int64_t>& counts);

 public:
  virtual void Cleanup();
  // What a step leaves for the next that neither the object's state block
  // nor its state grids hold (a count over the day's steps), carried by the
  // state file's [run_state] block under the object's name; empty when
  // there is none. Restoring returns false, leaving the object as it is,
  // when the numbers do not fit this run.
  virtual std::vector<double> StepState() const { return {}; }
  virtual bool RestoreStepState(const std::vector<double>& /*numbers*/) { return false; }

  // --- fields -------------------------------------------------------------
  ControlFile controlFile;

 private:
  // Declared before the views that refer into them.
  GridDomain domain_;
  ModelClock clock_;
  double header_[12] = {};
  int initialised_ = 0;
  int logInterval_ = 0;
  std::string controlFilePath_;
  FileSettings files_;
  int listedZoneCount_ = 0;
  std::vector<int> listedZones_;
  int daysPerMonth_[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

 public:
  // Grid geometry and the process's own strip, read-only.
  const GridDomain& Domain() const { return domain_; }
  const int& ncols = domain_.ncols;
  const int& nrows = domain_.nrows;
  const int& firstOwnRow = domain_.firstOwnRow;
  const int& lastOwnRow = domain_.lastOwnRow;
  const double& xllcorner = domain_.xllcorner;
  const double& yllcorner = domain_.yllcorner;
  const double& cellsize = domain_.cellsize;
  const double& nodata = domain_.nodata;
  const std::vector<RowExtent>* const& rowExtent = domain_.rowExtent;
  const std::vector<RowExtent>* const& storedColumns = domain_.storedColumns;
  const ZoneRecord* const& zoneTable = domain_.zoneTable;
  const std::vector<int>* const& zoneCodeMap = domain_.zoneCodeMap;
  const int& nzones = domain_.nzones;
  const int& maxZoneCode = domain_.maxZoneCode;
  // The relative area of every cell, null where all count alike.
  ReadOnly<ConstGrid, modelobject> relCellArea;

  // The clock, read-only: the step's date, the run's end and the step-end
  // shift.
  const ModelClock& Clock() const { return clock_; }
  const ModelDate& currentDate = clock_.currentDate;
  const ModelDate& endDate = clock_.endDate;
  const std::int64_t& endDateKey = clock_.endDateKey;
  const double& minToIntEnd = clock_.minToIntEnd;
  const double& minToIntEndHours = clock_.minToIntEndHours;

  // The control file the object reads its sections from.
  const std::string& controlFilePath = controlFilePath_;
  // Codes of the zones listed in [output_list], at 1..listedZoneCount.
  const int& listedZoneCount = listedZoneCount_;
  const std::vector<int>& listedZones = listedZones_;

  // Month lengths at 1..12; February has 28 days but in the set-up's
  // table, which follows the run's end year.
  const int (&daysPerMonth)[13] = daysPerMonth_;

  // Set by the driver once the object is set up, cleared before teardown.
  const int& initialised = initialised_;
  // Steps between the announcements in the log.
  const int& logInterval = logInterval_;

  // Header of the last grid or stack file read or written, read-only.
  const double (&header)[12] = header_;

  // Grid and stack formats and directories, read-only.
  const FileSettings& Files() const { return files_; }
  const bool& asciiGrids = files_.asciiGrids;
  const bool& doubleGrids = files_.doubleGrids;
  const std::string* const& inputDirectory = files_.inputDirectory;
  const std::string* const& outputDirectory = files_.outputDirectory;

  // The owner of every cell by the division, once linked.
  ReadOnly<ConstGrid, modelobject> mpiRegions;

  const int& processNumber = domain_.processNumber;
  const int& processCount = domain_.processCount;
  const std::vector<std::int64_t>* const& cellCounts = domain_.cellCounts;
  const std::vector<HaloDescriptor>* const& haloSend = domain_.haloSend;
  const std::vector<HaloDescriptor>* const& haloReceive = domain_.haloReceive;
  const std::vector<HaloDescriptor>* const& strips = domain_.strips;

  // Hydrologic response units: the switch and the process's unit list,
  // given at construction, and the unit and master grids linked at set-up.
  ReadOnly<int, modelobject> hruSwitch;
  ReadOnly<const std::vector<HRURecord>*, modelobject> hruList;
  ReadOnly<ConstGrid, modelobject> hruGrid;
  ReadOnly<ConstGrid, modelobject> masterHruGrid;

 private:
  // The object that builds the domain during set-up writes it here, and the
  // formats and directories it reads from the control file: the registry's
  // holders', out of a sub-model's reach.
  GridDomain& DomainUnderSetUp() { return domain_; }
  FileSettings& FilesUnderSetUp() { return files_; }

 protected:
  // The date of the step the object works on now.
  void SetCurrentDate(const ModelDate& date) { clock_.currentDate = date; }
  // The set-up replaces the control file by its compiled copy.
  void SetControlFilePath(std::string path) { controlFilePath_ = std::move(path); }
  void SetFebruaryDays(int days) { daysPerMonth_[2] = days; }
  // The grids an object links at set-up, from the registry or its own.
  void SetRelCellArea(ConstGrid weights) { relCellArea = weights; }
  void SetExchangeGrids(ConstGrid regions) { mpiRegions = regions; }
  void SetHruGrids(ConstGrid units, ConstGrid masters) {
    hruGrid = units;
    masterHruGrid = masters;
  }
  void SetListedZones(int count, std::vector<int> codes) {
    listedZoneCount_ = count;
    listedZones_ = std::move(codes);
  }
  // Who provides the grids this object registers: the module of its name
  // unless the object says otherwise.
  virtual GridProvider ProviderOfOwnGrids() const;

 private:
  // Before RegisterGrid or ReleaseGrid (action "registers", "releases")
  // touch an entry of 1..999: unless the object is a holder, an entry
  // another object registered stops with 33. Not virtual, and the holder's
  // mark is set by the holder's constructor alone, which only the set-up's
  // classes call: no object of a module's own waives it.
  void CheckEntryTaken(int index, std::string_view action) const;
  bool takesAnyEntry_ = false;
  // The registry the object was built with, and its look-ups by name: the
  // index of the grid, 0 when not registered.
  GridEntry* const grids;
  int FindGrid(std::string_view internalName, bool includeStacks = false) const;
  int RequireGrid(std::string_view internalName) const;
  int RequireOneOfThreeGrids(std::string_view x, std::string_view y, std::string_view z) const;
  int RequireOneOfFourGrids(std::string_view w, std::string_view x, std::string_view y,
                            std::string_view z) const;
  // Gives the entry at index the identifier and its provider (RegisterGrid
  // does, and the readers that name entries before their grids are made).
  // An identifier another entry holds stops the set-up (17) naming both
  // providers: every look-up finds one of the grids, and the other would be
  // made, used by its provider alone and written for nothing.
  void ClaimGridIdentifier(int index, const std::string& identifier, GridProvider provider);

  template <typename T, typename Scan>
  int ReadValueLine(ControlFile& file, T& target, std::string_view description, std::string* rest,
                    Scan scan, const ValueCheck* check = nullptr);
  template <typename T, typename Read>
  int ReadNumberLine(ControlFile& file, T& target, std::string_view description, std::string* rest,
                     bool whole, Read read, const ValueCheck* check = nullptr);
  // Tells a label watch where the value of the line stood, from start to
  // the file's position, and the check it was held to.
  void NoteValue(const ControlFile& file, std::size_t start, std::string_view description,
                 const ValueCheck* check = nullptr) const;
  [[noreturn]] void ReportUnreadableValue(ControlFile& file, std::string_view description);
  // Refuses a number read from start to the file's position unless the
  // check accepts it.
  void CheckReadValue(const ControlFile& file, std::size_t start, double value,
                      std::string_view description, const ValueCheck& check) const;
  // "control file basin.ctl, line 290, section [<section>]" for the messages
  // about the value that begins at start of file.
  std::string ControlFilePlace(const ControlFile& file, std::size_t start) const;
  std::string currentSection;
  GifMapping gif_;
  // The cells this process writes of a file written together.
  FileShare fileShare_;
  const FileShare& ShareOfFiles();
  // The packed halo messages, per peer, kept between exchanges.
  std::vector<MessageBuffer> haloOutbox_, haloInbox_;
  // StartOutputs' list; OutputRegistryGrids' entries that add to aggregates
  // this step, and for each whether a sum without counts left out a cell.
  // Kept from step to step, so that a step allocates none.
  EntryOutputs outputs_;
  std::vector<GridEntry*> summedEntries_;
  std::vector<unsigned char> sumsLeftOut_;
  // The outputs from the first up to one that cannot join their pass; see
  // OutputRegistryGrids. Returns how many it made.
  std::size_t OutputsOfOnePass(std::span<const EntryOutput> outputs);
  // Frees the sum, minimum, maximum and vegetation-period grids the entry holds.
  void ReleaseAggregates(GridEntry& entry);

  // Decodes a GIF grid file into the model grid on process 0.
  void ReadGifGrid(const std::string& path, Grid grid);
  void ExchangeHaloKeepingWholeGrid(Grid grid, bool wholeGrid);
};
