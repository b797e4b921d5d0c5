#include "routing/rule_table.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "framework/control_file.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/section_search.h"
#include "framework/string_tools.h"
#include "framework/unknown_keyword.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"

namespace {

// The keys of a rule section's key lines.
constexpr std::string_view kRuleKeys[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour",
                                          "TableIndex"};
// The words of TableIndex, in any case and within a longer word ("Flows",
// "StorageVolume"): one holding flow swaps the roles, so that each column
// holds the flows and the first numbers the rates; one holding a storage
// word keeps them.
constexpr std::string_view kIndexWords[] = {"Flow", "State", "Storage", "Volume"};
enum class IndexWord { kNone, kFlow, kStorage };

IndexWord IndexWordOf(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("flow") != std::string::npos) return IndexWord::kFlow;
  for (const std::string_view storage : {"state", "storage", "volume"})
    if (lower.find(storage) != std::string::npos) return IndexWord::kStorage;
  return IndexWord::kNone;
}

// The cap of a column without one: none; the hour of a window without one.
constexpr double kNoCap = -1.0;
constexpr int kNoHour = -1;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Days since 1 January 1970 of a Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The numbers of a line, word by word, up to the first word that is text:
// the free comment that may follow them. A word meant as a number that is
// none ("400,000", "1.5e2x", "0x10", "inf") is no comment: it is refused
// with 17, naming where it stands and the key.
class LineNumbers {
 public:
  LineNumbers(DiagnosticsLog& log, std::string_view line, std::string where)
      : log_(log), cursor_(line), where_(std::move(where)) {}
  bool Real(double& value, std::string_view key) {
    return Take(key, number_word::kNumber,
                [&](std::string_view word) { return number_word::ParseDecimal(word, value); });
  }
  bool Whole(std::int64_t& value, std::string_view key) {
    return Take(key, number_word::kWholeNumber,
                [&](std::string_view word) { return number_word::ParseWhole(word, value); });
  }
  // The text after the words taken.
  std::string_view Rest() const { return cursor_.Rest(); }

 private:
  template <typename Parse>
  bool Take(std::string_view key, std::string_view expected, Parse parse) {
    if (ended_) return false;
    const std::string_view word = cursor_.Next();
    if (!word.empty() && parse(word)) return true;
    ended_ = true;
    if (number_word::MeantAsNumber(word))
      RefuseWord(log_, error_code::kControlFile, where_, key, word, expected);
    return false;
  }
  DiagnosticsLog& log_;
  number_word::Words cursor_;
  std::string where_;
  bool ended_ = false;
};

// The numbers of a header line up to its first word that is not a number,
// which starts a comment.
int CountHeaderNumbers(std::string_view line) {
  int count = 0;
  number_word::Words cursor(line);
  double value = 0;
  for (std::string_view word = cursor.Next(); number_word::ParseDecimal(word, value);
       word = cursor.Next())
    ++count;
  return count;
}

bool EndsSection(const std::string& line, bool read) {
  return !read || line.find('[') != std::string::npos || line.empty();
}

// Where row r of a table stands whose first row stands on firstRow.
std::string RowPlace(const ControlFileLine& firstRow, int r, const std::string& section) {
  return ControlFileValuePlace({firstRow.path, firstRow.line + r - 1}, section);
}

}  // namespace

int RuleDayOfYear(int month, int day) {
  int d = day;
  for (int m = 1; m < month && m <= 12; ++m) d += kMonthDays[m - 1];
  return d;
}

int RuleWeekday(int year, int month, int day) {
  const std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
  const std::int64_t y = year + FloorDiv(m0, 12);
  const std::int64_t m = m0 - FloorDiv(m0, 12) * 12 + 1;
  const std::int64_t days = DaysFromCivil(y, m, 1) + day - 1;
  // 1 January 1970 was a Thursday.
  return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
}

void FindRuleSection(DiagnosticsLog& log, ControlFile& file, const std::string& section) {
  if (!FindSection(log, file, section))
    Fatal(log, error_code::kRuleSectionMissing, "section ", section, " not found in control file");
}

