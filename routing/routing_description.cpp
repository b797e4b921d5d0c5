/*
 * Sets up one routing description and keeps its inputs in place. The constructor sizes the arrays
 * from the element counts, and SetChannelParams and SetInflowParams then fill them element by
 * element. An extern inflow is opened and searched for the start date at once, and RewindInputs
 * repeats that search for another pass. SetSubbasinAreas turns the shared area shares into channel
 * weights and stores the outlet's accumulated share for descriptions downstream.
 */
#include "routing/routing_description.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/fatal_error.h"
#include "framework/held_outputs.h"
#include "framework/input_file.h"
#include "routing/dated_rows.h"
#include "routing/wq_table_file.h"
#include "submodel_base/radioactive_decay.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

constexpr std::int64_t kInflowBlockBytes = 100000;

// Fills the target with value-initialised entries, so counts, codes and shares start at 0. Running
// out of memory becomes a fatal error that carries the given number.
template <typename T>
void Allocate(DiagnosticsLog& log, std::vector<T>& target, int count, int number) {
  try {
    target.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    Fatal(log, error_code::kNoMemory, "routing: memory allocation error ", number, " ");
  }
}

}  // namespace

routingclass::routingclass(const RoutingContext& context, const DescriptionCounts& counts,
                           int tgCode, double tgArea, double tgFactor)
    : context(context), counts(counts), tgCode(tgCode), tgArea(tgArea), tgFactor(tgFactor) {
  DiagnosticsLog& log = *context.log;
  // One entry more than there are channels, because entry 0 stands for the TG subbasin itself.
  const int channelCount = counts.Channels() + 1;
  Allocate(log, sourceCode, channelCount, 2);
  Allocate(log, tributaries, channelCount, 2);
  Allocate(log, areaShare, channelCount + counts.ampersand, 3);
  Allocate(log, channels, channelCount, 0);
  Allocate(log, tables, channelCount, 16);
  // Set before the outlet buffer is created, whose entries run over the sub-intervals 0..N.
  N = context.table.subIntervals;
  // Every description routes its outlet, also one of a TG line alone.
  CreateOutletBuffer();
  decayRate.assign(static_cast<std::size_t>(context.tracerCount) + 1, 0.0);
  decay = decayRate;
  for (int t = 1; t <= context.tracerCount && context.tracers; ++t) {
    const double halfLife = (*context.tracers)[static_cast<std::size_t>(t)].half_time;
    // The rate is for one sub-interval, timeStep / N, not for a whole step. A half-life of 0 or
    // less leaves the rate at 0, which means no decay.
    if (halfLife > 0)
      decayRate[static_cast<std::size_t>(t)] =
          radioactive_decay::Rate(context.timeStep / N, halfLife);
  }
  sourceCode[0] = tgCode;
  areaShare[0] = context.shares->share[static_cast<std::size_t>(Slot(tgCode))];
  if (counts.zl > 0) {
    inflowReaders.resize(static_cast<std::size_t>(counts.zl) + 1);
    inflowNumber.assign(static_cast<std::size_t>(counts.zl) + 1, 0);
    inflowMode.assign(static_cast<std::size_t>(counts.zl) + 1, InflowMode::kConstant);
    inflowColumn.assign(static_cast<std::size_t>(counts.zl) + 1, 0);
    inflowFile.resize(static_cast<std::size_t>(counts.zl) + 1);
    inflowFirstRow.assign(static_cast<std::size_t>(counts.zl) + 1, 0);
    inflowHeaders = inflowFirstRow;
    inflowValues.assign(static_cast<std::size_t>(context.tracerCount) + 1,
                        std::vector<double>(static_cast<std::size_t>(counts.zl) + 1, 0.0));
  }
}

// Only a SUMTRIB channel keeps further codes; the others have an empty list, so loops over
// tributaries need no case of their own. The table is built from the channel values just stored,
// so they must be set first.
int routingclass::SetChannelParams(int element, int code, const std::vector<int>& further,
                                   const ChannelLine& line) {
  const auto i = static_cast<std::size_t>(element);
  sourceCode[i] = code;
  if (IsSumtrib(element)) tributaries[i] = further;
  channels[i] = ChannelParameters::FromLine(line, context.table);
  tables[i] = BuildWqTable(channels[i], context.timeStep, context.tracerCount, *context.log);
  return tables[i].storageElements;
}

