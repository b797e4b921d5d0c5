// The per-cell soil-column step: the surface water, the evapotranspiration
// taken from the layers, the groundwater table and the water balance of
// every water sub-step over runs of hourly steps.
#include "unsatzon/soil_column_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "soil_column_cases.h"
#include "unsatzon/column_extraction.h"
#include "unsatzon/groundwater_table.h"
#include "unsatzon/surface_water.h"

using soil_column_test::kLoam;
using soil_column_test::kTestSoil;
using soil_column_test::MakeSoil;
using soil_column_test::Soil;

namespace {

constexpr int kLayers = 10;
constexpr double kThickness = 0.1;

// One cell run hour by hour with its balance traced.
struct CellRun {
  SoilTypeRecord soil;
  SoilColumnWork w;
  SoilColumnCell cell;
  SoilColumnSettings settings;
  UnsatzonTuning tuning;
  CellStepOptions options;
  CellStepValues v;
  WaterBalanceTrace trace;

  CellRun(const Soil& p, double theta, int method = 2)
      : soil(MakeSoil(p, kLayers, kThickness)), w(kLayers, 1) {
    w.column.LoadSoilType(soil, 100);
    for (int j = 0; j <= kLayers + 1; ++j) w.column.theta[j] = theta;
    v.table.level = kLayers;
    v.table.distance = -kLayers * kThickness;
    cell.channelDensity = 2;
    cell.tanBeta = 0.1;
    settings.cellSize = 1000;
    options.timing.solverMethod = method;
    CellVegetation& veg = w.vegetation[1];
    veg.valid = true;
    veg.potential = 0.2;
    veg.layer.rootDistribution = 1;
    veg.layer.dryHead = 3.45;
    veg.layer.wetFraction = 0.95;
    veg.layer.coverage = 0.8;
    veg.layer.rootDepth = 0.5;
    v.potentialEvaporation = 0.1;
    v.baseflowFactor = 0.05;
    v.kelsqlatReciprocal = 1 / 2.0;
  }

  void Hour(double input) {
    v.waterInput = input;
    RunCellModuleStep(w, cell, settings, tuning, options, v, &trace);
  }
};

}  // namespace

TEST(SoilColumnStep, WaterBalanceClosesEverySubStep) {
  struct Case {
    const char* what;
    Soil soil;
    double theta;
    int method;
    double maxPonding, ponding, silting;
    SiltingUpKind kind;
    double snow;
    bool groundwaterModel;
    double baseflowRate;
  };
  const Case cases[] = {
      {"dry loam, fixed sub-steps", kLoam, 0.2, 2, 0, 0, 0, SiltingUpKind::kNone, -1, false, 0},
      {"sand, dynamic sub-steps", kTestSoil, 0.2, 3, 0, 0, 0, SiltingUpKind::kNone, -1, false, 0},
      {"pond", kLoam, 0.3, 2, 5, 2, 0, SiltingUpKind::kNone, -1, false, 0},
      {"small pond overflows", kLoam, 0.35, 3, 0.5, 0.5, 0, SiltingUpKind::kNone, -1, false, 0},
      {"silting-up to direct flow", kLoam, 0.2, 2, 0, 0, 1, SiltingUpKind::kDirectRunoff, -1, false,
       0},
      {"silting-up to the surface", kLoam, 0.2, 2, 0, 0, 1, SiltingUpKind::kSurfaceStorage, -1,
       false, 0},
      {"snow share", kLoam, 0.2, 2, 0, 0, 0, SiltingUpKind::kNone, 20, false, 0},
      {"groundwater model drains", kTestSoil, 0.3, 3, 0, 0, 0, SiltingUpKind::kNone, -1, true,
       2e-7},
      {"groundwater rises past the surface", kLoam, 0.3, 2, 0, 0, 0, SiltingUpKind::kNone, -1, true,
       -5e-6},
  };
  for (const Case& t : cases) {
    CellRun run(t.soil, t.theta, t.method);
    run.v.maxPonding = t.maxPonding;
    run.v.ponding = t.ponding;
    run.v.siltingUp = t.silting;
    run.options.siltingUp = t.kind;
    run.v.solidSnow = t.snow;
    run.v.snowRunoffFraction = 0.3;
    run.options.groundwaterModel = t.groundwaterModel;
    run.v.baseflowRate = t.baseflowRate;
    for (int hour = 0; hour < 48; ++hour) run.Hour(hour % 12 < 3 ? 15.0 : 0.0);
    EXPECT_LT(run.trace.worst, 1e-9) << t.what;
    EXPECT_GT(run.trace.subSteps, 47) << t.what;
    EXPECT_EQ(run.trace.clippedWater, 0) << t.what;
  }
}

