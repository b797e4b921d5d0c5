#include "unsatzon/subbasin_parameters.h"

#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/subbasin_table_texts.h"

namespace {

// Recession constants below 3.6 s would stall the reservoirs: hours become
// minutes, with 0.06 minutes as the floor.
double RecessionMinutes(double hours) { return hours >= 0.001 ? 60 * hours : 0.06; }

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

}  // namespace

SubbasinParameters ReadSubbasinParameters(modelobject& reader, const SubbasinIndex& s,
                                          std::string_view section) {
  SubbasinTable table(reader, s, section, SmallestCode::kListedFirst);
  DiagnosticsLog& log = *reader.log;
  // A recession constant of 0 stands for the shortest one; kelsqlat below
  // 0 for a baseflow that does not depend on the table (both told by a
  // WARNING); a negative density, baseflow factor or snow share would make
  // water.
  constexpr ValueCheck any = ValueCheck::Finite().WithCode(error_code::kSubbasinTable);
  constexpr ValueCheck notNegative = ValueCheck::AtLeast(0).WithCode(error_code::kSubbasinTable);
  constexpr ValueCheck share = ValueCheck::Between(0, 1).WithCode(error_code::kSubbasinTable);
  const auto unchanged = [](double v, int) { return v; };
  const auto recession = [&](std::string_view name) {
    ChangedValues changed;
    std::vector<double> values = table.ReadRow(name, notNegative, [&](double v, int code) {
      if (v < 0.001) changed.Note(code, v);
      return RecessionMinutes(v);
    });
    WarnChangedValues(log, name, section, changed);
    return values;
  };
  SubbasinParameters p;
  p.kelsqd = recession("kelsqd");
  p.kelsqi = recession("kelsqi");
  p.channelNetworkDensity = table.ReadRow("channel network density", notNegative, unchanged);
  ChangedValues independent;
  p.kelsqlat = table.ReadRow("kelsqlat", any, [&](double v, int code) {
    // 0 has no reciprocal: the baseflow factor would become 0 x infinity.
    if (v == 0)
      Fatal(log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! kelsqlat[", code,
            "] for ", section,
            " is 0; give a positive value, or a negative one for a baseflow that does not "
            "depend on the groundwater table",
            kSubbasinGroupRuleText, table.StoredValueFacts());
    if (v < 0) independent.Note(code, v);
    return v > 0 ? 1 / v : 0.0;
  });
  WarnChangedValues(log, "kelsqlat", section, independent);
  // A metre of baseflow in a step is beyond any basin; far larger values ran
  // the zone sums and the routed discharge into infinity.
  constexpr ValueCheck baseflow = ValueCheck::Between(0, 1000).WithCode(error_code::kSubbasinTable);
  p.qbRedFactor = table.ReadRow("QB-Red.Faktor", baseflow, unchanged, true);
  p.snowRunoffFraction = table.ReadRow("SnowRunoff_fraction", share, unchanged);
  p.codes = table.Codes();
  return p;
}
