// Static glaciers in the snow model: the "ice_firn" codes, the glacier path
// of a cell, and the reservoirs whose outflow closes the glacier water
// balance over a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "registry_lookup.h"
#include "snow/glacier_state.h"
#include "snow/snowmod.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// Ten rows of ten cells: subbasin 1 the first nine rows, subbasin 2 the last
// row. The glacier takes the first row of subbasin 1.
const std::vector<std::string> kRows(10, "1111111111");

// Set by a warm start: both sections read their state grids.
int gReadGrids = 0;
// Set by the glacier-method-13 cases: the snow method, its degree-day
// factor, and the statistics code of the table of the snow beside glaciers.
int gSnowMethod = 1;
int gC0 = 3;
int gWithoutGlaciersCode = 0;
// The recession constants of the three glacier reservoirs.
std::string gRecessions = "3 kice\n5 kfirn\n2 ksnow\n";

std::string SnowSection(int minutes) {
  std::string t = "[snow_model]\n1\n" + std::to_string(minutes) + "\n" +
                  std::to_string(gSnowMethod) +
                  " method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n" + std::to_string(gC0) +
                  " C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n" + std::to_string(gReadGrids) +
       " readgrid\n";
  if (gSnowMethod <= 4) return t;
  t += "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  for (const char* g : {"input", "mobile", "deposition"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  return t + "55\n2\n30\n0.01\n1.2\n1\n1 scaling\n";
}

std::string IceFirnSection(int method) {
  std::ostringstream t;
  t << "[ice_firn]\n"
    << method << "\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
    << gRecessions << "1 Qice\n2 Qfirn\n0.5 Qsnow\n"
    << "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\n";
  if (method < 11) return t.str();
  t << "qsg.txt 0\n"
    << gReadGrids << " read\n3 2000 0.5\n10 7\n28.5 1.36 3 0\nfirnstack.asc\n0\nwe.txt 0\n"
    << "gmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1 debris\nsnow_wo.txt "
    << gWithoutGlaciersCode << "\n";
  for (int k = 39; k <= 52; k += 2) t << "g" << k << ".asc\n0\n";
  t << "800 0.25\n";
  return t.str();
}

struct GlacierRun {
  ModuleSettings s{kRows};
  std::unique_ptr<schneemodellklasse> snow;
  int errorWord = -1;

  GlacierRun(int method, bool relativeAreas, const std::function<double(int, int)>& iceFirn,
             int minutes = 60, const std::string& more = "",
             const std::function<void(ModuleSettings&)>& moreGrids = nullptr,
             const std::vector<HRURecord>* units = nullptr) {
    if (moreGrids) moreGrids(s);
    for (const char* n : {"albedo", "landuse1", "temperature", "precipitation", "[elevation_model]",
                          "global_radiation"})
      if (RegistryIndex(*s.reader.d, n, true) <= 0)
        s.reader.Give(n, std::string(n) + ".asc",
                      [this](int r, int c) { return s.reader.Valid(r, c) ? 0.0 : kNodata; });
    s.reader.Give("zonegrid_soilmodel", "sub.asc", [](int r, int) { return r <= 9 ? 1.0 : 2.0; });
    if (iceFirn && method < 11) s.reader.Give("ice_firn", "ice.asc", iceFirn);
    if (relativeAreas)
      s.reader.Give("RelCellArea", "rel.asc", [](int, int c) { return c <= 5 ? 0.5 : 1.5; });
    s.Control(SnowSection(minutes) + IceFirnSection(method) + more);
    SnowModelArgs a;
    a.base = s.args;
    if (units) {
      a.base.base.hruSwitch = 1;
      a.base.base.hruList = units;
    }
    snow = std::make_unique<schneemodellklasse>(errorWord, a);
    if (errorWord == 0) snow->SelectPrecipitationGrid(false);
  }
  ~GlacierRun() {
    if (snow) snow->Cleanup();
  }
};

// The glacier on row 1: ice on columns 1-6, firn on 7-10.
double TenGlacierCells(int r, int c) { return r == 1 ? (c <= 6 ? 1 : 2) : kNodata; }

// The same temperature and precipitation on every cell of the 10 x 10 basin.
void Weather(Grid T, Grid P, double temperature, double precipitation) {
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) {
      T[r][c] = temperature;
      P[r][c] = precipitation;
    }
}