void RuleTable::Read(DiagnosticsLog& log, ControlFile& file, const std::string& section) {
  FindRuleSection(log, file, section);
  std::string line;
  const std::size_t headAt = file.Tell();
  if (file.KeywordLineAt(headAt))
    RefuseKeywordLine(log, ControlFileValuePlace(file, headAt, section), "first line",
                      file.LineText(headAt));
  if (!file.ReadLine(line)) line.clear();
  ReadHeader(log, {file, headAt, line}, section);
  NoteLabelledValue(section, "(header, no label)", file.WordStart(headAt), headAt + line.size());
  const ControlFileLine firstRow{file.Path(), file.LineOf(file.Tell())};
  LongRows longRows;
  ReadRows(log, file, section, longRows);
  RequireFiniteRows(log, section, firstRow);
  ReadKeyLines(log, file, section);
  RequireRates(log, section, firstRow);
  RequireRisingStates(log, section, firstRow);
  ComputeSlopes();
  WarnLongRows(log, {file.Path(), section}, longRows);
  WarnUncappedColumns(log, section);
}

void RuleTable::ReadHeader(DiagnosticsLog& log, const LineRead& head, const std::string& section) {
  const std::string& line = head.text;
  const auto facts = [&](const char* expected) {
    return ValueFacts(head.file, head.at, section, "first line", line, expected);
  };
  const int count = CountHeaderNumbers(line);
  const std::string where = ControlFileValuePlace(head.file, head.at, section);
  LineNumbers numbers(log, line, where);
  std::int64_t r = 0;
  const bool counted = numbers.Whole(r, "row count");
  // The words after the numbers are a comment: one meant as a number is none.
  LineNumbers words(log, line, where);
  const std::string after = "number " + std::to_string(count + 1) + " of the first line";
  for (double ignored = 0; words.Real(ignored, after);) {
  }
  if (count < 1 || !counted || r < 1 || r > 1000000)
    Fatal(log, error_code::kControlFile, "error in control file, section ", section,
          ": the rule table needs a row count of 1 or more in its first line",
          facts("the row count (1 to 1000000), then for more columns a number and the day of "
                "the year of each column"));
  rows = static_cast<int>(r);
  columns = count > 2 ? count - 1 : 1;
  days.assign(At(columns) + 1, 1);
  if (columns > 1) {
    for (int i = 1; i <= columns; ++i) {
      std::int64_t d = 0;
      numbers.Whole(d, "day of column " + std::to_string(i));
      days[At(i)] = static_cast<int>(std::clamp<std::int64_t>(d, INT_MIN, INT_MAX));
    }
    // February counts 28 days: 31 December is day 365 in every year.
    for (int i = 1; i <= columns; ++i)
      RequireValue(
          log, days[At(i)],
          ValueCheck::Between(1, 365).Expecting(
              "a day of the year from 1 to 365 (February counts 28 days)"),
          [&] { return ControlFileValuePlace(head.file, head.at, section); },
          "day of column " + std::to_string(i));
    for (int i = 2; i <= columns; ++i)
      if (days[At(i)] <= days[At(i - 1)])
        Fatal(log, error_code::kControlFile, "error in control file, section ", section,
              ": the days of the columns must rise from column to column (", days[At(i - 1)], ", ",
              days[At(i)], ")", facts("days of the year that rise from column to column"));
  }
  thresholds.assign(At(rows) + 1, 0.0);
  values.assign(At(columns) + 1, std::vector<double>(At(rows) + 1, 0.0));
  slopes = values;
  targetCap.assign(At(columns) + 1, kNoCap);
  weekDays.assign(At(columns) + 1, -1);
  startHour.assign(At(columns) + 1, kNoHour);
  stopHour.assign(At(columns) + 1, kNoHour);
}

