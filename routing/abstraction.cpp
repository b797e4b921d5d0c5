/*
 * Works out how much water one abstraction takes from a flow in a step and buffers the outcome for
 * a result file. SetContext has to come first, because parsing, unit conversion and refusals all
 * read the context. ReadAbstractionParams then fixes the mode, which decides whether the amount
 * comes from threshold, fraction and maximum, from a dated input file or from a rule table. Bounds
 * are held in mm per step and so depend on the area, while files and rule tables work in m³/s. The
 * input file advances with the run, one row per dated step, and result lines wait in memory until
 * a flush.
 */
#include "routing/abstraction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/control_file.h"
#include "framework/fatal_error.h"
#include "framework/input_file.h"
#include "framework/number_word.h"
#include "framework/output_file.h"
#include "framework/time_series_table.h"
#include "framework/value_check.h"
#include "routing/dated_rows.h"
#include "routing/description_text.h"
#include "routing/flow_arrays.h"
#include "routing/result_file.h"
#include "routing/wq_table_file.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

constexpr std::int64_t kInputBlockBytes = 1000000;

// A closing parenthesis may stick to the last word of an entry: "intern)" gives "intern". Without
// one, find returns npos and substr keeps the whole word.
std::string CutAtParenthesis(const std::string& word) { return word.substr(0, word.find(')')); }

// A missing value of an abstraction file abstracts nothing.
double FileRate(double value) { return value <= -9998 ? 0.0 : value; }

// A threshold below 0 would let the share take more than the river carries,
// a maximum below 0 would put water into it; the fraction only scales a share
// that stays between 0 and what is left above the threshold.
constexpr ValueCheck kShareBound = ValueCheck::AtLeast(0).WithCode(error_code::kAbstractionEntry);
constexpr ValueCheck kShareFraction = ValueCheck::Finite().WithCode(error_code::kAbstractionEntry);

}  // namespace

// Defaulted here because the header only declares TimeSeriesTable, and the unique_ptr member needs
// the complete type to destroy it. The declared moves also leave the class without copies, so an
// open input has one owner.
AL_class::AL_class() = default;
AL_class::~AL_class() = default;
AL_class::AL_class(AL_class&&) noexcept = default;
AL_class& AL_class::operator=(AL_class&&) noexcept = default;

// The pointers in the context are kept as they are, so the log, the tracer list and the file names
// have to outlive the element. values gets tracerCount + 1 zeros because entry 0 is used beside
// the tracers.
void AL_class::SetContext(const AbstractionContext& c) {
  context = c;
  values.assign(static_cast<std::size_t>(c.tracerCount) + 1, 0.0);
}

void AL_class::MissingKey(const DescriptionText& d, const char* key) const {
  Fatal(*context.log, error_code::kAbstractionEntry, "the entry of abstraction ", number,
        " lacks its value of \"", key, "\"",
        EntryFacts(context.controlFile, entryLine, context.routingCode, d.Text(),
                   std::string("a value of \"") + key + "\" in its place"));
}

std::string AL_class::Where() const {
  return EntryWhere(context.controlFile, entryLine, context.routingCode,
                    "AL " + std::to_string(number));
}

// Needs the word as it was read, before CutAtParenthesis: a ")" in it shows that the entry ended
// there, and the check for further words is then left out.
void AL_class::RequireWordAlone(const DescriptionText& d, std::string_view key,
                                const std::string& word) const {
  if (word.find(')') == std::string::npos)
    RequireValueAlone(d, *context.log, error_code::kAbstractionEntry, Where(), key, word);
}

void AL_class::ReadAbstractionParams(int n, const std::string& entry, const ModelDate& start,
                                     int line) {
  // Number and line are stored before any parsing, since the refusals below quote them.
  number = n;
  entryLine = line;
  DescriptionText d(entry);
  d.SkipPast("AL");
  // Reads past the number in the text; the element keeps the one its caller gave.
  d.Int();
  // The mode decides what else the entry holds, so it is parsed first. ParseMode also reads the
  // file names that OpenInput and CreateResultFile use, and the input is opened and positioned
  // before a result file is created.
  ParseMode(d);
  if (mode == AbstractionMode::kIntern || mode == AbstractionMode::kExtern) ParseShareValues(d);
  if (mode == AbstractionMode::kFromFile) OpenInput(start);
  if (KeepsResultFile()) CreateResultFile();
}