TEST(WarmStartGlaciers, IceFirnHoldsCodesOnly) {
  for (double bad : {0.5, 0.0, 3.0, -1.0}) {
    GlacierRun run(1, false, [bad](int r, int c) { return r == 2 && c == 3 ? bad : kNodata; });
    EXPECT_EQ(run.errorWord, 80) << bad;
    std::ostringstream value;
    value << bad;
    EXPECT_NE(run.s.Console().find("The ice_firn grid must hold 1 (ice) or 2 (firn) at glacier "
                                   "cells and nodata elsewhere; value " +
                                   value.str() + " at row 2 and col 3"),
              std::string::npos)
        << run.s.Console();
  }
  GlacierRun good(2, false, TenGlacierCells);
  EXPECT_EQ(good.errorWord, 0) << good.s.Console();
  ASSERT_NE(good.snow->Glaciers().Reservoirs(), nullptr);
  EXPECT_EQ(good.snow->Glaciers().Reservoirs()->ice, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(good.snow->Glaciers().Reservoirs()->firn[2], 2);
}

// Runs warm steps and checks that the glacier outflow of every subbasin
// over the run equals the cells' melt minus the change of the reservoirs.
void CheckBalance(int method, bool relativeAreas) {
  GlacierRun run(method, relativeAreas, TenGlacierCells);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  const double k[3] = {3, 5, 2};
  auto storage = [&](int i) {
    const auto& q = *snow.Glaciers().Reservoirs();
    double sum = 0;
    const double* contents[3] = {&q.ice[i], &q.firn[i], &q.snow[i]};
    for (int r = 0; r < 3; ++r) {
      const double a = std::exp(-1 / k[r]);
      sum += *contents[r] * a / (1 - a);
    }
    return g.shares[static_cast<std::size_t>(i)].Share() * sum;
  };
  const double before = storage(1);
  double out = 0, melt = 0, area = 0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c)
      if (r <= 9) area += relativeAreas ? (c <= 5 ? 0.5 : 1.5) : 1;
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  for (int step = 0; step < 48; ++step) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = step < 6 ? -3 : 4 + std::sin(step + c);
        P[r][c] = step < 6 ? 3 + 0.1 * c : 0;
      }
    const ModelDate date{step % 24 + 1, 10 + step / 24, 7, 2001};
    snow.RunSnowStep(date);
    snow.FinishSnowStep(date);
    for (int c = 1; c <= 10; ++c) {
      const double w = relativeAreas ? (c <= 5 ? 0.5 : 1.5) : 1;
      melt += w * (g.meltIce[1][c] + g.meltFirn[1][c] + g.melt[1][c]);
    }
    out += snow.GetGlacierOutflow()[1] * area;
    EXPECT_EQ(snow.GetGlacierOutflow()[2], 0);
  }
  EXPECT_GT(melt, 100);
  EXPECT_NEAR(out, melt - (storage(1) - before) * area, 1e-9 * melt);
}

TEST(WarmStartGlaciers, GlacierOutflowClosesTheBalanceOfTheReservoirs) {
  for (int method : {1, 2})
    for (bool relativeAreas : {false, true}) CheckBalance(method, relativeAreas);
}

// A recession constant of 0 keeps nothing: each step's melt leaves in that
// step. Written as -0 it made the outflow nan.
TEST(WarmStartGlaciers, ReservoirsWithoutRecessionPassTheMeltOnAtOnce) {
  gRecessions = "0 kice\n-0 kfirn\n0 ksnow\n";
  GlacierRun run(1, false, TenGlacierCells);
  gRecessions = "3 kice\n5 kfirn\n2 ksnow\n";
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  double total = 0;
  for (int step = 0; step < 24; ++step) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = step < 6 ? -3 : 4 + std::sin(step + c);
        P[r][c] = step < 6 ? 3 + 0.1 * c : 0;
      }
    const ModelDate date{step % 24 + 1, 10, 7, 2001};
    snow.RunSnowStep(date);
    snow.FinishSnowStep(date);
    double melt = 0;
    for (int c = 1; c <= 10; ++c) melt += g.meltIce[1][c] + g.meltFirn[1][c] + g.melt[1][c];
    // Subbasin 1 holds 90 cells.
    const double out = snow.GetGlacierOutflow()[1] * 90;
    ASSERT_TRUE(std::isfinite(out)) << "step " << step;
    EXPECT_NEAR(out, melt, 1e-12 * (1 + melt)) << "step " << step;
    total += melt;
  }
  EXPECT_GT(total, 10);
}

TEST(WarmStartGlaciers, IceMeltsOnlyOnceTheGlacierSnowIsGone) {
  GlacierRun run(1, false, TenGlacierCells);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  Weather(T, P, -5, 1);
  ModelDate date{1, 1, 7, 2001};
  snow.RunSnowStep(date);
  snow.FinishSnowStep(date);
  EXPECT_EQ(g.solid[1][1], 1);
  // 6 degrees: 0.75 mm of snow melt per step (3 x 6 / 24), ice 1.5 mm.
  Weather(T, P, 6, 0);
  date.hour = 2;
  snow.RunSnowStep(date);
  EXPECT_EQ(g.meltIce[1][1], 0);
  EXPECT_NEAR(g.solid[1][1], 0.25, 1e-12);
  snow.FinishSnowStep(date);
  date.hour = 3;
  snow.RunSnowStep(date);
  // The last 0.25 mm of snow melts, and the ice gives 1.5 - 0.25.
  EXPECT_EQ(g.solid[1][1], 0);
  EXPECT_NEAR(g.meltIce[1][1], 1.25, 1e-12);
  EXPECT_EQ(g.meltFirn[1][1], 0);
  EXPECT_NEAR(g.meltFirn[1][8], 4 * 6 / 24.0 - 0.25, 1e-12);
  EXPECT_EQ(g.meltIce[1][8], 0);
  snow.FinishSnowStep(date);
}

// At 1 degC, a quarter into the rain/snow band of T0R 0.5 and transzone 1,
// 4 mm fall as 1 mm of snow and 3 mm of rain on both parts of a glacier
// cell; neither part melts in the step whose last step left it bare, the
// next step melts 3 x 1 / 24 mm on each.
TEST(WarmStartGlaciers, GlacierSnowOfTheBandMeltsFromTheNextStep) {
  GlacierRun run(1, false, TenGlacierCells);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  Weather(T, P, 1, 4);
  ModelDate date{1, 1, 7, 2001};
  snow.RunSnowStep(date);
  EXPECT_NEAR(snow.SnowFraction()[1][1], 1, 1e-12);
  EXPECT_NEAR(snow.RainFraction()[1][1], 3, 1e-12);
  // The rain beyond 0.1 mm per mm of snow leaves each part.
  EXPECT_NEAR(snow.Solid()[1][1], 1, 1e-12);
  EXPECT_NEAR(snow.Outflow()[1][1], 2.9, 1e-12);
  EXPECT_NEAR(g.solid[1][1], 1, 1e-12);
  EXPECT_NEAR(g.melt[1][1], 2.9, 1e-12);
  EXPECT_EQ(g.meltIce[1][1], 0);
  snow.FinishSnowStep(date);
  date.hour = 2;
  snow.RunSnowStep(date);
  EXPECT_NEAR(snow.Solid()[1][1], 2 - 0.125, 1e-12);
  EXPECT_NEAR(g.solid[1][1], 2 - 0.125, 1e-12);
  snow.FinishSnowStep(date);
}