TEST(SoilColumnStep, PondAndSiltingUpReachTheSurface) {
  double pet[2] = {0, 0.5}, real[2] = {0, 0};
  SurfaceWater pond;
  pond.ponding = 2;
  pond.maxPonding = 10;
  GatherSurfaceWater(pond, SiltingUpKind::kNone, pet, real, 1);
  EXPECT_DOUBLE_EQ(real[1], 0.5);
  EXPECT_DOUBLE_EQ(pet[1], 0);
  EXPECT_DOUBLE_EQ(pond.input, 1.5);
  EXPECT_DOUBLE_EQ(pond.ponding, 1.5);

  // P_max = 0: the input reaches the soil, the pond stays as it was.
  SurfaceWater none;
  none.input = 3;
  none.ponding = 2;
  double pet2[2] = {0, 0.5}, real2[2] = {0, 0};
  GatherSurfaceWater(none, SiltingUpKind::kNone, pet2, real2, 1);
  EXPECT_DOUBLE_EQ(none.input, 3);
  EXPECT_DOUBLE_EQ(none.ponding, 2);
  EXPECT_DOUBLE_EQ(real2[1], 0);
  // 1 mm infiltrates in a sub-step of 1 s.
  const SurfaceRunoff r = FinishSurfaceWater(none, SiltingUpKind::kNone, -1e-3, 0, 1000);
  EXPECT_DOUBLE_EQ(none.ponding, 2);
  EXPECT_NEAR(r.directRate * 1000, 2, 1e-12);
  EXPECT_NEAR(r.infiltration, 1, 1e-12);

  // Stored silting-up water evaporates first and infiltrates the rest;
  // direct-runoff silting-up water never reaches the soil.
  SurfaceWater stored;
  stored.siltingUp = 0.8;
  double pet3[2] = {0, 0.5}, real3[2] = {0, 0};
  GatherSurfaceWater(stored, SiltingUpKind::kSurfaceStorage, pet3, real3, 1);
  EXPECT_DOUBLE_EQ(real3[1], 0.5);
  EXPECT_NEAR(stored.input, 0.3, 1e-15);
  SurfaceWater direct;
  direct.siltingUp = 0.8;
  double pet4[2] = {0, 0.5}, real4[2] = {0, 0};
  GatherSurfaceWater(direct, SiltingUpKind::kDirectRunoff, pet4, real4, 1);
  EXPECT_DOUBLE_EQ(direct.input, 0);
  const SurfaceRunoff d = FinishSurfaceWater(direct, SiltingUpKind::kDirectRunoff, 0, 0, 1000);
  EXPECT_NEAR(d.directRate * 1000, 0.8, 1e-15);
}

// The silting-up's direct runoff belongs to the model step, which the module
// sub-steps share like the water input: it leaves the cell once.
TEST(SoilColumnStep, SiltingUpRunoffOfAStepLeavesOnceOverItsModuleSubSteps) {
  for (const int moduleSubSteps : {1, 2, 3}) {
    CellRun run(kLoam, 0.2);
    run.options.moduleSubSteps = moduleSubSteps;
    run.options.timing.moduleSeconds = 3600.0 / moduleSubSteps;
    run.options.siltingUp = SiltingUpKind::kDirectRunoff;
    run.v.siltingUp = 1.5;
    double direct = 0;
    for (int k = 0; k < moduleSubSteps; ++k) {
      run.Hour(0);
      direct += run.v.directflow;
      EXPECT_EQ(run.v.infiltration, 0) << moduleSubSteps;
    }
    EXPECT_NEAR(direct, 1.5, 1e-12) << moduleSubSteps;
    EXPECT_LT(run.trace.worst, 1e-9) << moduleSubSteps;
  }
}

