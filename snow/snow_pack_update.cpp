/*
 * Takes one cell's snow pack through a call. Update splits the precipitation, adds the weighted
 * amounts to the pack and the fluxes, then branches on the melt threshold T0: above it an index
 * formula or WarmMelt gives the melt, otherwise the pack may refreeze or pass through ColdBalance.
 * Both energy-balance branches start from the fixed terms of Terms; ColdBalance then finds a
 * surface temperature, while WarmMelt lets the wet bulb choose between melt and sublimation. The
 * returned melt is still in the solid pack; MeltPack is the function that moves such an amount
 * into the liquid.
 */
#include "snow/snow_pack_update.h"

#include <algorithm>
#include <cmath>

namespace snow_physics {

// Falls linearly from 1 to 0 across T0R ± transzone: with T0R 0.5, transzone 1 and T 1 the share
// is 0.5 / 2 = 0.25. A transzone of 0 never reaches the division, since the two tests then leave
// no T between them.
double SnowShare(const SnowSettings& s, double T, bool lakeWithWater) {
  if (lakeWithWater) return 0;
  if (T > s.T0R + s.transzone) return 0;
  if (T > s.T0R - s.transzone) return (s.T0R + s.transzone - T) / (2 * s.transzone);
  return 1;
}

// The holding capacity follows the ice left after the melt. Solid 10, liquid 0.5, melt 2 and
// holding 0.1 give solid 8 and liquid 2.5, of which 0.8 is held and 1.7 leaves.
double MeltPack(double melt, double& solid, double& liquid, double holding) {
  const double melted = std::min(melt, solid);
  liquid += melted;
  solid -= melted;
  const double held = solid * holding;
  if (liquid <= held) return 0;
  const double out = liquid - held;
  liquid = held;
  return out;
}

// The sine is zero on day 80, so 21 March (59 + 21) gives the mean. The table knows no leap day:
// 29 February and 1 March are both day 60.
double SeasonalFactor(double mean, double amplitude, int day, int month) {
  static constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int d = day + kDaysBefore[std::clamp(month, 1, 12)];
  return mean + amplitude * std::sin((d - 80) * 0.017214206);
}

double SaturationVapourPressure(double T) { return 6.1078 * std::exp(21.874 * T / (265.5 + T)); }

double SaturationOverWaterOrIce(double T) {
  if (T + kFreezing > kFreezing) return 6.1078 * std::exp(17.08085 * T / (T + 234.175));
  return 6.1071 * std::exp(22.4429 * T / (T + 172.44));
}

// At the freezing point the exponent is 0 and the result 6.1071, the constant WarmMelt subtracts
// for a melting surface.
double IceSaturation(double surfaceKelvin) {
  const double x = surfaceKelvin - kFreezing;
  return 6.1071 * std::exp(22.4429 * x / (x + 172.44));
}

double WetBulbExcess(double Tw, double T, double e, double pressure) {
  return 6.1115 * std::exp(22.46 * Tw / (272.62 + Tw)) -
         pressure * (T - Tw) * 0.00066 * (1 + 0.00115 * Tw) - e;
}

WetBulb WetBulbTemperature(double T, double e, double elevation) {
  e = std::max(e, kMinVapourPressure);
  const double p = 1013.25 * std::pow(1 - 0.0065 * elevation / 288.15, 5.255);
  // With q put in, the logarithm reduces to ln(e / 6.112), which is why e must stay above 0.
  const double q = 0.622 * e / (p - e);
  const double x = std::log(p * q / ((q + 0.622) * 6.112));
  const double dewPoint = 272.62 * x / (22.46 - x);
  // v rises with T_w: below e at T_d − 1, above it at T + 1.
  double low = dewPoint - 1, high = T + 1;
  int passes = 0;
  // Each pass halves the bracket, which starts T - dewPoint + 2 wide: 6 K needs 8 passes to reach
  // 0.023 K. A positive excess means mid is too warm, so it becomes the upper end.
  while (high - low > 0.025 && passes < 15) {
    const double mid = 0.5 * (low + high);
    (WetBulbExcess(mid, T, e, p) > 0 ? high : low) = mid;
    ++passes;
  }
  return {0.5 * (low + high), passes};
}

}  // namespace snow_physics

using namespace snow_physics;

SnowStepConstants SnowStepConstants::For(double minutes, double meltFactor, double nodata) {
  SnowStepConstants k;
  k.minutes = minutes;
  k.stepsPerDay = 1440.0 / minutes;
  k.seconds = minutes * 60;
  k.meltFactor = meltFactor;
  k.nodata = nodata;
  return k;
}

