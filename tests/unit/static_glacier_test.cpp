// Static glaciers in the snow model: the "ice_firn" codes, the glacier path
// of a cell, and the reservoirs whose outflow closes the glacier water
// balance over a run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snow/glacier_state.h"
#include "snow/snowmod.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// Ten rows of ten cells: subbasin 1 the first nine rows, subbasin 2 the last
// row. The glacier takes the first row of subbasin 1.
const std::vector<std::string> kRows(10, "1111111111");

// The step length is 60 minutes in the glacier tests and 1440 in the permafrost test, where one
// step is one day.
std::string SnowSection(int minutes) {
  std::string t = "[snow_model]\n1\n" + std::to_string(minutes) +
                  "\n1 method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
                  "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  return t + "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
}

// Tests below repeat these numbers: CheckBalance() has kice, kfirn and ksnow in its array k,
// IceFirnHoldsCodesOnly expects the start contents Qice and Qfirn, and
// IceMeltsOnlyOnceTheGlacierSnowIsGone computes with the factors 6, 4 and 3. A change here has to
// be made there too.
std::string IceFirnSection(int method) {
  return "[ice_firn]\n" + std::to_string(method) +
         "\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
         "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
         "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\n";
}

// Grids and control text are put in place before the model is constructed on them. The [ice_firn]
// section is written even when no "ice_firn" grid is given, as in the permafrost test. errorWord
// starts at -1, so a 0 must come from the constructor.
struct GlacierRun {
  ModuleSettings s{kRows};
  std::unique_ptr<schneemodellklasse> snow;
  int errorWord = -1;

  GlacierRun(int method, bool relativeAreas, const std::function<double(int, int)>& iceFirn,
             int minutes = 60, const std::string& more = "",
             const std::function<void(ModuleSettings&)>& moreGrids = nullptr) {
    if (moreGrids) moreGrids(s);
    for (const char* n : {"albedo", "landuse1", "temperature", "precipitation", "[elevation_model]",
                          "global_radiation"})
      s.reader.Give(n, std::string(n) + ".asc",
                    [this](int r, int c) { return s.reader.Valid(r, c) ? 0.0 : kNodata; });
    s.reader.Give("zonegrid_soilmodel", "sub.asc", [](int r, int) { return r <= 9 ? 1.0 : 2.0; });
    if (iceFirn) s.reader.Give("ice_firn", "ice.asc", iceFirn);
    // The weights average 1: a row sums to 5 x 0.5 + 5 x 1.5 = 10, so subbasin 1 has the area 90
    // with or without them.
    if (relativeAreas)
      s.reader.Give("RelCellArea", "rel.asc", [](int, int c) { return c <= 5 ? 0.5 : 1.5; });
    s.Control(SnowSection(minutes) + IceFirnSection(method) + more);
    SnowModelArgs a;
    a.base = s.args;
    snow = std::make_unique<schneemodellklasse>(errorWord, a);
    if (errorWord == 0) snow->SelectPrecipitationGrid(false);
  }
  ~GlacierRun() {
    if (snow) snow->Cleanup();
  }
};

// The glacier on row 1: ice on columns 1-6, firn on 7-10.
double TenGlacierCells(int r, int c) { return r == 1 ? (c <= 6 ? 1 : 2) : kNodata; }

TEST(WarmStartGlaciers, IceFirnHoldsCodesOnly) {
  for (double bad : {0.5, 0.0, 3.0, -1.0}) {
    GlacierRun run(1, false, [bad](int r, int c) { return r == 2 && c == 3 ? bad : kNodata; });
    EXPECT_EQ(run.errorWord, 80) << bad;
    // A stream writes 0.5 as "0.5" and 3.0 as "3", the form expected in the message;
    // std::to_string would add zeros up to six decimals.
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
  ASSERT_NE(good.snow->reservoirs, nullptr);
  // The index is the subbasin code and entry 0 stays 0. Subbasin 2 gets the start content as well,
  // although it has no glacier cell.
  EXPECT_EQ(good.snow->reservoirs->ice, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(good.snow->reservoirs->firn[2], 2);
}

// Runs warm steps and checks that the glacier outflow of every subbasin
// over the run equals the cells' melt minus the change of the reservoirs.
void CheckBalance(int method, bool relativeAreas) {
  GlacierRun run(method, relativeAreas, TenGlacierCells);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  GlacierState& g = *snow.glaciers;
  const double k[3] = {3, 5, 2};
  // Water still to come out of the reservoirs, in mm over the subbasin. A content q that shrinks
  // by a = exp(-1/k) per step releases q (a + a^2 + ...) = q a / (1 - a) in all; for ice with k =
  // 3, a is about 0.717 and a content of 1 stands for about 2.53 mm. The glacier's share of the
  // area scales the sum.
  auto storage = [&](int i) {
    const auto& q = *snow.reservoirs;
    double sum = 0;
    const double* contents[3] = {&q.ice[i], &q.firn[i], &q.snow[i]};
    for (int r = 0; r < 3; ++r) {
      const double a = std::exp(-1 / k[r]);
      sum += *contents[r] * a / (1 - a);
    }
    return g.shares[static_cast<std::size_t>(i)].Share() * sum;
  };
  // The reservoirs start filled, so their storage is taken before the first step.
  const double before = storage(1);
  double out = 0, melt = 0, area = 0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c)
      if (r <= 9) area += relativeAreas ? (c <= 5 ? 0.5 : 1.5) : 1;
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  for (int step = 0; step < 48; ++step) {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        // Six cold steps with 3.1 to 4 mm each build up snow, then 42 dry steps between 3 and 5
        // degrees melt it and reach the ice and firn. The sine makes the columns melt at different
        // rates.
        T[r][c] = step < 6 ? -3 : 4 + std::sin(step + c);
        P[r][c] = step < 6 ? 3 + 0.1 * c : 0;
      }
    const ModelDate date{step % 24 + 1, 10 + step / 24, 7, 2001};
    snow.RunSnowStep(date);
    snow.FinishSnowStep(date);
    for (int c = 1; c <= 10; ++c) {
      const double w = relativeAreas ? (c <= 5 ? 0.5 : 1.5) : 1;
      // The melt grids hold the amounts of one step, so they are added up step by step; row 1 has
      // all the glacier cells.
      melt += w * (g.meltIce[1][c] + g.meltFirn[1][c] + g.melt[1][c]);
    }
    // Outflow is a depth over the whole subbasin, so it is multiplied by the area to match the
    // weighted sum of cell melt.
    out += snow.GetGlacierOutflow()[1] * area;
    EXPECT_EQ(snow.GetGlacierOutflow()[2], 0);
  }
  // Without real melt the balance could close trivially, with zeros on both sides.
  EXPECT_GT(melt, 100);
  EXPECT_NEAR(out, melt - (storage(1) - before) * area, 1e-9 * melt);
}

