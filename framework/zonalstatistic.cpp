/*
 * Sums an owner's cell values into zone records and turns them into rows of a text table. A step
 * runs BeginStep, then AddCellValue or AddZoneRuns, then EndStep, which folds the step into the
 * open window and, once the interval is full, stores a row through StartRow, StoreValue and
 * EndRow. Rows wait in a buffer until FlushRows appends them; Finish writes the rest and switches
 * the table off. A table whose type is kOff ignores these calls.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <new>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"
#include "framework/mpi_exchange.h"
#include "framework/non_finite_output.h"
#include "framework/output_file.h"
#include "framework/parallel.h"

namespace {

// Filled and emptied on the main thread, one model run at a time; never
// destroyed, so that a table outliving the program's statics still leaves.
std::vector<zonalstatistic*>& LiveTables() {
  static auto* tables = new std::vector<zonalstatistic*>;
  return *tables;
}

}  // namespace

// Each failing exit logs its reason, sets failure to 1 and ends with type at kOff. A code below
// 1001 ends there too, but with failure 0. Only a table that gets to the end becomes valid and
// enters LiveTables.
zonalstatistic::zonalstatistic(int& failure, DiagnosticsLog* diagnostics, StatisticsEntry*, int,
                               ConstGrid weights, int gridRows, int gridColumns,
                               ZoneRecord* records, int zoneCount, int code, int places,
                               std::string& name, const std::string* outputDirectory,
                               int listedCount, const std::vector<int>& codes)
    : log(diagnostics), zones(records), nzones(zoneCount) {
  failure = 0;
  if (code < 1001) return;
  if (code / 1000 > 6) {
    *log << "FATAL: statistics code " << code << " of " << name << ": type " << code / 1000
         << " is unknown (the types are 1 to 6)"
         << "[end-entry]";
    failure = 1;
    return;
  }
  // Code 2024 gives type 2 with a row every 24 steps.
  type = code / 1000;
  interval = code % 1000;
  weightGrid = weights;
  rows = gridRows;
  columns = gridColumns;
  decimals = places;
  givenName = name;
  modelobject::PrefixDirectory(outputDirectory, name);
  fileName = name;

  // Element 0 of codes is unused, so 4 elements carry at most 3 codes: a listedCount of 5 is cut
  // to 3, and with 2 zones to 2 columns.
  const int given = std::clamp(listedCount, 0, std::max(0, static_cast<int>(codes.size()) - 1));
  listedColumns = std::min(nzones, given);
  listedCodes.assign(codes.begin(), codes.begin() + std::min<std::size_t>(codes.size(), given + 1));
  listedZone.assign(static_cast<std::size_t>(listedColumns) + 1, 0);
  // Each listed code is searched after the zone of the one before, so that
  // the columns ascend in the order of the zones as the rows fill them.
  for (int i = 1; i <= listedColumns; ++i) {
    // With zones 10, 20, 30 the list 10, 30 finds zones 1 and 3, while 30, 10 fails, because the
    // search for 10 starts behind zone 3. Element 0 holds 0, so the first search starts at zone 1.
    int zone = listedZone[i - 1] + 1;
    while (zone <= nzones && static_cast<int>(zones[zone].zonenwert) != listedCodes[i]) ++zone;
    if (zone > nzones) {
      *log << "\n\n ------ error ------\n\n there is a code in the output list which no zone "
              "exists for ("
           << listedCodes[i] << ")"
           << "[end-entry]";
      failure = 1;
      type = kOff;
      return;
    }
    listedZone[i] = zone;
  }

  const int values = type == 1 || type == 3 ? 2 : ZoneColumns() + 1;
  // A row counts 8 bytes a value and 32 for its date. Nine zone columns and the total take 112
  // bytes, so 2097152 / 112 gives 18724 rows; kTotalOnlyRows is the same quotient for the 2 values
  // of types 1 and 3.
  rowsPerBuffer = type == 1 || type == 3
                      ? kTotalOnlyRows
                      : std::max<int>(1, static_cast<int>(kBufferBytes / (8 * values + 32)));
  // Columns count from 1, so each row carries an unused slot 0.
  rowStride = values + 1;
  try {
    const auto perColumn = static_cast<std::size_t>(values) + 1;
    currentValues.assign(perColumn, 0.0);
    columnSums.assign(perColumn, 0.0);
    shares.assign(perColumn, 0.0);
    zoneCodes.assign(perColumn, 0);
    // With an interval of 1 the running arrays stay empty, so code that indexes them has to check
    // the interval first.
    if (interval > 1) {
      const auto perZone = static_cast<std::size_t>(nzones) + 1;
      runningSx.assign(perZone, 0.0);
      runningN.assign(perZone, 0.0);
      runningRelCellSum.assign(perZone, 0.0);
    }
  } catch (const std::bad_alloc&) {
    *log << "FATAL: no free memory in zonalstatistik::zonalstatistik ("
         << AllocationShortfall("the statistics table " + fileName, "its columns", std::nullopt)
         << "): " << kMemoryRemedies << "[end-entry]";
    failure = 1;
    type = kOff;
    return;
  }
  block.valueCount = values;
  block.currentValues = currentValues.data();
  block.columnSums = columnSums.data();
  block.shares = shares.data();
  block.label = &label;
  block.zoneCodes = zoneCodes.data();
  for (int i = 0; i <= nzones; ++i) zones[i].n = zones[i].sx = zones[i].RelCellSum = 0;
  valid = true;
  LiveTables().push_back(this);
}

zonalstatistic::~zonalstatistic() { std::erase(LiveTables(), this); }

const std::vector<zonalstatistic*>& zonalstatistic::Tables() { return LiveTables(); }

// Two zones give 4 + 3 x 3 = 13 numbers, because zone 0 is kept too.
std::vector<double> zonalstatistic::OpenWindow() const {
  if (type == kOff || interval <= 1) return {};
  std::vector<double> numbers{static_cast<double>(type), static_cast<double>(interval),
                              static_cast<double>(nzones), static_cast<double>(stepCounter)};
  for (int i = 0; i <= nzones; ++i)
    numbers.insert(numbers.end(), {runningSx[i], runningN[i], runningRelCellSum[i]});
  return numbers;
}

bool zonalstatistic::RestoreWindow(const std::vector<double>& numbers) {
  constexpr std::size_t kHead = 4, kPerZone = 3;
  // Everything is checked before the first field changes. The step count must stay below the
  // interval, since EndRow sets a full window back to 0.
  if (type == kOff || interval <= 1 ||
      numbers.size() != kHead + kPerZone * (static_cast<std::size_t>(nzones) + 1) ||
      numbers[0] != type || numbers[1] != interval || numbers[2] != nzones || numbers[3] < 0 ||
      numbers[3] >= interval)
    return false;
  stepCounter = static_cast<int>(numbers[3]);
  for (int i = 0; i <= nzones; ++i) {
    const double* zone = &numbers[kHead + kPerZone * static_cast<std::size_t>(i)];
    runningSx[i] = zone[0];
    runningN[i] = zone[1];
    runningRelCellSum[i] = zone[2];
  }
  return true;
}

int zonalstatistic::ZoneColumns() const {
  if (type == 2 || type == 4) return nzones;
  if (type == 5 || type == 6) return listedColumns;
  return 0;
}

void zonalstatistic::AppendToFile(const std::string& text) const {
  OutputFile file(*log, fileName, "a+");
  if (!file.IsOpen()) Fatal(*log, error_code::kStatisticsOpen, "error opening \n", fileName);
  file.Write(text);
  file.Close();
}

void zonalstatistic::AppendFormat(std::string& text, const char* format, ...) {
  char buffer[512];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // vsnprintf returns the length the whole text needs, without the terminator, so 511 characters
  // still fit and 512 take the longer path.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  // Rare: a huge value printed with many decimals.
  std::string longer(static_cast<std::size_t>(length) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again before a second
  // reading.
  va_start(arguments, format);
  std::vsnprintf(longer.data(), longer.size(), format, arguments);
  va_end(arguments);
  longer.pop_back();
  text += longer;
}

void zonalstatistic::AppendValue(std::string& text, double value) const {
  if (decimals >= kGeneralFormatDecimals)
    AppendFormat(text, "\t%.6g", value);
  else
    AppendFormat(text, "\t%.*f", decimals, value);
}

void zonalstatistic::FlushRows() {
  if (type == kOff || rowsHeld == 0) return;
  IgnoreInterrupt();
  std::string text;
  text.reserve(static_cast<std::size_t>(rowsHeld) *
               (20 + 12 * static_cast<std::size_t>(rowStride)));
  const int printed = PrintedColumns();
  for (int r = 0; r < rowsHeld; ++r) {
    const auto& d = rowDates[static_cast<std::size_t>(r)];
    AppendFormat(text, "%2lld\t%2lld\t%2lld\t%2lld", static_cast<long long>(d[0]),
                 static_cast<long long>(d[1]), static_cast<long long>(d[2]),
                 static_cast<long long>(d[3]));
    const double* values = &rowValues[static_cast<std::size_t>(r) * rowStride];
    for (int c = 1; c <= printed; ++c) AppendValue(text, values[c]);
    text += '\n';
  }
  AppendToFile(text);
  *log << "write " << fileName << "("
       << (8 * static_cast<std::int64_t>(block.valueCount) + 32) * rowsHeld << " of "
       << kBufferBytes << " buffer-bytes)"
       << "[end-entry]";
  ArmInterruptHandler();
  rowsHeld = 0;
  columnCounter = 0;
}

// Each zone is summed in a local copy that is written back once, so nothing else may add to the
// records meanwhile. Zones beyond nzones are left out; with runs never built LastZone is -1 and
// there is no zone to visit.
void zonalstatistic::AddZoneRuns(const ZoneRuns& runs, ConstGrid values, double w) {
  if (type == kOff) return;
  // A zone's sums stay with one thread, in registers until its last cell.
  ForEachRow(nullptr, RowRange{0, std::min(nzones, runs.LastZone())}, [&](int zone) {
    ZoneRecord sums = zones[zone];
    for (const ZoneRuns::Run& run : runs.Of(zone)) {
      const double* x = values[run.row];
      for (int c = run.first; c <= run.last; ++c) Add(sums, run.row, c, x[c], w);
    }
    zones[zone] = sums;
  });
}

void zonalstatistic::BeginStep() {
  if (type == kOff) return;
  ++stepCounter;
  ClearStepSums();
}

void zonalstatistic::ClearStepSums() {
  if (type == kOff) return;
  for (int i = 0; i <= nzones; ++i) zones[i].n = zones[i].sx = zones[i].RelCellSum = 0;
}

// Turns the step's sums into window sums in place, so a second call in the same step would add the
// earlier steps twice.
void zonalstatistic::AddRunningSums(int firstZone) {
  for (int i = firstZone; i <= nzones; ++i) zones[i] = WindowSums(i);
}

// Stores the records as they stand, so they must already hold window sums (see AddRunningSums).
// Needs an interval above 1, because the running arrays are empty otherwise.
void zonalstatistic::KeepRunningSums() {
  for (int i = 0; i <= nzones; ++i) KeepRunningSums(i, zones[i]);
}

ZoneRecord zonalstatistic::WindowSums(int zone) const {
  ZoneRecord window = zones[zone];
  if (interval <= 1) return window;
  window.sx += runningSx[zone];
  // Types 3, 4 and 6 add up sx alone and divide by this step's weights. With sx 8 and 12 in two
  // steps of weight 4 each, type 4 gives 20 / 4 = 5, where type 2 gives the mean 20 / 8 = 2.5.
  if (!Averages()) return window;
  window.n += runningN[zone];
  window.RelCellSum += runningRelCellSum[zone];
  return window;
}

void zonalstatistic::KeepRunningSums(int zone, const ZoneRecord& window) {
  runningSx[zone] = window.sx;
  runningN[zone] = window.n;
  runningRelCellSum[zone] = window.RelCellSum;
}

void zonalstatistic::GrowRowBuffer() {
  // Doubling up to the rows a flush takes: a table of a short run, or of
  // process 1 and up, holds what it keeps and no more.
  constexpr std::size_t kFirstRows = 16;
  const std::size_t held = rowDates.size();
  // With 18724 rows per buffer the sizes go 16, 32 and so on to 16384, then 18724; a limit of 5
  // gives 5 at once.
  const std::size_t grown = std::min<std::size_t>(static_cast<std::size_t>(rowsPerBuffer),
                                                  std::max(kFirstRows, 2 * held));
  try {
    rowDates.resize(grown);
    rowValues.resize(grown * static_cast<std::size_t>(rowStride));
  } catch (const std::bad_alloc&) {
    Fatal(*log, error_code::kNoMemory, "no free memory for the rows of ", fileName, " (",
          AllocationShortfall(
              "the table", "its rows",
              (grown - held) * (sizeof(rowDates[0]) +
                                static_cast<std::size_t>(rowStride) * sizeof(rowValues[0]))),
          "): ", kMemoryRemedies);
  }
}

void zonalstatistic::StartRow(std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour) {
  if (static_cast<std::size_t>(rowsHeld) == rowDates.size()) GrowRowBuffer();
  rowDates[static_cast<std::size_t>(rowsHeld)] = {year, month, day, hour};
  ++rowsHeld;
  block.year = year;
  block.month = month;
  block.day = day;
  block.hour = hour;
  columnCounter = 0;
}

void zonalstatistic::StoreValue(double value) {
  ++columnCounter;
  if (!std::isfinite(value)) StopAtNonFiniteValue(value);
  // The current row is rowsHeld - 1: in the third row with a stride of 4, column 2 lands at 2 x 4
  // + 2 = 10.
  rowValues[static_cast<std::size_t>(rowsHeld - 1) * rowStride + columnCounter] = value;
  currentValues[static_cast<std::size_t>(columnCounter)] = value;
}

void zonalstatistic::StopAtNonFiniteValue(double value) {
  // The row it would have held goes; the rows before it reach the file.
  const auto& d = rowDates[static_cast<std::size_t>(rowsHeld - 1)];
  const ModelDate date{d[3], d[2], d[1], d[0]};
  // The place is worked out before FlushRows, which sets columnCounter back to 0.
  const bool zoneColumn = columnCounter <= ZoneColumns();
  const std::string place = zoneColumn ? "zone " + std::to_string(static_cast<std::int64_t>(
                                                       zones[ColumnZone(columnCounter)].zonenwert))
                                       : std::string("the whole area (tot_average)");
  --rowsHeld;
  FlushRows();
  type = kOff;
  StopAtNonFiniteOutput(*log, "statistics table " + fileName, place, calendar::Text(date), value);
}

void zonalstatistic::EndRow() {
  std::fill(runningSx.begin(), runningSx.end(), 0.0);
  std::fill(runningN.begin(), runningN.end(), 0.0);
  std::fill(runningRelCellSum.begin(), runningRelCellSum.end(), 0.0);
  stepCounter = 0;
  if (rowsHeld >= rowsPerBuffer) FlushRows();
}

// One ascending pass over the zones carries the window on, stores the due zone columns and gathers
// the total. The total is stored last because StoreValue fills the columns in order.
void zonalstatistic::EndStep(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour, int reduce) {
  if (type == kOff) return;
  if (reduce > 0) {
    // As a batch of one table, so that a table sums alike alone and in a
    // batch.
    const ZoneTableRecords own[] = {{zones, nzones}};
    MPIReduceZoneTables(own);
    if (Parallel::Rank() != 0) return;
  }
  const bool due = stepCounter == interval;
  if (due) StartRow(year, month, day, hour);
  const int zoneColumns = ZoneColumns();
  double sumSx = 0, sumWeights = 0;
  // The window's sums stay apart from the owner's records, which hold the
  // step's own sums for whoever reads them after the step (irrigation hands
  // its table's records to the routing as the step's demand).
  for (int z = 0; z <= nzones; ++z) {
    const ZoneRecord window = WindowSums(z);
    // Done on the due step as well; EndRow clears the running sums after the row.
    if (interval > 1) KeepRunningSums(z, window);
    if (z == 0) continue;
    // columnCounter is the number of columns stored so far, so columnCounter + 1 is the next
    // listed one. Because listedZone ascends, one pass meets them all; the first test keeps the
    // index inside listedZone.
    if (due && columnCounter < zoneColumns &&
        (type == 2 || type == 4 || listedZone[columnCounter + 1] == z))
      StoreValue(ZoneValue(window));
    // The plain total weighs zones by their cells: sx 8 with weight 4 and sx 6 with weight 1 give
    // 14 / 5 = 2.8. By shares, values 10 and 2 with shares 0.25 and 0.75 give 4 / 1 = 4.
    if (!totalByShares) {
      sumSx += window.sx;
      sumWeights += window.RelCellSum;
    } else if (window.n > 0 && window.RelCellSum != 0) {
      sumSx += ZoneShare(z) * ZoneValue(window);
      sumWeights += ZoneShare(z);
    }
  }
  if (!due) return;
  // Without any weight the total is 0 rather than 0 / 0, which StoreValue would take as a reason
  // to stop the run.
  StoreValue(sumWeights > 0 ? sumSx / sumWeights : 0.0);
  EndRow();
}

int zonalstatistic::Enter(StatisticsEntry* registry, int capacity, const StatisticsEntry& entry) {
  const int position = FirstFreeStatisticsEntry(registry, capacity);
  if (position < 0 || !entry.currentValues) return -1;
  registry[position] = entry;
  return position;
}

std::string zonalstatistic::HeaderLines(const std::string& statisticName,
                                        const std::string& moduleName) {
  const int zoneColumns = ZoneColumns();
  std::string text = "YY\tMM\tDD\tHH";
  for (int c = 1; c <= zoneColumns; ++c) {
    const double code = zones[ColumnZone(c)].zonenwert;
    AppendFormat(text, "\t\"%.0lf\"", code);
    currentValues[c] = 0;
    columnSums[c] = 0;
    // Goes through a signed integer because converting a negative double straight to an unsigned
    // type is undefined; -1 wraps to 2^64 - 1.
    zoneCodes[c] = static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
  }
  text += totalColumn ? "\ttot_average\n" : "\n";
  label = statisticName + "_submodel:" + moduleName;
  text += label + "\n";
  text += "--\t--\t--\t--";
  for (int c = 1; c <= zoneColumns; ++c) {
    shares[c] = ZoneShare(ColumnZone(c));
    AppendFormat(text, "\t%.7lf", shares[c]);
  }
  if (totalColumn) {
    text += "\t1.0000";
    const int total = zoneColumns + 1;
    currentValues[total] = 0;
    zoneCodes[total] = 0;
    shares[total] = 1.0;
  }
  text += "\n";
  return text;
}

void zonalstatistic::CreateFile(const std::string& header) const {
  // Named by its label, the second line of its header.
  CreateOutputFile(*log, fileName, header, {error_code::kStatisticsOpen, "error opening \n"},
                   "statistics table \"" + label + "\"");
}

int zonalstatistic::WriteHeader(const std::string& statisticName, const std::string& moduleName,
                                StatisticsEntry* registry, int capacity) {
  if (type == kOff || Parallel::Rank() != 0) return -1;
  // Entered before the header is built: the block holds pointers, so the label and column arrays
  // that HeaderLines sets afterwards are seen through the entry. With no free entry the file is
  // still created and -1 returned.
  const int position = Enter(registry, capacity, block);
  CreateFile(HeaderLines(statisticName, moduleName));
  return position;
}

void zonalstatistic::Finish() {
  if (type == kOff) return;
  // Must come before the clearing and the kOff below, since FlushRows reads these arrays and does
  // nothing on a table that is off.
  if (rowsHeld > 0 && valid) FlushRows();
  rowDates = {};
  rowValues = {};
  listedZone = {};
  listedCodes = {};
  runningSx = {};
  runningN = {};
  runningRelCellSum = {};
  type = kOff;
}