// A debris cover of 0.5 halves the ice melt, 6 x 6 / 24 mm at 6 degC; a
// nodata cell of the debris grid melts as bare ice.
TEST(WarmStartGlaciers, DebrisNodataMeltsAsBareIce) {
  GlacierRun run(1, false, TenGlacierCells, 60, "", [](ModuleSettings& m) {
    m.reader.Give("debris_on_glaciers", "debris.asc",
                  [](int r, int c) { return r == 1 && c == 1 ? kNodata : 0.5; });
  });
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  Grid T = run.s.Get("temperature");
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) T[r][c] = 6;
  const ModelDate date{1, 1, 7, 2001};
  run.snow->RunSnowStep(date);
  EXPECT_NEAR(g.meltIce[1][1], 1.5, 1e-12);
  EXPECT_NEAR(g.meltIce[1][2], 0.75, 1e-12);
  run.snow->FinishSnowStep(date);
}

// A cell of permafrost under a night at 0 degrees: thaw coefficient 0.5,
// refreezing after 2 snow-covered days, snow-free up to 5 mm.
struct PermafrostRun : GlacierRun {
  PermafrostRun(int minutes, double rootDepth)
      : GlacierRun(1, false, nullptr, minutes,
                   "[permafrost]\n1 method\n2 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\n"
                   "thaw.txt 0\n1e-10 ksat\n",
                   [rootDepth](ModuleSettings& m) {
                     for (auto [n, v] : {std::pair{"ThawCoeffPermaFrost", 0.5},
                                         {"PermafrostThawDepth", 0.0},
                                         {"root_depth1", rootDepth},
                                         {"temperature_night", 0.0}})
                       m.reader.Give(n, std::string(n) + ".asc", [&m, v](int r, int c) {
                         return m.reader.Valid(r, c) ? v : kNodata;
                       });
                   }) {}

  // A step of the same weather on every cell, the night as cold as the day.
  void Step(const ModelDate& date, double temperature, double precipitation) {
    Grid T = s.Get("temperature"), P = s.Get("precipitation");
    Grid night = s.Get("temperature_night");
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = night[r][c] = temperature;
        P[r][c] = precipitation;
      }
    snow->RunSnowStep(date);
    snow->FinishSnowStep(date);
  }
};

TEST(WarmStartGlaciers, PermafrostThawsWithTheSquareRootOfSnowFreeDays) {
  PermafrostRun run(1440, 0.8);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  // Both day counts were created with 0 on valid cells.
  ASSERT_NE(run.s.Get("SnowFreeDaysGrid"), nullptr);
  ASSERT_NE(run.s.Get("SnowCoverDaysGrid"), nullptr);
  Grid depth = run.s.Get("PermafrostThawDepth"), root = run.s.Get("root_depth1");
  struct Day {
    double T, P;
    double depth, root;
  };
  // Two snow-free days: 0.5 sqrt(1), 0.5 sqrt(2); then snow: the depth holds
  // for the first snow day and returns to 0 on the second.
  const Day days[] = {{5, 0, 0.5, 0.5},
                      {5, 0, 0.5 * std::sqrt(2.0), 0.5},
                      {-10, 20, 0.5 * std::sqrt(2.0), 0.5},
                      {-10, 20, 0, 0}};
  int k = 0;
  for (const Day& d : days) {
    run.Step({24, 1 + k++, 7, 2001}, d.T, d.P);
    EXPECT_NEAR(depth[3][4], d.depth, 1e-12) << k;
    EXPECT_NEAR(root[3][4], d.root, 1e-12) << k;
  }
}

// The day counts behind the thaw depth are days whatever the step: 36 hours
// free of snow thaw as deep as a day and a half, and the ground refreezes
// once snow has lain Min_Snow_Age_Refreeze = 2 days, that is on the 48th
// hourly step, the 16th three-hourly one or the 2nd daily one.
TEST(WarmStartGlaciers, PermafrostCountsDaysWhateverTheStepLength) {
  struct Case {
    int minutes;
    int freeSteps;      // steps without snow
    double freeDays;    // the time they make
    int refreezeSteps;  // snow-covered steps until the depth returns to 0
  };
  const Case cases[] = {{60, 36, 1.5, 48}, {180, 12, 1.5, 16}, {1440, 3, 3, 2}};
  for (const Case& k : cases) {
    PermafrostRun run(k.minutes, 5.0);
    ASSERT_EQ(run.errorWord, 0) << run.s.Console();
    Grid depth = run.s.Get("PermafrostThawDepth"), root = run.s.Get("root_depth1");
    const int stepsPerDay = 1440 / k.minutes;
    const double thawed = 0.5 * std::sqrt(k.freeDays);
    for (int step = 1; step <= k.freeSteps + k.refreezeSteps; ++step) {
      const bool snowy = step > k.freeSteps;
      const int hour = (step - 1) % stepsPerDay * k.minutes / 60 + k.minutes / 60;
      // One snowfall that lies unmelted in the cold.
      run.Step({hour, 1 + (step - 1) / stepsPerDay, 7, 2001}, snowy ? -10 : 5,
               step == k.freeSteps + 1 ? 20 : 0);
      const double expected = step <= k.freeSteps ? 0.5 * std::sqrt(double(step) / stepsPerDay)
                              : step < k.freeSteps + k.refreezeSteps ? thawed
                                                                     : 0.0;
      ASSERT_NEAR(depth[3][4], expected, 1e-12) << k.minutes << " min, step " << step;
    }
    // Roots reach no deeper than the thawed ground.
    EXPECT_NEAR(root[3][4], 0.0, 1e-12) << k.minutes;
    EXPECT_NEAR(run.s.Get("SnowFreeDaysGrid")[3][4], 0.0, 1e-12) << k.minutes;
  }
}