// A storage or outflow that is no number would run the rules into nan
// outflows and lake levels.
void RuleTable::RequireFiniteRows(DiagnosticsLog& log, const std::string& section,
                                  const ControlFileLine& firstRow) const {
  for (int r = 1; r <= rows; ++r)
    for (int i = 0; i <= columns; ++i) {
      const double v = i == 0 ? thresholds[At(r)] : values[At(i)][At(r)];
      if (!std::isfinite(v))
        RequireValue(log, v, ValueCheck::Finite(), RowPlace(firstRow, r, section),
                     "row " + std::to_string(r) + ", number " + std::to_string(i + 1));
    }
}

void RuleTable::ReadRows(DiagnosticsLog& log, ControlFile& file, const std::string& section,
                         LongRows& longRows) {
  std::string line;
  for (int r = 1; r <= rows; ++r) {
    const std::size_t at = file.Tell();
    const ControlFileLine place{file.Path(), file.LineOf(at)};
    const bool read = file.ReadLine(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RequireRow(log, {file, at, line}, read, r, section);
    NoteLabelledValue(section, "(row, no label)", file.WordStart(at), at + line.size());
    LineNumbers numbers(log, line, ControlFileValuePlace(place, section));
    int count = 0;
    for (int i = 0; i <= columns; ++i) {
      double& v = i == 0 ? thresholds[At(r)] : values[At(i)][At(r)];
      v = 0;
      if (numbers.Real(v, "row " + std::to_string(r) + ", number " + std::to_string(i + 1)))
        ++count;
    }
    // A row short of its numbers would take 0 for the missing ones.
    if (count < columns + 1)
      RefuseTooFewValues(log, error_code::kControlFile, {file.Path(), section}, place.line,
                         "row " + std::to_string(r), columns + 1, RowNumbersText(), line);
    // Numbers after the row's own (a column the header lacks) are passed
    // over; words after them are a comment.
    const std::string_view rest = numbers.Rest();
    if (CountHeaderNumbers(rest) > 0 && longRows.count++ == 0) {
      longRows.first = r;
      longRows.line = place.line;
      longRows.passedOver = rest;
    }
  }
}

// A key line, the section's end or the file's end where a row stands: the
// first line counts more rows than the table gives, and a key line read as
// a row lost its entries.
void RuleTable::RequireRow(DiagnosticsLog& log, const LineRead& read, bool wasRead, int r,
                           const std::string& section) const {
  const std::string& line = read.text;
  const std::string_view first = number_word::FirstWord(line);
  const bool key = line.find('=') != std::string::npos ||
                   std::ranges::find(kRuleKeys, first) != std::end(kRuleKeys);
  if (!EndsSection(line, wasRead) && !key) return;
  const std::string what = !wasRead ? std::string("the end of the file")
                           : key    ? "the key line \"" + OneLine(line) + "\""
                                    : std::string("the end of the section");
  const std::string facts = wasRead ? ValueFacts(read.file, read.at, section,
                                                 "row " + std::to_string(r), line, RowNumbersText())
                                    : "\n" + EntryPlace({read.file.Path(), section}) +
                                          ": the file ends after row " + std::to_string(r - 1) +
                                          ", expected row " + std::to_string(r) + ": " +
                                          RowNumbersText();
  Fatal(log, error_code::kControlFile, "error in control file, section ", section,
        ": its first line counts ", rows, " rows, but ", what, " stands where row ", r,
        " should; give the count of the rows the table holds (", r - 1, ")", facts);
}

std::string RuleTable::RowNumbersText() const {
  return "a threshold and one value for each of the " + std::to_string(columns) +
         (columns == 1 ? " column" : " columns") + " of the first line";
}

// The table is taken as it stands: numbers beyond a row's columns do not count.
void RuleTable::WarnLongRows(DiagnosticsLog& log, const KeySource& source,
                             const LongRows& l) const {
  if (l.count == 0) return;
  WarnValuesPassedOver(log, source, l.line, "row " + std::to_string(l.first), columns + 1,
                       "a threshold and one value for each of the " + std::to_string(columns) +
                           (columns == 1 ? " column" : " columns") + " of the first line; " +
                           std::to_string(l.count) + (l.count == 1 ? " such row" : " such rows") +
                           " in the table",
                       l.passedOver);
}

// The states must rise down the table for the lookup to follow a curve:
// with a state that falls, a lookup took the segment that the search from
// the last row up found first. Equal states make a step.
void RuleTable::RequireRisingStates(DiagnosticsLog& log, const std::string& section,
                                    const ControlFileLine& firstRow) const {
  for (int i = flowIndexed ? 1 : 0; i <= (flowIndexed ? columns : 0); ++i) {
    const std::vector<double>& state = flowIndexed ? values[At(i)] : thresholds;
    for (int r = 2; r <= rows; ++r) {
      if (!(state[At(r)] < state[At(r - 1)])) continue;
      const std::string states = flowIndexed ? "the flows of column " + std::to_string(i)
                                             : std::string("the states (the first numbers)");
      Fatal(log, error_code::kControlFile, "error in control file, section ", section, ": ", states,
            " fall from row ", r - 1, " to row ", r, "\n",
            EntryPlace({firstRow.path, section}, firstRow.line + r - 1), ", row ", r, ": ",
            ValueText(state[At(r)]), " read after ", ValueText(state[At(r - 1)]), " in row ", r - 1,
            ", expected states that rise from row to row (storages or flows rising)");
    }
  }
}

// A release or an abstraction takes water: a negative rate would make it.
void RuleTable::RequireRates(DiagnosticsLog& log, const std::string& section,
                             const ControlFileLine& firstRow) const {
  const ValueCheck rate = ValueCheck::AtLeast(0).Expecting("a rate of 0 m3/s or more");
  for (int r = 1; r <= rows; ++r)
    for (int i = flowIndexed ? 0 : 1; i <= (flowIndexed ? 0 : columns); ++i)
      RequireValue(
          log, i == 0 ? thresholds[At(r)] : values[At(i)][At(r)], rate,
          [&] { return RowPlace(firstRow, r, section); },
          "row " + std::to_string(r) + ", number " + std::to_string(i + 1));
}

// A cap written as 0 or below caps nothing (-1 stands for no entry).
void RuleTable::WarnUncappedColumns(DiagnosticsLog& log, const std::string& section) const {
  for (int i = 1; i <= columns; ++i) {
    const double cap = targetCap[At(i)];
    if (cap > 0 || cap == -1) continue;
    log << "WARNING: TargetCap of column " << i << " of " << section << " is " << cap
        << ", which is not above 0: the column is not capped"
        << "[end-entry]";
    return;
  }
}

void RuleTable::ReadKeyLines(DiagnosticsLog& log, ControlFile& file, const std::string& section) {
  NoteLabelledReads(section, kRuleKeys);
  const KeySource source{file.Path(), section};
  KeyedEntries given;
  std::string line;
  while (true) {
    const std::size_t at = file.Tell();
    const bool read = file.ReadLine(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (EndsSection(line, read)) break;
    if (line.find('=') == std::string::npos) {
      RequireNoRow(log, {file, at, line}, section);
      continue;
    }
    ReadKeyLine(log, line, file.LineOf(at), source);
    RequireColumnKeys(log, section, {file.Path(), file.LineOf(at)});
    given.Add(line, file.LineOf(at));
  }
  // A later line of a key overwrites the earlier.
  given.CheckRepeatedKeys(log, error_code::kControlFile, source, RepeatedKey::kLastCounts);
  const auto isGiven = [&](std::string_view key) {
    return std::ranges::find(given.Entries(), key, &KeyedEntry::key) != given.Entries().end();
  };
  if (!isGiven("TargetCap")) NoteDefaultTaken("TargetCap", kNoCap);
  if (!isGiven("start_hour")) NoteDefaultTaken("start_hour", kNoHour);
  if (!isGiven("stop_hour")) NoteDefaultTaken("stop_hour", kNoHour);
}

// A window of hours outside the day, or of weekdays that do not exist,
// never opens; a cap that is no number caps nothing.
void RuleTable::RequireColumnKeys(DiagnosticsLog& log, const std::string& section,
                                  const ControlFileLine& keyLine) const {
  const auto where = [&] { return ControlFileValuePlace(keyLine, section); };
  for (int i = 1; i <= columns; ++i) {
    const std::string column = " of column " + std::to_string(i);
    RequireValue(log, targetCap[At(i)], ValueCheck::Finite(), where, "TargetCap" + column);
    const std::int64_t w = weekDays[At(i)];
    bool days = w == -1 || w > 0;
    for (std::int64_t d = w; d > 0 && days; d /= 10) days = d % 10 >= 1 && d % 10 <= 7;
    if (!days)
      RefuseValue(log, where(), "WeekDays" + column, std::to_string(w),
                  ValueCheck::Finite().Expecting("digits from 1 (Monday) to 7 (Sunday)"));
    // -1 is no hour: the window opens at every hour.
    const ValueCheck hour =
        ValueCheck::Between(kNoHour, 24).Expecting("an hour from 0 to 24, or -1 for none");
    RequireValue(log, startHour[At(i)], hour, where, "start_hour" + column);
    RequireValue(log, stopHour[At(i)], hour, where, "stop_hour" + column);
  }
}

// A line of numbers alone after the rows is a row beyond the header's count,
// which was passed over; other lines without "=" are free text.
void RuleTable::RequireNoRow(DiagnosticsLog& log, const LineRead& read,
                             const std::string& section) const {
  const std::string& line = read.text;
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || CountHeaderNumbers(line) == 0 ||
      line.find_first_not_of(" \t\r0123456789.eE+-") != std::string::npos)
    return;
  Fatal(log, error_code::kControlFile, "error in control file, section ", section, ": the line \"",
        line.substr(start), "\" after the ", rows,
        " rows its first line counts is a row too many; give the count of all rows",
        ValueFacts(read.file, read.at, section, "line after the rows", line,
                   "a key line (TargetCap, WeekDays, start_hour, stop_hour or TableIndex) or "
                   "free text"));
}

void RuleTable::ReadKeyLine(DiagnosticsLog& log, const std::string& line, int lineNumber,
                            const KeySource& source) {
  const auto& kKeys = kRuleKeys;
  // The key whole: "TargetCap_old" or a misspelt "Weekdays" was passed over
  // or taken for a key it holds, and a row beyond the header's count is no key.
  KeyedEntries entry;
  entry.Add(line);
  entry.RequireKnown(log, error_code::kControlFile, source, kKeys);
  const KeyedEntry& e = entry.Entries().front();
  const int key = static_cast<int>(std::ranges::find(kKeys, std::string_view(e.key)) - kKeys);
  if (key == 4) {
    ReadTableIndex(log, e.value, ControlFileValuePlace({source.file, lineNumber}, source.where));
    return;
  }
  // Every column takes an entry: one missing, or a word among them ("6 h 6
  // h"), left the later columns without theirs.
  LineNumbers numbers(log, e.value, ControlFileValuePlace({source.file, lineNumber}, source.where));
  for (int i = 1; i <= columns; ++i) {
    const std::string name = e.key + " of column " + std::to_string(i);
    double real = 0;
    std::int64_t integer = 0;
    const bool taken = key == 0 ? numbers.Real(real, name) : numbers.Whole(integer, name);
    if (!taken)
      RefuseTooFewValues(log, error_code::kControlFile, source, lineNumber, e.key, columns,
                         "one entry for each column of the first line", e.value);
    const int hour = static_cast<int>(std::clamp<std::int64_t>(integer, INT_MIN, INT_MAX));
    if (key == 0) targetCap[At(i)] = real;
    if (key == 1) weekDays[At(i)] = integer;
    if (key == 2) startHour[At(i)] = hour;
    if (key == 3) stopHour[At(i)] = hour;
  }
  // Numbers after one entry per column are passed over; words are a comment.
  if (CountHeaderNumbers(numbers.Rest()) > 0)
    WarnValuesPassedOver(log, source, lineNumber, e.key, columns,
                         "one entry for each column of the first line", numbers.Rest());
}

// A word that names neither index (a misspelt "Flwo", or "flow" read as
// the storage form before) would leave the table read the other way round;
// words after the first are a comment, but one naming the other index
// leaves unclear which one is meant.
void RuleTable::ReadTableIndex(DiagnosticsLog& log, std::string_view value,
                               const std::string& place) {
  const std::string where = place + ", TableIndex";
  number_word::Words words(value);
  const std::string_view first = words.Next();
  const IndexWord index = IndexWordOf(first);
  if (index == IndexWord::kNone)
    Fatal(log, error_code::kControlFile, UnknownNameText("word", {"", where}, first, kIndexWords));
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    const IndexWord other = IndexWordOf(word);
    if (other == IndexWord::kNone || other == index) continue;
    Fatal(log, error_code::kControlFile, "words naming both indexes in ", where, ": \"",
          OneLine(value), "\" read, expected one index for the whole table: a word holding Flow ",
          "(each column holds the flows, the first numbers the rates) or one holding State, ",
          "Storage or Volume (the first numbers hold the states)");
  }
  flowIndexed = index == IndexWord::kFlow;
}

