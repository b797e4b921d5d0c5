// A soil column against independent references of tests/ref: hydrostatic
// equilibrium, steady infiltration (scipy), transient infiltration (a fine
// mixed-form solution), and the water balance of every water sub-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "soil_column_cases.h"
#include "unsatzon/cold_start_profile.h"
#include "unsatzon/column_driver.h"
#include "unsatzon/richards_iteration.h"

using soil_column_test::kLoam;
using soil_column_test::kTestSoil;
using soil_column_test::MakeColumn;
using soil_column_test::MakeSoil;
using soil_column_test::Numbers;
using soil_column_test::RunReference;
using soil_column_test::Soil;

namespace {

// The soil's van Genuchten parameters, with its ksat when asked.
std::string SoilArguments(const Soil& s, bool withKsat = true) {
  // The scripts get these as plain numbers behind the subcommand, so their order matters; ksat
  // goes last so that it can be left out for the retention call.
  std::vector<double> values = {s.ts, s.tr, s.alpha, s.n, s.m(), s.tau};
  if (withKsat) values.push_back(s.ksat);
  return Numbers(values);
}

// A column whose bottom layer holds a fixed head, run module step by module
// step; after every water sub-step the balance of the updated layers is
// checked.
struct ColumnRun {
  // Must stay declared ahead of c: members are initialised in declaration order, and the
  // constructor builds c from soil.
  SoilTypeRecord soil;
  SoilColumn c;
  SoilColumnCell cell;
  SoilColumnSettings settings;
  UnsatzonTuning tuning;
  // Drained from the bottom layer (m/s): the outflow of a fixed head.
  double bottomDrain = 0;
  // Kept over the whole run, while Step resets largestChange and largestFlux, which therefore
  // describe the latest hour.
  double worstBalance = 0;  // mm
  double largestChange = 0;
  double largestFlux = 0;  // m/s over every interface and the interflow

  ColumnRun(const Soil& s, int layers, double thickness, double theta)
      : soil(MakeSoil(s, layers, thickness)), c(MakeColumn(soil, theta)) {}

  // The water sub-steps of one module step of an hour.
  void Step(int method, double inputMm) {
    ColumnStepInput input;
    input.solverMethod = method;
    input.waterInput = inputMm;
    largestChange = 0;
    largestFlux = 0;
    const SubStepPlan plan = PlanColumnSubSteps(c, cell, input);
    ExchangeSums sums;
    for (int s = 1; s <= plan.waterSteps; ++s) {
      BeginWaterSubStep(c, cell, sums);
      // Set again in each sub-step, ahead of the iteration; AfterSubStep counts it as water
      // leaving the bottom layer.
      c.interflow[c.n] = bottomDrain;
      // From mm per sub-step to m/s. With a single sub-step of 3600 s the factor is 3.6e6, so 2.16
      // mm become 6e-7 m/s.
      double rate = inputMm / plan.waterSteps / plan.rateFactor;
      IterateRichards(c, cell, settings, tuning, rate, plan.waterSeconds, sums);
      AfterSubStep(plan);
    }
  }

  void AfterSubStep(const SubStepPlan& plan) {
    // The balance runs down to two layers past the widened start. The cap at c.n keeps the index
    // inside the column, since a run without a table sets groundwaterLayer to one past the last
    // layer.
    const int last =
        std::min(c.WidenedStart(std::max(cell.deepestActive, cell.groundwaterLayer)) + 2, c.n);
    // Fluxes q count positive upwards: q[last] brings water in from below, and q[top] takes it out
    // at the top. Infiltration of 6e-7 m/s is q[top] = -6e-7 and so adds 6e-7 to net.
    double stored = 0, net = c.q[last] - c.q[c.top];
    for (int j = c.top + 1; j <= last; ++j) {
      stored += (c.theta[j] - c.thetaStart[j]) * c.thickness[j] * 1000;
      net += c.source[j] - c.sink[j] - c.interflow[j];
      largestChange = std::max(largestChange, std::fabs(c.theta[j] - c.thetaStart[j]));
      largestFlux = std::max({largestFlux, std::fabs(c.q[j]), std::fabs(c.interflow[j])});
    }
    // stored is in mm and net in m/s; rateFactor turns net into mm per sub-step.
    worstBalance = std::max(worstBalance, std::fabs(stored - net * plan.rateFactor));
  }
};

// The first depth below the top at which theta falls below the mean of the
// top and the initial content, interpolated linearly.
double FrontDepth(const std::vector<double>& depth, const std::vector<double>& theta,
                  double initial) {
  // Needs a non-empty profile whose top is no drier than the initial content. The layer before the
  // crossing is then at or above the threshold, which keeps the divisor positive. With initial 0.1
  // and top 0.3 the threshold is 0.2; contents 0.25 at 0.1 m and 0.15 at 0.2 m put the front at
  // 0.15 m.
  const double threshold = 0.5 * (theta.front() + initial);
  for (std::size_t i = 1; i < theta.size(); ++i)
    if (theta[i] < threshold)
      return depth[i - 1] +
             (theta[i - 1] - threshold) / (theta[i - 1] - theta[i]) * (depth[i] - depth[i - 1]);
  // Without a crossing the front counts as having reached the deepest point.
  return depth.back();
}

}  // namespace

