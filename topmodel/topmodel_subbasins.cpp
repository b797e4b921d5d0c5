#include "topmodel/topmodel_subbasins.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/subbasin_table_texts.h"
#include "framework/value_check.h"

namespace {

int SubbasinOf(const TopmodelSubbasinIndex& s, int code) {
  if (code < 1 || code > s.largestCode) return 0;
  return (*s.codeMap)[static_cast<std::size_t>(code)];
}

std::string Listed(const std::vector<int>& codes) {
  std::ostringstream t;
  for (std::size_t i = 0; i < codes.size(); ++i) t << (i ? " " : "") << codes[i];
  return t.str();
}

// Per subbasin: true when it has its own column, false when it copies the
// subbasin before it.
std::vector<bool> ReadListedCodes(modelobject& reader, const TopmodelSubbasinIndex& s,
                                  std::string_view section) {
  ControlFile& file = reader.controlFile;
  std::vector<bool> own(static_cast<std::size_t>(s.count) + 1, false);
  const int smallest = static_cast<int>(s.zones[1].zonenwert);
  std::vector<int> listed;
  int previous = smallest, lastRead = 0;
  while (true) {
    int code = 0;
    if (!file.ReadInt(code))
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading code[",
            lastRead, "] for ", section, kSubbasinGroupRuleText);
    const int index = SubbasinOf(s, code);
    if (index == 0)
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner,
            "error! there is no code ", code, " (from ", file.Path(), ") for a subbasin in ",
            section, kSubbasinGroupRuleText);
    listed.push_back(code);
    // The lists ascend; a repeated or falling code would take a column twice.
    if (listed.size() > 1 && code <= lastRead)
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes ",
            Listed(listed), " in ", section, " do not ascend", kSubbasinGroupRuleText);
    lastRead = code;
    const int previousIndex = SubbasinOf(s, previous);
    if (index > previousIndex + 1) {
      if (previous == smallest && !own[1]) own[1] = true;
    }
    own[static_cast<std::size_t>(index)] = true;
    // Without its own column the first subbasin would copy nothing.
    if (!own[1])
      Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes ",
            Listed(listed), " in ", section, " leave the smallest subbasin code ", smallest,
            " without values", kSubbasinGroupRuleText);
    if (code == s.largestCode) break;
    previous = code;
  }
  // Reading stops at the largest code: a code after it on its line falls,
  // or is none of the basin's.
  ControlFile rest;
  rest.OpenText(file.ReadRestOfLine());
  int next = 0;
  if (!rest.ReadInt(next)) return own;
  if (next > lastRead)
    Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! there is no code ",
          next, " (from ", file.Path(), ") for a subbasin in ", section,
          ": the largest subbasin code of the zone grid is ", s.largestCode,
          kSubbasinGroupRuleText);
  listed.push_back(next);
  Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error! the codes ",
        Listed(listed), " in ", section, " do not ascend", kSubbasinGroupRuleText);
}

double Minutes(double hours) { return hours >= 0.001 ? hours * 60 : 60.0; }

// The return flow Rrueck * SIF / SHmax * SIF stays within SIF only while SIF
// is at most SHmax, which every step leaves it; a start above SHmax took
// more than the storage held, and the storage, below 0, then fell faster
// every step. Without the return flow the start's excess runs off in the
// first step.
void RequireStartWithinInterflowStorage(DiagnosticsLog& log, const TopmodelSubbasins& p, int count,
                                        const std::string& where) {
  for (std::size_t i = 1; i <= static_cast<std::size_t>(count); ++i) {
    if (!(p.rrueck[i] > 0 && p.shmax[i] > 0.001)) continue;
    const int code = static_cast<int>(p.code[i]);
    RequireValue(log, p.suzIni[i],
                 ValueCheck::Between(0, p.shmax[i]).WithCode(error_code::kSubbasinTable), where,
                 "SUZini of subbasin " + std::to_string(code) + " with Rrueck " +
                     ValueText(p.rrueck[i]) + " and SHmax " + ValueText(p.shmax[i]));
  }
}

}  // namespace

