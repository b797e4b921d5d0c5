// Frozen soil: the freezing curve of a layer, the unfrozen water fraction and
// its derivative, heat capacities and the conductivity of partly frozen soil.

#include <cmath>

#include "tables/soil_type_record.h"

namespace {

// Interpolation of a freezing row between entries i and i + 1.
inline double Between(const std::vector<double>& row, int i, double f) {
  // Needs i + 1 inside the row; FreezingRowPosition ensures this by keeping i between 0 and N - 1
  // for rows of N + 1 entries.
  return row[i] * (1.0 - f) + row[i + 1] * f;
}

}  // namespace

// Fills the three rows of one layer. In unfrozenSaturation and unfrozenDerivative, entry i belongs
// to the temperature i * dT; in temperatureShift, entry k belongs to the relative saturation k /
// N.
void SoilTypeRecord::BuildFreezingCurve(int layer, double factor) {
  const int N = freezeSteps;
  const std::size_t entries = static_cast<std::size_t>(N) + 1;
  // The first call makes the rows of all layers, so later calls for other layers must not assign
  // them again and wipe finished rows.
  if (temperatureShift.empty() && N >= 1 && layerCount >= 0) {
    const std::size_t rows = static_cast<std::size_t>(layerCount) + 1;
    const std::vector<double> freezingRow(entries, 0.0);
    unfrozenSaturation.assign(rows, freezingRow);
    unfrozenDerivative.assign(rows, freezingRow);
    temperatureShift.assign(rows, freezingRow);
  }
  if (!HasFreezingRows(layer) || N < 1 || static_cast<std::size_t>(layer) >= alpha.size() ||
      unfrozenSaturation.size() <= static_cast<std::size_t>(layer) ||
      unfrozenDerivative.size() <= static_cast<std::size_t>(layer) ||
      unfrozenSaturation[layer].size() != entries || unfrozenDerivative[layer].size() != entries ||
      temperatureShift[layer].size() != entries) {
    layerQueryFault_.Raise(layer);
    return;
  }
  std::vector<double>& Q = unfrozenSaturation[layer];
  std::vector<double>& P = unfrozenDerivative[layer];
  std::vector<double>& Z = temperatureShift[layer];
  const double a = alpha[layer], n = Par_n[layer], m = Par_m[layer];
  const double Tlow = freezeLowerBound;
  // Carries the sign of freezeLowerBound, so step 0 is 0 degrees and step N the lower bound.
  const double dT = Tlow / N;

  // Step 0 is set directly: at y = 0 the power n - 1 in the derivative would be infinite for n
  // below 1.
  Q[0] = 1.0;
  P[0] = 0.0;
  double Pmax = 0.0, Tpeak = 0.0;
  for (int i = 1; i <= N; ++i) {
    const double T = i * dT;
    const double y = std::fabs(T * factor) * a;
    const double yn = std::pow(y, n);
    Q[i] = std::pow(1.0 / (1.0 + yn), m);
    // The chain rule applied to Q for T below 0 and a positive factor. With a * factor = 1, n = 2,
    // m = 0.5 and T = -1, y is 1, Q about 0.707 and P about 0.354.
    P[i] = n * m * a * factor * std::pow(y, n - 1.0) * std::pow(1.0 + yn, -m - 1.0);
    if (P[i] > Pmax) {  // on ties the warmest step stays
      Pmax = P[i];
      Tpeak = T;
    }
  }

  for (int k = 0; k <= N; ++k) {
    const double g = k * (1.0 / N) * Pmax;
    // The temperature on the cold side of the peak where the derivative is g.
    double Tstar;
    // The derivative has not fallen below g by the cold end of the table, so the coldest step is
    // taken.
    if (P[N] >= g) {
      Tstar = N * dT;
    } else {
      // Searching from the cold end stops at the first step that reaches g, which puts g between
      // steps j and j + 1. With P[j] = 0.4, P[j + 1] = 0.2 and g = 0.3, f is 0.5 and Tstar lies
      // midway.
      int j = N - 1;
      while (j >= 1 && !(P[j] >= g)) --j;
      if (j < 1) j = 0;
      const double f = (g - P[j + 1]) / (P[j] - P[j + 1]);
      Tstar = f * j * dT + (1.0 - f) * (j + 1) * dT;
    }
    // The shift is 0 up to the peak, then half the distance from it, and from 1.3 * Tpeak on the
    // distance from 1.15 * Tpeak. For Tpeak = -1, a Tstar of -1.2 gives -0.1 and -2 gives -0.85;
    // both formulas meet at -0.15 for -1.3.
    if (Tstar >= Tpeak)
      Z[k] = 0.0;
    else if (Tstar < 1.2999999999999998 * Tpeak)
      Z[k] = Tstar - 1.15 * Tpeak;
    else
      Z[k] = Tstar -
             ((Tstar - Tpeak) * 0.1499999999999999 / (0.2999999999999998 * Tpeak) + 1.0) * Tpeak;
  }
}

