#include "topmodel/topmodel_subbasins.h"

#include <cmath>
#include <limits>
#include <string>

#include "framework/fatal_error.h"
#include "framework/modelobject.h"

namespace {

double Minutes(double hours) { return hours >= 0.001 ? hours * 60 : 60.0; }

// The return flow Rrueck * SIF / SHmax * SIF stays within SIF only while SIF
// is at most SHmax, which every step leaves it; a start above SHmax took
// more than the storage held, and the storage, below 0, then fell faster
// every step. Without the return flow the start's excess runs off in the
// first step.
void RequireStartWithinInterflowStorage(const SubbasinTable& table, const TopmodelSubbasins& p,
                                        int count) {
  for (int i = 1; i <= count; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    if (!(p.rrueck[u] > 0 && p.shmax[u] > 0.001)) continue;
    const int code = static_cast<int>(p.code[u]);
    table.RequireReadValue("SUZini", i, p.suzIni[u],
                           ValueCheck::Between(0, p.shmax[u]).WithCode(error_code::kSubbasinTable),
                           "SUZini[" + std::to_string(code) + "] with Rrueck " +
                               ValueText(p.rrueck[u]) + " and SHmax " + ValueText(p.shmax[u]));
  }
}

}  // namespace

TopmodelSubbasins ReadTopmodelSubbasins(modelobject& reader, const SubbasinIndex& s,
                                        std::string_view section, double dt) {
  // A codes line that skips the smallest code still gives it a column.
  SubbasinTable table(reader, s, section, SmallestCode::kOwnColumn);
  // What the value as read must be to describe a subbasin. The recession
  // constants below 0.001 h keep their 60 minutes; a negative one is a
  // slip. A negative storage, rate or factor would make water, a snow share
  // above 1 more runoff than input, and a return-flow share above 1 more
  // return flow than the interflow storage holds. A start deficit below 0
  // raises the first base flows exp(-SD / m) beyond any water above the
  // ground.
  // Tkorr scales the base flow at zero deficit, ln(6e7 * dt * Tkorr): above
  // the largest double over 6e7 * dt that product is infinite, and so is
  // every base flow of the subbasin.
  const ValueCheck transmissivity =
      ValueCheck::Between(0, std::numeric_limits<double>::max() / (6e7 * dt), true, false)
          .WithCode(error_code::kSubbasinTable);
  const ValueCheck notNegative = ValueCheck::AtLeast(0).WithCode(error_code::kSubbasinTable);
  // Bounds that no basin reaches, below the sizes whose flows grow past the
  // largest double in a step or in the routing: a recession depth of a
  // kilometre; a drainage a million times the saturated conductivity; a
  // delayed base flow of a metre of water an hour, several times the
  // heaviest hour of rain ever measured (the start's flow in the step's
  // hours alike); an interflow store of ten metres of water; a deficit a
  // thousand times the root zone's field capacity; a root zone taking ten
  // metres of water an hour (a threshold no rain reaches: no macropore
  // flow).
  const auto upTo = [](double high) {
    return ValueCheck::Between(0, high).WithCode(error_code::kSubbasinTable);
  };
  const ValueCheck recessionDepth = ValueCheck::AtMost(1000).WithCode(error_code::kSubbasinTable);
  const ValueCheck drainageScaling = upTo(1e6);
  const ValueCheck delayedBaseFlow = upTo(1000);
  const ValueCheck startFlow = upTo(1000 * dt / 60);
  const ValueCheck interflowStore = upTo(1e4);
  const ValueCheck startDeficit = upTo(1000);
  const ValueCheck rootZoneInput = upTo(1e4);
  const ValueCheck share = ValueCheck::Between(0, 1).WithCode(error_code::kSubbasinTable);
  const auto unchanged = [](double v, int) { return v; };
  const auto minutes = [](double v, int) { return Minutes(v); };
  DiagnosticsLog& log = *reader.log;
  TopmodelSubbasins p;
  p.m = table.ReadRow(
      "m", recessionDepth,
      [&](double v, int code) {
        // The base flow falls as exp(-SD / m): an m of 0 divides by 0, a
        // negative one lets it grow without bound.
        if (!(v > 0))
          Fatal(log, error_code::kRecessionParameter, "recession parameter m for subbasin ", code,
                " is negative! (", v, ")", table.StoredValueFacts(), ", expected a number > 0");
        return v * 1000;
      },
      true);
  p.tkorr = table.ReadRow("Tkorr", transmissivity, unchanged);
  p.kkorr = table.ReadRow("Kkorr", drainageScaling, unchanged);
  p.kQd = table.ReadRow("k_ELS_QD", notNegative, minutes);
  p.shmax = table.ReadRow("SHmax", notNegative, unchanged);
  p.qiKeep = table.ReadRow("k_ELS_QI", notNegative,
                           [&](double v, int) { return std::exp(-dt / Minutes(v)); });
  p.kQbb = table.ReadRow("k_ELS_QBB", notNegative, minutes);
  p.alpha = table.ReadRow("alpha", delayedBaseFlow, [&](double v, int) { return v * (dt / 60); });
  p.qbbIni = table.ReadRow("QBBini", startFlow, unchanged);
  p.suzIni = table.ReadRow("SUZini", interflowStore, unchanged);
  p.sdIni = table.ReadRow("SDini", startDeficit, unchanged);
  p.pgrenz = table.ReadRow("Pgrenz", rootZoneInput,
                           [&](double v, int) { return v * std::pow(dt / 60, 0.6); });
  p.rrueck = table.ReadRow("Rrueck", share, unchanged);
  p.qdSnow = table.ReadRow("QDsnow", share, unchanged);
  p.code = table.Codes();
  RequireStartWithinInterflowStorage(table, p, s.count);
  return p;
}