void AL_class::ParseMode(DescriptionText& d) {
  static const struct {
    const char* word;
    AbstractionMode mode;
  } kModes[] = {{"intern", AbstractionMode::kIntern},
                {"extern", AbstractionMode::kExtern},
                {"from_file", AbstractionMode::kFromFile},
                {"intern_with_rule", AbstractionMode::kInternWithRule},
                {"extern_with_rule", AbstractionMode::kExternWithRule},
                {"intern_with_rule_from_reservoir", AbstractionMode::kFromReservoir}};
  // The mode after the first "=", an input file after "input_file" whole,
  // its column and result file after the two "=" that follow it (the
  // description refuses a name out of its place).
  const std::vector<NamedValue> pairs = NamedValues(d.Text());
  if (pairs.empty()) MissingKey(d, "modus");
  d.Seek(pairs.front().valueAt);
  const std::string modeWord = d.Word();
  const std::string word = CutAtParenthesis(modeWord);
  // Whole words are compared, so "intern" does not match "intern_with_rule". A word that matches
  // nothing leaves the mode at kNone, which is refused next.
  for (const auto& m : kModes)
    if (word == m.word) mode = m.mode;
  if (mode == AbstractionMode::kNone)
    Fatal(*context.log, error_code::kAbstractionEntry, "the modus \"", word,
          "\" is not supported for abstraction ", number,
          EntryFacts(context.controlFile, entryLine, context.routingCode, d.Text(),
                     "a modus intern, extern, from_file, intern_with_rule, extern_with_rule or "
                     "intern_with_rule_from_reservoir"));
  // In both extern modes the word after the mode names the result file. Plain extern still has its
  // three numbers to come, so only the rule mode requires the entry to end here.
  if (mode == AbstractionMode::kExtern || mode == AbstractionMode::kExternWithRule) {
    const std::string fileWord = d.Word();
    resultFileName = CutAtParenthesis(fileWord);
    if (resultFileName.empty()) MissingKey(d, "result file");
    if (mode == AbstractionMode::kExternWithRule) RequireWordAlone(d, "result file", fileWord);
    return;
  }
  if (mode != AbstractionMode::kFromFile) {
    // Plain intern is followed by its numbers; the two modes left here end with the mode word.
    if (mode != AbstractionMode::kIntern) RequireWordAlone(d, "modus", modeWord);
    return;
  }
  RequireWordAlone(d, "modus", modeWord);
  if (!d.SeekToValue(pairs, "input_file")) MissingKey(d, "input_file");
  const std::string inputWord = d.Word();
  inputFileName = CutAtParenthesis(inputWord);
  if (inputFileName.empty()) MissingKey(d, "input_file");
  RequireWordAlone(d, "input_file", inputWord);
  const std::string columnRead = d.WordAfterEquals();
  const std::string columnWord = CutAtParenthesis(columnRead);
  std::int64_t c = 0;
  if (!number_word::ParseWhole(columnWord, c)) {
    // A malformed number is refused as such, while any other word counts as a missing column.
    if (number_word::MeantAsNumber(columnWord))
      RefuseWord(*context.log, error_code::kAbstractionEntry, Where(), "column", columnWord,
                 number_word::kWholeNumber);
    MissingKey(d, "column");
  }
  RequireWordAlone(d, "column", columnRead);
  // Clamped before the narrowing to int, which could turn a huge number into a plausible column:
  // 4294967298 would wrap to 2, but becomes 1000000. Likewise -7 becomes -1. OpenInput then
  // refuses a column that lies outside the row.
  column = static_cast<int>(std::clamp<std::int64_t>(c, -1, 1000000));
  const std::string resultWord = d.WordAfterEquals();
  resultFileName = CutAtParenthesis(resultWord);
  if (resultFileName.empty()) MissingKey(d, "result file");
  RequireWordAlone(d, "result", resultWord);
}

