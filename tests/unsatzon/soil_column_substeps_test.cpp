// Sub-step counts and lengths of a soil column, and the stop rules of its
// Richards iteration with the log line of a slow sub-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "soil_column_cases.h"
#include "test_support.h"
#include "unsatzon/column_driver.h"
#include "unsatzon/heat_transfer_boundary.h"
#include "unsatzon/richards_iteration.h"
#include "unsatzon/sub_step_plan.h"

using soil_column_test::kLoam;
using soil_column_test::kTestSoil;
using soil_column_test::MakeColumn;
using soil_column_test::MakeSoil;

TEST(SoilColumnNumerics, SubStepsReconcileWaterAndHeat) {
  struct Case {
    const char* what;
    double water, heat;
    double waterAfter, heatAfter;
    int passes;
  };
  const Case cases[] = {{"fixed solver, no heat", 1, 1, 1, 1, 1},
                        {"heat 7 over water 3", 3, 7, 3, 9, 3},
                        {"heat 5 over water 3", 3, 5, 5, 5, 1},
                        {"fixed solver, heat 2", 1, 2, 2, 2, 1},
                        {"water above heat", 4, 2, 4, 4, 1}};
  for (const Case& t : cases) {
    const SubStepPlan p = PlanSubSteps(t.water, t.heat, 3600);
    EXPECT_EQ(p.waterSteps, t.waterAfter) << t.what;
    EXPECT_EQ(p.heatSteps, t.heatAfter) << t.what;
    EXPECT_EQ(p.heatPasses, t.passes) << t.what;
    EXPECT_DOUBLE_EQ(p.waterSeconds, 3600 / t.waterAfter) << t.what;
    EXPECT_DOUBLE_EQ(p.rateFactor, 1000 * 3600 / t.waterAfter) << t.what;
    EXPECT_DOUBLE_EQ(p.heatSeconds, 3600 / t.heatAfter) << t.what;
  }
  // One pass more than the ratio would cut the heat sub-steps below a
  // second, which the explicit scheme took as 0 s: no heat was conducted.
  struct Bound {
    double water, heat, module;
    double heatAfter;
    int passes;
  };
  for (const Bound& b : {Bound{1, 3600, 3600, 3600, 3600}, Bound{7, 3600, 3600, 3598, 514},
                         Bound{2, 150, 150, 150, 75}, Bound{3, 7, 3600, 9, 3}}) {
    const SubStepPlan p = PlanSubSteps(b.water, b.heat, b.module);
    EXPECT_EQ(p.heatSteps, b.heatAfter) << b.water << " " << b.heat;
    EXPECT_EQ(p.heatPasses, b.passes) << b.water << " " << b.heat;
    EXPECT_GE(p.heatSeconds, 1) << b.water << " " << b.heat;
  }
}

TEST(SoilColumnNumerics, DynamicSubStepsFollowTheStabilityBound) {
  struct Case {
    const char* what;
    double thickness, theta;
    bool input;
    int groundwater;
    double minimum, expected;
  };
  const double bound = 0.1 / kTestSoil.ksat;  // about 1085 s
  const Case cases[] = {
      {"dry profile", 0.1, kTestSoil.tr + 0.001, false, 11, 60, 1},
      {"water input: ksat bound", 0.1, kTestSoil.tr + 0.001, true, 11, 60, std::ceil(3600 / bound)},
      {"wet profile", 0.1, kTestSoil.ts, false, 11, 60, std::ceil(3600 / bound)},
      {"below the minimum", 0.01, kTestSoil.ts, true, 11, 300, 12},
      {"above the minimum", 0.01, kTestSoil.ts, true, 11, 60, std::ceil(3600 / (bound / 10))},
      {"only the first layer above the table", 0.1, kTestSoil.ts, true, 1, 60,
       std::ceil(3600 / bound)}};
  for (const Case& t : cases) {
    const SoilTypeRecord soil = MakeSoil(kTestSoil, 10, t.thickness);
    const SoilColumn c = MakeColumn(soil, t.theta);
    EXPECT_EQ(DynamicWaterSubSteps(c, t.groundwater, t.input, 3600, t.minimum), t.expected)
        << t.what;
  }
  // A dry first layer is left out; the layers above the table decide.
  const SoilTypeRecord soil = MakeSoil(kTestSoil, 10, 0.1);
  SoilColumn c = MakeColumn(soil, kTestSoil.ts);
  c.theta[1] = kTestSoil.tr;
  EXPECT_EQ(DynamicWaterSubSteps(c, 1, false, 3600, 60), 1);
  EXPECT_EQ(DynamicWaterSubSteps(c, 5, false, 3600, 60), std::ceil(3600 / bound));
}

TEST(SoilColumnNumerics, HeatSubStepsFromTheTrialPass) {
  struct Case {
    double change, air, layer, shortest, longest;
    int expected;
  };
  const Case cases[] = {{0, 5, 5, 60, 1000, 4},
                        {0, 5, 5, 60, 4000, 1},
                        {2, 6, 5, 60, 4000, 8},
                        {2, 6, 5, 600, 4000, 6},
                        {-2, 4, 5, 60, 4000, 8}};
  for (const Case& t : cases)
    EXPECT_EQ(
        soil_heat::HeatSubStepCount(3600, t.change, t.air, t.layer, t.shortest, t.longest, 3600),
        t.expected)
        << t.change << " " << t.shortest << " " << t.longest;
}

