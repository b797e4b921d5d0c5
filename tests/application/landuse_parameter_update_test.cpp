#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "landuse_grids_fixture.h"

namespace {

using kalmo_test::DaysOfYear;
using kalmo_test::LanduseGridsFixture;
using kalmo_test::Rows;

constexpr double N = kNodata;

std::string Block(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " use" + std::to_string(code) + " { method = " + method +
         "; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; " + keys + " }";
}

const std::string kFlatLists =
    "VCF = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; rsc = 50 50 50 50; Albedo = 0.2 0.2 0.2 0.2;";
// The land uses of tests/ref/landuse_year.py.
const std::string kSeasonal =
    Block(10, "VariableDayCount",
          "JulDays = 30 120 240 330; LAI = 1 4 4 2; RootDepth = 0.2 0.8 0.8 0.4; "
          "AltDep = 0.05 0.05 -0.05 0; StartVegetationPeriodForBalance = 2; "
          "StopVegetationPeriodForBalance = 3; " +
              kFlatLists);
const std::string kDp1 =
    Block(20, "DynamicPhenology_1",
          "JulDays = 1 -1 40 366; LAI = 0.5 0.5 3 0.5; RootDepth = 0.5 0.5 0.5 0.5; "
          "AltDep = 0 0 0 0; F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; "
          "maxStartJDforDP1 = 200; " +
              kFlatLists);

std::string Lists5() {
  return "LAI = 1 1 3 3 1; RootDepth = 0.5 0.5 0.5 0.5 0.5; VCF = 1 1 1 1 1; "
         "Z0 = 0.1 0.1 0.1 0.1 0.1; rsc = 50 50 50 50 50; Albedo = 0.2 0.2 0.2 0.2 0.2; "
         "AltDep = 0 0 0 0 0;";
}

// DynamicPhenology_4 whose vegetation started before a run in late summer
// (latest start 150, 30 days to the next fixpoint): day 120.
std::string Dp4(int code, int spslf) {
  return Block(code, "DynamicPhenology_4",
               "JulDays = 1 -1 30 300 366; F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5; "
               "JDReset_TStart = 330; maxStartJDforDP1 = 150; DP4_t0_dorm = 280; "
               "DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 200; DP4_Par_b = -10; "
               "DP4_T_xylstop = 5; DP4_t_xs1 = 200; DP4_SPSLF = " +
                   std::to_string(spslf) + "; " + Lists5());
}

const Rows kOneRowZones = {{1, 1, 1}};
const Rows kOneRowElevation = {{400, 400, 400}};

// The date of Julian day d (1-based) of a year.
ModelDate DateOf(std::int64_t year, int d, std::int64_t hour = 24) {
  ModelDate date = DaysOfYear(year)[static_cast<std::size_t>(d - 1)];
  date.hour = hour;
  return date;
}

}  // namespace

