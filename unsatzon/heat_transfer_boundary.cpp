#include "unsatzon/heat_transfer_boundary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/step_limits.h"

namespace soil_heat {

namespace {

constexpr double kNotGiven = -9999;
constexpr double kMeltingPoint = 273.16;  // K
// The snow boundary stays within this many K of the air temperature.
constexpr double kAirBound = 13;
// Fixed values of the energy limit of a single snow layer.
constexpr double kLimitLatentHeat = 337500;  // J/kg
constexpr double kLimitIceHeat = 2100;       // J/(kg K)
constexpr double kLimitWaterHeat = 4187;     // J/(kg K)
// The trial pass asks for more sub-steps while the top layer changes by
// more than this share of its distance to the air temperature.
constexpr double kTrialShare = 0.25;

// The fewest sub-steps that bring a step of seconds down to length; none
// (infinitely many) for a length of 0 or less.
double SubStepsFor(double seconds, double length) {
  if (!(length > 0)) return std::numeric_limits<double>::infinity();
  const double n = seconds / length;
  return n >= 1 ? std::ceil(n) : 1;  // not a number: 1
}

// The energy that warms one layer to 0 degC and melts its ice within the
// step, per second.
double MeltLimit(const TopSnowLayer& l, double stepSeconds) {
  const double m = 1000.0 * l.thickness * l.theta;
  const double f = l.unfrozen;
  return (m * (1.0 - f) * kLimitLatentHeat -
          (m * (1.0 - f) * kLimitIceHeat + f * m * kLimitWaterHeat) * l.temperature) /
         stepSeconds;
}

double HeatCapacity(const TopSnowLayer& l, double cWater, double cIce0) {
  const double m = 1000.0 * l.thickness * l.theta;
  return m * l.unfrozen * cWater + m * (1.0 - l.unfrozen) * cIce0;
}

}  // namespace

double ResolveNFactor(double onDate, double freezing, double thawing, double airTemperature,
                      double defaultFreezing, double defaultThawing) {
  if (onDate >= kNotGiven) return onDate;
  const bool freezes = airTemperature < 0;
  const double landuse = freezes ? freezing : thawing;
  if (landuse >= kNotGiven) return landuse;
  return freezes ? defaultFreezing : defaultThawing;
}

UpperBoundary ComputeUpperBoundary(const UpperBoundaryInput& in) {
  UpperBoundary out{in.airTemperature, in.landuseNFactor, in.energyBalance};
  if (in.snowLayers <= 0) return out;
  const double E = in.energyBalance;
  if (E == 0 && in.surfaceTemperature < kMeltingPoint) {
    out.temperature =
        std::max(in.surfaceTemperature - kMeltingPoint, in.airTemperature - kAirBound);
    out.nFactor = in.nFactorFreezing;
    return out;
  }
  if (E > 0) {
    double Ttop = in.top[0].temperature, d = in.top[0].thickness, energy = E;
    if (in.snowLayers == 1) {
      energy = std::min(E, MeltLimit(in.top[0], in.stepSeconds));
    } else {
      const double c0 = HeatCapacity(in.top[0], in.cWater, in.cIce0);
      const double c1 = HeatCapacity(in.top[1], in.cWater, in.cIce0);
      if (c0 + c1 > 0) Ttop = (c0 * in.top[0].temperature + c1 * in.top[1].temperature) / (c0 + c1);
      d += in.top[1].thickness;
    }
    out.energyBalance = energy;
    const double Tb = energy * d / (2.0 * in.top[0].conductivity) + Ttop;
    out.temperature = Tb < 0 ? 0.0 : std::min(Tb, in.airTemperature + kAirBound);
    out.nFactor = in.nFactorThawing;
    return out;
  }
  out.temperature = in.top[0].temperature;
  out.nFactor = 1;
  return out;
}

int HeatSubStepCount(double stepSeconds, double topChange, double airTemperature,
                     double topTemperature, double shortestStep, double longestStep,
                     double moduleSeconds) {
  const double most = moduleSeconds >= 1 ? std::min(std::floor(moduleSeconds), kMostSubSteps) : 1;
  const double gap = std::fabs(kTrialShare * (airTemperature - topTemperature));
  const double change = std::fabs(topChange);
  // True below the count and false from it on: each condition only fails
  // for longer and longer counts.
  const auto finer = [&](double n) {
    return n < most &&
           (stepSeconds / n > longestStep || (change > gap * n && stepSeconds / n > shortestStep));
  };
  // Each condition's own count, so that a long step is not counted up one
  // by one; the exact test settles the rounding.
  const double settled = change > 0 ? SubStepsFor(change, gap) : 1;
  double n = std::min(most, std::max(SubStepsFor(stepSeconds, longestStep),
                                     std::min(settled, SubStepsFor(stepSeconds, shortestStep))));
  while (n > 1 && !finer(n - 1)) --n;
  while (finer(n)) ++n;
  return static_cast<int>(n);
}

double ColdStartTemperature(double surface, double bottom, double upper, double lower,
                            double airTemperature, double lowerTemperature) {
  const double g = (surface - (upper + lower) / 2.0) / (surface - bottom);
  return g * lowerTemperature + (1.0 - g) * airTemperature;
}

}  // namespace soil_heat