// Snow up to Max_SWE_SnowFree = 5 mm still counts as snow-free ground: a
// day with exactly 5 mm lying thaws on as the second snow-free day, and only
// the days above it count towards refreezing.
TEST(WarmStartGlaciers, PermafrostCountsSnowAtTheLimitAsSnowFree) {
  PermafrostRun run(1440, 5.0);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  Grid depth = run.s.Get("PermafrostThawDepth");
  struct Day {
    double T, P;
    double swe, freeDays, coverDays;
  };
  const Day days[] = {{5, 0, 0, 1, 0},     // bare
                      {-10, 5, 5, 2, 0},   // 5 mm: at the limit, still free
                      {-10, 1, 6, 2, 1},   // 6 mm: covered
                      {-10, 0, 6, 0, 2}};  // refrozen
  int k = 0;
  for (const Day& d : days) {
    run.Step({24, 1 + k++, 7, 2001}, d.T, d.P);
    ASSERT_NEAR(run.snow->Solid()[3][4], d.swe, 1e-12) << "day " << k;
    EXPECT_NEAR(run.s.Get("SnowFreeDaysGrid")[3][4], d.freeDays, 1e-12) << "day " << k;
    EXPECT_NEAR(run.s.Get("SnowCoverDaysGrid")[3][4], d.coverDays, 1e-12) << "day " << k;
    const double thawed = d.coverDays >= 2 ? 0 : 0.5 * std::sqrt(std::min(k, 2));
    EXPECT_NEAR(depth[3][4], thawed, 1e-12) << "day " << k;
  }
}

// A dynamic glacier of code 5 on rows 1-2, columns 1-4, at 2400 m, one of
// code 6 at row 10 (1900 m), and the given code on every other valid cell.
// The glacier of subbasin 2, one cell low enough to hold no firn, is
// glacierized by its share.
void DynamicGrids(ModuleSettings& m, double code0 = 0, double lowCellShare = 1) {
  auto valid = [&m](int r, int c) { return m.reader.Valid(r, c); };
  m.reader.Give("GlacierizedCells", "gc.asc", [valid, lowCellShare](int r, int c) {
    if (!valid(r, c)) return kNodata;
    if (r == 10 && c == 1) return lowCellShare;
    return (r <= 2 && c <= 4) || (r == 10 && c == 1) ? 1.0 : 0.0;
  });
  m.reader.Give("GlacierCodes", "codes.asc", [valid, code0](int r, int c) {
    if (!valid(r, c)) return kNodata;
    if (r == 10 && c == 1) return 6.0;
    return r <= 2 && c <= 4 ? 5.0 : code0;
  });
  m.reader.Give("[elevation_model]", "dem.asc",
                [](int r, int) { return r == 10 ? 1900.0 : 2400.0; });
}

TEST(WarmStartGlaciers, DynamicGlaciersStartTheirFirnAndClearCodeZero) {
  GlacierRun run(11, false, nullptr, 60, "", [](ModuleSettings& m) { DynamicGrids(m); });
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  // 3 levels of 0.5 per metre above 2000 m.
  EXPECT_EQ(g.firn[1][1][1], 200);
  EXPECT_EQ(g.firn[1][1][3], 200);
  EXPECT_EQ(g.firn[1][1][0], 600);
  EXPECT_EQ(g.firnWater[1][1], 600);
  EXPECT_EQ(g.firn[10][1][0], 0);
  EXPECT_EQ(g.firn[5][5][2], kNodata);
  EXPECT_EQ(g.firnWater[5][5], kNodata);
  // Code 0 is no glacier: 100 - 9 cells, one WARNING.
  EXPECT_EQ(g.codes[5][5], kNodata);
  const std::string console = run.s.Console();
  const std::string warning =
      "91 valid cells of GlacierCodes hold 0, which marks no glacier; they are set to nodata";
  ASSERT_NE(console.find(warning), std::string::npos) << console;
  EXPECT_EQ(console.find(warning, console.find(warning) + 1), std::string::npos);
  ASSERT_NE(g.list, nullptr);
  EXPECT_EQ(g.list->Records().size(), 2u);
  EXPECT_DOUBLE_EQ(g.list->Find(5)->area, 8 * 0.01);

  // Warm hours up to the evaluation on 10 July, at the step stamped 24.
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  Weather(T, P, 8, 0);
  for (int hour = 1; hour <= 24; ++hour) {
    const ModelDate date{hour, 10, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
    const bool evaluated =
        run.s.Console().find("glaciers changed, updating glaicerlist now") != std::string::npos;
    EXPECT_EQ(evaluated, hour == 24) << hour;
  }
  // No cell of code 0 became a glacier and no glacier has code 0.
  EXPECT_EQ(g.list->Find(0), nullptr);
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c)
      if (g.codes[r][c] == 0) {
        EXPECT_FALSE(g.glacier[r][c] > 0) << r << "," << c;
      }
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(g.firn[r][c][0], g.firn[r][c][1] + g.firn[r][c][2] + g.firn[r][c][3]);
}

