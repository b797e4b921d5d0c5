/*
 * Moves snow layers between the level stacks of a cell and its column arrays, before and after the
 * cell is solved. Level k maps to element k - N, so the lowest snow layer is element 0. Loading
 * also fills absent densities, thicknesses and temperatures in the stacks themselves; storing sums
 * the layers into level 0.
 */
#include "unsatzon/layered_snow_column.h"

#include <algorithm>

#include "unsatzon/layered_snow_update.h"

namespace layered_snow {

int LoadSnowColumn(const SoilTypeRecord& type, int layers, const SnowLevels& s,
                   const SnowColumn& col, int& top) {
  const int N = layers;
  int upper = N + 1;
  // Runs upwards from the ground because an absent temperature is taken from the element below,
  // capped at 0.
  for (int k = N; k >= 1; --k) {
    const int j = k - N;
    const std::size_t l = static_cast<std::size_t>(k);
    col.thickness[j] = type.thickness[l];
    col.thetaSat[j] = type.theta_sat[l];
    col.thetaRes[j] = type.theta_res[l];
    if (s.solid[k] > 0) {
      upper = k;
      if (s.density[k] == kAbsent) s.density[k] = type.DryDensity[l] / 1000.0;
      if (s.thickness[k] == kAbsent)
        s.thickness[k] = (s.solid[k] + s.liquid[k]) / s.density[k] / 1000.0;
      col.thickness[j] = s.thickness[k];
      col.theta[j] = (s.solid[k] + s.liquid[k]) / (1000.0 * s.thickness[k]);
      if (s.temperature) {
        if (s.temperature[k] == kAbsent) s.temperature[k] = std::min(col.temperature[j + 1], 0.0);
        col.temperature[j] = s.temperature[k];
      }
    } else {
      s.density[k] = s.thickness[k] = col.theta[j] = kAbsent;
      if (s.temperature) s.temperature[k] = col.temperature[j] = kAbsent;
    }
  }
  int k = N;
  while (k >= 1 && s.solid[k] > 0) --k;
  // With N = 4 and ice in layers 4, 3 and 1, top becomes -2 while the returned upper index is 1.
  top = k - N;
  return upper;
}

PackTotals StoreSnowColumn(int layers, const SnowLevels& s, const SnowColumn& col,
                           double previousTotal) {
  PackTotals t;
  const int N = layers;
  s.solid[0] = s.liquid[0] = 0;
  t.upperIndex = N + 1;
  for (int k = N; k >= 1; --k) {
    const int j = k - N;
    s.thickness[k] = s.solid[k] > 0 ? col.thickness[j] : kAbsent;
    if (s.temperature) s.temperature[k] = col.temperature[j];
    t.solid += s.solid[k];
    t.liquid += s.liquid[k];
    if (s.solid[k] > 0) t.upperIndex = k;
  }
  s.solid[0] = t.solid;
  s.liquid[0] = t.liquid;
  t.melt = std::max(0.0, previousTotal - t.solid - t.liquid);
  return t;
}

}  // namespace layered_snow