// Threshold, fraction and maximum, then an optional unit: m3/s (also
// written m^3/s or m3s), or mm per routing step, which holds without one. A
// unit of another name ("l/s") was taken for mm.
void AL_class::ParseShareValues(DescriptionText& d) {
  // The three arrays run in parallel and follow the order of the numbers in the entry.
  static const char* const kNames[] = {"threshold", "fraction", "maximum"};
  double* const targets[] = {&threshold, &fraction, &maximum};
  const ValueCheck* const checks[] = {&kShareBound, &kShareFraction, &kShareBound};
  for (int i = 0; i < 3; ++i) {
    // Copied before TryReal reads the number, so that a refusal can quote the text as written.
    const std::string word(d.NumberWord());
    if (!d.TryReal(*targets[i])) {
      if (number_word::MeantAsNumber(word))
        RefuseWord(*context.log, error_code::kAbstractionEntry, Where(), kNames[i], word);
      MissingKey(d, kNames[i]);
    }
    RequireValue(*context.log, *targets[i], *checks[i], Where(), kNames[i], word);
  }
  const std::string unitWord = d.Word();
  const std::string unit = CutAtParenthesis(unitWord);
  const bool perSecond = unit.find("m^3/s") != std::string::npos ||
                         unit.find("m3/s") != std::string::npos ||
                         unit.find("m3s") != std::string::npos;
  if (!perSecond && !unit.empty() && unit != "mm" && unit.rfind("mm/", 0) != 0)
    RefuseWord(*context.log, error_code::kAbstractionEntry, Where(), "unit", unit,
               "m3/s (also m^3/s or m3s), mm, or none for mm per routing step");
  RequireWordAlone(d, "unit", unitWord);
  if (!perSecond) return;
  // The fraction has no unit and stays as read. With a step of 60 minutes and an area of 36 km², 1
  // m³/s becomes 1 * 60 * 0.06 / 36 = 0.1 mm per step.
  threshold = FlowToMM(threshold);
  maximum = FlowToMM(maximum);
}

void AL_class::OpenInput(const ModelDate& start) {
  DiagnosticsLog& log = *context.log;
  reader = std::make_unique<TimeSeriesTable>();
  reader->Open(inputFileName, kInputBlockBytes);
  if (reader->State() == TimeSeriesTable::kCannotOpen)
    FatalOpen(log, error_code::kInflowFileOpen, inputFileName, " for abstraction ", number,
              input_file::NotAFileNote(inputFileName));
  SeekStart(start);
  // Checked once the start row is found, so that the refusal can describe that row.
  if (column < 0 || column >= reader->ValuesPerRow())
    Fatal(log, error_code::kRoutingDescriptionRead,
          "there is not the required number of columns in ", inputFileName, " for reading AL[",
          number, "] and the follwoing ", 0, " tracer values starting from column ", column,
          dated_rows::RowFacts(inputFileName, *reader), ": ", reader->ValuesPerRow(),
          " values after the date read, expected the column ", column,
          " (the value columns after the date counted from 0)");
}

std::string AL_class::Owner() const {
  return "abstraction " + std::to_string(number) + " of the routing description of TG " +
         std::to_string(context.routingCode);
}

void AL_class::SeekStart(const ModelDate& start) {
  // From -1 the first Next reaches the first row. The loop stops with the cursor on the start row
  // itself, not behind it, because the first dated call of FileValue expects to find its row
  // there.
  reader->SetCursor(-1);
  dated_rows::Search search;
  for (;;) {
    reader->Next();
    if (dated_rows::AtEnd(*reader)) {
      dated_rows::RefuseBadRow(*context.log, error_code::kRoutingDescriptionRead, *reader, Owner());
      Fatal(*context.log, error_code::kRoutingDescriptionRead, "starting date ", start.day, ".",
            start.month, ".", start.year, ", ", start.hour, ". h in ", inputFileName, " not found.",
            search.Facts(inputFileName, start));
    }
    search.Take(*reader);
    if (dated_rows::SameHour(dated_rows::RowDate(*reader), start)) break;
  }
}

void AL_class::RewindInput(const ModelDate& start) {
  if (!reader) return;
  reader->Rewind();
  SeekStart(start);
}

void AL_class::CreateResultFile() {
  const std::string* directory = context.outputDirectory;
  // Names starting with "/" or "~" stay as written, others go below the output directory. The full
  // path replaces the name, since later flushes append to the same file; a second call would put
  // the directory in front again.
  if (directory && !resultFileName.empty() && resultFileName[0] != '/' && resultFileName[0] != '~')
    resultFileName = *directory + resultFileName;
  std::string head = "YY\tMM\tDD\tHH\tm^3/s";
  for (int t = 1; t <= context.tracerCount; ++t)
    head += "\t" + (*context.tracers)[static_cast<std::size_t>(t)].id;
  head += "\n";
  CreateOutputFile(
      *context.log, resultFileName, head + "abstraction_" + std::to_string(number) + "\n" + head,
      {error_code::kInflowFileOpen, "error opening ", " for abstraction " + std::to_string(number)},
      "the result file of abstraction " + std::to_string(number));
  const std::int64_t perLine = context.tracerCount + 5;
  // A line holds four date values, the rate and the tracers, 8 bytes each: 3 tracers make 8 values
  // or 64 bytes. The minimum of 1 keeps room for a line even when one is larger than the whole
  // buffer size.
  lineCapacity = std::max<std::int64_t>(1, kResultBufferBytes / (perLine * 8));
  // Reserved, not filled: the lines take memory as they come, and a short run
  // never touches most of it.
  buffer.clear();
  buffer.reserve(static_cast<std::size_t>(lineCapacity * perLine));
}

