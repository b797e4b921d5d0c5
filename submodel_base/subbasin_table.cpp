#include "submodel_base/subbasin_table.h"

#include <string>

#include "framework/control_file.h"
#include "framework/control_file_place.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/subbasin_table_texts.h"
#include "submodel_base/control_file_place.h"

SubbasinTable::SubbasinTable(modelobject& reader, const SubbasinIndex& subbasins,
                             std::string_view section, SmallestCode rule)
    : reader_(reader),
      subbasins_(subbasins),
      section_(section),
      where_("the per-subbasin table of " + std::string(section)) {
  ReadCodes(rule);
}

// "basin.ctl, line 57, [SiltingUpModel]": the line and the section of the
// table, so that a line left out above it, whose shift shows here, is found.
std::string SubbasinTable::Place(std::size_t position) const {
  const std::string& section = reader_.CurrentSection();
  const std::string line = LineInControlFile(reader_.controlFile, position);
  return section.empty() ? line : line + ", " + section;
}

int SubbasinTable::SubbasinOf(int code) const {
  if (code <= 0 || code > subbasins_.largestCode) return 0;
  return (*subbasins_.codeMap)[static_cast<std::size_t>(code)];
}

// Quotes the codes line as written.
void SubbasinTable::RefuseCodesLine(std::size_t lineStart, std::string_view why) const {
  ControlFile& file = reader_.controlFile;
  const std::string place = Place(lineStart);
  file.Seek(lineStart);
  std::string line = file.ReadRestOfLine();
  line.erase(line.find_last_not_of(" \t\r") + 1);
  Fatal(*reader_.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes line \"",
        line, "\" of ", section_, " ", why, kSubbasinGroupRuleText, "\n", place, ": expected ",
        ExpectedCodes());
}

std::string ZoneCodeList(const ZoneRecord* zones, int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (count > 12 && i == 7) {
      list += ", ...";
      i = count - 4;
      continue;
    }
    list += (i > 1 ? ", " : "") + ValueText(zones[i].zonenwert);
  }
  return list;
}

std::string SubbasinTable::ExpectedCodes() const {
  const int count = subbasins_.count;
  const std::string list = ZoneCodeList(subbasins_.zones, count);
  return "subbasin codes of the zone grid rising from the smallest (" +
         ValueText(subbasins_.zones[1].zonenwert) + ") to the largest (" +
         std::to_string(subbasins_.largestCode) + "); the basin's " + std::to_string(count) +
         " subbasin codes are " + list;
}

// The codes read up to end, where the number refused ends, and what the
// line should hold; a code read from a later line is most likely a value.
std::string SubbasinTable::CodesLineFacts(std::size_t lineStart, std::size_t end) const {
  const ControlFile& file = reader_.controlFile;
  const std::string place = Place(end == 0 ? 0 : end - 1);
  std::string facts = std::string("\n") + place + ": the codes line reads \"" +
                      QuotedSlice(file, lineStart, end) + "\"; expected " + ExpectedCodes();
  if (place != Place(lineStart))
    facts +=
        "\nthe codes line ends with the largest code: a line that stops short takes the "
        "values after it for codes";
  return facts;
}

// A value line that ends before every code of the codes line has its value.
std::string SubbasinTable::ShortRowFacts(std::string_view name, std::size_t rowStart,
                                         int read) const {
  int expected = 0;
  for (std::size_t i = 1; i < ownColumn_.size(); ++i) expected += ownColumn_[i] ? 1 : 0;
  const ControlFile& file = reader_.controlFile;
  return std::string("\n") + Place(rowStart) + ": the " + std::string(name) + " line \"" +
         LineAt(file, rowStart) + "\" ends after " + std::to_string(read) +
         (read == 1 ? " value" : " values") + ", expected " + std::to_string(expected) +
         ", one for each code of the codes line";
}

// What stands where a number was expected.
std::string SubbasinTable::WordFacts(std::string_view expected) const {
  const ControlFile& file = reader_.controlFile;
  const std::string word = file.WordAt(file.Tell());
  return std::string("\n") + Place(file.Tell()) + ": " +
         (word.empty() ? std::string("the end of the file") : "\"" + word + "\"") +
         " read, expected " + std::string(expected);
}