// s counts row steps, not a fraction: s = 2.25 weights Z[3] by 0.25 and Z[2] by 0.75. From N on
// the last entry holds, which also keeps k + 1 inside the row.
double SoilTypeRecord::ShiftMagnitude(int layer, double s) const {
  const std::vector<double>& Z = temperatureShift[layer];
  const int N = freezeSteps;
  if (s >= N) return std::fabs(Z[N]);
  if (!(s > -1.0)) return std::fabs(Z[0]);  // truncates below 0 (NaN too)
  const int k = static_cast<int>(s);
  const double d = s - k;
  return std::fabs(d * Z[k + 1] + (1.0 - d) * Z[k]);
}

// False means that the shift lifts the temperature to 0 or above, so the layer counts as unfrozen;
// i and f are then not set.
bool SoilTypeRecord::FreezingRowPosition(int l, double T, double x, int& i, double& f) const {
  const int N = freezeSteps;
  const double s = (x - theta_res[l]) / (theta_sat[l] - theta_res[l]) * N;
  const double shifted = T + ShiftMagnitude(l, s);
  if (shifted >= 0.0) return false;
  // With N = 100, a lower bound of -10 and a shifted temperature of -1.55, y is 15.5, giving i =
  // 15 and f = 0.5.
  const double y = shifted * N / freezeLowerBound;
  const double whole = std::trunc(y);
  f = y - whole;
  // The limits are applied before the cast, since converting a NaN or an oversized value to int is
  // undefined. The negated test sends NaN to 0.
  if (!(whole >= 0.0))
    i = 0;
  else if (whole >= N)
    i = N - 1;
  else
    i = static_cast<int>(whole);
  return true;
}

bool SoilTypeRecord::HasThermalLayers() const {
  const std::size_t need = static_cast<std::size_t>(layerCount) + 1;
  return freezeSteps >= 1 && temperatureShift.size() >= need && unfrozenSaturation.size() >= need &&
         unfrozenDerivative.size() >= need && theta_sat.size() >= need && theta_res.size() >= need;
}

// The arrays are indexed from base + 1 on, the soil's own rows from 1 on. Without temperatures, or
// after a raised fault, the outputs keep their old content.
void SoilTypeRecord::UnfrozenFractions(int base, double fraction[], double derivative[],
                                       const double temperature[], const double theta[]) const {
  if (!temperature) return;
  if (!HasThermalLayers()) {
    layerQueryFault_.Raise(layerCount);
    return;
  }
  for (int l = 1; l <= layerCount; ++l) {
    const int c = base + l;
    const double T = temperature[c];
    int i;
    double f;
    if (T > 0.0) {
      fraction[c] = 1.0;
      derivative[c] = 0.0;
    } else if (T <= freezeLowerBound) {
      fraction[c] = 0.0;
      derivative[c] = 0.0;
    } else if (!FreezingRowPosition(l, T, theta[c], i, f)) {
      fraction[c] = 1.0;
      derivative[c] = 0.0;
    } else {
      fraction[c] = Between(unfrozenSaturation[l], i, f);
      derivative[c] = Between(unfrozenDerivative[l], i, f);
    }
  }
}