void routingclass::SetInflowParams(int element, int number, InflowMode mode,
                                   const std::string& fileName, int firstRow, double value,
                                   int column) {
  // ZL channels come last in the numbering: with 3 OL and 1 SUMTRIB, element 5 is inflow k = 1.
  const int k = element - counts.ol - counts.sumtrib;
  inflowNumber[static_cast<std::size_t>(k)] = number;
  inflowMode[static_cast<std::size_t>(k)] = mode;
  if (mode == InflowMode::kExtern)
    OpenExternInflow(k, fileName, firstRow, column);
  else
    inflowValues[0][static_cast<std::size_t>(k)] = mode == InflowMode::kConstant ? value : 0.0;
}

void routingclass::OpenExternInflow(int k, const std::string& fileName, int firstRow, int column) {
  DiagnosticsLog& log = *context.log;
  const auto i = static_cast<std::size_t>(k);
  TimeSeriesTable& reader = inflowReaders[i];
  inflowColumn[i] = column;
  inflowFile[i] = fileName;
  inflowFirstRow[i] = firstRow;
  // The number of header lines is kept because SeekInflowStart counts file lines from it, also
  // after a rewind.
  inflowHeaders[i] = reader.Open(fileName, kInflowBlockBytes);
  if (reader.State() == TimeSeriesTable::kCannotOpen)
    FatalOpen(log, error_code::kInflowFileOpen, fileName, " for inflow ", k,
              input_file::NotAFileNote(fileName));
  // Must come before the values are read below, which are those of the start date's row.
  SeekInflowStart(k);
  // The highest index read is column - 5 + tracerCount, so one value more is needed: column 6 with
  // 2 tracers reads values 1 to 3 and needs 4.
  const int needed = column - 4 + context.tracerCount;
  if (reader.ValuesPerRow() < needed)
    Fatal(log, error_code::kRoutingDescriptionRead,
          "there is not the required number of columns in ", fileName, " for reading ZL[", k,
          "] and the follwoing ", context.tracerCount, " tracer values starting from column ",
          column, dated_rows::RowFacts(fileName, reader), ": ", reader.ValuesPerRow(),
          " values after the date read, expected ", needed,
          " (the column counts the four date columns; the tracers' values follow it)");
  for (int tracer = 0; tracer <= context.tracerCount; ++tracer)
    inflowValues[static_cast<std::size_t>(tracer)][i] = reader.GetValue(column - 5 + tracer);
}

// Works in two passes: it first steps forward to the configured row, then compares dates until one
// equals the start to the hour. The reader is left on that row, which the first step reads.
void routingclass::SeekInflowStart(int k) {
  DiagnosticsLog& log = *context.log;
  const auto i = static_cast<std::size_t>(k);
  TimeSeriesTable& reader = inflowReaders[i];
  const std::string& fileName = inflowFile[i];
  const int firstRow = inflowFirstRow[i];
  const std::string owner = InflowOwner(k);
  const ModelDate& s = context.start;
  for (int line = inflowHeaders[i] + 1;; ++line) {
    if (dated_rows::AtEnd(reader)) {
      dated_rows::RefuseBadRow(log, error_code::kRoutingDescriptionRead, reader, owner);
      Fatal(log, error_code::kRoutingDescriptionRead, "error searching in ", fileName, " for row ",
            firstRow, "\nactual reached row: ", line - 1, "\n", fileName, " ends after line ",
            reader.LastLineRead(), ", expected the row ", firstRow,
            " the search for the start date begins at");
    }
    if (line >= firstRow) break;
    reader.Next();
  }
  reader.SetCursor(-1);
  dated_rows::Search search;
  for (;;) {
    reader.Next();
    if (dated_rows::AtEnd(reader)) {
      dated_rows::RefuseBadRow(log, error_code::kRoutingDescriptionRead, reader, owner);
      Fatal(log, error_code::kRoutingDescriptionRead, "starting date ", s.day, ".", s.month, ".",
            s.year, ", ", s.hour, ". h in ", fileName, " not found (", "search started at row ",
            firstRow, ")", search.Facts(fileName, s));
    }
    // Each row tried is handed to the search, whose facts go into the message if the date is not
    // found.
    search.Take(reader);
    if (dated_rows::SameHour(dated_rows::RowDate(reader), s)) break;
  }
}

std::string routingclass::InflowOwner(int k) const {
  return "ZL " + std::to_string(inflowNumber[static_cast<std::size_t>(k)]) +
         " of the routing description of TG " + std::to_string(tgCode);
}

void routingclass::RewindInputs() {
  for (int k = 1; k <= counts.zl; ++k) {
    if (inflowMode[static_cast<std::size_t>(k)] != InflowMode::kExtern) continue;
    // SeekInflowStart counts from the first data row, so the reader has to go back there first.
    inflowReaders[static_cast<std::size_t>(k)].Rewind();
    SeekInflowStart(k);
  }
  for (AL_class& e : abstractions) e.RewindInput(context.start);
}

