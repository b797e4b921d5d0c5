#pragma once
// How much of a radioactive tracer a step leaves: every module that carries
// tracers decays them by the same law, so that a tracer passing from the soil
// to the river and a reservoir loses the same share over the same time.

#include <cmath>

namespace radioactive_decay {

// The mean life in half-lives (1/ln 2), in the digits the tracer tables of
// earlier runs were computed with.
inline constexpr double kMeanLifePerHalfLife = 1.442695041111;

// The decay exponent of a step: the step in days over the mean life.
inline double Rate(double stepMinutes, double halfLifeDays) {
  return stepMinutes / 60 / 24 / (halfLifeDays * kMeanLifePerHalfLife);
}

// The share of a tracer left after a step of stepMinutes.
inline double Factor(double stepMinutes, double halfLifeDays) {
  return std::exp(-Rate(stepMinutes, halfLifeDays));
}

}  // namespace radioactive_decay
