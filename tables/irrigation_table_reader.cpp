// [irrigation] and [irrigation_table]: the irrigation switch and the
// irrigation rules, read by the Richards program only.

#include <algorithm>
#include <string>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"
#include "tables/irrigation_schedule.h"
#include "tables/parameter_tables.h"

namespace {

// "key[k]", as the event error names the values of event k.
std::string EventKey(const char* key, int k) {
  std::string text = key;
  text += '[';
  text += std::to_string(k);
  text += ']';
  return text;
}

std::string ScheduleErrorText(int irrigationType) {
  return "irrigation description for irrigation type " + std::to_string(irrigationType) +
         " is wrong "
         "there are 4 possible ways to define irrigation rules:\n"
         "two schedule variants:\n"
         "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
         "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
         " where MM and DD are Month and day, XX is the first irrigation amount \n"
         " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
         " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
         " and AA is a repeat counter (only in the secound format).\n"
         " The model recognises both formats by the different formats by analysing the\n"
         " key-words \"starting from\", \"to\" and \"times\"\n"
         " note: there may be defined multiple irrigation schemes in one row,\n"
         " but they have to be of the same type (1. or 2.) \n"
         " and they have to be seperated by a semicolon (;)\n"
         " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
         "must be provided\n"
         " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
         "must be provided\n";
}

// The values an entry of a method reads after its code, name, method and
// origin, for the messages.
std::string ValuesOfMethod(int method) {
  switch (method) {
    case IrrigationRecord::kEventTable:
      return "psi_dry, psi_wet, tabcnt and tabcnt events of month, day and amount";
    case IrrigationRecord::kEventSchedule:
      return "psi_dry, psi_wet and the schedule text to the end of its line";
    case IrrigationRecord::kEvapotranspirationDemand:
      return "min_ETR2ETP";
    default:
      return "psi_dry and psi_wet";
  }
}

// Where the entry before ended: its position, method, and the read position
// after its last value.
struct EntryEnd {
  int position = 0;
  int method = 0;
  std::size_t at = 0;
};

// The entry reading of one [irrigation_table] entry: values separated by any
// white space, line ends included; a schedule text runs to the end of its line.
class IrrigationEntryReader {
 public:
  IrrigationEntryReader(modelobject& reader, int position, const EntryEnd& before)
      : reader_(reader),
        file_(reader.controlFile),
        log_(*reader.log),
        position_(position),
        before_(before) {}

  // The entry's values; the end of the entry for the next one.
  EntryEnd Read(IrrigationRecord& record);

 private:
  // Every refusal of the entry. An entry that begins on the line where the
  // one before ended may be made of words the one before left (a method
  // that reads fewer values than the line holds): the refusal then names
  // that entry, its line and the words, before what this entry refused.
  [[noreturn]] void Refuse(const std::string& text) const;
  [[noreturn]] void Fail(const char* what, const std::string& detail = {}) const {
    Refuse("for irrigation code " + std::to_string(position_) + what + detail);
  }
  // A value that could not be read, named with where the reader stood.
  [[noreturn]] void FailRead(const char* what) const { Fail(what, ReadFacts()); }
  std::string ReadFacts() const;
  // A value no entry can have: the entry, the key, the value, what was
  // expected and the line of the value read last.
  void Require(double value, const ValueCheck& check, const std::string& key) const;
  void ReadEvents(IrrigationRecord& record);
  // Reads one value with read and tells a label watch where it stood.
  template <typename Read>
  bool Noted(std::string_view label, Read read) {
    const std::size_t start = file_.WordStart(file_.Tell());
    valueAt_ = start;
    reader_.RefuseKeywordLineAt(file_, start, label);
    if (!read()) return false;
    NoteLabelledValue("[irrigation_table]", label, start, file_.Tell());
    return true;
  }
  bool Int(std::string_view label, int& value) {
    expected_ = number_word::kWholeNumber;
    return Noted(label, [&] { return file_.ReadInt(value); });
  }
  bool Double(std::string_view label, double& value) {
    expected_ = number_word::kNumber;
    return Noted(label, [&] { return file_.ReadDouble(value); });
  }
  bool Name(std::string& name) {
    expected_ = "the irrigation type's name";
    return Noted("name", [&] { return file_.ReadToken(name); });
  }
  void RequireDate(std::int64_t month, std::int64_t day, int k) const;
  void RequireAmount(double amount, int k) const;
  std::string Where() const {
    return "[irrigation_table], irrigation code " + std::to_string(position_);
  }
  // "basin.ctl, line 620": the line that holds the word at position.
  std::string LineOf(std::size_t position) const {
    return FileAndLine({file_.Path(), ValueLineOf(file_, position)});
  }