TEST(WarmStartGlaciers, DynamicGlacierChecks) {
  struct Case {
    std::function<void(ModuleSettings&)> grids;
    const char* message;
  };
  const Case cases[] = {
      {[](ModuleSettings& m) {
         DynamicGrids(m);
         m.Get("GlacierCodes")[2][2] = kNodata;
       },
       "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must "
       "be an integer ID for each separate glacier) at row 2 and col 2"},
      {[](ModuleSettings& m) {
         DynamicGrids(m);
         m.Get("GlacierCodes")[2][2] = 0;
       },
       "at row 2 and col 2"},
      {[](ModuleSettings& m) {
         DynamicGrids(m);
         Grid f = m.Get("GlacierizedCells");
         for (int r = 1; r <= 10; ++r)
           for (int c = 1; c <= 10; ++c) f[r][c] = 0;
       },
       "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
  };
  for (const Case& k : cases) {
    GlacierRun run(12, false, nullptr, 60, "", k.grids);
    EXPECT_EQ(run.errorWord, 80);
    EXPECT_NE(run.s.Console().find(k.message), std::string::npos) << run.s.Console();
  }
}

TEST(WarmStartGlaciers, ResponseUnitMembersTakeTheGlacierStateOfTheirMaster) {
  // (1, 2) is a member of unit 7 whose master is (1, 1); (1, 3) is a member
  // without a number, skipped; every other cell is a master of its own.
  const std::vector<HRURecord> units = {{}, {7, "7", 1, 1}};
  auto grids = [](ModuleSettings& m) {
    DynamicGrids(m);
    m.reader.Give("MasterHydrologicResponseUnits", "master.asc",
                  [](int r, int c) { return r == 1 && (c == 2 || c == 3) ? kNodata : 1.0; });
    m.reader.Give("HydrologicResponseUnits", "hru.asc",
                  [](int r, int c) { return r == 1 && c == 3 ? kNodata : 7.0; });
    m.Get("[elevation_model]")[1][2] = 2200;
  };
  GlacierRun run(11, false, nullptr, 60, "", grids, &units);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  Grid T = run.s.Get("temperature");
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) T[r][c] = 9;
  const double skipped = g.firn[1][3][0];
  for (int hour = 1; hour <= 3; ++hour) {
    const ModelDate date{hour, 1, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
  }
  EXPECT_LT(g.firn[1][1][0], 600);
  for (int l = 0; l <= 3; ++l) EXPECT_EQ(g.firn[1][2][l], g.firn[1][1][l]) << l;
  EXPECT_EQ(g.firnWater[1][2], g.firnWater[1][1]);
  EXPECT_EQ(g.meltFirn[1][2], g.meltFirn[1][1]);
  EXPECT_EQ(g.massBalance[1][2], g.massBalance[1][1]);
  EXPECT_EQ(g.firn[1][3][0], skipped);
}

// Steps of 9 and 10 July: snow, then melt; the evaluation on 10 July, 24 h.
void StepDynamic(GlacierRun& run, int first, int last) {
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  for (int k = first; k < last; ++k) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = k < 8 ? -3 + 0.1 * c : 6 + std::sin(k + r);
        P[r][c] = k < 8 ? 2 + 0.1 * r : 0;
      }
    const ModelDate date{k % 24 + 1, 9 + k / 24, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
  }
}

TEST(WarmStartGlaciers, DynamicGlaciersWarmStartAsTheContinuousRun) {
  const char* kStateGrids[][2] = {{"snowstorage_solid", "solid.asc"},
                                  {"snowstorage_liquid", "liquid.asc"},
                                  {"snow_storage_total", "total.asc"},
                                  {"days_snow", "days.asc"},
                                  {"snow_age", "age.asc"},
                                  {"GlacierMassBalance", "gmb.asc"},
                                  {"OldGlacierMassBalance", "gmbold.asc"},
                                  {"SolidSnowStorage_onGlacier", "g39.asc"},
                                  {"LiquidSnowStorage_onGlacier", "g41.asc"},
                                  {"TotalSnowStorage_onGlacier", "g43.asc"}};
  for (int k : {4, 12, 30}) {
    gReadGrids = 0;
    GlacierRun continuous(11, false, nullptr, 60, "", [](ModuleSettings& m) { DynamicGrids(m); });
    GlacierRun first(11, false, nullptr, 60, "", [](ModuleSettings& m) { DynamicGrids(m); });
    ASSERT_EQ(first.errorWord, 0) << first.s.Console();
    StepDynamic(continuous, 0, 48);
    StepDynamic(first, 0, k);
    schneemodellklasse& a = *first.snow;
    a.ReadSnowState("state.txt_0", 0);
    // The state the second run starts from, written into its directory.
    auto store = [&](ModuleSettings& m) {
      const std::string dir = m.reader.outputDirectory + "/";
      for (const auto& [name, file] : kStateGrids)
        a.WriteGridAsIs(dir + file, first.s.Get(name), false, true);
      a.WriteStack(dir + "firnstack.asc", a.Glaciers().State()->firn, 3, false, true);
      for (const char* name : {"GlacierizedCells", "GlacierCodes"}) {
        Grid from = first.s.Get(name);
        m.reader.Give(name, std::string(name) + ".asc",
                      [from](int r, int c) { return from[r][c]; });
      }
      m.reader.Give("[elevation_model]", "dem.asc",
                    [](int r, int) { return r == 10 ? 1900.0 : 2400.0; });
      a.ReadSnowState(dir + "state.txt_0", 0);
      ASSERT_TRUE(a.WriteSnowState(false));
    };
    gReadGrids = 1;
    GlacierRun second(11, false, nullptr, 60, "", store);
    gReadGrids = 0;
    ASSERT_EQ(second.errorWord, 0) << second.s.Console();
    second.snow->ReadSnowState("state.txt_0", 1);
    StepDynamic(second, k, 48);
    schneemodellklasse& b = *second.snow;
    schneemodellklasse& c = *continuous.snow;
    EXPECT_GT(c.GetGlacierOutflow()[1], 0);
    EXPECT_NE(continuous.s.Console().find("glaciers changed"), std::string::npos);
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(b.GetGlacierOutflow()[i], c.GetGlacierOutflow()[i]) << k;
      EXPECT_EQ(b.Glaciers().Reservoirs()->ice[i], c.Glaciers().Reservoirs()->ice[i]) << k;
    }
    for (const char* name : {"GlacierizedCells", "GlacierCodes", "GlacierMassBalance",
                             "firn_WE_stack", "snow_storage_total", "TotalSnowStorage_onGlacier"})
      for (int r = 1; r <= 10; ++r)
        for (int col = 1; col <= 10; ++col)
          EXPECT_EQ(second.s.Get(name)[r][col], continuous.s.Get(name)[r][col])
              << name << " " << r << "," << col << " restart at " << k;
  }
}