TEST(WarmStartGlaciers, GlacierOutflowClosesTheBalanceOfTheReservoirs) {
  for (int method : {1, 2})
    for (bool relativeAreas : {false, true}) CheckBalance(method, relativeAreas);
}

TEST(WarmStartGlaciers, IceMeltsOnlyOnceTheGlacierSnowIsGone) {
  GlacierRun run(1, false, TenGlacierCells);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  schneemodellklasse& snow = *run.snow;
  GlacierState& g = *snow.glaciers;
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) {
      T[r][c] = -5;
      P[r][c] = 1;
    }
  ModelDate date{1, 1, 7, 2001};
  snow.RunSnowStep(date);
  snow.FinishSnowStep(date);
  EXPECT_EQ(g.solid[1][1], 1);
  // 6 degrees: 0.75 mm of snow melt per step (3 x 6 / 24), ice 1.5 mm.
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 10; ++c) {
      T[r][c] = 6;
      P[r][c] = 0;
    }
  date.hour = 2;
  snow.RunSnowStep(date);
  // Snow is left after this step, 1 - 0.75 = 0.25 mm, so the ice beneath must not melt yet.
  EXPECT_EQ(g.meltIce[1][1], 0);
  EXPECT_NEAR(g.solid[1][1], 0.25, 1e-12);
  snow.FinishSnowStep(date);
  date.hour = 3;
  snow.RunSnowStep(date);
  // The last 0.25 mm of snow melts, and the ice gives 1.5 - 0.25.
  EXPECT_EQ(g.solid[1][1], 0);
  EXPECT_NEAR(g.meltIce[1][1], 1.25, 1e-12);
  EXPECT_EQ(g.meltFirn[1][1], 0);
  // Column 8 is firn: 4 x 6 / 24 = 1 mm could melt, less the 0.25 mm that went into the last snow,
  // which leaves 0.75 mm.
  EXPECT_NEAR(g.meltFirn[1][8], 4 * 6 / 24.0 - 0.25, 1e-12);
  EXPECT_EQ(g.meltIce[1][8], 0);
  snow.FinishSnowStep(date);
}

TEST(WarmStartGlaciers, PermafrostThawsWithTheSquareRootOfSnowFreeDays) {
  auto grids = [](ModuleSettings& m) {
    for (auto [n, v] : {std::pair{"ThawCoeffPermaFrost", 0.5},
                        {"PermafrostThawDepth", 0.0},
                        {"root_depth1", 0.8},
                        {"temperature_night", 0.0}})
      m.reader.Give(n, std::string(n) + ".asc",
                    [&m, v](int r, int c) { return m.reader.Valid(r, c) ? v : kNodata; });
  };
  GlacierRun run(1, false, nullptr, 1440,
                 "[permafrost]\n1 method\n2 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\n"
                 "thaw.txt 0\n1e-10 ksat\n",
                 grids);
  ASSERT_EQ(run.errorWord, 0) << run.s.Console();
  // Both day counts were created with 0 on valid cells.
  ASSERT_NE(run.s.Get("SnowFreeDaysGrid"), nullptr);
  ASSERT_NE(run.s.Get("SnowCoverDaysGrid"), nullptr);
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  Grid night = run.s.Get("temperature_night");
  Grid depth = run.s.Get("PermafrostThawDepth"), root = run.s.Get("root_depth1");
  struct Day {
    double T, P;
    // Expected values after the day. The root depth starts at 0.8, is cut to 0.5 on the first day
    // and stays there while the thaw depth grows to about 0.71; it goes to 0 with the thaw depth
    // on the second snow day.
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
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 10; ++c) {
        T[r][c] = night[r][c] = d.T;
        P[r][c] = d.P;
      }
    // k goes up here, so the messages below show the day of the month, counted from 1.
    const ModelDate date{24, 1 + k++, 7, 2001};
    run.snow->RunSnowStep(date);
    run.snow->FinishSnowStep(date);
    EXPECT_NEAR(depth[3][4], d.depth, 1e-12) << k;
    EXPECT_NEAR(root[3][4], d.root, 1e-12) << k;
  }
}

}  // namespace