void AL_class::ReadRuleSection(ControlFile& file) {
  if (mode != AbstractionMode::kInternWithRule && mode != AbstractionMode::kExternWithRule &&
      mode != AbstractionMode::kFromReservoir)
    return;
  // The number selects the section: element 2 reads [abstraction_rule_abstraction_2].
  rules.Read(*context.log, file, FormatText("[abstraction_rule_abstraction_%d]", number));
}

// Until a position and a slot above 0 are set here, the rule methods leave out the cap to the
// target. CarriedByTarget uses the conversion area to turn the target's mm into m³/s.
void AL_class::ConnectInflow(int position, int sourceSlot, double area, double factor,
                             double conversionArea) {
  targetPosition = position;
  targetSourceSlot = sourceSlot;
  targetArea = area;
  targetFactor = factor;
  targetConversionArea = conversionArea;
}

void AL_class::SetArea(double area) {
  // The ratio needs the old area, so the context is updated last. Going from 10 to 20 km² halves a
  // threshold of 2 mm to 1 mm; the fraction does not depend on the area.
  const double ratio = context.tgArea / area;
  threshold *= ratio;
  maximum *= ratio;
  context.tgArea = area;
}

double AL_class::ComputeAbstraction(FlowArrays& flows, double& abstracted, double availability,
                                    int year, int month, int day, int hour) {
  date = ModelDate{hour, day, month, year};
  const double Q = availability;
  // Q is the full flow and R what earlier elements left of it. The share below is measured on Q
  // but limited by R.
  const double R = Q - abstracted;
  double a = 0;
  switch (mode) {
    case AbstractionMode::kIntern:
    case AbstractionMode::kExtern: {
      if (R < threshold) break;
      // With Q = 10, 3 already taken, threshold 2, fraction 0.8 and maximum 4: R is 7 and the
      // share 0.8 * 8 = 6.4. That would leave only 0.6, so it is cut to 7 - 2 = 5, and the maximum
      // then gives 4.
      double u = fraction * (Q - threshold);
      if (R - u < threshold) u = R - threshold;
      a = std::min(maximum, std::max(0.0, u));
      break;
    }
    case AbstractionMode::kFromFile:
      // What earlier elements left can fall below 0; a negative file value
      // stays a return flow.
      a = std::min(std::max(R, 0.0), FlowToMM(FileValue(year, month, day, hour)));
      break;
    case AbstractionMode::kInternWithRule:
    case AbstractionMode::kExternWithRule:
      // The rule is looked up with the full flow Q in m³/s, while the result in mm is limited to
      // what is left.
      a = std::min(std::max(R, 0.0), LookupRuleTable(flows, year, month, day, hour, MMToFlow(Q)));
      break;
    default:
      // A kFromReservoir element takes nothing here: its rule goes by a storage volume, which
      // EvaluateRule receives and this method does not.
      break;
  }
  // The running total belongs to the caller, so the next element called with it finds less water
  // and the order of the calls decides who is served first.
  abstracted += a;
  return a;
}

double AL_class::FileValue(int year, int month, int day, int hour) {
  TimeSeriesTable& R = *reader;
  // Without a calendar date the current row is read with no date check, and the cursor stays where
  // it is.
  if (month <= 0) return FileRate(R.GetValue(column));
  DiagnosticsLog& log = *context.log;
  const ModelDate now{hour, day, month, year};
  if (dated_rows::AtEnd(R)) {
    dated_rows::RefuseBadRow(log, error_code::kInflowEndOfFile, R, Owner());
    Fatal(log, error_code::kInflowEndOfFile, "error reading from ", inputFileName,
          " (or from its buffer) for abstraction ", number, "\nreached end of file!",
          dated_rows::EndFacts(inputFileName, R, now));
  }
  const ModelDate read = dated_rows::RowDate(R);
  if (!dated_rows::SameHour(read, now))
    Fatal(log, error_code::kInflowDate, "error comparing dates in ", inputFileName,
          " for abstraction ", number, ":\n     read: ", read.year, ".", read.month, ".", read.day,
          ", ", read.hour, ". h,\nshould be: ", year, ".", month, ".", day, ", ", hour, ". h.\n",
          inputFileName, ", line ", R.LineOfRow(),
          ": expected a row for each routing step from the start of the run on");
  // Read before Next moves the cursor on. A dated step may therefore ask only once: a second call
  // would compare its date with the following row. The end of the file matters only when a further
  // step needs a row.
  const double w = FileRate(R.GetValue(column));
  R.Next();
  return w;
}