// The same cases as in UnfrozenFractions, for arrays that start at layer 1 and without the
// derivative.
void SoilTypeRecord::UnfrozenFractionsOnly(double fraction[], const double temperature[],
                                           const double theta[]) const {
  if (!temperature) return;
  if (!HasThermalLayers()) {
    layerQueryFault_.Raise(layerCount);
    return;
  }
  for (int l = 1; l <= layerCount; ++l) {
    const double T = temperature[l];
    int i;
    double f;
    if (T > 0.0)
      fraction[l] = 1.0;
    else if (T <= freezeLowerBound)
      fraction[l] = 0.0;
    else if (!FreezingRowPosition(l, T, theta[l], i, f))
      fraction[l] = 1.0;
    else
      fraction[l] = Between(unfrozenSaturation[l], i, f);
  }
}

// Outside the freezing range, or where the shift leaves the layer unfrozen, the fraction is
// constant and its derivative 0. temperature must not be null here.
void SoilTypeRecord::FreezingDerivatives(double derivative[], const double temperature[],
                                         const double theta[]) const {
  if (!HasThermalLayers()) {
    layerQueryFault_.Raise(layerCount);
    return;
  }
  for (int l = 1; l <= layerCount; ++l) {
    const double T = temperature[l];
    int i;
    double f;
    if (T >= freezeLowerBound && T <= 0.0 && FreezingRowPosition(l, T, theta[l], i, f))
      derivative[l] = Between(unfrozenDerivative[l], i, f);
    else
      derivative[l] = 0.0;
  }
}

// Takes a fraction and scales it to row steps: 0.5 with 100 steps looks up entry 50. The result is
// a magnitude, not a signed shift.
double SoilTypeRecord::TemperatureShiftAt(int layer, double relativeSaturation) const {
  if (!HasFreezingRows(layer) || freezeSteps < 1) {
    layerQueryFault_.Raise(layer);
    return 0.0;
  }
  return ShiftMagnitude(layer, relativeSaturation * freezeSteps);
}

void SoilTypeRecord::LayerHeatCapacities(int base, const double temperature[], double capacity[],
                                         const double unfrozen[], const double extra[],
                                         double rhoWater, double cWater, double cIce0,
                                         double cIce20, const double theta[]) const {
  const std::size_t need = static_cast<std::size_t>(layerCount) + 1;
  if (DryHeatCapacity.size() < need || DryDensity.size() < need) {
    layerQueryFault_.Raise(layerCount);
    return;
  }
  for (int l = 1; l <= layerCount; ++l) {
    const int c = base + l;
    const double T = temperature[c];
    double ci;
    if (T < -20.0)
      ci = cIce20;
    else if (T >= 0.0)
      ci = cIce0;
    else
      ci = (1.0 + T / 20.0) * cIce0 + (T / -20.0) * cIce20;
    // unfrozen must already hold the fractions for the same base. It splits the water mass theta *
    // rhoWater into liquid and ice; at -5 degrees ci is 0.75 * cIce0 + 0.25 * cIce20.
    const double fu = unfrozen[c];
    capacity[c] = DryHeatCapacity[l] * DryDensity[l] +
                  (fu * cWater + ci * (1.0 - fu)) * (theta[c] * rhoWater) + extra[c];
  }
}

void SoilTypeRecord::FrozenConductivities(double conductivity[], const double unfrozen[],
                                          const double theta[], const double reference[]) const {
  if (ksat.size() < static_cast<std::size_t>(layerCount) + 1) {
    layerQueryFault_.Raise(layerCount);
    return;
  }
  for (int l = 1; l <= layerCount; ++l) {
    // Without unfrozen fractions the saturated conductivity is passed on, and theta and reference
    // are not read.
    if (!unfrozen) {
      conductivity[l] = ksat[l];
      continue;
    }
    double e = theta[l] / reference[l];
    if (e <= 0.0) e = 0.001;
    if (e > 1.0) e = 1.0;
    const double x = theta[l] < 1.0 ? theta[l] : 1.0;
    double K = ksat[l] * RelativeConductivity(l, x, x);
    // Keeps the logarithm below finite.
    if (K <= 0.0) K = 1e-23;
    const double frozen = 1.0 - unfrozen[l];
    // A weighted mean of logarithms, with logKMinFrozenSoil taken as a natural one. Half frozen at
    // e = 0.8 gives a weight of 0.4, so K to the power 0.6 times the minimum to the power 0.4;
    // fully unfrozen soil keeps K.
    conductivity[l] = std::exp(std::log(K) * (1.0 - frozen * e) + e * frozen * logKMinFrozenSoil);
  }
}
