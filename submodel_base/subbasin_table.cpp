#include "submodel_base/subbasin_table.h"

#include <string>

#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/subbasin_table_texts.h"

SubbasinTable::SubbasinTable(modelobject& reader, const SubbasinIndex& subbasins,
                             std::string_view section, SmallestCode rule)
    : reader_(reader),
      subbasins_(subbasins),
      section_(section),
      where_("the per-subbasin table of " + std::string(section)) {
  ReadCodes(rule);
}

int SubbasinTable::SubbasinOf(int code) const {
  if (code <= 0 || code > subbasins_.largestCode) return 0;
  return (*subbasins_.codeMap)[static_cast<std::size_t>(code)];
}

// Quotes the codes line as written.
void SubbasinTable::RefuseCodesLine(std::size_t lineStart, std::string_view why) const {
  ControlFile& file = reader_.controlFile;
  file.Seek(lineStart);
  std::string line = file.ReadRestOfLine();
  line.erase(line.find_last_not_of(" \t\r") + 1);
  Fatal(*reader_.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes line \"",
        line, "\" of ", section_, " ", why, kSubbasinGroupRuleText);
}

void SubbasinTable::ReadCodes(SmallestCode rule) {
  ControlFile& file = reader_.controlFile;
  DiagnosticsLog& log = *reader_.log;
  const std::size_t lineStart = file.Tell();
  ownColumn_.assign(static_cast<std::size_t>(subbasins_.count) + 1, false);
  const int smallest = static_cast<int>(subbasins_.zones[1].zonenwert);
  int previous = smallest, lastRead = 0;
  for (bool first = true;; first = false) {
    int code = 0;
    if (!file.ReadInt(code))
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading code[", lastRead,
            "] for ", section_, kSubbasinGroupRuleText);
    const int index = SubbasinOf(code);
    if (index == 0)
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ", code,
            " (from ", file.Path(), ") for a subbasin in ", section_, kSubbasinGroupRuleText);
    if (first && code != smallest && rule == SmallestCode::kListedFirst)
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the first code (", code,
            ") of the table in ", section_, " is not the smallest subbasin code (", smallest, ")",
            kSubbasinGroupRuleText);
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
  ControlFile rest;
  rest.OpenText(file.ReadRestOfLine());
  int next = 0;
  if (!rest.ReadInt(next)) return;
  if (next <= lastRead) RefuseCodesLine(lineStart, "does not list rising codes");
  Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ", next,
        " (from ", file.Path(), ") for a subbasin in ", section_,
        ": the largest subbasin code of the zone grid is ", subbasins_.largestCode,
        kSubbasinGroupRuleText);
}

std::vector<double> SubbasinTable::ReadRow(
    std::string_view name, const ValueCheck& check,
    const std::function<double(double value, int code)>& stored, bool extraLineEnd) {
  ControlFile& file = reader_.controlFile;
  std::vector<double> values(static_cast<std::size_t>(subbasins_.count) + 1, 0.0);
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!ownColumn_[i]) {
      values[i] = values[i - 1];
      continue;
    }
    const int code = static_cast<int>(subbasins_.zones[i].zonenwert);
    double v = 0;
    const std::size_t start = file.Tell();
    if (!file.ReadDouble(v))
      Fatal(*reader_.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading ", name,
            "[", code, "] for ", section_, kSubbasinGroupRuleText, extraLineEnd ? "\n" : "");
    RequireValue(*reader_.log, v, check, where_,
                 std::string(name) + "[" + std::to_string(code) + "]",
                 file.Slice(start, file.Tell()));
    values[i] = stored(v, code);
  }
  file.ReadRestOfLine();
  return values;
}

std::vector<double> SubbasinTable::Codes() const {
  std::vector<double> codes(static_cast<std::size_t>(subbasins_.count) + 1, 0.0);
  for (std::size_t i = 1; i < codes.size(); ++i) codes[i] = subbasins_.zones[i].zonenwert;
  return codes;
}