// Every valid cell of the named grids takes the value.
void GiveEverywhere(ModuleSettings& m, const std::vector<std::pair<const char*, double>>& values) {
  for (auto [name, v] : values)
    m.reader.Give(name, std::string(name) + ".asc",
                  [&m, v](int r, int c) { return m.reader.Valid(r, c) ? v : kNodata; });
}

TEST(WarmStartGlaciers, Method13MeltsGlacierSnowByTheSnowMethodAsTheReference) {
  gC0 = 5;
  GlacierRun run(13, false, nullptr, 60, "", [](ModuleSettings& m) { DynamicGrids(m); });
  gC0 = 3;
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  Grid R = run.s.Get("global_radiation"), out = run.s.Get("snowcover_outflow");
  std::ostringstream arguments;
  arguments.precision(17);
  arguments << 5;
  // A glacier cell with firn, one of bare ice, one beside the glaciers.
  struct Cell {
    const char* name;
    int r, c;
  };
  const Cell cells[] = {{"firn", 1, 1}, {"ice", 10, 1}};
  std::map<std::string, double> got;
  for (int k = 0; k < 20; ++k) {
    const double t = k < 4 ? -3 : (k == 8 ? 3 : 1 + 0.5 * k), p = k < 4 ? 2 : (k == 8 ? 1 : 0);
    arguments << " " << t << "," << p;
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = t;
        P[r][c] = p;
        R[r][c] = 100;
      }
    const ModelDate date{k + 1, 9, 7, 2001};
    snow.RunSnowStep(date);
    snow.FinishSnowStep(date);
    got["free_outflow"] += out[5][5];
    for (const Cell& x : cells) {
      const std::string n = x.name;
      got[n + "_outflow"] += out[x.r][x.c];
      got[n + "_snowmelt_on_glacier"] += g.melt[x.r][x.c];
      got[n + "_firn"] += g.meltFirn[x.r][x.c];
      got[n + "_ice"] += g.meltIce[x.r][x.c];
    }
  }
  for (const Cell& x : cells) {
    const std::string n = x.name;
    got[n + "_solid"] = snow.Solid()[x.r][x.c];
    got[n + "_glacier_solid"] = g.solid[x.r][x.c];
    got[n + "_glacier_liquid"] = g.liquid[x.r][x.c];
    got[n + "_firn_level0"] = g.firn[x.r][x.c][0];
  }
  got["free_solid"] = snow.Solid()[5][5];
  int status = -1;
  std::istringstream reference(
      kalmo_test::RunPython("glacier_method13.py", arguments.str(), &status));
  ASSERT_EQ(status, 0);
  std::string name;
  double expected = 0;
  int compared = 0;
  while (reference >> name >> expected) {
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_NEAR(got[name], expected, 1e-9 * (1 + std::fabs(expected))) << name;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(got.size()));
  // Both kinds of glacier melt ran, and the snow melted by C0, not DDFsnow.
  EXPECT_GT(got["firn_firn"], 1);
  EXPECT_GT(got["ice_ice"], 1);
  EXPECT_EQ(got["firn_ice"], 0);
}

TEST(WarmStartGlaciers, Method13CarriesTheEnergyBalanceOfTheGlacierPart) {
  gSnowMethod = 5;
  GlacierRun run(13, false, nullptr, 60, "", [](ModuleSettings& m) {
    DynamicGrids(m);
    GiveEverywhere(m, {{"wind_speed", 2},
                       {"cloudiness", 0.5},
                       {"air_humidity", 0.7},
                       {"AspectCorrectedGlobalRadiation", 150},
                       {"snow_evaporation", 0}});
  });
  gSnowMethod = 1;
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  for (const char* n : {"surftemp_onGlacier", "snowtemp_onGlacier", "EnergyBalance_onGlacier",
                        "SnowEvaporation_onGlacier"})
    ASSERT_NE(run.s.Get(n), nullptr) << n;
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  for (int k = 0; k < 12; ++k) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = k < 6 ? -5 : 4;
        P[r][c] = k < 6 ? 2 : 0;
      }
    const ModelDate date{k + 1, 9, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
  }
  // A fully glacierized cell: its two parts saw the same weather from the
  // same start, so the glacier part's pack follows the cell's own.
  const std::pair<const char*, const char*> twins[] = {
      {"snowstorage_solid", "SolidSnowStorage_onGlacier"},
      {"snowstorage_liquid", "LiquidSnowStorage_onGlacier"},
      {"surftemp", "surftemp_onGlacier"},
      {"snowtemp", "snowtemp_onGlacier"},
      {"snow_evaporation", "SnowEvaporation_onGlacier"}};
  for (auto [cell, glacier] : twins)
    EXPECT_EQ(run.s.Get(glacier)[1][1], run.s.Get(cell)[1][1]) << glacier;
  EXPECT_GT(run.s.Get("SolidSnowStorage_onGlacier")[1][1], 0);
  EXPECT_GT(run.s.Get("surftemp_onGlacier")[1][1], 200);
  EXPECT_NE(run.s.Get("SnowEvaporation_onGlacier")[1][1], 0);
  // Beside the glaciers the glacier part holds nothing.
  EXPECT_EQ(run.s.Get("SolidSnowStorage_onGlacier")[5][5], 0);
}