SnowPackUpdate::Balance SnowPackUpdate::Terms(const SnowCellInput& in, double snow,
                                              double rain) const {
  Balance t;
  t.e = SaturationOverWaterOrIce(in.T) * in.humidity;
  const double N = in.cloudiness;
  double cloud = 0.24;
  if (in.P == 0) cloud = N <= 0.2 ? 0.08 : (N < 0.6 ? 0.17 : 0.2);
  const double TK = in.T + kFreezing;
  t.longWaveIn = s_.LWINcorr * 5.67e-8 * TK * TK * TK * TK * (0.61 + 0.05 * std::sqrt(t.e)) *
                 (1 + cloud * N * N);
  // Radiation is scaled by the step length: a value of 120 counts as 240 in a 30-minute step and
  // stays 120 in an hourly one.
  t.shortWave = (1 - in.albedo) * in.radiation * 60 / k_.minutes;
  // Heat is counted from 0 degC, so snow falling in frost cools the pack. Here snow and rain are
  // the unweighted amounts; the callers apply b to the results.
  t.precipitationHeat = (4180 * in.T * rain + 2100 * in.T * snow) / k_.seconds;
  t.windFactor = 0.18 + 0.098 * in.wind;
  return t;
}

double SnowPackUpdate::LatentHeat(const Balance& t, double X) const {
  return 32.82 * t.windFactor * (t.e - IceSaturation(X));
}

// The outgoing, sensible and latent terms all fall as X rises, so a positive balance means the
// surface is warmer in truth than X. SolveSurface steps in that direction.
double SnowPackUpdate::Q(const Balance& t, const SnowCellInput& in, double X) const {
  const double longWaveOut = -s_.LWOUTcorr * 5.67e-8 * X * X * X * X;
  const double sensible = 18.85 * t.windFactor * (in.T + kFreezing - X);
  return t.shortWave + t.longWaveIn + longWaveOut + sensible + LatentHeat(t, X) +
         t.precipitationHeat + 1.0;
}

double SnowPackUpdate::ExternalSurface(const SnowCellInput& in) const {
  const double x =
      in.surfaceTemperature < 100 ? in.surfaceTemperature + kFreezing : in.surfaceTemperature;
  return std::min(x, kFreezing);
}

void SnowPackUpdate::InitialTemperatures(const SnowCellInput& in, SnowCellState& st) const {
  const double TK = in.T + kFreezing;
  // Nodata and 0 both mean that the pack has no temperature yet, as after SetNodata or for the
  // first snow.
  if (st.surfaceTemperature == k_.nodata || st.surfaceTemperature == 0)
    st.surfaceTemperature = TK - 3;
  if (st.snowTemperature == k_.nodata || st.snowTemperature == 0)
    st.snowTemperature = std::min(TK, kFreezing);
}

double SnowPackUpdate::Update(const SnowCellInput& in, SnowCellState& st,
                              SnowCallFluxes& fluxes) const {
  const double share = SnowShare(s_, in.T, in.lakeWithWater);
  double snow = share * in.P;
  const double rain = (1 - share) * in.P;
  double deposition = 0;
  if (s_.DepositionIndex()) {
    deposition = in.depositionIndex * snow;
    snow += deposition;
  }
  st.solid += snow * in.b;
  st.liquid += rain * in.b;
  st.total = st.liquid + st.solid;
  fluxes.snow += snow * in.b;
  fluxes.rain += rain * in.b;
  fluxes.deposition += deposition * in.b;
  // The layers get the weight and the unweighted snow separately. Sublimation is handed on with
  // weight 1 instead, because E already contains b.
  if (in.layers && snow > 0) in.layers->Hand(in.b, snow, in.T);
  if (s_.EnergyBalance()) InitialTemperatures(in, st);

  if (in.T > s_.T0) {
    if (st.solid <= 0) {
      if (s_.EnergyBalance()) SetNodata(st);
      return 0;
    }
    // The factors are per day: T 3 degrees above T0 with C0 4 gives 12 mm a day, or 0.5 mm in an
    // hourly step at b = 1.
    const double n = k_.stepsPerDay;
    // The index methods melt the call's share of the step.
    if (s_.DegreeDay()) return in.b * (in.T - s_.T0) * s_.C0 / n;
    if (s_.TemperatureWind()) return in.b * (in.T - s_.T0) * (s_.C1 + s_.C2 * in.wind) / n;
    if (s_.TemperatureRadiation()) return in.b * TemperatureRadiationMelt(in);
    return WarmMelt(in, st, snow, rain, fluxes);
  }
  if (s_.TemperatureRadiation()) Refreeze(in, st);
  if (s_.EnergyBalance()) ColdBalance(in, st, snow, rain, fluxes);
  return 0;
}

