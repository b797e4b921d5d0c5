// The values of a soil type that no soil can have, refused once the entry
// is read: they would reach the retention tables and the soil columns as
// NaN, negative water or water made from nothing.

#include <cfloat>
#include <cmath>
#include <string>

#include "framework/entry_counts.h"
#include "framework/error_codes.h"
#include "framework/value_check.h"
#include "tables/soil_type_record.h"

namespace {

class RangeCheck {
 public:
  RangeCheck(DiagnosticsLog& log, const SoilTypeRecord& r, bool block, const KeySource& entry,
             int line)
      : log_(log),
        // An old-format line fails with its own code, a block with its own.
        code_(block ? error_code::kLanduseTable : error_code::kSoilTable),
        where_(EntryPlace({entry.file, std::string(entry.where) + " " + std::to_string(r.code)},
                          line)) {}

  void Require(double value, const ValueCheck& check, const std::string& key) const {
    RequireValue(log_, value, check.WithCode(code_), where_, key);
  }
  void RequireLayers(const std::vector<double>& values, int layers, const ValueCheck& check,
                     std::string_view key) const {
    for (int l = 1; l <= layers && l < static_cast<int>(values.size()); ++l)
      Require(values[static_cast<std::size_t>(l)], check, LayerKey(key, l));
  }
  static std::string LayerKey(std::string_view key, int layer) {
    return std::string(key) + " of layer " + std::to_string(layer);
  }

 private:
  DiagnosticsLog& log_;
  int code_;
  std::string where_;
};

}  // namespace

void SoilTypeRecord::RequirePhysicalValues(DiagnosticsLog& log, int soilModelVariant, bool block,
                                           const KeySource& entry, int line) const {
  const RangeCheck check(log, *this, block, entry, line);
  constexpr ValueCheck notNegative = ValueCheck::AtLeast(0);
  if (soilModelVariant < 2) {
    // The TOPMODEL soil model takes its storages and conductivity from here.
    check.Require(FCap, notNegative, "FCap");
    check.Require(mSB, ValueCheck::AtLeast(FCap), "mSB");
    check.Require(ksat_topmodel, notNegative, "ksat_topmodel");
    check.Require(suction, notNegative, "suction");
  }
  if (layerCount == 0) return;
  // The factors of the decrease with depth first: a negative one makes ksat NaN.
  if (block) {
    check.Require(ThicknessScaling, ValueCheck::Above(0), "ThicknessScaling");
    check.RequireLayers(k_recession, layerCount, notNegative, "k_recession");
  } else {
    check.Require(kReduction, notNegative, "k reduction");
  }
  check.RequireLayers(thickness, layerCount, ValueCheck::Above(0), "thickness");
  check.RequireLayers(ksat, layerCount, notNegative, "ksat");
  // The conductance between two layers multiplies their conductivities:
  // beyond the square root of the largest double that product is infinite,
  // and the column's fluxes nan.
  check.RequireLayers(ksat, layerCount, ValueCheck::AtMost(std::sqrt(DBL_MAX)), "ksat");
  check.RequireLayers(theta_res, layerCount, ValueCheck::Between(0, 1, false, true), "theta_res");
  for (int l = 1; l <= layerCount; ++l) {
    const auto i = static_cast<std::size_t>(l);
    check.Require(theta_sat[i], ValueCheck::Between(theta_res[i], 1, true, false),
                  RangeCheck::LayerKey("theta_sat", l));
  }
  check.RequireLayers(alpha, layerCount, ValueCheck::Above(0), "alpha");
  check.RequireLayers(Par_n, layerCount, ValueCheck::Above(1), "Par_n");
  if (!block) return;
  check.RequireLayers(Par_m, layerCount, ValueCheck::Above(0), "Par_m");
  check.Require(EvapMaxDepth, notNegative, "EvapMaxDepth");
  // Kept in m/s: shown as read, in mm/h.
  check.Require(PMacroThresh * 3600000.0, notNegative, "PMacroThresh");
  check.Require(MacroCapacity * 3600000.0, notNegative, "MacroCapacity");
  check.Require(CapacityRedu, notNegative, "CapacityRedu");
}
