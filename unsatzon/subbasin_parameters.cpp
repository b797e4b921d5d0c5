#include "unsatzon/subbasin_parameters.h"

#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/subbasin_table_texts.h"
#include "framework/value_check.h"

namespace {

// Recession constants below 3.6 s would stall the reservoirs: hours become
// minutes, with 0.06 minutes as the floor.
double RecessionMinutes(double hours) { return hours >= 0.001 ? 60 * hours : 0.06; }

int SubbasinOf(const SubbasinIndex& s, int code) {
  if (code <= 0 || code > s.largestCode) return 0;
  return (*s.codeMap)[static_cast<std::size_t>(code)];
}

// Refuses a codes line whose codes do not rise: its values would go to
// other subbasins than the user meant, or be dropped unread.
[[noreturn]] void RefuseFallingCodes(modelobject& reader, std::size_t lineStart,
                                     std::string_view section) {
  ControlFile& file = reader.controlFile;
  file.Seek(lineStart);
  std::string line = file.ReadRestOfLine();
  line.erase(line.find_last_not_of(" \t\r") + 1);
  Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes line \"",
        line, "\" of ", section, " does not list rising codes", kSubbasinGroupRuleText);
}

// Marks of the listed codes: a subbasin's own code when it has a column, -1
// or 0 when it takes the values of the subbasin before it.
std::vector<int> ReadListedCodes(modelobject& reader, const SubbasinIndex& s,
                                 std::string_view section) {
  ControlFile& file = reader.controlFile;
  const std::size_t lineStart = file.Tell();
  std::vector<int> marks(static_cast<std::size_t>(s.count) + 1, 0);
  const int smallest = static_cast<int>(s.zones[1].zonenwert);
  int previous = smallest, lastRead = 0;
  for (bool first = true;; first = false) {
    int code = 0;
    if (!file.ReadInt(code))
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading code[",
            lastRead, "] for ", section, kSubbasinGroupRuleText);
    const int index = SubbasinOf(s, code);
    if (index == 0)
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner,
            "error! there is no code ", code, " (from ", file.Path(), ") for a subbasin in ",
            section, kSubbasinGroupRuleText);
    // A table that does not begin with the smallest code would leave the
    // first subbasins without values.
    if (first && code != smallest)
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner,
            "error! the first code (", code, ") of the table in ", section,
            " is not the smallest subbasin code (", smallest, ")", kSubbasinGroupRuleText);
    if (!first && code <= lastRead) RefuseFallingCodes(reader, lineStart, section);
    lastRead = code;
    marks[static_cast<std::size_t>(index)] = code;
    const int previousIndex = SubbasinOf(s, previous);
    for (int i = previousIndex + 1; i < index; ++i) marks[static_cast<std::size_t>(i)] = -1;
    if (code == s.largestCode) break;
    previous = code;
  }
  // Reading stops at the largest code: a code after it on its line falls,
  // or is none of the basin's.
  ControlFile rest;
  rest.OpenText(file.ReadRestOfLine());
  int next = 0;
  if (!rest.ReadInt(next)) return marks;
  if (next <= lastRead) RefuseFallingCodes(reader, lineStart, section);
  Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ",
        next, " (from ", file.Path(), ") for a subbasin in ", section,
        ": the largest subbasin code of the zone grid is ", s.largestCode, kSubbasinGroupRuleText);
}

struct ValueRow {
  std::vector<double> SubbasinParameters::*field;
  std::string_view name;
  double (*convert)(double);
  ValueCheck check;
};

double Unchanged(double v) { return v; }
double Reciprocal(double v) { return v > 0 ? 1 / v : 0.0; }

// What a value that the reading changes becomes, told once per row: the
// first such value of the row, and how many there are.
struct ChangedValues {
  int first = 0, count = 0;
  double value = 0;
  void Note(int code, double v) {
    if (count++ == 0) {
      first = code;
      value = v;
    }
  }
};