TEST(SoilColumnStep, PondOverflowKeepsTheInfiltratedWater) {
  SurfaceWater s;
  s.input = 10;  // the pond of the sub-step joined the input
  s.ponding = 10;
  s.maxPonding = 1;
  const double f = 1000;
  const double q0 = -4 / f;  // 4 mm infiltrate
  const SurfaceRunoff r = FinishSurfaceWater(s, SiltingUpKind::kNone, q0, 0, f);
  EXPECT_NEAR(s.ponding, 1, 1e-12);
  EXPECT_NEAR(r.directRate * f, 10 - 4 - 1, 1e-12);
  EXPECT_NEAR(r.infiltration, 4, 1e-12);
}

TEST(SoilColumnStep, SnowShareAboveTenMillimetres) {
  struct Case {
    double snow, input, share;
  };
  const Case cases[] = {{10, 5, 0}, {10.1, 5, 0.3 * 5}, {10.1, 0, 0}, {-1, 5, 0}};
  for (const Case& t : cases) {
    SurfaceWater s;
    s.input = t.input;
    SplitSnowShare(s, t.snow, 0.3);
    EXPECT_DOUBLE_EQ(s.snowShare, t.share) << t.snow;
    EXPECT_DOUBLE_EQ(s.input + s.snowShare, t.input) << t.snow;
  }
}

TEST(SoilColumnStep, TranspirationBelowTheTableComesFromWetterLayers) {
  struct Case {
    const char* what;
    double theta[5];  // layers 1..5
    double demand;    // rate of root layer 4 (m/s)
    double given[5];  // m of water given by layers 1..5
  };
  const SoilTypeRecord soil = MakeSoil(kLoam, 5, 0.1);
  const double fc = soil.ThetaFromSuction(1, SoilTypeRecord::kFieldCapacitySuction);
  const double dt = 1000;
  // Layer g = 2; root layers 1..4; layer 4 asks for demand * dt.
  const Case cases[] = {
      {"layer g covers it", {0.3, fc + 0.05, fc + 0.05, fc + 0.05, 0.4}, 2e-6, {0, 2e-3, 0, 0, 0}},
      {"layer g then g + 1",
       {0.3, fc + 0.01, fc + 0.05, fc + 0.05, 0.4},
       2e-6,
       {0, 1e-3, 1e-3, 0, 0}},
      {"layer at fc between wetter ones",
       {0.3, fc + 0.01, fc, fc + 0.05, 0.4},
       2e-6,
       {0, 1e-3, 0, 1e-3, 0}},
      {"no layer has enough",
       {0.3, fc + 0.005, fc - 0.01, fc + 0.005, 0.4},
       2e-6,
       {0, 5e-4, 0, 5e-4, 0}},
  };
  for (const Case& t : cases) {
    SoilColumn c(5, 0);
    c.LoadSoilType(soil, 100);
    std::vector<double> fcs(7, fc), demand(7, 0);
    double before[6];
    for (int j = 1; j <= 5; ++j) {
      c.theta[j] = before[j] = t.theta[j - 1];
      c.transpiration[j] = 0;
    }
    c.transpiration[4] = t.demand;
    const double taken = TakeTranspiration(c, 4, 2, dt, fcs.data(), demand.data());
    double lost = 0, booked = 0;
    for (int j = 1; j <= 5; ++j) {
      const double gave = (before[j] - c.theta[j]) * 0.1;
      EXPECT_NEAR(gave, t.given[j - 1], 1e-15) << t.what << " layer " << j;
      EXPECT_NEAR(c.transpiration[j] * dt, gave, 1e-15) << t.what << " layer " << j;
      if (j >= 2 && before[j] >= fc) {
        EXPECT_GE(c.theta[j], fc - 1e-15) << t.what << " " << j;
      }
      lost += gave;
      booked += c.transpiration[j] * dt;
    }
    EXPECT_NEAR(lost, booked, 1e-15) << t.what;
    EXPECT_NEAR(taken * dt, lost, 1e-15) << t.what;
  }
}