void SubbasinTable::ReadCodes(SmallestCode rule) {
  ControlFile& file = reader_.controlFile;
  DiagnosticsLog& log = *reader_.log;
  const std::size_t lineStart = file.Tell();
  reader_.RefuseKeywordLineAt(file, lineStart, "code");
  ownColumn_.assign(static_cast<std::size_t>(subbasins_.count) + 1, false);
  const int smallest = static_cast<int>(subbasins_.zones[1].zonenwert);
  int previous = smallest, lastRead = 0;
  for (bool first = true;; first = false) {
    int code = 0;
    if (!file.ReadInt(code))
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading code[", lastRead,
            "] for ", section_, kSubbasinGroupRuleText, WordFacts("a subbasin code"));
    const int index = SubbasinOf(code);
    if (index == 0)
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ", code,
            " (from ", UserControlFile(file.Path()), ") for a subbasin in ", section_,
            kSubbasinGroupRuleText, CodesLineFacts(lineStart, file.Tell()));
    if (first && code != smallest && rule == SmallestCode::kListedFirst)
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the first code (", code,
            ") of the table in ", section_, " is not the smallest subbasin code (", smallest, ")",
            kSubbasinGroupRuleText, CodesLineFacts(lineStart, file.Tell()));
    // A repeated or falling code would take a column twice, or give the
    // values to other subbasins than the user meant.
    if (!first && code <= lastRead) RefuseCodesLine(lineStart, "does not list rising codes");
    lastRead = code;
    // A gap after the smallest code leaves it a column of its own.
    if (index > SubbasinOf(previous) + 1 && previous == smallest) ownColumn_[1] = true;
    ownColumn_[static_cast<std::size_t>(index)] = true;
    // Without its own column the first subbasin would copy nothing.
    if (!ownColumn_[1])
      RefuseCodesLine(lineStart, "leaves the smallest subbasin code " + std::to_string(smallest) +
                                     " without values");
    if (code == subbasins_.largestCode) break;
    previous = code;
  }
  // Reading stops at the largest code: a code after it on its line falls,
  // or is none of the basin's.
  const std::size_t restStart = file.Tell();
  NoteLabelledValue(reader_.CurrentSection(), "code", file.WordStart(lineStart), restStart);
  ControlFile rest;
  rest.OpenText(file.ReadRestOfLine());
  int next = 0;
  if (!rest.ReadInt(next)) return;
  if (next <= lastRead) RefuseCodesLine(lineStart, "does not list rising codes");
  Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ", next,
        " (from ", UserControlFile(file.Path()), ") for a subbasin in ", section_,
        ": the largest subbasin code of the zone grid is ", subbasins_.largestCode,
        kSubbasinGroupRuleText, CodesLineFacts(lineStart, restStart + rest.Tell()));
}

std::vector<double> SubbasinTable::ReadRow(
    std::string_view name, const ValueCheck& check,
    const std::function<double(double value, int code)>& stored, bool extraLineEnd,
    std::string_view after, std::string_view expected) {
  ControlFile& file = reader_.controlFile;
  std::vector<double> values(static_cast<std::size_t>(subbasins_.count) + 1, 0.0);
  std::vector<Span>& spans = valueSpans_[std::string(name)];
  spans.assign(values.size(), Span{0, 0});
  std::size_t rowStart = file.Tell();
  reader_.RefuseKeywordLineAt(file, rowStart, name);
  int read = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!ownColumn_[i]) {
      values[i] = values[i - 1];
      spans[i] = spans[i - 1];
      continue;
    }
    const int code = static_cast<int>(subbasins_.zones[i].zonenwert);
    double v = 0;
    const std::size_t start = file.Tell();
    const auto refuse = [&](const std::string& facts) {
      Fatal(*reader_.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading ", name,
            "[", code, "] for ", section_, after, kSubbasinGroupRuleText, extraLineEnd ? "\n" : "",
            facts);
    };
    if (read == 0) rowStart = file.WordStart(start);
    // The row's values stand on its line: one that stops short would take
    // the values of the lines below, and every later row would read the
    // wrong line.
    if (read > 0 && ValueLineOf(file, start) != file.LineOf(rowStart))
      refuse(ShortRowFacts(name, rowStart, read));
    // A number beyond the doubles ("1e309") is one, refused by the check
    // below as the value it is.
    if (!file.ReadNumber(v)) refuse(WordFacts(expected));
    ++read;
    storedFrom_ = file.WordStart(start);
    storedTo_ = file.Tell();
    if (!check.Accepts(v))
      RefuseRange(std::string(name) + "[" + std::to_string(code) + "]", storedFrom_, storedTo_,
                  check);
    spans[i] = {storedFrom_, storedTo_};
    values[i] = stored(v, code);
  }
  NoteLabelledValue(reader_.CurrentSection(), name, rowStart, file.Tell(), &check);
  WarnValuesAfterRow(name, rowStart, read, file.ReadRestOfLine());
  return values;
}

// The entry of RefuseValue, and the line.
void SubbasinTable::RefuseRange(std::string_view key, std::size_t from, std::size_t to,
                                const ValueCheck& check) const {
  Fatal(*reader_.log, check.code, "impossible value in ", where_, ", ", key, ": ",
        QuotedSlice(reader_.controlFile, from, to), " read, expected ", check.ExpectedText(), "\n",
        Place(from));
}

// A number after the last value is most likely a value too many (a fifth
// value on a row of four subbasins): the values read are taken, and the
// number is named rather than passed over as a comment in silence.
void SubbasinTable::WarnValuesAfterRow(std::string_view name, std::size_t rowStart, int read,
                                       std::string_view rest) const {
  if (!CommentBeginsWithNumber(rest)) return;
  const ControlFile& file = reader_.controlFile;
  WarnValuesPassedOver(*reader_.log, {file.Path(), reader_.CurrentSection()},
                       ValueLineOf(file, rowStart), name, read,
                       "one for each code of the codes line", rest);
}

void SubbasinTable::RequireReadValue(std::string_view name, int index, double value,
                                     const ValueCheck& check, std::string_view key) const {
  if (check.Accepts(value)) return;
  const auto row = valueSpans_.find(name);
  const Span at = row != valueSpans_.end() ? row->second[static_cast<std::size_t>(index)] : Span{};
  RefuseRange(key, at.first, at.second, check);
}

std::string SubbasinTable::StoredValueFacts() const {
  std::string facts(1, '\n');
  facts.append(Place(storedFrom_))
      .append(": \"")
      .append(QuotedSlice(reader_.controlFile, storedFrom_, storedTo_))
      .append("\" read");
  return facts;
}

std::vector<double> SubbasinTable::Codes() const {
  std::vector<double> codes(static_cast<std::size_t>(subbasins_.count) + 1, 0.0);
  for (std::size_t i = 1; i < codes.size(); ++i) codes[i] = subbasins_.zones[i].zonenwert;
  return codes;
}