// A two-layer land use through 2001 in daily steps on one thread and in
// hourly steps on three, against the reference of tests/ref/landuse_year.py.
TEST(LanduseParameterUpdate, YearOfDailyAndHourlySteps) {
  std::istringstream reference(kalmo_test::RunPython("landuse_year.py", "365"));
  struct Day {
    double lai400, lai600, root400, laiPhenology, start, forcing;
  };
  std::vector<Day> expected;
  for (int d; reference >> d;) {
    Day e{};
    reference >> e.lai400 >> e.lai600 >> e.root400 >> e.laiPhenology >> e.start >> e.forcing;
    expected.push_back(e);
  }
  ASSERT_EQ(expected.size(), 365u);

  const Rows zones = {{1, 1, 1}, {1, 1, N}};
  const Rows elevation = {{400, 600, 400}, {400, 400, 400}};
  const Rows layer1 = {{1, 1, 1}, {1, 1, 1}};
  const Rows layer2 = {{2, 2, N}, {2, 2, 2}};
  LanduseGridsFixture daily({kSeasonal, kDp1}, zones, elevation, {layer1, layer2});
  LanduseGridsFixture hourly({kSeasonal, kDp1}, zones, elevation, {layer1, layer2});
  ASSERT_EQ(daily.Generate(), 0) << daily.console();
  ASSERT_EQ(hourly.Generate(), 0) << hourly.console();
  int d = 0;
  for (ModelDate date : DaysOfYear(2001)) {
    const double T = 8 - 14 * std::cos(2 * M_PI * (d + 1 - 20) / 365);
    daily.SetTemperature(T);
    hourly.SetTemperature(T);
    omp_set_num_threads(1);
    daily.Step(date, 1440);
    omp_set_num_threads(3);
    for (date.hour = 1; date.hour <= 24; ++date.hour) hourly.Step(date, 60);
    const Day& e = expected[static_cast<std::size_t>(d++)];
    SCOPED_TRACE("day " + std::to_string(d));
    for (LanduseGridsFixture* f : {&daily, &hourly}) {
      ASSERT_NEAR(f->At("leaf_area_index1", 1, 1), e.lai400, 1e-12);
      ASSERT_NEAR(f->At("leaf_area_index1", 1, 2), e.lai600, 1e-12);
      ASSERT_NEAR(f->At("root_depth1", 2, 1), e.root400, 1e-12);
      ASSERT_NEAR(f->At("leaf_area_index2", 1, 2), e.laiPhenology, 1e-12);
      ASSERT_EQ(f->At("Pheno_start2", 2, 2), e.start);
      ASSERT_NEAR(f->At("SumOfForcingUnits2", 1, 1), e.forcing, 1e-9);
      ASSERT_EQ(f->At("leaf_area_index2", 1, 3), N);
      ASSERT_NEAR(f->At("TemperatureMOVAVG7", 1, 1), daily.At("TemperatureMOVAVG7", 1, 1), 1e-9);
    }
  }
  // The balance period from fixpoint 2 to fixpoint 3: days 120..239 at
  // 400 m and 130..229 at 600 m, counted per step.
  EXPECT_EQ(daily.At("VegetationDuration1", 1, 1), 120);
  EXPECT_EQ(daily.At("VegetationDuration1", 1, 2), 100);
  EXPECT_EQ(hourly.At("VegetationDuration1", 1, 1), 24 * 120);
  EXPECT_EQ(daily.At("VegetationStart1", 1, 2), 130);
  EXPECT_EQ(daily.At("VegetationStop1", 1, 2), 230);
  EXPECT_EQ(daily.At("VegetationDuration1", 2, 3), N);
  EXPECT_EQ(daily.Count("actual parameters"), 365);
  EXPECT_EQ(hourly.Count("actual parameters"), 365);
  EXPECT_FALSE(hourly.Logged("ended the day")) << hourly.console();
}

// The daily part runs on the step where hour + min_to_int_end / 60 is 24.
TEST(LanduseParameterUpdate, DailyPartRunsOnTheLastStepOfTheDay) {
  struct Case {
    double shiftMinutes;
    int firstHour, dayEndHour, logInterval;
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, 24, 1, "   actual parameters 2.1.2001 24. h\n"},
           {60, 0, 23, 1, "   actual parameters 2.1.2001 23. h\n"},
           {90, 0, 23, 24, "   actual parameters 3.1.2001 23. h (time of meteo data)\n"}}) {
    SCOPED_TRACE(c.dayEndHour);
    LanduseGridsFixture f({kSeasonal}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
    OutputSettings output = f.ini().Output();
    output.minToIntEnd = StepEndShift::FromMinutes(c.shiftMinutes);
    f.ini().UseOutputSettings(output);
    f.ini().SetLogInterval(c.logInterval);
    ASSERT_EQ(f.Generate(), 0);
    for (ModelDate date : {ModelDate{0, 2, 1, 2001}, ModelDate{0, 3, 1, 2001}}) {
      for (date.hour = c.firstHour; date.hour < c.firstHour + 24; ++date.hour) {
        const double before = f.At("leaf_area_index1", 1, 1);
        f.Step(date, 60);
        EXPECT_EQ(f.At("leaf_area_index1", 1, 1) != before, date.hour == c.dayEndHour)
            << date.day << " " << date.hour;
      }
    }
    EXPECT_TRUE(f.Logged(c.logged)) << f.console();
    EXPECT_EQ(f.Count("actual parameters"), c.logInterval == 1 ? 2 : 1);
    EXPECT_FALSE(f.Logged("ended the day"));
  }
}