TEST(SoilColumnStep, BaseflowFactorOfTheTableDepth) {
  const double f = 1000 * 600;
  // exp(d / v); a negative v is stored as 0 and gives the factor 1.
  EXPECT_NEAR(TableBaseflowRate(2, 1 / 4.0, -2, 6, f) * 6 * f, 2 * std::exp(-0.5), 1e-14);
  EXPECT_NEAR(TableBaseflowRate(2, 0, -2, 6, f) * 6 * f, 2, 1e-14);

  // A saturated profile holds its table at the surface, and a model step
  // sheds exactly the factor.
  CellRun run(kLoam, kLoam.ts);
  run.w.vegetation[1].valid = false;
  run.v.potentialEvaporation = 0;
  run.v.table.level = 1;
  run.v.table.distance = 0;
  run.options.moduleSubSteps = 2;
  run.v.baseflowFactor = 1e-6;  // small enough to keep layer 1 saturated
  double shed = 0;
  for (int call = 0; call < 2; ++call) {
    run.Hour(0);
    shed += run.v.baseflow;
    EXPECT_EQ(run.v.table.distance, 0);
  }
  EXPECT_NEAR(shed, 1e-6, 1e-20);
}

TEST(SoilColumnStep, TableMovesWithRisingAndDrainingWater) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 4, 0.1);
  const double fc = soil.ThetaFromSuction(1, SoilTypeRecord::kFieldCapacitySuction);
  const double dt = 100;
  std::vector<double> fcs(6, fc), supply(6), drained(6);
  auto column = [&](double theta) {
    SoilColumn c(4, 0);
    c.LoadSoilType(soil, 100);
    for (int j = 0; j <= 5; ++j) c.theta[j] = c.thetaStart[j] = theta;
    return c;
  };
  {
    // Rising groundwater larger than the free pores: everything saturates,
    // the rest leaves at the surface.
    SoilColumn c = column(0.3);
    GroundwaterTable t;
    const double room = 4 * (kLoam.ts - 0.3) * 0.1 / dt;
    const double b =
        MoveWaterAtTable(c, t, -(room + 1e-6), dt, fcs.data(), supply.data(), drained.data());
    for (int j = 1; j <= 4; ++j) EXPECT_DOUBLE_EQ(c.theta[j], kLoam.ts);
    EXPECT_NEAR(supply[0], 1e-6, 1e-15);
    EXPECT_DOUBLE_EQ(b, -(room + 1e-6));
    EXPECT_EQ(t.tableLayer, 1);
    PlaceTable(c, t, dt, fcs.data(), drained.data(), false);
    EXPECT_EQ(t.distance, 0);
  }
  {
    // A baseflow the layers cannot give above field capacity: the table
    // layer 2 and the saturated layers below end at field capacity.
    SoilColumn c = column(kLoam.ts);
    c.theta[1] = c.theta[2] = fc + 0.01;
    GroundwaterTable t;
    const double b = MoveWaterAtTable(c, t, 1e-2, dt, fcs.data(), supply.data(), drained.data());
    EXPECT_DOUBLE_EQ(c.theta[1], fc + 0.01);
    for (int j = 2; j <= 4; ++j) EXPECT_DOUBLE_EQ(c.theta[j], fc);
    EXPECT_NEAR(b, (0.01 + 2 * (kLoam.ts - fc)) * 0.1 / dt, 1e-15);
    EXPECT_EQ(t.tableLayer, 4);
    // The table rests in the bottom layer at its content, whatever the
    // element beyond the column holds (saturated here), and stands at the
    // layer's bottom.
    EXPECT_EQ(t.thetaAtTable, fc);
    for (int j = 0; j <= 4; ++j) c.q[j] = c.transpiration[j] = c.evaporation[j] = 0;
    t.level = t.tableLayer;
    EXPECT_NEAR(PlaceTable(c, t, dt, fcs.data(), drained.data(), false), c.z[4], 1e-12);
  }
  {
    // A groundwater model has moved the baseflow on to other cells already:
    // what the layers from the table down cannot give, the layers above the
    // table give from their water above field capacity, the nearest first.
    SoilColumn c = column(fc);
    c.theta[1] = fc + 0.02;
    c.theta[2] = fc + 0.01;
    GroundwaterTable t;
    const double owed = 1.5e-3 / dt;  // 1.5 mm
    double before = 0, after = 0;
    for (int j = 1; j <= 4; ++j) before += c.theta[j] * 0.1;
    const double b =
        MoveWaterAtTable(c, t, owed, dt, fcs.data(), supply.data(), drained.data(), true);
    for (int j = 1; j <= 4; ++j) after += c.theta[j] * 0.1;
    EXPECT_DOUBLE_EQ(b, owed);
    EXPECT_NEAR(before - after, owed * dt, 1e-15);
    EXPECT_NEAR(c.theta[2], fc, 1e-15);
    EXPECT_NEAR(c.theta[1], fc + 0.015, 1e-15);
    for (int j = 3; j <= 4; ++j) EXPECT_EQ(c.theta[j], fc);
    // Owed more than the column holds above field capacity (a column
    // drained to it, its table at the bottom): the aquifer has moved the
    // water on all the same, so the column gives the rest from its water
    // below field capacity, the table's layer first, and loses what it
    // delivers.
    const double res = c.thetaRes[4];
    const double more = 1e-2 / dt;  // 1.5 mm above field capacity, 8.5 mm below
    before = after = 0;
    for (int j = 1; j <= 4; ++j) before += c.theta[j] * 0.1;
    const double delivered =
        MoveWaterAtTable(c, t, more, dt, fcs.data(), supply.data(), drained.data(), true);
    for (int j = 1; j <= 4; ++j) after += c.theta[j] * 0.1;
    EXPECT_DOUBLE_EQ(delivered, more);
    EXPECT_NEAR(before - after, more * dt, 1e-15);
    EXPECT_NEAR(c.theta[4], fc - 0.085, 1e-15);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(c.theta[j], fc, 1e-15);
    // Only water down to the residual contents can go: a column that holds
    // less delivers it all and leaves the rest undelivered.
    const double held = (fc - 0.085 - res + 3 * (fc - res)) * 0.1 / dt;
    const double last = MoveWaterAtTable(c, t, held + 1e-3 / dt, dt, fcs.data(), supply.data(),
                                         drained.data(), true);
    EXPECT_NEAR(last, held, 1e-15);
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(c.theta[j], res, 1e-15);
  }
  struct Placement {
    double theta;
    double level;  // m above the surface of 100 m
  };
  const Placement placements[] = {
      {fc, -0.3}, {kLoam.ts - 0.00005, -0.2}, {0.5 * (fc + kLoam.ts), -0.25}};
  for (const Placement& p : placements) {
    SoilColumn c = column(0.1);
    c.theta[3] = c.thetaStart[3] = p.theta;
    GroundwaterTable t;
    t.level = t.tableLayer = 3;
    t.thetaAtTable = p.theta;
    for (int j = 0; j <= 4; ++j) c.q[j] = c.transpiration[j] = c.evaporation[j] = 0;
    const double level = PlaceTable(c, t, dt, fcs.data(), drained.data(), false);
    EXPECT_NEAR(level - 100, p.level, 1e-12) << p.theta;
    EXPECT_NEAR(t.distance, p.level, 1e-12) << p.theta;
  }
}
