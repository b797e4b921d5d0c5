#pragma once
// Potential evapotranspiration of the unlayered vegetation by the empirical
// methods: Hamon from the saturation vapour density and the day's length,
// Wendling from the radiation and the coast factor, Haude from the vapour
// deficit at 14 h.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vertical/evaporation_physics.h"
#include "vertical/evapotranspiration_inputs.h"
#include "vertical/evapotranspiration_settings.h"

class EmpiricalEvapotranspiration {
 public:
  EmpiricalEvapotranspiration(const EvapotranspirationSettings& settings,
                              const EvapotranspirationInputs& inputs, const double& timeInterval)
      : settings_(settings), in_(inputs), timeInterval_(timeInterval) {}

  // The cell's rate by the method, with its corrected radiation.
  double Cell(int r, int c, const PotentialStepValues& v, double radiation) const;

 private:
  const EvapotranspirationSettings& settings_;
  const EvapotranspirationInputs& in_;
  const double& timeInterval_;
};

inline double EmpiricalEvapotranspiration::Cell(int r, int c, const PotentialStepValues& v,
                                                double rad) const {
  const double t = in_.temperature[r][c];
  const double perDay = timeInterval_ / 1440;
  switch (settings_.method) {
    case 2:
      return 0.1651 * v.pec * 2 * v.dayFraction * 216.7 * evaporation::SaturationVapourPressure(t) /
             (273.3 + t) * perDay;
    case 3:
      return (0.36 * rad * (1.1 - in_.Albedo(r, c)) + 93 * settings_.fk) * (22 + t) /
             ((123 + t) * 150) * perDay;
    default: {
      const double saturated = t >= 0 ? 6.11 * std::exp(17.62 * t / (243.12 + t))
                                      : 6.11 * std::exp(22.46 * t / (272.46 + t));
      double deficit = 0;
      if (in_.humidity) {
        deficit = 1 - in_.humidity[r][c];
      } else {
        const double ratio = in_.vapourPressure[r][c] / saturated;
        deficit = ratio < 0 ? 1 : ratio > 1 ? 0 : 1 - ratio;
      }
      return std::min(7.0, saturated * settings_.fh[static_cast<std::size_t>(v.month)] * deficit) *
             perDay;
    }
  }
}