void RuleTable::ComputeSlopes() {
  for (int i = 1; i <= columns; ++i) {
    std::vector<double>& v = values[At(i)];
    std::vector<double>& s = slopes[At(i)];
    for (int j = 1; j < rows; ++j) {
      const double dx = thresholds[At(j + 1)] - thresholds[At(j)];
      const double dv = v[At(j + 1)] - v[At(j)];
      const double denominator = flowIndexed ? dv : dx;
      s[At(j)] = denominator == 0 ? 0.0 : (flowIndexed ? dx : dv) / denominator;
    }
    s[At(rows)] = 0;
  }
}

RuleColumn RuleTable::ColumnFor(int month, int day) const {
  const int d = RuleDayOfYear(month, day);
  RuleColumn c;
  if (d <= days[1] || columns == 1) return c;
  int t = 2;
  while (t < columns && days[At(t)] < d) ++t;
  c.t = t;
  c.f = static_cast<double>(d - days[At(t - 1)]) / (days[At(t)] - days[At(t - 1)]);
  c.g = 1 - c.f;
  return c;
}

double RuleTable::Lookup(double h, const RuleColumn& c) const {
  return flowIndexed ? LookupByFlow(h, c) : LookupByState(h, c);
}

double RuleTable::LookupByState(double h, const RuleColumn& c) const {
  const std::vector<double>& v = values[At(c.t)];
  if (h > thresholds[At(rows)]) return v[At(rows)];
  for (int j = rows - 1; j >= 1; --j) {
    if (!(h > thresholds[At(j)])) continue;
    const double dh = h - thresholds[At(j)];
    const double own = v[At(j)] + slopes[At(c.t)][At(j)] * dh;
    if (c.t == 1) return own;
    const double before = values[At(c.t - 1)][At(j)] + slopes[At(c.t - 1)][At(j)] * dh;
    return c.f * own + c.g * before;
  }
  return 0;
}

double RuleTable::LookupByFlow(double h, const RuleColumn& c) const {
  for (int j = rows - 1; j >= 1; --j) {
    const bool first = c.t == 1;
    const double x =
        first ? values[1][At(j)] : c.f * values[At(c.t)][At(j)] + c.g * values[At(c.t - 1)][At(j)];
    if (!(h > x)) continue;
    const double s =
        first ? slopes[1][At(j)] : c.g * slopes[At(c.t - 1)][At(j)] + c.f * slopes[At(c.t)][At(j)];
    return thresholds[At(j)] + s * (h - x);
  }
  return 0;
}

bool RuleTable::WindowActive(int t, int weekday, int hour) const {
  std::int64_t w = weekDays[At(t)];
  if (w == -1) return true;
  bool day = false;
  for (; w > 0 && !day; w /= 10) day = w % 10 == weekday;
  return day && startHour[At(t)] <= hour && hour <= stopHour[At(t)];
}

double RuleTable::CapToTarget(double result, double carried, int t) const {
  const double cap = targetCap[At(t)];
  if (!(cap > 0) || result + carried <= cap) return result;
  return cap - carried > 0 ? cap - carried : 0.0;
}