namespace {

// A dry column under heavy rain in one hourly sub-step: slow to converge.
IterationResult HardSubStep(const UnsatzonTuning& tuning) {
  const SoilTypeRecord soil = MakeSoil(kTestSoil, 10, 0.05);
  SoilColumn c = MakeColumn(soil, kTestSoil.tr + 0.02);
  c.head[10] = c.MidHeight(10) - 5;
  SoilColumnCell cell;
  cell.groundwaterLayer = 11;
  ExchangeSums sums;
  BeginWaterSubStep(c, cell, sums);
  double input = 0.5 * kTestSoil.ksat;
  return IterateRichards(c, cell, SoilColumnSettings{}, tuning, input, 3600, sums);
}

}  // namespace

TEST(SoilColumnNumerics, IterationLoosensItsToleranceFromPass21) {
  UnsatzonTuning tuning;
  tuning.maxError = 1e-7;
  tuning.maxIterations = 1000;
  const IterationResult r = HardSubStep(tuning);
  ASSERT_GT(r.passes, 21) << "the case must need more than 20 passes";
  // Ended by the loosened test, not the first tolerance.
  EXPECT_LE(r.change, 5 * tuning.maxError);
  EXPECT_GT(r.change, tuning.maxError);
}

// The pass at which each tolerance ends the hard sub-step, against the rule
// applied to the change each pass leaves (from runs held to that many
// passes): the first pass whose change is within the tolerance before the
// 21st pass, or within five times it from the 21st on. Each tolerance is one
// at which loosening from another pass would stop elsewhere.
TEST(SoilColumnNumerics, IterationStopsAtTheFirstPassWithinItsTolerance) {
  constexpr int kPasses = 80;
  std::vector<double> change(kPasses + 1);
  UnsatzonTuning held;
  held.maxError = 0;
  for (int k = 1; k <= kPasses; ++k) {
    held.maxIterations = k;
    change[k] = HardSubStep(held).change;
  }
  const auto ruleStop = [&](double tolerance, int looserFrom) {
    for (int k = 1; k <= kPasses; ++k)
      if (change[k] <= (k >= looserFrom ? 5 * tolerance : tolerance)) return k;
    return kPasses + 1;
  };
  const double smallest = *std::min_element(change.begin() + 1, change.begin() + 21);
  struct Case {
    const char* what;
    double tolerance;
    int otherLooserFrom;  // where loosening would stop elsewhere
  };
  const Case cases[] = {{"the smallest change of the first 20 passes", smallest, 1},
                        {"half the smallest change of the first 20 passes", smallest / 2, 1},
                        {"the change of pass 21 at the loosened bound", change[21] / 4.999, 22}};
  for (const Case& t : cases) {
    const int expected = ruleStop(t.tolerance, 21);
    ASSERT_LE(expected, kPasses) << t.what;
    ASSERT_NE(ruleStop(t.tolerance, t.otherLooserFrom), expected) << t.what;
    UnsatzonTuning tuning;
    tuning.maxError = t.tolerance;
    tuning.maxIterations = 1000;
    const IterationResult r = HardSubStep(tuning);
    EXPECT_EQ(r.passes, expected) << t.what;
    EXPECT_EQ(r.change, change[expected]) << t.what;
  }
}

TEST(SoilColumnNumerics, IterationLimitEndsTheSubStepAndLogsOneLine) {
  UnsatzonTuning tuning;
  tuning.maxError = 1e-300;
  tuning.maxIterations = 150;
  const IterationResult r = HardSubStep(tuning);
  EXPECT_EQ(r.passes, 150);
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog log;
  const std::string path = dir.file(kIterationLogName);
  LogSlowSubStep(log.log(), path, 3, 7, 14, 12, 34, r);
  LogSlowSubStep(log.log(), path, 3, 7, 14, 12, 35, IterationResult{kLoggedPasses, 1});
  char expected[200];
  std::snprintf(expected, sizeof expected,
                " 3. 7., 14 h r= 12, c= 34 : ziter=150, max_err = %lg \n", r.change);
  EXPECT_EQ(kalmo_test::ReadTextFile(path), expected);
  // A log that cannot be opened ends the run with 5.
  EXPECT_EQ(kalmo_test::ThrownCode([&] {
              LogSlowSubStep(log.log(), dir.file("missing/modell_0.log"), 3, 7, 14, 12, 34, r);
            }),
            5);
  EXPECT_NE(log.console().find("error opening log-file "), std::string::npos);
}

TEST(SoilColumnNumerics, ColumnDriverKeepsTheInfiltratedWater) {
  // A closed column under rain: every millimetre of input stays in it.
  struct Case {
    int method;
    double expectedSubSteps;
  };
  const SoilTypeRecord soil = MakeSoil(kTestSoil, 10, 0.1);
  for (const Case& t : {Case{2, 1}, Case{3, std::ceil(3600 / (0.1 / kTestSoil.ksat))}}) {
    SoilColumn c = MakeColumn(soil, 0.2);
    c.head[10] = c.MidHeight(10) - 1;
    SoilColumnCell cell;
    cell.groundwaterLayer = 11;
    ColumnStepInput input;
    input.solverMethod = t.method;
    input.waterInput = 5;
    double before = 0, after = 0;
    for (int j = 1; j <= 10; ++j) before += c.theta[j] * 100;
    const ColumnStepResult r =
        RunColumnModuleStep(c, cell, SoilColumnSettings{}, UnsatzonTuning{}, input);
    for (int j = 1; j <= 10; ++j) after += c.theta[j] * 100;
    EXPECT_EQ(r.plan.waterSteps, t.expectedSubSteps) << t.method;
    EXPECT_GE(r.passes, r.plan.waterSteps) << t.method;
    EXPECT_NEAR(after - before, 5, 1e-9) << t.method;
    EXPECT_EQ(c.clippedWater, 0) << t.method;
  }
}