TopmodelSubbasins ReadTopmodelSubbasins(modelobject& reader, const TopmodelSubbasinIndex& s,
                                        std::string_view section, double dt) {
  const std::vector<bool> own = ReadListedCodes(reader, s, section);
  TopmodelSubbasins p;
  struct Row {
    std::vector<double> TopmodelSubbasins::*field;
    std::string_view name;
    // What the value as read must be to describe a subbasin. The
    // recession constants below 0.001 h keep their 60 minutes; a negative
    // one is a slip. A negative storage, rate or factor would make water,
    // a snow share above 1 more runoff than input, and a return-flow share
    // above 1 more return flow than the interflow storage holds. A start
    // deficit below 0 raises the first base flows exp(-SD / m) beyond any
    // water above the ground.
    ValueCheck check;
  };
  const ValueCheck any = ValueCheck::Finite().WithCode(error_code::kSubbasinTable);
  // Tkorr scales the base flow at zero deficit, ln(6e7 * dt * Tkorr): above
  // the largest double over 6e7 * dt that product is infinite, and so is
  // every base flow of the subbasin.
  const ValueCheck transmissivity =
      ValueCheck::Between(0, std::numeric_limits<double>::max() / (6e7 * dt), true, false)
          .WithCode(error_code::kSubbasinTable);
  const ValueCheck notNegative = ValueCheck::AtLeast(0).WithCode(error_code::kSubbasinTable);
  const ValueCheck share = ValueCheck::Between(0, 1).WithCode(error_code::kSubbasinTable);
  const Row rows[] = {
      {&TopmodelSubbasins::m, "m", any},
      {&TopmodelSubbasins::tkorr, "Tkorr", transmissivity},
      {&TopmodelSubbasins::kkorr, "Kkorr", notNegative},
      {&TopmodelSubbasins::kQd, "k_ELS_QD", notNegative},
      {&TopmodelSubbasins::shmax, "SHmax", notNegative},
      {&TopmodelSubbasins::qiKeep, "k_ELS_QI", notNegative},
      {&TopmodelSubbasins::kQbb, "k_ELS_QBB", notNegative},
      {&TopmodelSubbasins::alpha, "alpha", notNegative},
      {&TopmodelSubbasins::qbbIni, "QBBini", notNegative},
      {&TopmodelSubbasins::suzIni, "SUZini", notNegative},
      {&TopmodelSubbasins::sdIni, "SDini", notNegative},
      {&TopmodelSubbasins::pgrenz, "Pgrenz", notNegative},
      {&TopmodelSubbasins::rrueck, "Rrueck", share},
      {&TopmodelSubbasins::qdSnow, "QDsnow", share},
  };
  const std::string where = "control file, section [" + std::string(section) + "]";
  ControlFile& file = reader.controlFile;
  for (const Row& row : rows) {
    std::vector<double>& values = p.*row.field;
    values.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
    for (int i = 1; i <= s.count; ++i) {
      if (!own[static_cast<std::size_t>(i)]) {
        values[i] = values[i - 1];
        continue;
      }
      const int code = static_cast<int>(s.zones[i].zonenwert);
      double v = 0;
      const std::size_t start = file.Tell();
      if (!file.ReadDouble(v))
        Fatal(*reader.log, error_code::kSubbasinTable, kSubbasinTableBanner, "error reading ",
              row.name, "[", code, "] for ", section, kSubbasinGroupRuleText,
              row.name == "m" ? "\n" : "");
      RequireValue(*reader.log, v, row.check, where,
                   std::string(row.name) + " of subbasin " + std::to_string(code),
                   file.Slice(start, file.Tell()));
      if (row.field == &TopmodelSubbasins::m) {
        if (!(v > 0))
          Fatal(*reader.log, error_code::kRecessionParameter, "recession parameter m for subbasin ",
                code, " is negative! (", v, ")");
        v *= 1000;
      } else if (row.field == &TopmodelSubbasins::kQd || row.field == &TopmodelSubbasins::kQbb) {
        v = Minutes(v);
      } else if (row.field == &TopmodelSubbasins::qiKeep) {
        v = std::exp(-dt / Minutes(v));
      } else if (row.field == &TopmodelSubbasins::alpha) {
        v *= dt / 60;
      } else if (row.field == &TopmodelSubbasins::pgrenz) {
        v *= std::pow(dt / 60, 0.6);
      }
      values[i] = v;
    }
    file.ReadRestOfLine();
  }
  p.code.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
  for (int i = 1; i <= s.count; ++i) p.code[i] = s.zones[i].zonenwert;
  RequireStartWithinInterflowStorage(*reader.log, p, s.count, where);
  return p;
}