// Weights are each channel's share of the sum, times tgFactor: shares 0.1, 0.2 and 0.1 with factor
// 1 give 0.25, 0.5 and 0.25. The TG slot then holds the sum, 0.4, which a downstream description
// reads as its source's share, so upstream descriptions must come first. Repeating it on the same
// shares would count the upstream area twice.
void routingclass::SetSubbasinAreas() {
  std::vector<double>& r = context.shares->share;
  const int s = Slot(tgCode);
  double sum = 0;
  for (int i = 0; i <= counts.ol + counts.sumtrib; ++i) {
    const auto c = static_cast<std::size_t>(i);
    // An OL channel that carries the TG subbasin's own code adds nothing, as entry 0 has already
    // counted that share.
    const bool ownOutflow = i > 0 && i <= counts.ol && sourceCode[c] == tgCode;
    double share = ownOutflow ? 0.0 : r[static_cast<std::size_t>(Slot(sourceCode[c]))];
    for (int code : tributaries[c]) share += r[static_cast<std::size_t>(Slot(code))];
    areaShare[c] = share;
    sum += share;
  }
  for (int i = 0; i <= counts.ol + counts.sumtrib; ++i)
    areaShare[static_cast<std::size_t>(i)] =
        areaShare[static_cast<std::size_t>(i)] / sum * tgFactor;
  r[static_cast<std::size_t>(s)] = sum;
  context.shares->factor[static_cast<std::size_t>(s)] = tgFactor;
  // Entry 0 scales shares to an area; without a positive value there is nothing to compare and
  // tgArea stays as given.
  if (r[0] <= 0) return;
  const double zoneArea = r[0] * sum;
  if (std::fabs(tgArea - zoneArea) <= 0.001) return;
  *context.log << "INFO: Basin " << tgCode << ": area in contr.file: " << tgArea
               << " <-> zone-grid " << zoneArea << " (adjusted to the latter)"
               << "[end-entry]";
  // The abstractions hold the outlet area too and must follow the change. The list can still be
  // empty although al is counted, hence the second condition.
  for (int k = 1; k <= counts.al && !abstractions.empty(); ++k)
    abstractions[static_cast<std::size_t>(k)].SetArea(zoneArea);
  tgArea = zoneArea;
}

std::string routingclass::TableTitle(int channel) const {
  const int code = sourceCode[static_cast<std::size_t>(channel)];
  if (IsInflow(channel))
    return FormatText(
        "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
        code, tgCode);
  const std::vector<int>& further = tributaries[static_cast<std::size_t>(channel)];
  if (!IsSumtrib(channel) || further.empty())
    return FormatText(
        "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
        code, tgCode);
  // Source 3 with further codes 5 and 7 gives "subbasins 3, 5 and 7": all but the last follow a
  // comma.
  std::string title =
      FormatText("waterlevel-discharge-table for the channel of subbasins %d", code);
  for (std::size_t t = 0; t + 1 < further.size(); ++t) title += FormatText(", %d", further[t]);
  return title + FormatText(" and %d to the outlet of subbasin %d\n", further.back(), tgCode);
}

void routingclass::WriteWQTables() const {
  for (int i = 1; i <= counts.Channels(); ++i) {
    const int code = sourceCode[static_cast<std::size_t>(i)];
    // In the output folder: the working directory may be the user's own.
    const std::string fileName =
        (context.outputDirectory ? *context.outputDirectory : std::string()) +
        (IsInflow(i) ? FormatText("wq_tabZL.%.3d", code) : FormatText("wq_table.%.3d", Slot(code)));
    // Written once the run's set-up has passed every check; a table that
    // does not open is logged, but no other output may write its file.
    held_outputs::Claim(fileName, "the channel tables of [routing_model]");
    // Title, channel and table are captured by value, so the held write does not depend on this
    // description; the log is held by reference and must outlive it.
    held_outputs::Write(
        [&log = *context.log, fileName, title = TableTitle(i),
         channel = channels[static_cast<std::size_t>(i)],
         table = tables[static_cast<std::size_t>(i)]] {
          WriteWqTableFile(log, fileName, title, channel, table);
        },
        held_outputs::Meeting::kAlone);
  }
}

// The maximum starts from a, so a caller can pass one description's result to the next; without
// channels a comes back unchanged.
int routingclass::MaxStorageElements(int a) const {
  for (int i = 1; i <= counts.Channels(); ++i)
    a = std::max(a, tables[static_cast<std::size_t>(i)].storageElements);
  return a;
}

int routingclass::GetTableRow(int channel, double q) const {
  // The leading :: is needed, since the member of the same name hides the free function.
  return ::GetTableRow(channels[static_cast<std::size_t>(channel)], q, context.timeStep);
}