TEST(SoilColumnNumerics, HydrostaticEquilibriumStaysPut) {
  constexpr int kLayers = 20, kTableLayer = 12;
  ColumnRun run(kLoam, kLayers, 0.05, kLoam.ts);
  SoilColumn& c = run.c;
  // The table lies inside layer 12, 0.02 m above its bottom. With layers of 0.05 m that is 0.58 m
  // below the surface, and groundwaterDistance is -0.58.
  const double table = c.z[kTableLayer] + 0.02;
  run.cell.groundwaterLayer = kTableLayer;
  run.cell.groundwaterDistance = table - c.z[0];
  std::vector<double> suctions;
  // In equilibrium the suction equals the height above the table: 0.555 m in the middle of layer 1
  // and 0.055 m in layer 11. Layers from 12 down keep the saturated content.
  for (int j = 1; j < kTableLayer; ++j) suctions.push_back(c.MidHeight(j) - table);
  const auto ref = RunReference("van_genuchten.py", "retention" + SoilArguments(kLoam, false) +
                                                        " --suction" + Numbers(suctions));
  const std::vector<double>& theta = ref.at("theta_at_suction");
  ASSERT_EQ(theta.size(), suctions.size());
  for (int j = 1; j < kTableLayer; ++j) c.theta[j] = theta[j - 1];
  // The same total head as the layers above have, so no gradient drives a flux.
  c.head[kLayers] = table;
  const std::vector<double> start(c.theta, c.theta + kLayers + 1);
  for (int step = 0; step < 100; ++step) {
    run.Step(2, 0);
    // Checked hour by hour, because Step clears largestFlux; a tiny steady flow would show here
    // before it adds up in theta.
    ASSERT_LT(run.largestFlux, 1e-12) << "step " << step;
  }
  for (int j = 1; j <= kLayers; ++j) EXPECT_NEAR(c.theta[j], start[j], 1e-9) << j;
  EXPECT_LT(run.worstBalance, 1e-9);
  EXPECT_EQ(c.clippedWater, 0);
}

TEST(SoilColumnNumerics, ColdStartSettlesTowardsEquilibrium) {
  constexpr int kLayers = 20, k = 10;
  ColumnRun run(kLoam, kLayers, 0.05, kLoam.ts);
  SoilColumn& c = run.c;
  std::vector<double> levels(c.z, c.z + kLayers + 1);
  FillColdStartTheta(run.soil, levels, kLayers, k, std::span<double>(c.theta, kLayers + 1));
  // The table at the top of layer k + 1, the bottom head of a saturated layer.
  run.cell.groundwaterLayer = k + 1;
  run.cell.groundwaterDistance = c.z[k] - c.z[0];
  // A head equal to the height of the layer's middle means zero suction there.
  c.head[kLayers] = c.MidHeight(kLayers);
  std::vector<double> change;
  for (int step = 1; step <= 100; ++step) {
    run.Step(2, 0);
    // One value per hour, the largest change in any of its sub-steps; index 0 is hour 1.
    change.push_back(run.largestChange);
  }
  std::printf("cold start: largest change of theta in sub-steps 1, 10, 100: %.3g %.3g %.3g\n",
              change[0], change[9], change[99]);
  EXPECT_GT(change[0], 1e-6) << "the cold start is not an equilibrium";
  // Compares the last hour with the first; the changes between need not fall steadily.
  EXPECT_LT(change[99], change[0]);
  EXPECT_LT(run.worstBalance, 1e-9);
  EXPECT_EQ(c.clippedWater, 0);
}

