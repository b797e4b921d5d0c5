#pragma once
// The radiation of a cell's step: the clear-sky radiation from the sun's
// course over the step's daylight and the day's transmissivity, the
// relative radiation and sunshine from whichever of radiation and sunshine
// duration is given, the radiation corrected on the slopes, the short-wave
// balance and the cloudiness. The sun's course is computed once a step for
// the whole grid.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "framework/model_types.h"
#include "vertical/evapotranspiration_inputs.h"
#include "vertical/evapotranspiration_outputs.h"
#include "vertical/evapotranspiration_settings.h"

class teilmodellklasse;

class EvapotranspirationRadiation {
 public:
  EvapotranspirationRadiation(const EvapotranspirationSettings& settings,
                              const EvapotranspirationInputs& inputs,
                              const EvapotranspirationOutputs& outputs, const double& timeInterval)
      : settings_(settings), in_(inputs), out_(outputs), timeInterval_(timeInterval) {}

  // Sized once from the step length: steps longer than a day see at most
  // one day's daylight.
  void SizeSunTable();
  // The sun's course over the daylight of the step, whose hour is in local
  // time, and the day's transmissivity; nothing when no cell needs the
  // clear-sky radiation.
  void BeginStep(const teilmodellklasse& m, const ModelDate& local);

  // The cell's corrected radiation, with its relative sunshine s, relative
  // radiation h and short-wave balance; adds s to "SSDTemp" by day and
  // writes the corrected radiation and the cloudiness.
  double Cell(int r, int c, const PotentialStepValues& v, double& s, double& h,
              double& netShortwave) const;

 private:
  static double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
  double ClearSky(int r, int c) const;

  const EvapotranspirationSettings& settings_;
  const EvapotranspirationInputs& in_;
  const EvapotranspirationOutputs& out_;
  const double& timeInterval_;
  int sunCount_ = 0;
  double sunInterval_ = 0;
  std::vector<double> sunTable_;  // 1..capacity, sized from the interval
  double transmissivity_ = 0;
};

inline constexpr double kSolarConstant = 1367;

inline double EvapotranspirationRadiation::ClearSky(int r, int c) const {
  double clear = 0;
  if (sunCount_ > 0 && sunTable_[static_cast<std::size_t>(sunCount_ / 2 + 1)] > 0.017) {
    const double pressure = in_.Pressure(r, c, in_.temperature[r][c]);
    const double exponent = pressure / evaporation::kStandardPressure;
    for (int i = 1; i <= sunCount_; ++i) {
      const double cz = sunTable_[static_cast<std::size_t>(i)];
      clear += kSolarConstant * sunInterval_ * std::pow(transmissivity_, exponent / cz) * cz;
    }
  }
  return clear;
}

inline double EvapotranspirationRadiation::Cell(int r, int c, const PotentialStepValues& v,
                                                double& s, double& h, double& netShortwave) const {
  const EvapotranspirationSettings& p = settings_;
  double rad = 0, cloud = 0.5;
  if (v.radiationNight) {
    s = out_.ssdTemp.grid[r][c];
    h = 0;
    netShortwave = 0;
  } else {
    const double clear = ClearSky(r, c);
    const auto cubic = [&](double x) { return p.c[1] * x + p.c[2] * x * x + p.c[3] * x * x * x; };
    const Grid radiation = in_.radiation;
    s = h = 0;
    if (in_.sunshine) {
      s = in_.sunshine[r][c];
      h = p.c[0] + cubic(s);
    } else if (radiation && clear > 0) {
      h = Clamp01(radiation[r][c] / clear);
      const double x = h;
      s = h <= p.sunshineThreshold
              ? 0
              : Clamp01(p.cs[0] + p.cs[1] * x + p.cs[2] * x * x + p.cs[3] * x * x * x);
    }
    const ConstGrid k = in_.radiationCorrection;
    if (radiation) {
      rad = k ? ((1 - p.c[0]) * s * (k[r][c] - 1) + 1) * radiation[r][c] : radiation[r][c];
      if (k) radiation[r][c] = rad;
    } else {
      rad = k ? (cubic(s) * k[r][c] + p.c[0]) * clear : h * clear;
    }
    out_.ssdTemp.grid[r][c] += s;
    const double cap = 1260 * timeInterval_ / 60 * v.dayFraction;
    if (rad > cap) rad = cap;
    netShortwave = rad * (1 - in_.Albedo(r, c));
    cloud = h > 1 ? 0 : std::min(1.0, 0.997 + 0.4473 * h - 1.4059 * h * h);
  }
  out_.correctedRadiation.grid[r][c] = rad;
  out_.cloudiness.grid[r][c] = cloud;
  return rad;
}