double AL_class::CarriedByTarget(FlowArrays& flows, bool fromQueue) const {
  // Takes either the first sub-interval of the target's queue or its value for the step, both in
  // mm, and converts to m³/s: 0.1 mm on 36 km² in 60 minutes gives 0.1 * 36 * 16.6666667 / 60 = 1.
  const double q = fromQueue ? flows.Q(0, targetSourceSlot)[1] : flows.F(0, targetSourceSlot);
  return q * targetConversionArea * 16.6666667 / context.timeStep;
}

double AL_class::LookupRuleTable(FlowArrays& flows, int year, int month, int day, int hour,
                                 double flow) {
  date = ModelDate{hour, day, month, year};
  const RuleColumn c = rules.ColumnFor(month, day);
  double r = rules.Lookup(flow, c);
  if (targetPosition > 0 && targetSourceSlot > 0)
    r = rules.CapToTarget(r, CarriedByTarget(flows, false), c.t);
  return FlowToMM(r);
}

int AL_class::Weekday(int year, int month, int day) {
  // Month and day stay below 16 and 32, so different dates get different keys: 5 March 2024 gives
  // (2024 * 16 + 3) * 32 + 5 = 1036389. The initial key of -1 matches no such date.
  const std::int64_t key = (static_cast<std::int64_t>(year) * 16 + month) * 32 + day;
  if (key != weekdayKey) {
    weekdayKey = key;
    weekday = RuleWeekday(year, month, day);
  }
  return weekday;
}

double AL_class::EvaluateRule(FlowArrays& flows, int year, int month, int day, int hour,
                              double volume) {
  date = ModelDate{hour, day, month, year};
  // Without a calendar date there is no rule column or weekday to choose, so the rate is 0.
  if (month <= 0) return 0;
  const RuleColumn c = rules.ColumnFor(month, day);
  if (!rules.WindowActive(c.t, Weekday(year, month, day), hour)) return 0;
  double r = rules.Lookup(volume, c);
  // The size test protects the access to element 1 in CarriedByTarget, as a queue may not have
  // been filled yet.
  if (targetPosition > 0 && targetSourceSlot > 0 && flows.Q(0, targetSourceSlot).size() > 1)
    r = rules.CapToTarget(r, CarriedByTarget(flows, true), c.t);
  return r;
}

void AL_class::AppendResultLine(int year, int month, int day, int hour,
                                const std::vector<double>& v) {
  if (!KeepsResultFile()) return;
  // A full buffer is written out first, which sets lines back to 0. The resize below then stays
  // within the reserved room, so adding a line does not reallocate.
  if (lines == lineCapacity) FlushResultFile();
  const std::size_t perLine = static_cast<std::size_t>(context.tracerCount) + 5;
  buffer.resize((static_cast<std::size_t>(lines) + 1) * perLine);
  double* line = buffer.data() + static_cast<std::size_t>(lines) * perLine;
  line[0] = year;
  line[1] = month;
  line[2] = day;
  line[3] = hour;
  for (int t = 0; t <= context.tracerCount; ++t) line[4 + t] = v[static_cast<std::size_t>(t)];
  valuesPerLine = context.tracerCount + 1;
  ++lines;
}

// The destructor writes nothing, so lines still buffered at the end of a run reach the file only
// through a call with a flag above 0.
void AL_class::FlushIfBuffered(int flag) {
  if (KeepsResultFile() && flag > 0 && lines > 0) FlushResultFile();
}

void AL_class::FlushResultFile() {
  AppendResultLines(*context.log, resultFileName, buffer, lines,
                    static_cast<std::size_t>(context.tracerCount) + 5, valuesPerLine);
  // Resetting the count is enough to empty the buffer, as the next line is placed by it.
  lines = 0;
  valuesPerLine = 0;
}