// Each cell's pack counts with the share of the cell beside the glaciers, the
// glacier share adding 0: the mean over every cell of (1 - f) x storage.
TEST(WarmStartGlaciers, SnowBesideTheGlaciersCountsTheUnglacierizedShareOfEveryCell) {
  gWithoutGlaciersCode = 1001;
  GlacierRun run(11, false, nullptr, 60, "", [](ModuleSettings& m) {
    DynamicGrids(m);
    m.Get("GlacierizedCells")[1][1] = 0.25;
  });
  gWithoutGlaciersCode = 0;
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  double sum = 0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) {
      T[r][c] = -5;
      P[r][c] = 1 + 0.1 * c + r;
      const double f = r == 1 && c == 1 ? 0.25 : ((r <= 2 && c <= 4) || (r == 10 && c == 1));
      sum += (1 - f) * P[r][c];
    }
  const ModelDate date{1, 9, 7, 2001};
  run.snow->RunSnowStep(date);
  run.snow->FinishSnowStep(date);
  const ZoneRecord& z = run.snow->Glaciers().State()->withoutGlaciersTable.zones[1];
  ASSERT_TRUE(run.snow->Glaciers().State()->withoutGlaciersTable.table->IsOn());
  EXPECT_NEAR(z.sx / z.RelCellSum, sum / 100, 1e-12);
  EXPECT_NEAR(z.RelCellSum, 100, 1e-12);
}

}  // namespace

namespace {

// The reservoirs' outflows of the [snow_model] block in the file: subbasin
// to ice, firn and snow.
std::map<int, std::array<double, 3>> StateBlockOutflows(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line != "[snow_model]") {
  }
  std::map<int, std::array<double, 3>> q;
  const char* kinds[3] = {"Qice", "Qfirn", "Qsnow"};
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int i = 0;
    double v = 0;
    if (!(words >> i >> v)) continue;
    for (int k = 0; k < 3; ++k)
      if (line.find(std::string(kinds[k]) + "_slr") != std::string::npos) q[i][k] = v;
  }
  return q;
}

// Steps the run and checks every subbasin's glacier reservoirs: the melt of
// its glacierized areas is their outflow plus the change of the water they
// hold, as the state blocks written before and after give it.
void CheckReservoirBalance(GlacierRun& run, bool relativeAreas,
                           const std::function<void(int)>& step, int steps, double leastMelt = 10) {
  schneemodellklasse& snow = *run.snow;
  const GlacierState& g = *snow.Glaciers().State();
  const std::string dir = run.s.reader.outputDirectory + "/";
  snow.ReadSnowState("balance.txt", 0);
  auto weight = [relativeAreas](int c) { return relativeAreas ? (c <= 5 ? 0.5 : 1.5) : 1.0; };
  auto fraction = [&g](int r, int c) { return std::clamp(g.glacier[r][c], 0.0, 1.0); };
  // Subbasin 1 the first nine rows, 2 the last: their areas.
  double area[3] = {};
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) area[r <= 9 ? 1 : 2] += weight(c);
  // Held water of a discrete reservoir Q' = a Q + (1 - a) I: a Q / (1 - a),
  // over the glacierized area as it stands.
  auto held = [&](int i) {
    double glacierArea[3] = {};
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) glacierArea[r <= 9 ? 1 : 2] += weight(c) * fraction(r, c);
    EXPECT_TRUE(snow.WriteSnowState(false));
    const std::array<double, 3> q = StateBlockOutflows(dir + "balance.txt").at(i);
    const double recession[3] = {3, 5, 2};
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
      const double a = std::exp(-1 / recession[k]);
      sum += q[k] * a / (1 - a);
    }
    return sum * glacierArea[i];
  };
  const double before[3] = {0, held(1), held(2)};
  double melt[3] = {}, out[3] = {};
  std::vector<double> melting(101);  // the step's fractions, before a change of the glaciers
  for (int k = 0; k < steps; ++k) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c)
        melting[static_cast<std::size_t>(10 * r + c - 10)] = fraction(r, c);
    step(k);
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c)
        melt[r <= 9 ? 1 : 2] += weight(c) * melting[static_cast<std::size_t>(10 * r + c - 10)] *
                                (g.meltIce[r][c] + g.meltFirn[r][c] + g.melt[r][c]);
    for (int i = 1; i <= 2; ++i) out[i] += snow.GetGlacierOutflow()[i] * area[i];
  }
  for (int i = 1; i <= 2; ++i) {
    EXPECT_GT(melt[i], leastMelt) << "subbasin " << i;
    EXPECT_NEAR(melt[i], out[i] + held(i) - before[i], 1e-12 * melt[i]) << "subbasin " << i;
  }
}

}  // namespace

