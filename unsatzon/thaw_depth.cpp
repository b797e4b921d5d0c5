/*
 * Finds thaw boundaries by comparing layer temperatures with frozen thresholds. The thresholds
 * come from the freezing curves, searched once per soil type and layer, and the column functions
 * then only compare and interpolate.
 */
#include "unsatzon/thaw_depth.h"

#include <algorithm>

double FrozenThreshold(const SoilTypeRecord& soil, int layer, double share) {
  const std::vector<double>& curve = soil.unfrozenSaturation[static_cast<std::size_t>(layer)];
  const int entries = static_cast<int>(curve.size()) - 1;
  int k = 1;
  while (k < entries && curve[static_cast<std::size_t>(k)] > share) ++k;
  // With 100 entries, k = 5 gives -0.5 degC; the last entry gives -10.
  return -k / (entries / 10.0);
}

FrozenThresholdTable::FrozenThresholdTable(const SoilTypeTable& table, double share)
    : thresholds_(table.size()) {
  for (std::size_t type = 1; type < table.size(); ++type) {
    const SoilTypeRecord& soil = table[type];
    std::vector<double>& layers = thresholds_[type];
    layers.assign(static_cast<std::size_t>(soil.layerCount) + 1, 0.0);
    for (int j = 1; j <= soil.layerCount; ++j)
      layers[static_cast<std::size_t>(j)] = FrozenThreshold(soil, j, share);
  }
}

double ThawDepth(const ThawColumn& c) {
  const double* T = c.temperature;
  const double* Tf = c.threshold;
  double depth = 0;
  for (int j = 1; j < c.layers; ++j) {
    // Later matches replace earlier ones, so the deepest boundary wins.
    if (!(T[j] > Tf[j] && Tf[j] >= T[j + 1])) continue;
    const double upper = (c.z[j - 1] + c.z[j]) / 2, lower = (c.z[j] + c.z[j + 1]) / 2;
    // Interpolates between layer centres: 1 degC above -3 degC with threshold 0 puts the boundary
    // a quarter of the way down.
    depth = upper + (Tf[j] - T[j]) * (lower - upper) / (T[j + 1] - T[j]) - c.z[0];
  }
  const int n = c.layers;
  if (T[n] > Tf[n] && c.lowerTemperature <= Tf[n]) depth = c.z[n] - c.z[0];
  return depth;
}

double FrozenThicknessBelowTable(const ThawColumn& c, double thawDepth, int groundwaterLayer) {
  double frozen = 0;
  // A layer counts only if its top lies below the thaw depth.
  for (int j = std::max(1, groundwaterLayer); j <= c.layers; ++j)
    if (c.z[0] - c.z[j - 1] > -thawDepth && c.temperature[j] <= c.threshold[j])
      frozen += c.thickness[j];
  return frozen;
}