void WarnChangedValues(DiagnosticsLog& log, std::string_view row, std::string_view section,
                       const ChangedValues& c) {
  if (c.count == 0) return;
  log << "WARNING: " << std::string(row) << "[" << c.first << "] of the per-subbasin table of "
      << std::string(section) << " is " << c.value << ", which is "
      << (row == "kelsqlat"
              ? "below 0: the baseflow does not fall with the depth of the groundwater table, "
                "each step it is the QB-Red.Faktor"
              : "below 0.001 h: it is taken as 0.001 h (0.06 min)")
      << " (" << c.count << (c.count == 1 ? " value" : " values") << " of the row)"
      << "[end-entry]";
}

bool Changed(std::string_view row, double v) {
  if (row == "kelsqlat") return v < 0;
  return (row == "kelsqd" || row == "kelsqi") && v < 0.001;
}

}  // namespace

SubbasinParameters ReadSubbasinParameters(modelobject& reader, const SubbasinIndex& s,
                                          std::string_view section) {
  const std::vector<int> marks = ReadListedCodes(reader, s, section);
  SubbasinParameters p;
  // A recession constant of 0 stands for the shortest one; kelsqlat below
  // 0 for a baseflow that does not depend on the table (both told by a
  // WARNING); a negative density, baseflow factor or snow share would make
  // water.
  constexpr ValueCheck any = ValueCheck::Finite().WithCode(error_code::kSubbasinTable);
  constexpr ValueCheck notNegative = ValueCheck::AtLeast(0).WithCode(error_code::kSubbasinTable);
  const ValueRow rows[] = {
      {&SubbasinParameters::kelsqd, "kelsqd", RecessionMinutes, notNegative},
      {&SubbasinParameters::kelsqi, "kelsqi", RecessionMinutes, notNegative},
      {&SubbasinParameters::channelNetworkDensity, "channel network density", Unchanged,
       notNegative},
      {&SubbasinParameters::kelsqlat, "kelsqlat", Reciprocal, any},
      {&SubbasinParameters::qbRedFactor, "QB-Red.Faktor", Unchanged, notNegative},
      {&SubbasinParameters::snowRunoffFraction, "SnowRunoff_fraction", Unchanged,
       ValueCheck::Between(0, 1).WithCode(error_code::kSubbasinTable)},
  };
  const std::string where = "the per-subbasin table of " + std::string(section);
  ControlFile& file = reader.controlFile;
  for (const ValueRow& row : rows) {
    std::vector<double>& values = p.*row.field;
    values.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
    ChangedValues changed;
    for (int i = 1; i <= s.count; ++i) {
      if (marks[static_cast<std::size_t>(i)] <= 0) {
        values[i] = values[i - 1];
        continue;
      }
      const int code = static_cast<int>(s.zones[i].zonenwert);
      double v = 0;
      const std::size_t start = file.Tell();
      if (!file.ReadDouble(v))
        Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading ",
              row.name, "[", code, "] for ", section, kSubbasinGroupRuleText,
              row.name == "QB-Red.Faktor" ? "\n" : "");
      // 0 has no reciprocal: the baseflow factor would become 0 x infinity.
      if (row.name == "kelsqlat" && v == 0)
        Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! kelsqlat[",
              code, "] for ", section,
              " is 0; give a positive value, or a negative one for a baseflow that does not "
              "depend on the groundwater table",
              kSubbasinGroupRuleText);
      RequireValue(*reader.log, v, row.check, where,
                   std::string(row.name) + "[" + std::to_string(code) + "]",
                   file.Slice(start, file.Tell()));
      if (Changed(row.name, v)) changed.Note(code, v);
      values[i] = row.convert(v);
    }
    file.ReadRestOfLine();
    WarnChangedValues(*reader.log, row.name, section, changed);
  }
  p.codes.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
  for (int i = 1; i <= s.count; ++i) p.codes[i] = s.zones[i].zonenwert;
  return p;
}
