// The decay every tracer-carrying module applies, against the law it stands
// for: a tracer halves over its half-life whatever the step, and two steps
// decay as much as one step of their length.
#include "submodel_base/radioactive_decay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(RadioactiveDecay, HalvesOverItsHalfLifeInStepsOfAnyLength) {
  const struct {
    double stepMinutes;
    double halfLifeDays;
  } cases[] = {{60, 2}, {1440, 30}, {15, 0.5}, {10, 1.0 / 24}};
  for (const auto& c : cases) {
    const double steps = c.halfLifeDays * 1440 / c.stepMinutes;
    const double left = std::pow(radioactive_decay::Factor(c.stepMinutes, c.halfLifeDays), steps);
    // The tables' digits of 1/ln 2 leave 1e-10 of the exact half.
    EXPECT_NEAR(left, 0.5, 1e-9) << c.stepMinutes << " min, " << c.halfLifeDays << " d";
  }
}

TEST(RadioactiveDecay, StepsAddUpAndTheRateIsTheFactorsExponent) {
  const double whole = radioactive_decay::Factor(90, 3);
  EXPECT_NEAR(radioactive_decay::Factor(30, 3) * radioactive_decay::Factor(60, 3), whole, 1e-15);
  EXPECT_EQ(std::exp(-radioactive_decay::Rate(90, 3)), whole);
  EXPECT_LT(radioactive_decay::Factor(60, 1), radioactive_decay::Factor(60, 2));
}

}  // namespace
