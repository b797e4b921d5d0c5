/*
 * Stateless formulas that build on each other: grain diameter, sand and days since tillage shape
 * the decay of capacity that StepCapacity evaluates against rain energy.
 */
#include "surface/siltingup_cell.h"

#include <cmath>

namespace siltingup {

double GeometricMeanDiameter(const SoilTypeRecord& s, const std::array<double, 7>& k) {
  const double sum = s.clay * k[0] + s.silt * k[1] + s.sand * k[2] + s.stones1 * k[3] +
                     s.stones2 * k[4] + s.stones3 * k[5] + s.stones4 * k[6];
  return std::pow(10.0, 0.5 * sum);
}

double RainEnergy(double p) {
  if (p >= kMaxEnergyIntensity) return 28.33;
  if (p > kPauseIntensity) return 11.89 + 8.73 * std::log10(p);
  return 0;
}

double TimeSinceTillage(int h, int n, std::span<const int> d) {
  if (d.empty() || d[0] < kNoTillage) return 0;
  double days = 0;
  if (h >= d[static_cast<std::size_t>(n)]) {
    days = h - d[static_cast<std::size_t>(n)];
  } else {
    // The latest tillage before h counts, last year's through d[0]: with {-66, 100, 300}, day 50
    // gives 50 - (-66) = 116.
    for (int l = 1; l <= n; ++l)
      if (h < d[static_cast<std::size_t>(l)]) {
        days = h - d[static_cast<std::size_t>(l - 1)];
        break;
      }
  }
  // The tillage day itself gives 0.3, because Disposition takes 0 as no tillage.
  return days <= 0 ? 0.3 : days;
}

double FinalCapacity(const SiltingParameters& p, double dg, double sand) {
  return p.B * std::pow(dg, p.C) * std::pow(100 * sand, p.D);
}

double Disposition(const SiltingParameters& p, double dg, double sand, double tsbb) {
  if (!(tsbb > 0)) return 0;
  return p.E * std::pow(100 * sand, p.F) * std::pow(dg, p.G) * std::pow(tsbb, p.H);
}

double StepCapacity(double initial, double final, double disposition, double energy,
                    double minutes) {
  // Without energy or disposition the initial capacity holds: 65 mm per hour over 30 minutes gives
  // 32.5 mm.
  return (final + (initial - final) * std::exp(-disposition * energy)) * minutes / 60;
}

}  // namespace siltingup