TEST(SoilColumnNumerics, SteadyInfiltrationMatchesTheIntegratedProfile) {
  constexpr int kLayers = 100;
  constexpr double kThickness = 0.02, kRate = 0.05 * kTestSoil.ksat, kBottomSuction = 0.5;
  ColumnRun run(kTestSoil, kLayers, kThickness, kTestSoil.ts);
  SoilColumn& c = run.c;
  // Start in equilibrium with the bottom layer's fixed head; no table above.
  std::vector<double> heights;
  // Heights above the middle of the bottom layer, from 1.98 m for layer 1 down to 0.02 m for layer
  // 99. The bottom layer is left out because its head is prescribed.
  for (int j = 1; j < kLayers; ++j) heights.push_back(c.MidHeight(j) - c.MidHeight(kLayers));
  for (int j = 1; j <= kLayers; ++j)
    c.theta[j] =
        run.soil.ThetaFromSuction(j, c.MidHeight(j) - c.MidHeight(kLayers) + kBottomSuction);
  run.cell.groundwaterLayer = kLayers + 1;
  c.head[kLayers] = c.MidHeight(kLayers) - kBottomSuction;
  // The fixed head lets the infiltrated water out below the bottom layer.
  run.bottomDrain = kRate;
  for (int hour = 0; hour < 48; ++hour) run.Step(3, kRate * 3600 * 1000);
  // First shows that the flow is steady: the same downward, hence negative, flux through the
  // interfaces. Otherwise the profile below would be compared too early.
  for (int j = 0; j < kLayers; ++j) EXPECT_NEAR(c.q[j], -kRate, 0.01 * kRate) << j;
  std::vector<double> reversed(heights.rbegin(), heights.rend());
  const auto ref = RunReference(
      "soil_column_reference.py",
      "steady" + SoilArguments(kTestSoil) + Numbers({kRate, kBottomSuction}) + Numbers(reversed));
  const std::vector<double>& theta = ref.at("theta");
  ASSERT_EQ(theta.size(), reversed.size());
  double worst = 0;
  for (int j = 1; j < kLayers; ++j) {
    // The reference runs upwards from the bottom, so layer 99 is at index 0 and layer 1 at index
    // 98.
    const double expected = theta[static_cast<std::size_t>(kLayers - 1 - j)];
    worst = std::max(worst, std::fabs(c.theta[j] / expected - 1));
  }
  std::printf("steady infiltration: largest relative deviation of theta %.3g\n", worst);
  EXPECT_LT(worst, 0.02);
  EXPECT_LT(run.worstBalance, 1e-9);
  EXPECT_EQ(c.clippedWater, 0);
}

TEST(SoilColumnNumerics, TransientInfiltrationApproachesTheFineSolution) {
  constexpr double kRate = 6e-7, kSuction = 10;
  const int hours[] = {6, 12, 24};
  // The trailing hours must match hours[], because the results are looked up by names such as
  // theta_6 and stored_6.
  const auto ref =
      RunReference("soil_column_reference.py", "transient" + SoilArguments(kTestSoil) +
                                                   Numbers({kRate, kSuction}) + " 1 1000 6 12 24");
  ASSERT_TRUE(ref.count("depth"));
  const double initial = MakeSoil(kTestSoil, 1, 1).ThetaFromSuction(1, kSuction);
  // Starts at 1, so that the coarsest layers, which have no predecessor, are held by the fixed
  // limit alone.
  std::vector<double> previous(3, 1.0);
  for (double thickness : {0.05, 0.02, 0.01}) {
    // Rounded, since a quotient just below a whole number would otherwise lose a layer; gives 20,
    // 50 and 100 layers over 1 m.
    const int layers = static_cast<int>(std::lround(1 / thickness));
    ColumnRun run(kTestSoil, layers, thickness, initial);
    run.cell.groundwaterLayer = layers + 1;
    run.c.head[layers] = run.c.MidHeight(layers) - kSuction;
    std::vector<double> depth;
    // Takes the surface to be at height 100; layers of 0.05 m give depths 0.025, 0.075 and so on.
    for (int j = 1; j <= layers; ++j) depth.push_back(100 - run.c.MidHeight(j));
    int hour = 0;
    for (int h = 0; h < 3; ++h) {
      // The run continues between the output times: 6 hours, 6 more, then 12 more.
      while (hour < hours[h]) {
        run.Step(3, kRate * 3600 * 1000);
        ++hour;
      }
      const std::string label = std::to_string(hour);
      // Layers count from 1, so slot 0 is skipped to line theta up with depth.
      const std::vector<double> theta(run.c.theta + 1, run.c.theta + layers + 1);
      const double front = FrontDepth(depth, theta, initial);
      const double expected = FrontDepth(ref.at("depth"), ref.at("theta_" + label), initial);
      double stored = 0;
      for (int j = 1; j <= layers; ++j) stored += (run.c.theta[j] - initial) * thickness;
      const double error = std::fabs(front / expected - 1);
      std::printf(
          "transient %g m layers, %d h: front %.4f m (reference %.4f), error %.3g, "
          "stored %.5f m (reference %.5f)\n",
          thickness, hour, front, expected, error, stored, ref.at("stored_" + label).front());
      // At 2.16 mm an hour, 6 hours bring 0.01296 m of water.
      EXPECT_NEAR(stored, ref.at("stored_" + label).front(), 1e-3 * stored) << thickness;
      // Within 10 % at 5 cm, 1 % at 1 cm.
      EXPECT_LT(error, thickness > 0.04    ? 0.1
                       : thickness > 0.015 ? 0.02
                                           : 0.01)
          << thickness << " m, " << hour << " h";
      // Compares with the next coarser layers at the same hour, so the thicknesses must run from
      // coarse to fine; 0.01 is the slack allowed.
      EXPECT_LT(error, previous[static_cast<std::size_t>(h)] + 0.01) << "finer layers are no worse";
      previous[static_cast<std::size_t>(h)] = error;
    }
    EXPECT_LT(run.worstBalance, 1e-9) << thickness;
    EXPECT_EQ(run.c.clippedWater, 0) << thickness;
  }
}
