/*
 * Gives one soil column its starting water contents: the number of unsaturated layers comes from a
 * divisor or a table depth, and FillColdStartTheta turns that number into a value per layer.
 */
#include "unsatzon/cold_start_profile.h"

#include <algorithm>
#include <cmath>

int UnsaturatedLayersFromDivisor(double iniGwLevel, int layers) {
  // The cast cuts the fraction: 20 layers and divisor 3 give floor(6.33) + 1.4999 = 7.4999, so 7.
  const double k = std::floor((layers - 1) / iniGwLevel) + 1.4999;
  // A divisor below 1 would put the table below the profile.
  return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(layers)));
}

int UnsaturatedLayersAboveTable(double tableDepth, std::span<const double> bottomDepth,
                                int layers) {
  if (tableDepth <= bottomDepth[1]) return 0;
  int k = 0;
  for (int l = 1; l <= layers; ++l) k += bottomDepth[l] < tableDepth ? 1 : 0;
  return k;
}

void FillColdStartTheta(const SoilTypeRecord& soil, std::span<const double> levels, int layers,
                        int k, std::span<double> theta) {
  auto middle = [&](int l) { return 0.5 * (levels[l - 1] + levels[l]); };
  // With levels 10, 9, 8 and k = 1 the reference is 8.5, and layer 1 gets suction 9.5 - 8.5 = 1.
  const double reference = k < layers ? middle(k + 1) : levels[layers];
  theta[0] = soil.theta_sat[1];
  for (int l = 1; l <= k; ++l) theta[l] = soil.ThetaFromSuction(l, middle(l) - reference);
  for (int l = k + 1; l <= layers; ++l) theta[l] = soil.theta_sat[l];
}