double SnowPackUpdate::TemperatureRadiationMelt(const SnowCellInput& in) const {
  const double n = k_.stepsPerDay;
  // The limit is 2.4 mm a day, so 0.1 mm in an hourly step. P is the whole step's precipitation,
  // not the call's share; Update weights the resulting melt.
  if (in.P > 2.4 / n) {
    const double e = s_.method == 3 ? SaturationVapourPressure(in.T) : in.vapourPressure;
    const double index = s_.C1 + s_.C2 * in.wind;
    const double M =
        0.006 * in.T * in.P + index * (e - 6.11) / (0.662 * n) + 0.6 * in.T / n + index * in.T / n;
    // Between a T0 below 0 and 0 the formula turns negative: no melt then.
    return std::max(0.0, M);
  }
  const double f = in.hasRadiationCorrection ? (1 + in.radiationCorrection) / 2 : 1;
  return (in.T - s_.T0) * f * k_.meltFactor / n;
}

void SnowPackUpdate::Refreeze(const SnowCellInput& in, SnowCellState& st) const {
  // The absolute value makes F positive although T is at or below T0. Ice and liquid only trade
  // places, so total stays right.
  const double F = std::fabs((in.T - s_.T0) * s_.CRFR * k_.meltFactor / k_.stepsPerDay) * in.b;
  const double frozen = std::min(F, st.liquid);
  st.liquid -= frozen;
  st.solid += frozen;
}

SnowPackUpdate::Surface SnowPackUpdate::SolveSurface(const Balance& t, const SnowCellInput& in,
                                                     double liquid, double start) const {
  double Ts = start;
  double h = -10, previous = 0, balance = 0;
  bool halving = false;
  int i = 0;
  while (true) {
    ++i;
    balance = Q(t, in, Ts);
    // Liquid in a pack without layers ends the search after one evaluation: the surface stays at
    // start, and the remaining balance is what ColdBalance turns into refreezing.
    if (std::fabs(balance) <= 0.25 || i == 151 || (liquid > 0 && !k_.layered)) break;
    const bool secant = (balance < 0 && previous > 0) || (balance >= 0 && previous <= 0 && i > 1);
    if (secant) {
      // After a change of sign the step goes back by linear interpolation. A step of -10 that took
      // the balance from 60 to -20 gives r = 0.25 and a new step of +2.5; later steps without a
      // sign change are halved.
      const double r = std::fabs(balance / (balance - previous));
      h *= r < 1 ? -r : -0.5;
      halving = true;
    } else if (balance >= 0 && previous <= 0) {
      h *= halving ? -0.5 : -1;
    } else if (halving) {
      h *= 0.5;
    }
    Ts += h;
    previous = balance;
  }
  const double TK = in.T + kFreezing;
  bool clamped = false;
  // The freezing limit comes second so that it wins: with air at 290.16 K the first clamp alone
  // could leave 277.16 K. The returned balance still belongs to the temperature before the clamps.
  if (TK - Ts > 13) {
    Ts = TK - 13;
    clamped = true;
  }
  if (Ts > kFreezing) {
    Ts = kFreezing;
    clamped = true;
  }
  return {Ts, balance, i, clamped};
}