TEST(WarmStartGlaciers, GlacierReservoirsBalanceTheMeltOverARun) {
  // Static glaciers in both subbasins, ice and firn.
  auto twoGlaciers = [](int r, int c) {
    if (r == 1) return c <= 6 ? 1.0 : 2.0;
    return r == 10 && c <= 3 ? 2.0 : kNodata;
  };
  for (int method : {1, 2})
    for (bool relativeAreas : {false, true}) {
      SCOPED_TRACE("method " + std::to_string(method) + (relativeAreas ? ", weighted" : ""));
      GlacierRun run(method, relativeAreas, twoGlaciers);
      ASSERT_EQ(run.errorWord, 0) << run.s.Console();
      Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
      CheckReservoirBalance(
          run, relativeAreas,
          [&](int step) {
            for (int r = 1; r <= 10; ++r)
              for (int c = 1; c <= 10; ++c) {
                T[r][c] = step < 6 ? -3 : 4 + std::sin(step + c);
                P[r][c] = step < 6 ? 3 + 0.1 * c : 0;
              }
            const ModelDate date{step % 24 + 1, 10 + step / 24, 7, 2001};
            run.snow->RunSnowStep(date);
            run.snow->FinishSnowStep(date);
          },
          48);
    }
  // Dynamic glaciers over the day before their evaluation and its day,
  // whose last step changes the glacierized areas; a cell glacierized by
  // 0.6 routes that share of the melt of its snow.
  SCOPED_TRACE("dynamic");
  GlacierRun run(11, false, nullptr, 60, "", [](ModuleSettings& m) { DynamicGrids(m, 0, 0.6); });
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  std::vector<double> before;
  const Grid glacier = run.s.Get("GlacierizedCells");
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) before.push_back(glacier[r][c]);
  CheckReservoirBalance(
      run, false, [&](int step) { StepDynamic(run, step, step + 1); }, 48);
  std::vector<double> after;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) after.push_back(glacier[r][c]);
  EXPECT_NE(after, before);
}

// The evaluation runs on the last step of its day, the step every module
// ends the day with: with min_to_int_end of 30 minutes the step stamped 24
// (the test of hour + (interval + min_to_int_end) / 60 above 24 took the
// step stamped 23 as well, and evaluated twice), with 60 minutes the step
// stamped 23.
TEST(WarmStartGlaciers, TheEvaluationRunsOnceOnTheLastStepOfItsDay) {
  const std::string mark = "glaciers changed, updating glaicerlist now";
  for (auto [minutes, last] : {std::pair{0.0, 24}, {30.0, 24}, {60.0, 23}}) {
    SCOPED_TRACE(minutes);
    GlacierRun run(11, false, nullptr, 60, "", [minutes](ModuleSettings& m) {
      m.args.minToIntEnd = StepEndShift::FromMinutes(minutes);
      DynamicGrids(m);
    });
    ASSERT_EQ(run.errorWord, 0) << run.s.Console();
    Weather(run.s.Get("temperature"), run.s.Get("precipitation"), 8, 0);
    std::vector<int> evaluated;
    std::size_t seen = 0;
    for (int hour = last - 23; hour <= last; ++hour) {
      const ModelDate date{hour, 10, 7, 2001};
      run.snow->RunSnowStep(date);
      run.snow->FinishSnowStep(date);
      const std::string console = run.s.Console();
      for (std::size_t at = console.find(mark, seen); at != std::string::npos;
           at = console.find(mark, at + 1)) {
        evaluated.push_back(hour);
        seen = at + 1;
      }
    }
    EXPECT_EQ(evaluated, std::vector<int>{last});
  }
}

// A deep pack founds the first glacier of subbasin 2 at the evaluation: the
// start contents its reservoirs held while it had no glacier were never
// water of the subbasin, so its new glacier's reservoirs give only its melt.
TEST(WarmStartGlaciers, AFirstGlacierOfASubbasinStartsWithEmptyReservoirs) {
  GlacierRun run(11, false, nullptr, 60, "", [](ModuleSettings& m) {
    DynamicGrids(m);
    m.Get("GlacierizedCells")[10][1] = 0;
    m.Get("GlacierCodes")[10][1] = kNodata;
  });
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  ASSERT_FALSE(g.shares[2].hasGlacier);
  ASSERT_GT(run.snow->Glaciers().Reservoirs()->firn[2], 0);
  CheckReservoirBalance(
      run, false,
      [&](int step) {
        // A drift deeper than the 800 mm that found a glacier.
        if (step == 46)
          run.s.Get("snowstorage_solid")[10][5] = run.s.Get("snow_storage_total")[10][5] = 1000;
        StepDynamic(run, step, step + 1);
      },
      60, 0.5);
  EXPECT_TRUE(g.shares[2].hasGlacier);
}

// At the evaluation a pack deeper than the 800 mm that founds a glacier, on
// the part of a cell beside its glacier, keeps 800 mm and gives the rest to
// the glacier part, whose newest firn level takes it: the cell's water, each
// part weighed by its area, stays.
TEST(WarmStartGlaciers, TheEvaluationMovesTheExcessOfTheDeepPackOntoTheCellsGlacier) {
  GlacierRun run(11, false, nullptr, 60, "", [](ModuleSettings& m) {
    DynamicGrids(m);
    m.Get("GlacierizedCells")[1][1] = 0.25;
  });
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  const Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  const Grid solid = run.s.Get("snowstorage_solid"), total = run.s.Get("snow_storage_total");
  const auto water = [&](double glacierPart) { return 0.75 * total[1][1] + 0.25 * glacierPart; };
  double before = 0;
  for (int hour = 1; hour <= 24; ++hour) {
    Weather(T, P, -10, 0);
    if (hour == 24) {
      solid[1][1] = total[1][1] = 1000;
      before = water(g.total[1][1]);
    }
    const ModelDate date{hour, 10, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
  }
  EXPECT_NEAR(total[1][1], 800, 1e-9);
  EXPECT_NEAR(water(g.firn[1][1][1]), before, 1e-9 * before);
}
