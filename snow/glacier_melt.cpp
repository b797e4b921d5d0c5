/*
 * The potential melt rates of a step come from temperature and radiation; what the snow melt
 * leaves of them is then split into ice and firn melt. With dynamic glaciers the split drains the
 * cell's firn levels and changes them in place.
 */
#include "snow/glacier_melt.h"

#include <algorithm>

GlacierMeltRates GlacierMelt(const GlacierSettings& s, double T0, const GlacierMeltInput& in) {
  if (in.T <= T0) return {};
  const double dT = in.T - T0, n = in.stepsPerDay;
  const double debris = in.debris * s.debrisScaling;
  if (!s.RadiationIndex())
    return {dT * s.DDFsnow / n, dT * debris * s.DDFice / n, dT * s.DDFfirn / n};
  const double snowIndex = dT * (s.MF / n + in.snowFactor * in.radiation);
  return {snowIndex, dT * (s.MF / n + in.iceFactor * in.radiation) * debris, snowIndex};
}

double TakeFromFirn(double* levels, int count, double x, double nodata) {
  double left = x;
  for (int l = 1; l <= count && left > 0; ++l) {
    if (levels[l] == nodata) levels[l] = 0;
    // The shortfall moves down: for x = 5 and levels 3 and 4, the first becomes 0 with 2 left, the
    // second 2 with none left; level 0 becomes 2 and 5 is returned.
    const double v = levels[l] - left;
    levels[l] = v >= 0 ? v : 0;
    left = v >= 0 ? 0 : -v;
  }
  double sum = 0;
  for (int l = 1; l <= count; ++l) sum += levels[l] == nodata ? 0 : levels[l];
  levels[0] = sum;
  return x - left;
}

IceFirnMelt MeltIceAndFirn(const GlacierSettings& s, const GlacierMeltRates& rates, double snowMelt,
                           int staticCode, double* firnLevels, double& firnWater, double nodata) {
  IceFirnMelt m;
  if (!s.Dynamic()) {
    const double x = (staticCode == 2 ? rates.firn : rates.ice) - snowMelt;
    if (x > 0) (staticCode == 2 ? m.fromFirn : m.fromIce) = x;
    return m;
  }
  if (firnWater <= 0) {
    m.fromIce = std::max(0.0, rates.ice - snowMelt);
    return m;
  }
  const double x = rates.firn - snowMelt;
  if (x > 0) {
    m.fromFirn = TakeFromFirn(firnLevels, s.firn_levels, x, nodata);
    // The firn rate sets the total here: of x = 5 with 3 mm of firn, 2 melt as ice.
    m.fromIce = x - m.fromFirn;
  }
  firnWater = firnLevels[0];
  return m;
}
