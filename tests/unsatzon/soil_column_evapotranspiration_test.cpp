// The extraction of transpiration and soil evaporation from a soil column:
// root weights, stress reduction, the evaporation demand and its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "soil_column_cases.h"
#include "unsatzon/evapotranspiration_extraction.h"

using soil_column_test::kLoam;
using soil_column_test::MakeColumn;
using soil_column_test::MakeSoil;

namespace {

constexpr double kTp = 1e-7, kCover = 0.8, kDt = 3600;

VegetationLayer Plant(double rootDepth, double a = 0) {
  VegetationLayer v;
  v.rootDistribution = a;
  v.dryHead = 1.0;  // loam: about 0.24 of content
  v.wetFraction = 0.9;
  v.wetLimit = 0.5;
  v.coverage = kCover;
  v.rootDepth = rootDepth;
  v.transpiration = kTp;
  return v;
}

}  // namespace

TEST(SoilColumnNumerics, RootWeightsFollowTheProfile) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 10, 0.1);
  struct Case {
    const char* what;
    double rootDepth, a;
    // Of the root layers; the last holds a sliver of roots.
    std::vector<double> weights;
  };
  const Case cases[] = {
      {"shallower than layer 1", 0.05, 0, {1.0, 0}},
      {"a = 0: triangular", 0.3, 0, {5.0 / 9, 3.0 / 9, 1.0 / 9, 0}},
      {"a = 2", 0.3, 2, {10.0 / 23, 9.0 / 23, 4.0 / 23, 0}},
      {"a below -1: no negative weights", 0.3, -5, {1.0, 0, 0, 0}},
      {"no positive weight: root thicknesses", 0.3, -50, {1.0 / 3, 1.0 / 3, 1.0 / 3, 0}}};
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    VegetationLayer v = Plant(t.rootDepth, t.a);
    const int roots = ExtractEvapotranspiration(c, v, 0, kDt, 0.1, 11);
    EXPECT_GE(v.rootDepth, 0.1) << t.what;
    ASSERT_EQ(roots, static_cast<int>(t.weights.size())) << t.what;
    double sum = 0;
    for (int j = 1; j <= roots; ++j) {
      EXPECT_NEAR(c.rootWeight[j], t.weights[j - 1], 1e-6) << t.what << " layer " << j;
      EXPECT_GE(c.rootWeight[j], 0) << t.what;
      EXPECT_NEAR(c.transpiration[j], kCover * kTp * c.rootWeight[j], 1e-20) << t.what;
      EXPECT_EQ(c.extraction[j], c.transpiration[j]) << t.what;
      sum += c.rootWeight[j];
    }
    EXPECT_NEAR(sum, 1, 1e-12) << t.what;
  }
}

