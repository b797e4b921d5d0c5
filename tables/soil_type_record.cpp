/*
 * Sizes the per-layer arrays of a soil type, tabulates its van Genuchten curves over a fixed row
 * of suctions and interpolates water contents from them. The arrays must be created and filled
 * before the tables are built, and the tables built before a query. A query for a layer without
 * tables does not stop there: it records a fault, which is thrown later on request.
 */
#include "tables/soil_type_record.h"

#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

namespace {

constexpr int kR = SoilTypeRecord::kTableSize;

using soil_table::Bracket;

}  // namespace

// Needs layerCount set. Layers count from 1 and index 0 is an extra entry, so 10 layers give 11
// elements.
void SoilTypeRecord::CreateLayerArrays() {
  const std::size_t n = static_cast<std::size_t>(layerCount) + 1;
  for (std::vector<double>* a :
       {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau})
    a->assign(n, 0.0);
  // A factor of 1 leaves ksat unchanged at any depth.
  k_recession.assign(n, 1.0);
  DryHeatCapacity.assign(n, -1.0);
  DryDensity.assign(n, -1.0);
  DryThermalConduct.assign(n, -1.0);
}

void SoilTypeRecord::BuildRetentionTables(int layer) {
  if (layer < 0 || static_cast<std::size_t>(layer) >= theta_sat.size() ||
      static_cast<std::size_t>(layer) >= Par_tau.size()) {
    layerQueryFault_.Raise(layer);
    return;
  }
  const std::size_t rows = static_cast<std::size_t>(layer) + 1;
  for (std::vector<TableRow>* t :
       {&conductivityTheta, &relativeConductivity, &retentionTheta, &suctionTable})
    if (t->size() < rows) t->resize(rows, TableRow{});

  const double ts = theta_sat[layer], tr = theta_res[layer];
  const double a = alpha[layer], n = Par_n[layer], m = Par_m[layer], tau = Par_tau[layer];
  TableRow& ct = conductivityTheta[layer];
  TableRow& kr = relativeConductivity[layer];
  TableRow& rt = retentionTheta[layer];
  TableRow& st = suctionTable[layer];
  rt[0] = ct[0] = ct[1] = ts;
  rt[kR] = ct[kR] = tr;
  st = kFixedSuctions;
  for (int i = 1; i < kR; ++i) {
    // With a * st[i] = 1, n = 2 and m = 0.5, se is 0.707; ts = 0.4 and tr = 0.1 then give a water
    // content of 0.312.
    const double se = std::pow(1.0 / (1.0 + std::pow(a * st[i], n)), m);
    rt[i] = (ts - tr) * se + tr;
    ct[i] = rt[i];
    // Relative to saturation and free of ksat, so the parsers may still scale ksat with depth
    // after the tables are built.
    kr[i] = std::pow(se, tau) * std::pow(1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m), 2);
  }
  kr[kR] = 0.0;
}

void SoilTypeRecord::BuildAllLayerTables() {
  retentionSize = suctionSize = kTableSize;
  const std::size_t rows = static_cast<std::size_t>(layerCount) + 1;
  for (std::vector<TableRow>* t :
       {&conductivityTheta, &relativeConductivity, &retentionTheta, &suctionTable})
    t->assign(rows, TableRow{});
  for (int l = 0; l <= layerCount; ++l) BuildRetentionTables(l);
}

double SoilTypeRecord::ThetaFromSuction(int layer, double x) const {
  if (!HasRetentionRows(layer)) {
    layerQueryFault_.Raise(layer);
    return 0.0;
  }
  const TableRow& s = suctionTable[layer];
  const TableRow& w = retentionTheta[layer];
  // Holds the residual water content beyond the last suction instead of extrapolating.
  if (x >= s[kR]) return w[kR];
  const int hi = Bracket(s, [x](double entry) { return entry < x; });
  // No entry below the suction: at or below 0, saturated.
  if (hi < 1) return w[0];
  // Suctions this close would make the division below blow up, so the lower entry's water content
  // is taken.
  if (s[hi + 1] - s[hi] < 0.001) return w[hi];
  const double f = (x - s[hi]) / (s[hi + 1] - s[hi]);
  return (1.0 - f) * w[hi] + f * w[hi + 1];
}

bool SoilTypeRecord::HasMonotoneRetention(int layer) const {
  if (!HasRetentionRows(layer)) return false;
  const TableRow& w = retentionTheta[layer];
  const TableRow& s = suctionTable[layer];
  bool monotone = s[1] >= 0;
  // A NaN in a compared entry makes its comparison false, so such a row counts as not monotone.
  for (int i = 1; i < kR; ++i) monotone &= w[i + 1] <= w[i] && s[i] <= s[i + 1];
  return monotone;
}

// Until this is called, a faulty query shows only as the 0.0 that ThetaFromSuction returned.
void SoilTypeRecord::ThrowLayerQueryFault(DiagnosticsLog& log) const {
  if (!HasLayerQueryFault()) return;
  Fatal(log, error_code::kSoilTable, "soil type ", code, " (", name, "): layer ", FaultyLayer(),
        " was asked for, but the soil type has tables for layers 0 to ",
        static_cast<int>(retentionTheta.size()) - 1, " only (its number of layers: ", layerCount,
        ")");
}

void ThrowSoilLayerQueryFaults(const SoilTypeTable& table, DiagnosticsLog& log) {
  for (const SoilTypeRecord& record : table) record.ThrowLayerQueryFault(log);
}