void SnowPackUpdate::ColdBalance(const SnowCellInput& in, SnowCellState& st, double snow,
                                 double rain, SnowCallFluxes& fluxes) const {
  if (st.solid <= 0) {
    SetNodata(st);
    return;
  }
  const Balance t = Terms(in, snow, rain);
  const double TK = in.T + kFreezing;
  double Ts = TK - 2;
  if (st.liquid > 0 || TK > kFreezing + 2) {
    Ts = kFreezing;
  } else if (in.hasSurfaceTemperature) {
    Ts = ExternalSurface(in);
  }
  double balance = 0, latent = 0;
  if (in.hasSurfaceTemperature) {
    balance = Q(t, in, Ts);
    latent = LatentHeat(t, Ts);
  } else {
    const Surface surface = SolveSurface(t, in, st.liquid, Ts);
    Ts = surface.temperature;
    balance = surface.balance;
    latent = LatentHeat(t, Ts);
  }
  st.energyBalance = 0;
  const double b = in.b, D = k_.seconds;
  double A = st.snowTemperature;
  // The explicit conduction step grows with 1 / total²: in an hour at b = 1, 100 mm closes about 3
  // % of the gap to Ts, but 10 mm would overshoot it threefold. The next line therefore stops the
  // step at Ts.
  double next = A + (2 * 0.3 * D * 1000 * b / (2100 * st.total * st.total)) * 0.3 * (Ts - A);
  next = A < Ts ? std::min(next, Ts) : std::max(next, Ts);
  next = std::min(next, kFreezing);

  double E = D * latent * b / kSublimation;
  // Sublimation cannot take more ice than the pack has. E is positive for condensation, so
  // evaporation gets the opposite sign.
  if (st.solid + E < 0) E = -st.solid;
  st.solid += E;
  fluxes.vapour += E;
  fluxes.vapourSet = true;
  if (in.layers && E != 0) in.layers->Hand(1, E, in.T);
  if (k_.layered) {
    // The layers refreeze and carry the pack's temperature themselves.
    st.total = st.liquid + st.solid;
    st.evaporation = -E;
    st.surfaceTemperature = Ts;
    if (st.total <= 0) SetNodata(st);
    return;
  }

  // A negative balance freezes water: -93.75 W/m2 over 3600 s at b = 1 is 337500 J, enough for 1
  // mm.
  const double F = -balance * b * D / kFusion;
  if (F > 0 && st.liquid > 0) {
    if (st.liquid >= F) {
      st.liquid -= F;
      st.solid += F;
    } else {
      const double frozen = st.liquid;
      st.solid += frozen;
      st.liquid = 0;
      // The heat of the frozen water warms the pack. Solid already includes that water, so the
      // divisor is above 0 even if sublimation took all other ice.
      next += kFusion * frozen / (2100 * st.solid);
      next = next < Ts - 3 ? Ts - 3 : std::min(next, kFreezing);
    }
  }
  st.total = st.liquid + st.solid;
  st.evaporation = -E;
  st.surfaceTemperature = Ts;
  st.snowTemperature = next;
  if (st.total <= 0) SetNodata(st);
}

double SnowPackUpdate::WarmMelt(const SnowCellInput& in, SnowCellState& st, double snow,
                                double rain, SnowCallFluxes& fluxes) const {
  const Balance t = Terms(in, snow, rain);
  const double Ts0 = in.hasSurfaceTemperature ? ExternalSurface(in) : kFreezing;
  const double latent0 = 32.82 * t.windFactor * (t.e - 6.1071);
  const double b = in.b, D = k_.seconds;
  const double balance = (t.precipitationHeat + latent0 + t.shortWave + t.longWaveIn -
                          s_.LWOUTcorr * 5.67e-8 * Ts0 * Ts0 * Ts0 * Ts0 +
                          18.85 * t.windFactor * (in.T + kFreezing - Ts0) + 1.0) *
                         s_.EnBalScaling;
  double E = latent0 * D * b / kSublimation;
  double A = st.snowTemperature;
  // The energy first warms the pack as a whole; only the part above freezing becomes melt below.
  // With 100 mm of ice at freezing, 337500 J raise A by 1.607 K, which melts 1 mm.
  if (!k_.layered && balance > 0) A += b * D * balance / (4180 * st.liquid + 2100 * st.solid);
  double M = 0;
  // Under the layered pack the layers melt; the pack's temperature stays.
  if (WetBulbTemperature(in.T, t.e, in.elevation).temperature > 0) {
    if (!k_.layered) {
      M = std::max(0.0, (A - kFreezing) * 2100 * st.solid / kFusion);
      A = kFreezing;
    }
    st.energyBalance = balance;
  } else {
    // The call's weight enters once: E already carries it.
    E -= b * D * balance / kSublimation;
    st.energyBalance = 0;
    if (!k_.layered) A = kFreezing;
  }
  // Only a loss is booked on this branch; with E at 0 or above the pack, its evaporation and the
  // fluxes stay as they were.
  if (E < 0) {
    if (st.solid + E < 0) E = -st.solid;
    st.solid += E;
    st.total = st.solid + st.liquid;
    st.evaporation = -E;
    fluxes.vapour += E;
    fluxes.vapourSet = true;
    if (in.layers) in.layers->Hand(1, E, in.T);
  }
  st.surfaceTemperature = Ts0;
  st.snowTemperature = A;
  if (st.total <= 0) SetNodata(st);
  // A already carries the call's weight.
  return M;
}