TEST(SoilColumnNumerics, StressReducesAndMovesTranspiration) {
  // Worked by hand for the loam (saturated 0.43, residual 0.078), layers of
  // 0.1 m, cover 0.8 and Tp 1e-7 m/s, so that cover * Tp = 8e-8 m/s:
  // - weights of a 0.3 m root zone (a = 0): 5/9, 3/9, 1/9;
  // - dry threshold at 1 m suction about 0.24 (van Genuchten), at 1000 m
  //   below the table's residual end, so (0.43 + 2 * 0.078) / 3 = 0.19533;
  // - wet reduction from 0.9 * 0.43 = 0.387 down to lw at 0.43;
  // - the unmet share U evaporates from layer 1 as
  //   U * 8e-8 * (1 - ((0.43 - theta) / 0.43)^2).
  const SoilTypeRecord soil = MakeSoil(kLoam, 10, 0.1);
  struct Case {
    const char* what;
    double rootDepth, theta1, theta2, dryHead, wetLimit;
    double t1, t2, t3;   // transpiration of layers 1 to 3 (m/s)
    double evaporation;  // extraction of layer 1's evaporation (m/s)
  };
  const Case cases[] = {
      // Layer 2 at residual: its 3/9 go down, at most 2 * 1/9 to layer 3,
      // 1/9 unmet: 8e-8 / 9 * (1 - (0.13 / 0.43)^2).
      {"dry second layer moves its weight down", 0.3, 0.3, kLoam.tr, 1, 0.5, 8e-8 * 5 / 9, 0,
       8e-8 * 3 / 9, 8.076437714e-9},
      // Saturated, lw 0: nothing transpires, all of it evaporates.
      {"saturated with lw 0", 0.1, kLoam.ts, 0.3, 1, 0, 0, 0, 0, 8e-8},
      {"saturated with lw 1", 0.1, kLoam.ts, 0.3, 1, 1, 8e-8, 0, 0, 0},
      // Halfway between 0.387 and 0.43 with lw 0.5: factor 0.75;
      // 2e-8 * (1 - 0.05^2).
      {"wet: halfway to saturation", 0.1, 0.4085, 0.3, 1, 0.5, 6e-8, 0, 0, 1.995e-8},
      // Between the dry and wet thresholds: no stress, no unmet share.
      {"moist: no stress", 0.1, 0.3, 0.3, 1, 0.5, 8e-8, 0, 0, 0},
      // 8e-8 * (1 - (0.352 / 0.43)^2).
      {"at theta_res", 0.1, kLoam.tr, 0.3, 1, 1, 0, 0, 0, 2.6390914008e-8},
      // 8e-8 * (1 - (0.38 / 0.43)^2).
      {"below theta_res", 0.1, 0.05, 0.3, 1, 1, 0, 0, 0, 1.7522985398e-8},
      // Factor (0.15 - 0.078) / (0.19533 - 0.078) = 0.613636;
      // 0.386364 * 8e-8 * (1 - (0.28 / 0.43)^2).
      {"dry threshold (ts + 2 tr) / 3", 0.1, 0.15, 0.3, 1000, 1, 4.9090909091e-8, 0, 0,
       1.7803235164e-8}};
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.theta[1] = t.theta1;
    c.theta[2] = t.theta2;
    VegetationLayer v = Plant(t.rootDepth);
    v.dryHead = t.dryHead;
    v.wetLimit = t.wetLimit;
    ExtractEvapotranspiration(c, v, 0, kDt, 0.1, 11);
    const double tolerance = 1e-9 * kCover * kTp;
    EXPECT_NEAR(c.transpiration[1], t.t1, tolerance) << t.what;
    EXPECT_NEAR(c.transpiration[2], t.t2, tolerance) << t.what;
    EXPECT_NEAR(c.transpiration[3], t.t3, tolerance) << t.what;
    EXPECT_NEAR(c.extraction[0], t.evaporation, tolerance) << t.what;
    // Never more than the demand leaves the column.
    double taken = c.extraction[0];
    for (int j = 1; j <= c.n; ++j) taken += c.transpiration[j];
    EXPECT_LE(taken, kCover * kTp * (1 + 1e-12)) << t.what;
  }
}

TEST(SoilColumnNumerics, EvaporationFollowsTheSaturation) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 10, 0.1);
  const double demand = 1e-8;
  const struct { double theta, share; } cases[] = {{kLoam.ts, 1.0}, {kLoam.ts / 2, 0.75}, {0, 0}};
  for (const auto& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.theta[1] = t.theta;
    VegetationLayer v = Plant(0.1);
    v.coverage = 0;
    ExtractEvapotranspiration(c, v, demand, kDt, 0.1, 11);
    EXPECT_NEAR(c.evaporation[1], t.share * demand, 1e-20) << t.theta;
    EXPECT_EQ(c.evaporation[2], 0) << "the evaporation depth ends at layer 1";
    EXPECT_NEAR(c.extraction[0], c.evaporation[1], 1e-20);
  }
}

TEST(SoilColumnNumerics, EvaporationKeepsEveryLayerAboveItsFloor) {
  // Thin layers, a dry top, a daily sub-step and a high demand.
  const SoilTypeRecord soil = MakeSoil(kLoam, 10, 0.02);
  SoilColumn c = MakeColumn(soil, 0.08);
  c.theta[1] = 0.01;
  const double day = 86400;
  VegetationLayer v = Plant(0.1);
  v.coverage = 0.2;
  v.transpiration = 1e-8;
  ExtractEvapotranspiration(c, v, 1e-6, day, 0.1, 11);
  double taken = 0;
  for (int k = 1; k <= 10; ++k) {
    const double floor = k == 1 ? 0 : kLoam.tr;
    const double room = std::max(0.0, (c.theta[k] - floor) * 0.02 / day - c.transpiration[k]);
    EXPECT_LE(c.evaporation[k], room * (1 + 1e-12)) << k;
    taken += c.evaporation[k];
  }
  EXPECT_GT(taken, 0);
  EXPECT_NEAR(c.extraction[0], taken, 1e-20);
}

TEST(SoilColumnNumerics, EvaporationDepthBelowTheProfileStopsAtTheLastLayer) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 3, 0.1);
  SoilColumn c = MakeColumn(soil, 0.3);
  c.evaporation[4] = 123;  // element n + 1: never touched
  VegetationLayer v = Plant(0.1);
  ExtractEvapotranspiration(c, v, 1e-5, kDt, 50, 4);
  EXPECT_EQ(c.evaporation[4], 123);
  EXPECT_TRUE(std::isfinite(c.extraction[0]));
  EXPECT_GT(c.evaporation[3], 0);
}