  modelobject& reader_;
  ControlFile& file_;
  // What the value read last was to be, for ReadFacts.
  std::string_view expected_ = number_word::kNumber;
  DiagnosticsLog& log_;
  int position_;
  EntryEnd before_;
  std::size_t start_ = 0;    // where the entry's first word stands
  std::size_t valueAt_ = 0;  // where the value read last stands
};

void IrrigationEntryReader::Refuse(const std::string& text) const {
  const bool sharesLine = before_.position > 0 && file_.LineOf(start_) == file_.LineOf(before_.at);
  if (!sharesLine) Fatal(log_, error_code::kLanduseTable, text);
  std::string rest = file_.Slice(start_, start_ + 4096);
  rest.erase(std::min(rest.size(), rest.find('\n')));
  rest.erase(rest.find_last_not_of(" \t\r") + 1);
  Fatal(log_, error_code::kLanduseTable, "for irrigation code ", before_.position, ": ",
        LineOf(start_), " holds words after its values (its method ", before_.method,
        " reads code, name, method, origin, ", ValuesOfMethod(before_.method), "): \"", rest,
        "\", which irrigation code ", position_, " takes as its own and refuses:\n", text);
}

// The line and the word where the reading stopped: a value is read as a
// whole word, so "3,45" is named as it stands.
std::string IrrigationEntryReader::ReadFacts() const {
  return PlaceInControlFile(file_, file_.Tell()) + " in " + Where() + ", expected " +
         std::string(expected_);
}

void IrrigationEntryReader::Require(double value, const ValueCheck& check,
                                    const std::string& key) const {
  if (check.Accepts(value)) return;
  Refuse("impossible value in " + Where() + ", " + key + ": " + ValueText(value) +
         " read, expected " + check.ExpectedText() + "\n" + LineOf(valueAt_));
}

EntryEnd IrrigationEntryReader::Read(IrrigationRecord& record) {
  start_ = valueAt_ = file_.WordStart(file_.Tell());
  const char* const head = ": code, name, method, or origin could not be read correctly\n";
  if (!Int("code", record.code) || !Name(record.name)) FailRead(head);
  if (record.name.size() > IrrigationRecord::kMaxNameLength)
    Fail(head, "the name \"" + record.name + "\" has more than " +
                   std::to_string(IrrigationRecord::kMaxNameLength) + " characters\n");
  if (!Int("method", record.method) || !Int("origin", record.origin)) FailRead(head);
  // The water comes from groundwater or from the rivers: another origin
  // would add it to the cells from nowhere, booked in no table.
  Require(record.origin,
          ValueCheck::Between(1, 2).Expecting("1 (groundwater) or 2 (surface water)"), "origin");
  if (record.method < 1 || record.method > 4)
    WarnValueMeaning(
        log_, "method", "irrigation code " + std::to_string(position_), record.method, "1..4",
        record.method < 1 ? "its cells are not irrigated"
                          : "no demand is computed, its cells keep the amounts that the grid "
                            "\"irrigation_amounts\" holds");

  if (record.method == IrrigationRecord::kEvapotranspirationDemand) {
    if (!Double("min_ETR2ETP", record.min_ETR2ETP))
      FailRead(": min(ETR/ETP) could not be read correctly\n");
    // Real evapotranspiration never exceeds the potential one, and a cell wet
    // enough to need no water has the ratio 1: a threshold above 1 would
    // find every wet cell dry and ask it for a negative amount.
    Require(record.min_ETR2ETP, ValueCheck::Between(0, 1), "min_ETR2ETP");
    record.psi_dry = 20.0;
    record.psi_wet = 3.45;
  } else if (!Double("psi_dry", record.psi_dry) || !Double("psi_wet", record.psi_wet)) {
    FailRead(": psi_dry or psi_wet could not be read correctly\n");
  }
  // Irrigation by suction fills the root zone from psi_dry up to psi_wet: a
  // wet suction above the dry one would ask the cells between for a negative
  // amount.
  if (record.method == IrrigationRecord::kSuctionDemand) {
    Require(record.psi_dry, ValueCheck::AtLeast(0), "psi_dry");
    Require(record.psi_wet, ValueCheck::AtLeast(0), "psi_wet");
    Require(record.psi_wet, ValueCheck::AtMost(record.psi_dry), "psi_wet");
  }

  if (record.method == IrrigationRecord::kEventTable) {
    ReadEvents(record);
  } else if (record.method == IrrigationRecord::kEventSchedule) {
    // The schedule follows psi_wet on the same line.
    valueAt_ = file_.WordStart(file_.Tell());
    const std::string text = file_.ReadRestOfLine();
    IrrigationSchedule schedule(reader_.daysPerMonth, log_,
                                "irrigation code " + std::to_string(position_));
    if (!schedule.Parse(text, record)) Refuse(ScheduleErrorText(position_));
    for (int k = 1; k <= record.tabcnt; ++k)
      RequireAmount(record.amount[static_cast<std::size_t>(k)], k);
  }
  return {position_, record.method, file_.Tell()};
}

// An event adds its amount to the cell's water: a negative one took rain
// away (the rain and snowfall sums went negative).
void IrrigationEntryReader::RequireAmount(double amount, int k) const {
  Require(amount, ValueCheck::AtLeast(0), EventKey("amount", k));
}

// A date that never comes would never irrigate; 29 February comes in leap
// years.
void IrrigationEntryReader::RequireDate(std::int64_t month, std::int64_t day, int k) const {
  constexpr int kLongest[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Require(static_cast<double>(month), ValueCheck::Between(1, 12).Expecting("a month from 1 to 12"),
          EventKey("month", k));
  const std::string days =
      "a day of month " + std::to_string(month) + " (1 to " + std::to_string(kLongest[month]) + ")";
  Require(static_cast<double>(day), ValueCheck::Between(1, kLongest[month]).Expecting(days),
          EventKey("day", k));
}

void IrrigationEntryReader::ReadEvents(IrrigationRecord& record) {
  int count = 0;
  if (!Int("tabcnt", count) || count < 0) FailRead(": tabcnt could not be read correctly\n");
  // Grown event by event: a wrong count fails at its first missing event.
  record.month.assign(1, 0);
  record.day.assign(1, 0);
  record.amount.assign(1, 0.0);
  for (int k = 1; k <= count; ++k) {
    std::int64_t month = 0, day = 0;
    double amount = 0;
    if (!Noted("month[k]", [&] { return file_.ReadLong(month); }) ||
        !Noted("day[k]", [&] { return file_.ReadLong(day); }) || !Double("amount[k]", amount)) {
      Refuse("for irrigation code " + std::to_string(position_) + " month[" + std::to_string(k) +
             "] or day[" + std::to_string(k) + "] or amount[" + std::to_string(k) +
             "] could not be read\n" + ReadFacts());
    }
    RequireDate(month, day, k);
    RequireAmount(amount, k);
    record.month.push_back(month);
    record.day.push_back(day);
    record.amount.push_back(amount);
  }
  record.tabcnt = count;
}

}  // namespace

void ParameterTables::ReadIrrigationTablesIfNeeded(modelobject& reader, int variant) {
  irrigationSwitch_ = 0;
  if (variant > kTopmodelVariant) ReadIrrigationTables(reader);
}

void ParameterTables::ReadIrrigationTables(modelobject& reader) {
  ControlFile& file = reader.controlFile;
  reader.SeekSection("[irrigation]", true);
  reader.ReadParameterLine(file, irrigationSwitch_, "irrigation switch in [irrigation]");
  irrigation_.clear();
  if (irrigationSwitch_ == 0) return;

  reader.SeekSection("[irrigation_table]", true);
  int count = 0;
  const std::size_t countAt = file.WordStart(file.Tell());
  reader.RefuseKeywordLineAt(file, countAt, "number of entries");
  const bool read = file.ReadInt(count);
  if (read) NoteLabelledValue("[irrigation_table]", "number of entries", countAt, file.Tell());
  if (!read || count < 0)
    Fatal(*reader.log, error_code::kLanduseTable,
          "[irrigation_table]: the number of irrigation types could not be read "
          "correctly (it must be 0 or more)\n",
          CountFacts(file, countAt, "[irrigation_table]", "number of entries"));
  irrigation_.emplace_back().code = count;
  EntryEnd before;
  EntryCodes codes(*reader.log, error_code::kLanduseTable, file.Path(), "[irrigation_table]",
                   "irrigation code");
  for (int i = 1; i <= count; ++i) {
    // A count above the entries read the next section's head as an entry.
    const std::size_t at = file.WordStart(file.Tell());
    const std::string first = file.WordAt(at);
    if (first.empty() || OpensSection(first))
      RefuseShortTable(*reader.log, error_code::kLanduseTable, {file.Path(), "[irrigation_table]"},
                       {count, ValueLineOf(file, countAt), "entries"}, i - 1, ValueLineOf(file, at),
                       first);
    IrrigationRecord& record = irrigation_.emplace_back();
    record.code = i;
    before = IrrigationEntryReader(reader, i, before).Read(record);
    codes.Add(record.code, ValueLineOf(file, at), file.Slice(at, before.at));
  }
}