// Records that never reach the end of a day: one WARNING, and the start
// date's vegetation stays.
TEST(LanduseParameterUpdate, RecordsThatNeverEndADayAreReportedOnce) {
  LanduseGridsFixture f({kSeasonal}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  ASSERT_EQ(f.Generate(), 0);
  const double start = f.At("leaf_area_index1", 1, 1);
  for (ModelDate date :
       {ModelDate{0, 1, 1, 2001}, ModelDate{0, 2, 1, 2001}, ModelDate{0, 3, 1, 2001}})
    for (date.hour = 0; date.hour < 24; ++date.hour) f.Step(date, 60);
  EXPECT_EQ(f.Count("ended the day"), 1) << f.console();
  EXPECT_TRUE(
      f.Logged("no time step of 1.1.2001 ended the day (the last was stamped hour 23; "
               "with min_to_int_end of 0 minutes a day ends on the step where hour + "
               "min_to_int_end / 60 = 24)"));
  EXPECT_EQ(f.At("leaf_area_index1", 1, 1), start);
  EXPECT_EQ(f.Count("actual parameters"), 0);
}

TEST(LanduseParameterUpdate, TemperatureSumAndMovingAverage) {
  LanduseGridsFixture f({kDp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  ASSERT_EQ(f.Generate(), 0);
  // Six steps of 240 minutes add a sixth of the temperature each.
  f.SetTemperature(12);
  ModelDate date{0, 1, 1, 2001};
  for (date.hour = 4; date.hour < 24; date.hour += 4) f.Step(date, 240);
  EXPECT_NEAR(f.At("TemperatureAVG", 1, 1), 10, 1e-12);
  f.Step(date, 240);
  EXPECT_NEAR(f.At("TemperatureMOVAVG7", 1, 1), 12, 1e-12);
  EXPECT_EQ(f.At("TemperatureAVG", 1, 1), 0);
  // Daily steps of 1440 minutes: day i at i degrees (day 1 above at 12); the
  // first days average over the days so far, then over seven.
  std::vector<double> means = {12};
  for (int d = 2; d <= 10; ++d) {
    f.SetTemperature(d);
    f.Step(DateOf(2001, d), 1440);
    EXPECT_EQ(f.At("TemperatureAVG", 1, 1), 0);
    means.push_back(d);
    double sum = 0;
    const std::size_t from = means.size() > 7 ? means.size() - 7 : 0;
    for (std::size_t i = from; i < means.size(); ++i) sum += means[i];
    EXPECT_NEAR(f.At("TemperatureMOVAVG7", 1, 1), sum / static_cast<double>(means.size() - from),
                1e-12)
        << d;
  }
  EXPECT_EQ(f.FindStack("TemperatureMOVAVG7")[1][1][1], 10);
  EXPECT_EQ(f.FindStack("TemperatureMOVAVG7")[1][1][7], 4);
}

// A run continued in the middle of a day: the phenology's day memory (the
// day's temperature sum, the moving average and the days it spans so far)
// comes with the state, and the continuation follows the unsplit run.
TEST(LanduseParameterUpdate, ThePhenologysDayMemoryCarriesOverASplit) {
  const auto temperature = [](int d, std::int64_t hour) {
    return 3 + 0.7 * d + 4 * std::sin(static_cast<double>(hour) / 3);
  };
  // The moving average of cell 2 at the end of every day the run ends.
  const auto run = [&](LanduseGridsFixture& f, int fromDay, std::int64_t fromHour, int toDay,
                       std::int64_t toHour) {
    std::vector<double> averages;
    for (int d = fromDay; d <= toDay; ++d)
      for (std::int64_t hour = d == fromDay ? fromHour : 1; hour <= (d == toDay ? toHour : 24);
           ++hour) {
        f.SetTemperature(temperature(d, hour));
        f.Step(DateOf(2001, d, hour), 60);
        if (hour == 24) averages.push_back(f.At("TemperatureMOVAVG7", 1, 2));
      }
    return averages;
  };
  LanduseGridsFixture whole({kDp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  LanduseGridsFixture first({kDp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  LanduseGridsFixture second({kDp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  for (LanduseGridsFixture* f : {&whole, &first, &second}) ASSERT_EQ(f->Generate(), 0);
  const std::vector<double> unsplit = run(whole, 1, 1, 10, 24);
  run(first, 1, 1, 3, 13);
  std::vector<double> state;
  first.ini().LanduseGrids().AddStepState(state);
  // Per valid cell the parameters of the day (nine of the layer, the
  // albedo and the evaporation resistance); the days so far, the land use's
  // start by forcing, and per valid cell the day's sum, the average, the
  // start of leaf fall, the layer's forcing and chilling sums, start and
  // threshold, and the average's stack (levels 0..7).
  ASSERT_EQ(state.size(), 3 * 11 + 1u + 1 + 3 * (7 + 8));
  EXPECT_EQ(state[3 * 11], 2);
  std::size_t k = 0;
  ASSERT_TRUE(second.ini().LanduseGrids().RestoreStepState(state, k));
  EXPECT_EQ(k, state.size());
  EXPECT_EQ(run(second, 3, 14, 10, 24), std::vector<double>(unsplit.begin() + 2, unsplit.end()));
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(second.At("TemperatureMOVAVG7", 1, c), whole.At("TemperatureMOVAVG7", 1, c));
    EXPECT_EQ(second.At("leaf_area_index1", 1, c), whole.At("leaf_area_index1", 1, c));
    for (int level = 0; level <= 7; ++level)
      EXPECT_EQ(second.FindStack("TemperatureMOVAVG7")[1][c][level],
                whole.FindStack("TemperatureMOVAVG7")[1][c][level]);
  }
  // A state of other cells does not fit.
  k = 0;
  std::vector<double> shorter(state.begin(), state.end() - 1);
  EXPECT_FALSE(second.ini().LanduseGrids().RestoreStepState(shorter, k));
}

TEST(LanduseParameterUpdate, MissingTemperatureStopsDynamicPhenology) {
  LanduseGridsFixture f({kDp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}});
  f.registry()[f.Entry("temperature")].internalName = "air_temperature";
  ASSERT_EQ(f.Generate(), 0);
  EXPECT_EQ(LanduseGridsFixture::Thrown([&] { f.Step(DateOf(2001, 1), 1440); }), 33);
  EXPECT_TRUE(
      f.Logged("could not find grid with label \"temperature\". \nThis grid must be "
               "present (either by interpolating or by reading or as standard grid) for "
               "using dynamic phenology"));
}

// DP1 with F* 100, base 5 and 20 degrees: 9.88 units a day from day 60, so
// the sum first exceeds 100 on the eleventh day.
TEST(LanduseParameterUpdate, Dp1ForcingStart) {
  const std::string dp1 =
      Block(20, "DynamicPhenology_1",
            "JulDays = 1 -1 40 366; LAI = 0.5 0.5 3 0.5; RootDepth = 0.5 0.5 0.5 0.5; "
            "AltDep = 0 0 0 0; F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; "
            "maxStartJDforDP1 = 200; " +
                kFlatLists);
  LanduseGridsFixture f({dp1}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}}, DateOf(2001, 50));
  ASSERT_EQ(f.Generate(), 0);
  f.SetTemperature(20);
  for (int d = 50; d <= 75; ++d) {
    f.Step(DateOf(2001, d), 1440);
    EXPECT_EQ(f.At("Pheno_start1", 1, 1), d < 70 ? -1 : 70) << d;
  }
  EXPECT_NEAR(f.At("SumOfForcingUnits1", 1, 1), 11 * 9.876, 0.01);
}

// Method 4 while its cold start holds: the DP1 start from DP1_t1_dorm (day
// 250; DP2 would start counting at once, on day 245), then from
// DP2_t0_dorm its own chilling: 1 unit at 5 degrees, 0.5 at 0.8, none at
// 12 or -3.4.
TEST(LanduseParameterUpdate, Dp2FollowsDp1UntilDormancyThenChills) {
  const std::string dp2 =
      Block(40, "DynamicPhenology_2",
            "JulDays = 1 -1 40 366; LAI = 0.5 0.5 3 0.5; RootDepth = 0.5 0.5 0.5 0.5; "
            "AltDep = 0 0 0 0; F* = 100; DP1_t1_dorm = 250; DP1_T_Bf = 5; JDReset_TStart = 360; "
            "maxStartJDforDP1 = 280; DP2_t0_dorm = 300; DP2_t1_dorm = 30; DP2_T_Bc = 5; "
            "DP2_T_Bf = 5; DP2_Par_a = 100; DP2_Par_b = -0.01; " +
                kFlatLists);
  LanduseGridsFixture f({dp2}, kOneRowZones, kOneRowElevation, {{{1, 1, 1}}}, DateOf(2001, 245));
  ASSERT_EQ(f.Generate(), 0);
  ASSERT_EQ(f.ini().Tables().Landuse()[1].UseForcingStart, 1);
  f.SetTemperature(20);
  for (int d = 245; d < 300; ++d) f.Step(DateOf(2001, d), 1440);
  EXPECT_EQ(f.At("Pheno_start1", 1, 1), 260);
  EXPECT_EQ(f.At("SumOfChillingUnits1", 1, 1), 0);
  EXPECT_EQ(f.ini().Tables().Landuse()[1].UseForcingStart, 1);
  const std::vector<std::pair<double, double>> days = {
      {5, 1}, {0.8, 1.5}, {12, 1.5}, {-3.4, 1.5}, {8.5, 2}};
  int d = 300;
  for (auto [T, chilling] : days) {
    f.SetTemperature(T);
    f.Step(DateOf(2001, d++), 1440);
    EXPECT_NEAR(f.At("SumOfChillingUnits1", 1, 1), chilling, 1e-12) << T;
  }
  EXPECT_EQ(f.ini().Tables().Landuse()[1].UseForcingStart, 0);
}

// Leaf fall of DP4 from day 240 (vegetation started on day 120): the
// moving average of 10, 0 and one warm day of 40 degrees counts four cold
// days, resets them, and starts leaf fall on the fifth cold day in a row.
// Fixpoint 4 then moves to that day and fixpoint 5 with it; with fixpoint
// index 5 (the last) nothing beyond the list moves; index 0 moves nothing
// and starts leaf fall at once.
TEST(LanduseParameterUpdate, Dp4LeafFall) {
  LanduseGridsFixture f({Dp4(60, 4), Dp4(61, 5), Dp4(62, 0)}, kOneRowZones, kOneRowElevation,
                        {{{1, 2, 3}}}, DateOf(2001, 240));
  ASSERT_EQ(f.Generate(), 0) << f.console();
  const Stack q = f.FindStack("MultipleStartTimes1");
  ASSERT_EQ(q[1][1][2], 120);
  ASSERT_EQ(q[1][1][3], 150);
  std::vector<double> temperatures;
  int coldDays = 0, leafFall = 0, sawFourThenWarm = 0;
  for (int i = 1, d = 240; d <= 334; ++i, ++d) {
    const double T = i <= 7 ? 10 : i <= 14 ? 0 : i == 15 ? 40 : 0;
    temperatures.push_back(T);
    double sum = 0;
    const std::size_t from = temperatures.size() > 7 ? temperatures.size() - 7 : 0;
    for (std::size_t j = from; j < temperatures.size(); ++j) sum += temperatures[j];
    const double average = sum / static_cast<double>(temperatures.size() - from);
    if (!leafFall && d < 330) {
      if (average >= 5 && coldDays == 4) ++sawFourThenWarm;
      coldDays = average >= 5 ? 0 : coldDays + 1;
      if (coldDays == 5) leafFall = d;
    }
    f.SetTemperature(T);
    f.Step(DateOf(2001, d), 1440);
    if (d < 330) {
      ASSERT_EQ(f.FindStack("TemperatureMOVAVG7")[1][1][0], coldDays) << d;
      ASSERT_EQ(f.At("StartDayOfLeaveFall", 1, 1), leafFall) << d;
      ASSERT_EQ(f.FindStack("TemperatureMOVAVG7")[1][2][0], coldDays) << d;
      ASSERT_EQ(f.At("StartDayOfLeaveFall", 1, 3), 240) << d;
    }
    if (d == 329) {
      EXPECT_EQ(std::vector<double>(q[1][1], q[1][1] + 7),
                (std::vector<double>{0, 1, 120, 150, 265, 331, 0}));
      EXPECT_EQ(std::vector<double>(q[1][2], q[1][2] + 7),
                (std::vector<double>{0, 1, 120, 150, 264, 265, 0}));
      EXPECT_EQ(std::vector<double>(q[1][3], q[1][3] + 7),
                (std::vector<double>{0, 1, 120, 150, 300, 366, 0}));
    }
  }
  EXPECT_EQ(sawFourThenWarm, 1);
  EXPECT_EQ(leafFall, 265);

  EXPECT_EQ(std::vector<double>(q[1][1], q[1][1] + 7),
            (std::vector<double>{0, 1, -1, 30, 300, 366, 0}))
      << "reset on day 330";
  EXPECT_EQ(f.At("StartDayOfLeaveFall", 1, 1), 0);
  EXPECT_EQ(f.At("Pheno_start1", 1, 1), -1);
}

// Two DP4 layers of one cell share its leaf-fall state: a cold day counts
// once a day, and both layers start their leaf fall on day 265 as a cell
// with one of them does.
TEST(LanduseParameterUpdate, Dp4LayersOfACellShareOneColdDayCount) {
  LanduseGridsFixture f({Dp4(60, 4), Dp4(61, 4)}, {{1, 1}}, {{400, 400}}, {{{1, 1}}, {{2, N}}},
                        DateOf(2001, 240));
  ASSERT_EQ(f.Generate(), 0) << f.console();
  for (int i = 1, d = 240; d < 300; ++i, ++d) {
    f.SetTemperature(i <= 7 ? 10 : i <= 14 ? 0 : i == 15 ? 40 : 0);
    f.Step(DateOf(2001, d), 1440);
  }
  EXPECT_EQ(f.At("StartDayOfLeaveFall", 1, 1), 265);
  EXPECT_EQ(f.At("StartDayOfLeaveFall", 1, 2), 265);
  EXPECT_EQ(f.FindStack("MultipleStartTimes1")[1][1][4], 265);
  EXPECT_EQ(f.FindStack("MultipleStartTimes2")[1][1][4], 265);
}

// A start entered when the cell's fixpoints all lie before today but the
// last writes nothing beyond the list.
TEST(LanduseParameterUpdate, Dp1StartStaysInsideTheFixpointList) {
  LanduseGridsFixture f({Dp4(60, 4)}, {{1}}, {{400}}, {{{1}}}, DateOf(2001, 100));
  Stack q = f.ini().Alloc3DMatrix(1, 1, 1, 1, 6, 1);
  const std::vector<double> supplied = {0, 1, 20, 50, 80, 366, 777};
  std::copy(supplied.begin(), supplied.end(), q[1][1]);
  f.ini().RegisterGrid(f.ini().FirstFreeGridEntry(), "MultipleStartTimes1",
                       f.ini().matrix(1, 1, 1, 1, 1), q, 6, "MultipleStartTimes1", 0, 1, 1);
  ASSERT_EQ(f.Generate(), 0) << f.console();
  ASSERT_EQ(f.At("Pheno_start1", 1, 1), -1);
  f.SetTemperature(30);
  int d = 100;
  while (f.At("Pheno_start1", 1, 1) < 0 && d < 200) f.Step(DateOf(2001, d++), 1440);
  const int start = d - 1;
  EXPECT_EQ(std::vector<double>(q[1][1], q[1][1] + 7),
            (std::vector<double>{0, 1, 20, 50, 80, static_cast<double>(start), 777}));
}

// The balance vegetation period, its counters and the registry flags.
TEST(LanduseParameterUpdate, VegetationPeriodOverTwoYears) {
  // 70 has no balance period and resets on day 100; 71 runs from fixpoint 2
  // (day 120) to fixpoint 3 (day 240) and has no reset day of its own.
  const std::string lists =
      "JulDays = 30 120 240 330; LAI = 1 4 4 2; RootDepth = 0.2 0.8 0.8 0.4; AltDep = 0 0 0 0; " +
      kFlatLists;
  const std::string always = Block(70, "VariableDayCount",
                                   "JDVegetationResetForBalance = 100; "
                                   "JDVegetationWriteForBalance = 200; " +
                                       lists);
  const std::string season = Block(71, "VariableDayCount",
                                   "StartVegetationPeriodForBalance = 2; "
                                   "StopVegetationPeriodForBalance = 3; " +
                                       lists);
  for (bool topmodel : {false, true}) {
    SCOPED_TRACE(topmodel);
    LanduseGridsFixture f({always, season}, {{1, 1, N}}, {{400, 400, 400}}, {{{1, 2, 1}}});
    ASSERT_EQ(f.Generate(), 0);
    const int lastEntry = f.ini().FirstFreeGridEntry() - 1;
    GridRegistry& registry = f.registry();
    for (std::int64_t year : {2001, 2002}) {
      int d = 0;
      for (const ModelDate& date : DaysOfYear(year)) {
        ++d;
        for (int i = 1; i <= lastEntry; ++i)
          registry[i].vegetationReset = registry[i].vegetationWrite = 0;
        if (topmodel)
          f.ini().UpdateLanduseParametersTopmodel(date.hour, date.day, date.month, date.year, 1440,
                                                  nullptr, nullptr, nullptr, nullptr);
        else
          f.Step(date, 1440);
        const bool flags = !topmodel;
        for (int i = 1; i <= lastEntry; ++i) {
          ASSERT_EQ(registry[i].vegetationReset, flags && d == 100) << d << " " << i;
          ASSERT_EQ(registry[i].vegetationWrite, flags && d == 200) << d << " " << i;
        }
        ASSERT_EQ(registry[lastEntry + 1].vegetationReset, 0);
        const double always = f.At("VegetationDuration1", 1, 1);
        const double season = f.At("VegetationDuration1", 1, 2);
        ASSERT_EQ(f.At("VegetationStart1", 1, 1), 0);
        if (year == 2001)
          ASSERT_EQ(always, d < 100 ? d : d - 99) << d;
        else
          ASSERT_EQ(always, d < 100 ? 266 + d : d - 99) << d;
        if (year == 2001 && d < 120)
          ASSERT_EQ(season, 0) << d;
        else if (year == 2002 && d < 100)
          ASSERT_EQ(season, 120) << d;
        else if (d >= 100 && d < 120)
          ASSERT_EQ(season, 0) << d;
        else
          ASSERT_EQ(season, std::min(d, 239) - 119) << d;
        ASSERT_EQ(f.At("VegetationDuration1", 1, 3), N);
      }
    }
  }
}

// The TOPMODEL update: the set-up's limits, no flags, and soil water moved
// between the active and the inactive store as the root zone changes: the
// usable field capacity follows the root depth and the water is kept.
TEST(LanduseParameterUpdate, TopmodelLimitsAndSoilStorages) {
  const std::string lists =
      "JulDays = 1 101 201 366; AltDep = 0 0 0 0; LAI = 1 1 1 1; "
      "VCF = 1 1 1 1; Albedo = 0.2 0.2 0.2 0.2; "
      "rsc = -5 -5 -5 -5; Z0 = 0.005 0.005 0.005 0.005; ";
  const std::string deeper = Block(80, "VariableDayCount", lists + "RootDepth = 0.5 1.5 1.5 0.5;");
  const std::string shallower = Block(81, "VariableDayCount", lists + "RootDepth = 1 0.5 0.5 1;");
  for (bool topmodel : {false, true}) {
    SCOPED_TRACE(topmodel);
    LanduseGridsFixture f({deeper, shallower}, {{1, 1, 1}}, {{400, 400, 400}}, {{{1, 1, 2}}});
    Grid capacity = f.Register("available_soil_moisture", {{100, 100, 100}});
    Grid storage = f.Register("soil_storage", {{0.6, 0.6, 0.6}});
    Grid old = f.Register("soil_storage_old", {{0, 0, 0}});
    Grid partition = f.Register("saturated_soil_partition", {{0.2, 0.2, 0.2}});
    Grid inactive = f.Register("inaktive_field_capacity", {{10, 1, 10}});
    Grid inactiveMoisture = f.Register("inaktive_soil_moisture", {{0.9, 0.9, 0.9}});
    ASSERT_EQ(f.Generate(), 0);
    std::vector<double> water;
    for (int c = 1; c <= 3; ++c)
      water.push_back(storage[1][c] * capacity[1][c] + inactive[1][c] * inactiveMoisture[1][c]);
    const ModelDate day2 = DateOf(2001, 2);
    if (topmodel)
      f.ini().UpdateLanduseParametersTopmodel(day2.hour, day2.day, day2.month, day2.year, 1440, old,
                                              partition, inactive, inactiveMoisture);
    else
      f.Step(day2, 1440);
    EXPECT_EQ(f.At("SurfaceCanopyResistance1", 1, 1), topmodel ? 0 : -5);
    EXPECT_EQ(f.At("RoughnessLength1", 1, 1), topmodel ? 0.01 : 0.005);
    if (!topmodel) {
      EXPECT_EQ(capacity[1][1], 100);
      continue;
    }
    for (int i = 1; i < f.ini().FirstFreeGridEntry(); ++i)
      EXPECT_EQ(f.registry()[i].vegetationReset, 0);
    // Roots from 0.5 to 0.51 m: capacity 102 mm, the 2 mm more taken from
    // the inactive store (10 mm there; 1 mm in the second cell, the rest
    // at full capacity).
    EXPECT_DOUBLE_EQ(capacity[1][1], 102);
    EXPECT_DOUBLE_EQ(inactive[1][1], 8);
    EXPECT_DOUBLE_EQ(storage[1][1], (60 + 2 * 0.9) / 102);
    EXPECT_DOUBLE_EQ(inactive[1][2], 0);
    EXPECT_DOUBLE_EQ(inactiveMoisture[1][2], 1);
    EXPECT_DOUBLE_EQ(storage[1][2], (0.9 + 60 + 1) / 102);
    // Roots from 1 to 0.995 m: half a millimetre of capacity goes inactive
    // with its water.
    EXPECT_DOUBLE_EQ(capacity[1][3], 99.5);
    EXPECT_DOUBLE_EQ(inactive[1][3], 10.5);
    EXPECT_DOUBLE_EQ(storage[1][3], 0.6);
    for (int c = 1; c <= 3; ++c) {
      const double after = storage[1][c] * capacity[1][c] + inactive[1][c] * inactiveMoisture[1][c];
      EXPECT_NEAR(after, water[c - 1] + (c == 2 ? 1 : 0), 1e-12) << c;
      EXPECT_EQ(old[1][c], storage[1][c]);
      EXPECT_NEAR(partition[1][c], 1 - 0.8 * 100 / capacity[1][c], 1e-12);
    }
  }
}

// TOPMODEL with permafrost: the snow model lowers the root depth of layer 1
// to the thaw depth between daily updates. The usable field capacity
// follows the root depth the permafrost allows at each day's end (100 mm
// per metre here, at least 0.01 m), never more than the table's 1 m holds;
// a shrinking root zone hands its soil with the water in it to the inactive
// store, so the water of the two stores stays. Also a warm start of the
// update from its state mid-way continues bit for bit.
TEST(LanduseParameterUpdate, TopmodelCapacityFollowsThePermafrostsRootDepth) {
  const std::string metre = Block(
      90, "VariableDayCount",
      "JulDays = 1 101 201 366; AltDep = 0 0 0 0; LAI = 1 1 1 1; VCF = 1 1 1 1; "
      "Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; Z0 = 0.1 0.1 0.1 0.1; RootDepth = 1 1 1 1;");
  // Thaw depth at each day's end: rising past the table's depth, a refreeze
  // in the day (root depth 0), thawing again; the cells thaw apart.
  const std::vector<std::vector<double>> thaw = {{0, 0.2, 0.05}, {0.1, 0.4, 0.05}, {0.3, 1.5, 0.2},
                                                 {0.6, 2, 0.2},  {0, 0.7, 0.4},    {0.25, 0.9, 0},
                                                 {0.5, 1, 0.8},  {1.2, 0.3, 0.6}};
  constexpr std::size_t kSplitDay = 4;
  struct Run {
    explicit Run(const std::string& block)
        : f({block}, {{1, 1, 1}}, {{400, 400, 400}}, {{{1, 1, 1}}}) {
      capacity = f.Register("available_soil_moisture", {{100, 100, 100}});
      storage = f.Register("soil_storage", {{0.6, 0.9, 0.3}});
      old = f.Register("soil_storage_old", {{0, 0, 0}});
      partition = f.Register("saturated_soil_partition", {{0.2, 0.2, 0.2}});
      inactive = f.Register("inaktive_field_capacity", {{0, 0, 0}});
      inactiveMoisture = f.Register("inaktive_soil_moisture", {{0, 0, 0}});
      thawDepth = f.Register("PermafrostThawDepth", {{0, 0, 0}});
      f.Register("ThawCoeffPermaFrost", {{0.1, 0.1, 0.1}});
      EXPECT_EQ(f.Generate(), 0);
    }
    // The day's update, then the snow model's limit of the step.
    void Day(std::size_t day, const std::vector<double>& depth) {
      const ModelDate date = DateOf(2001, static_cast<int>(day) + 2);
      for (int c = 1; c <= 3; ++c) thawDepth[1][c] = depth[static_cast<std::size_t>(c - 1)];
      f.ini().UpdateLanduseParametersTopmodel(date.hour, date.day, date.month, date.year, 1440, old,
                                              partition, inactive, inactiveMoisture);
      Grid root = f.Find("root_depth1");
      for (int c = 1; c <= 3; ++c) root[1][c] = std::min(root[1][c], thawDepth[1][c]);
    }
    double Water(int c) const {
      return storage[1][c] * capacity[1][c] + inactive[1][c] * inactiveMoisture[1][c];
    }
    LanduseGridsFixture f;
    Grid capacity, storage, old, partition, inactive, inactiveMoisture, thawDepth;
  };
  Run whole(metre);
  std::vector<double> water;
  for (int c = 1; c <= 3; ++c) water.push_back(whole.Water(c));
  std::vector<double> state;
  for (std::size_t day = 0; day < thaw.size(); ++day) {
    SCOPED_TRACE(day);
    if (day == kSplitDay) state = whole.f.ini().StepState();
    whole.Day(day, thaw[day]);
    for (int c = 1; c <= 3; ++c) {
      const double depth =
          std::max(std::min(1.0, thaw[day][static_cast<std::size_t>(c - 1)]), 0.01);
      EXPECT_NEAR(whole.capacity[1][c], 100 * depth, 1e-9) << c;
      EXPECT_LE(whole.capacity[1][c], 100 + 1e-9) << c;
      EXPECT_NEAR(whole.Water(c), water[static_cast<std::size_t>(c - 1)], 1e-9) << c;
      EXPECT_EQ(whole.old[1][c], whole.storage[1][c]);
    }
  }
  // The second piece starts from the state of the first: the soil's grids
  // as the soil model's own state carries them.
  Run piece(metre);
  Run first(metre);
  for (std::size_t day = 0; day < kSplitDay; ++day) first.Day(day, thaw[day]);
  for (int c = 1; c <= 3; ++c)
    for (auto [to, from] : {std::pair{piece.storage, first.storage},
                            {piece.old, first.old},
                            {piece.partition, first.partition},
                            {piece.inactive, first.inactive},
                            {piece.inactiveMoisture, first.inactiveMoisture},
                            {piece.thawDepth, first.thawDepth}})
      to[1][c] = from[1][c];
  ASSERT_TRUE(piece.f.ini().RestoreStepState(state));
  for (std::size_t day = kSplitDay; day < thaw.size(); ++day) piece.Day(day, thaw[day]);
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(piece.capacity[1][c], whole.capacity[1][c]) << c;
    EXPECT_EQ(piece.storage[1][c], whole.storage[1][c]) << c;
    EXPECT_EQ(piece.inactive[1][c], whole.inactive[1][c]) << c;
    EXPECT_EQ(piece.inactiveMoisture[1][c], whole.inactiveMoisture[1][c]) << c;
  }
}
