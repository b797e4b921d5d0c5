// The irrigation module on five subbasins of one process: the amounts each
// rule asks for, what reservoirs and rivers give, the water balance of
// every step and subbasin, the discharge removed along the chain and the
// tracers that irrigation water carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/statistics_registry.h"
#include "irrigation_basin.h"
#include "registry_lookup.h"
#include "vertical/irrigate.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::IrrigationRouting;
using kalmo_test::kIrrigationBasin;
using kalmo_test::kIrrigationOutlet;
using kalmo_test::ModuleSettings;

// The settings, the table and the statistics registry are declared before the module that is given
// their addresses, so they are destroyed after it. errorWord starts at -1, so a 0 must have been
// written by the constructor.
struct Basin {
  ModuleSettings s{kIrrigationBasin, 1000};
  IrrigationTable table = kalmo_test::IrrigationEntries();
  StatisticsRegistry statistics;
  int errorWord = -1;
  std::unique_ptr<irrigationclass> module;
  std::unique_ptr<IrrigationRouting> routing;

  explicit Basin(const std::string& section = kalmo_test::kIrrigationSection, int tracers = 0) {
    s.Control(section);
    kalmo_test::GiveIrrigationGrids(s.reader, kIrrigationBasin);
    module = std::make_unique<irrigationclass>(errorWord, s.args, &table, statistics.data(),
                                               StatisticsRegistry::kCapacity);
    // The routing is made but not connected: the tests call Wire themselves, after setting up
    // tracers or with another drainage map.
    routing = std::make_unique<IrrigationRouting>(s.args.base.domain.nzones, tracers, ZoneOfCode());
  }
  ~Basin() {
    if (module) {
      module->FreeTracers();
      module->Cleanup();
    }
  }
  const std::vector<int>& ZoneOfCode() const { return *s.args.base.domain.zoneCodeMap; }
  // Subbasins have a code, which the grid holds, and a zone index, which the arrays are indexed
  // by. This turns a cell into its index, 0 for a cell outside the basin; Code goes the other way.
  int Zone(int r, int c) const {
    const double code = s.reader.table.data()[1].grid[r][c];
    return code == kNodata ? 0 : ZoneOfCode()[static_cast<std::size_t>(code)];
  }
  int Code(int zone) const {
    return static_cast<int>(s.args.base.domain.zoneTable[zone].zonenwert);
  }
  // The outlet map is kept by code, so the index is turned into a code and the outlet's code back
  // into an index. The result 0 ends the chain.
  int Outlet(int zone) const {
    const int code = kIrrigationOutlet[static_cast<std::size_t>(Code(zone))];
    return code > 0 ? ZoneOfCode()[static_cast<std::size_t>(code)] : 0;
  }
  int Rows() const { return static_cast<int>(kIrrigationBasin.size()); }
  int Cols() const { return static_cast<int>(kIrrigationBasin[0].size()); }
  void SetStep(int step, const std::vector<std::string>& names) {
    for (const std::string& n : names)
      kalmo_test::SetStepValues(s.reader.Entry(n), kIrrigationBasin, step);
  }
  // So much that no demand is cut back, and the amounts applied equal those asked for.
  void PlentyOfRiverWater() {
    for (int z = 1; z <= s.args.base.domain.nzones; ++z)
      routing->river[0][static_cast<std::size_t>(z)] = 1e3;
  }
};

// What each entry asks for, worked out independently of the module: the
// previous demand of the cell carries a spell of the demand methods.
double Demand(int position, double previous, double sb1, double ratio, double root, double pump,
              int day, double minutes) {
  const double f = minutes / 1440;
  // The water lacking up to 0.3 over the root depth, in mm and for the step's share of a day: at
  // 0.1 and a depth of 1 m it is 200 mm a day, or 8.33 mm in an hourly step.
  const double refill = (0.3 - sb1) * root * 1000 * f;
  // A spell keeps the amount of its first dry step. Once it is no longer dry, a daily step ends
  // the spell at once, while an hourly one goes on until sb1 reaches 0.3; so 0.25 ends a daily
  // spell but not an hourly one.
  const auto spell = [&](bool dry) {
    if (dry) return previous != 0 ? previous : refill;
    return minutes >= 1440 || sb1 >= 0.3 ? 0.0 : previous;
  };
  switch (position) {
    case 1:
      return day == 15 ? 24 * f : 0.0;
    case 2:
      return std::min(spell(sb1 < 0.2), pump);
    case 3:
      return spell(0.6 > ratio);
    case 4:
      return spell(sb1 < 0.2);
    case 5:
      return day == 15 ? 12 * f : 0.0;
    default:
      return 0.0;
  }
}

// The source of the water: 1 is groundwater, 2 is reservoir and river, 7 is neither of them, and 0
// marks a cell without irrigation.
int Origin(int position) { return position == 2 ? 1 : position == 5 ? 7 : position >= 1 ? 2 : 0; }

TEST(Irrigation, EveryStepBalancesEachSubbasinAndTheRiversDownstream) {
  Basin b;
  ASSERT_EQ(b.errorWord, 0) << b.s.Console();
  b.routing->Wire(*b.module);
  const int n = b.s.args.base.domain.nzones;
  const double area = b.s.args.base.domain.zoneTable[0].rel;
  std::map<std::pair<int, int>, double> previous;
  const Grid amounts = b.s.Get("irrigation_amounts");
  const Grid rain = b.s.Get("precipitation");
  const Grid weight = b.s.Get("RelCellArea");
  for (int step = 0; step < 8; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    b.SetStep(step, {"SB_1_grid", "ETR2ETP", "precipitation", "irrigation_amounts"});
    // What the routing offers and its discharge are renewed before each step. The discharge is
    // noted only after that, since RunStep takes the withdrawals out of it.
    b.routing->Refill(step, b.ZoneOfCode());
    std::vector<double> before(static_cast<std::size_t>(n) + 1);
    for (int z = 1; z <= n; ++z) before[z] = b.routing->flow[z].flowm3s;
    // RunStep adds the irrigation to the precipitation in place, hence the copy.
    std::map<std::pair<int, int>, double> rainBefore;
    for (int r = 1; r <= b.Rows(); ++r)
      for (int c = 1; c <= b.Cols(); ++c) rainBefore[{r, c}] = rain[r][c];
    b.module->RunStep(step, 15, 5, 2001);
    const IrrigationSupply& supply = *b.module->Supply();

    // Demand per subbasin from the independent rule, then each cell.
    std::vector<double> sum(n + 1, 0), weights(n + 1, 0), applied(n + 1, 0);
    std::map<std::pair<int, int>, double> asked;
    for (int r = 1; r <= b.Rows(); ++r)
      for (int c = 1; c <= b.Cols(); ++c) {
        const int z = b.Zone(r, c);
        if (z == 0) continue;
        const int p = static_cast<int>(kalmo_test::IrrigationPosition(r, c));
        const double a =
            Demand(p, previous[{r, c}], kalmo_test::IrrigationSoil("SB_1_grid", step, r, c),
                   kalmo_test::IrrigationSoil("ETR2ETP", step, r, c),
                   kalmo_test::IrrigationSoil("root_depth1", step, r, c),
                   kalmo_test::IrrigationSoil("Max_Pumping", step, r, c), 15, 60);
        // The amount asked for is carried on, not the amount supplied: a step short of river water
        // must not shrink the rest of the spell.
        asked[{r, c}] = previous[{r, c}] = a;
        // The subbasin's demand is a mean over groundwater, surface-water and unirrigated cells;
        // cells of origin 7 stay out of the weights. Only surface-water cells add to the sum.
        if (Origin(p) == 1 || Origin(p) == 2 || p == 0) {
          weights[z] += weight[r][c];
          if (Origin(p) == 2) sum[z] += a * weight[r][c];
        }
      }
    for (int r = 1; r <= b.Rows(); ++r)
      for (int c = 1; c <= b.Cols(); ++c) {
        const int z = b.Zone(r, c);
        if (z == 0) continue;
        const int p = static_cast<int>(kalmo_test::IrrigationPosition(r, c));
        const double a = asked[{r, c}];
        // Short supply cuts each surface-water cell of a subbasin by the same factor. With two
        // cells of equal weight, one asking for 4 mm and one unirrigated, the demand is 2; if
        // reservoir and river together give 1, the first cell gets 4 * 1 / 2 = 2 mm.
        const double d = weights[z] > 0 ? sum[z] / weights[z] : 0.0;
        // Surface water in the measure reservoir and river give it; the
        // rest as asked for.
        const double expected =
            Origin(p) == 2 && d > 0 ? a * (supply.Reservoir(z) + supply.Withdrawal(z)) / d : a;
        EXPECT_NEAR(amounts[r][c], expected, 1e-12) << r << "," << c;
        EXPECT_NEAR(rain[r][c], (rainBefore[{r, c}] + amounts[r][c]), 1e-12) << r << "," << c;
        if (Origin(p) == 1) {
          EXPECT_LE(amounts[r][c], kalmo_test::IrrigationSoil("Max_Pumping", 0, r, c));
        }
        if (p == 0) {
          EXPECT_EQ(amounts[r][c], 0);
        }
        if (Origin(p) == 2) applied[z] += amounts[r][c] * weight[r][c];
      }
    for (int z = 1; z <= n; ++z) {
      SCOPED_TRACE("subbasin " + std::to_string(b.Code(z)));
      const double d = weights[z] > 0 ? sum[z] / weights[z] : 0.0;
      EXPECT_NEAR(supply.Demand(z), d, 1e-12);
      // A subbasin whose weights sum to 0 must report 0, not the result of 0 / 0.
      EXPECT_FALSE(std::isnan(supply.Demand(z)));
      // The area-weighted mean applied is what reservoir and river gave.
      const double mean = weights[z] > 0 ? applied[z] / weights[z] : 0.0;
      EXPECT_NEAR(mean, supply.Reservoir(z) + supply.Withdrawal(z), 1e-12);
      // After the step the routing's arrays hold what the supply worked out, no longer what was
      // offered.
      EXPECT_EQ(b.routing->reservoir[0][z], supply.Reservoir(z));
      EXPECT_EQ(b.routing->river[0][z], supply.Share(z));
      // The routing reads the same demand from the surface table.
      const ZoneRecord& table = b.module->GetSurfaceWaterDemandTable()[z];
      EXPECT_NEAR(table.RelCellSum > 0 ? table.sx / table.RelCellSum : 0.0, mean, 1e-12);
      // Removed at z: the withdrawals at z and above it.
      double removed = 0;
      // Follows the chain down from each subbasin and counts its withdrawal at z if z lies on the
      // way. The division turns mm per step into m3/s: 1 mm on 1 km2 is 1000 m3, which over 3600 s
      // is 1 / 3.6, the 0.06 * 60 here.
      for (int t = 1; t <= n; ++t)
        for (int s = t; s > 0; s = b.Outlet(s))
          if (s == z)
            removed +=
                supply.Withdrawal(t) * area * b.s.args.base.domain.zoneTable[t].rel / (0.06 * 60);
      const RiverflowEntry& e = b.routing->flow[z];
      // An entry whose target index is 0 keeps its discharge; in the others the discharge in m3/s
      // and the one in mm must be lowered together.
      if (e.tgIndex == 0) {
        EXPECT_EQ(e.flowm3s, before[z]);
        continue;
      }
      EXPECT_NEAR(before[z] - e.flowm3s, removed, 1e-9);
      EXPECT_NEAR(e.flow_mm[0], 60 * 0.06 * e.flowm3s / e.area, 1e-9);
    }
    // Subbasin 3 has no surface-water cell; subbasin 1 is served by its
    // reservoir and keeps all its water while others run short.
    EXPECT_EQ(supply.Demand(b.ZoneOfCode()[3]), 0);
    EXPECT_EQ(supply.Scale(b.ZoneOfCode()[1]), 1);
  }
  // Both tables are entered under their labels.
  int labels = 0;
  for (const char* label : {irrigationclass::kGroundwaterLabel, irrigationclass::kSurfaceLabel})
    for (int i = 0; i < StatisticsRegistry::kCapacity; ++i)
      labels += b.statistics[i].InUse() &&
                *b.statistics[i].label == std::string(label) + "_submodel:irrigation";
  EXPECT_EQ(labels, 2);
}

TEST(Irrigation, EventsOf15MayIrrigateThatDayOnly) {
  Basin b;
  ASSERT_EQ(b.errorWord, 0) << b.s.Console();
  b.routing->Wire(*b.module);
  const Grid amounts = b.s.Get("irrigation_amounts");
  for (int day : {14, 15, 16})
    for (int hour : {0, 12, 23}) {
      b.routing->Refill(0, b.ZoneOfCode());
      b.PlentyOfRiverWater();
      b.module->RunStep(hour, day, 5, 2001);
      for (int r = 1; r <= b.Rows(); ++r)
        for (int c = 1; c <= b.Cols(); ++c) {
          const int p = static_cast<int>(kalmo_test::IrrigationPosition(r, c));
          if (p != 1 && p != 5) continue;
          // The days on either side and the first and last hour show that the event starts and
          // ends with its day. 24 mm a day is 1 mm an hour, 12 mm is 0.5.
          EXPECT_DOUBLE_EQ(amounts[r][c], day == 15 ? (p == 1 ? 1.0 : 0.5) : 0.0)
              << day << " " << hour << " at " << r << "," << c;
        }
    }
}

// The soil model empties "irrigation_amounts" every step; a spell of the
// suction method still keeps its first amount until SBHIGH (hourly) or
// SBLOW (daily) is reached.
TEST(Irrigation, SuctionSpellsOutliveTheSoilEmptyingTheAmounts) {
  struct Case {
    const char* section;
    int days;  // 0: hourly steps of one day
    double sb1[4];
    bool irrigates[4];
  };
  // 0.1 starts a spell and 0.15 keeps its amount. 0.25 is no longer dry: the hourly spell goes on
  // until 0.3, while the daily one ends and the 0.1 after it starts a new one.
  const Case cases[] = {
      {"[irrigation]\n1\n60\ngw.txt 0\nsw.txt 0\n", 0, {0.1, 0.15, 0.25, 0.3}, {1, 1, 1, 0}},
      {"[irrigation]\n1\n1440\ngw.txt 0\nsw.txt 0\n", 1, {0.1, 0.15, 0.25, 0.1}, {1, 1, 0, 1}},
  };
  for (const Case& k : cases) {
    Basin b(k.section);
    ASSERT_EQ(b.errorWord, 0) << b.s.Console();
    b.routing->Wire(*b.module);
    const double minutes = k.days ? 1440 : 60;
    const Grid amounts = b.s.Get("irrigation_amounts");
    const Grid sb1 = b.s.Get("SB_1_grid");
    for (int step = 0; step < 4; ++step) {
      for (int r = 1; r <= b.Rows(); ++r)
        for (int c = 1; c <= b.Cols(); ++c)
          if (b.Zone(r, c) != 0) {
            sb1[r][c] = k.sb1[step];
            // Stands for the soil model. If the module remembered a spell only in this grid, the
            // second step would ask for a new, smaller amount worked out from 0.15.
            amounts[r][c] = 0;
          }
      b.routing->Refill(0, b.ZoneOfCode());
      b.PlentyOfRiverWater();
      b.module->RunStep(k.days ? 0 : step, 1 + step * k.days, 6, 2001);
      for (int r = 1; r <= b.Rows(); ++r)
        for (int c = 1; c <= b.Cols(); ++c) {
          const int p = static_cast<int>(kalmo_test::IrrigationPosition(r, c));
          if (p != 2 && p != 4) continue;
          // The amount of the first dry step, which SB_1 0.1 set.
          const double first = (0.3 - 0.1) * kalmo_test::IrrigationSoil("root_depth1", 0, r, c) *
                               1000 * minutes / 1440;
          const double cap = p == 2 ? kalmo_test::IrrigationSoil("Max_Pumping", 0, r, c) : 1e9;
          EXPECT_NEAR(amounts[r][c], k.irrigates[step] ? std::min(first, cap) : 0.0, 1e-12)
              << k.section << " step " << step << " at " << r << "," << c;
        }
    }
  }
}

TEST(Irrigation, CyclicDownstreamMapIsRefusedAtWiring) {
  Basin b;
  ASSERT_EQ(b.errorWord, 0);
  // 2 -> 4 -> 2, fed by 1 and 3.
  IrrigationRouting cyclic(b.s.args.base.domain.nzones, 0, b.ZoneOfCode(), {0, 2, 4, 4, 2, 0});
  // The map is by code: 1 drains to 2, 2 and 3 drain to 4, and 4 back to 2. A walk down such a
  // chain would never reach 0, so the wiring stops with 67 before any step is run.
  EXPECT_EQ(kalmo_test::ThrownCode([&] { cyclic.Wire(*b.module); }), 67);
  EXPECT_NE(b.s.Console().find("has a cycle: subbasin 2 drains back into itself"),
            std::string::npos)
      << b.s.Console();
}

// Either table's line left out shifts the next section's head into the
// surface-water table's name: it was taken as the name, the head's next
// line as its code, and the run went on with one table fewer.
TEST(Irrigation, ATableLineLeftOutIsRefusedWhereTheHeadStands) {
  const std::string head = "[irrigation]\n1 switch\n60 interval\n";
  const std::string next = "[irrigation_table]\n2\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "gw_irr.txt 1001\nsw_irr.txt 1001\n" + next, ""},
      {head + "sw_irr.txt 1001\n" + next, "run.ctl, line 5: \"[irrigation_table]\" read"},
      {head + "gw_irr.txt 1001\n" + next, "run.ctl, line 5: \"[irrigation_table]\" read"},
  };
  for (const auto& [section, place] : cases) {
    Basin b(section);
    EXPECT_EQ(b.errorWord, place.empty() ? 0 : 17) << section;
    if (place.empty()) continue;
    EXPECT_NE(b.s.Console().find("error in control file, Name des GWSTANDstatfiles fuer ; "
                                 "irrigationnot found!\n"),
              std::string::npos)
        << b.s.Console();
    EXPECT_NE(b.s.Console().find(place + " in section [irrigation]"), std::string::npos)
        << b.s.Console();
  }
}

TracerRecord Tracer(bool evaporating) {
  TracerRecord r;
  r.id = evaporating ? "eva" : "amo";
  r.evaporating = evaporating ? 1 : 0;
  r.half_time = -9999;
  r.statext = "txt";
  r.gridext = "grd";
  return r;
}

// An evaporating tracer's soil stack holds concentrations and is read at
// level 1; another tracer's holds amounts, so its concentration grid is
// read. River water carries the routing's concentration.
TEST(Irrigation, TracersMixTheirSourceIntoThePrecipitation) {
  Basin b(kalmo_test::kIrrigationSection, 2);
  ASSERT_EQ(b.errorWord, 0) << b.s.Console();
  TracerTable tracers{TracerRecord{}, Tracer(true), Tracer(false)};
  std::vector<Stack> stacks;
  for (int t = 1; t <= 2; ++t) {
    const std::string id = std::to_string(t);
    b.s.reader.Give("concflux_tracer_" + id + "_input", "in" + id,
                    [t](int r, int c) { return 100.0 * t + r + 0.1 * c; });
    const int e = b.s.reader.Give("concstor_tracer_" + id + "_unsatzon_model", "soil" + id,
                                  [t](int r, int c) { return 1000.0 * t + r + 0.01 * c; });
    // Each source has values of its own, so the result tells which was read: the grid starts at
    // 1000 per tracer, the stack at 5000 with 10 more per level. For tracer 1 in row 2 the stack
    // holds 5012 at level 1 and 5002 at level 0.
    Stack s = b.s.reader.d->Alloc3DMatrix(1, b.Rows(), 1, b.Cols(), 2, b.Rows());
    for (int r = 1; r <= b.Rows(); ++r)
      for (int c = 1; c <= b.Cols(); ++c)
        for (int l = 0; l <= 2; ++l) s[r][c][l] = 5000.0 * t + 10 * l + r;
    b.s.reader.table.data()[e].stack = s;
    b.s.reader.table.data()[e].levels = 2;
    stacks.push_back(s);
  }
  int error = -1;
  b.module->InitTracers(error, 2, &tracers, nullptr, 0);
  ASSERT_EQ(error, 0) << b.s.Console();
  b.routing->Wire(*b.module);
  b.SetStep(1, {"SB_1_grid", "ETR2ETP", "precipitation"});
  b.routing->Refill(1, b.ZoneOfCode());
  const Grid rain = b.s.Get("precipitation");
  // The mixing is checked against the precipitation before irrigation is added to it, so that is
  // copied here.
  const Grid before = b.s.reader.d->matrix(1, b.Rows(), 1, b.Cols(), b.Rows());
  for (int r = 1; r <= b.Rows(); ++r)
    for (int c = 1; c <= b.Cols(); ++c) before[r][c] = rain[r][c];
  b.module->RunStep(1, 15, 5, 2001);
  const Grid amounts = b.s.Get("irrigation_amounts");
  int mixed[3] = {};
  for (int t = 1; t <= 2; ++t) {
    const Grid out = b.s.Get("concflux_tracer_" + std::to_string(t) + "_irrigation");
    ASSERT_NE(out, nullptr);
    for (int r = 1; r <= b.Rows(); ++r)
      for (int c = 1; c <= b.Cols(); ++c) {
        const int z = b.Zone(r, c);
        if (z == 0) continue;
        const int origin = Origin(static_cast<int>(kalmo_test::IrrigationPosition(r, c)));
        const double a = amounts[r][c], p = before[r][c], in = 100.0 * t + r + 0.1 * c;
        // Without irrigation the input concentration passes on, or 0 if there is no rain to carry
        // it.
        double expected = p > 0 ? in : 0.0;
        if (a > 0 && origin == 7) continue;  // left as it was
        if (a > 0) {
          const double source = origin == 2 ? 10.0 * t + b.Code(z)
                                : t == 1    ? 5000.0 + 10 + r
                                            : 2000.0 + r + 0.01 * c;
          // A mean weighted by water: 1 mm of irrigation at 5012 in 3 mm of rain at 102.1 gives
          // (5012 + 306.3) / 4 = 1329.575.
          expected = (source * a + in * p) / (p + a);
          ++mixed[origin == 2 ? 2 : 1];
        }
        EXPECT_NEAR(out[r][c], expected, 1e-9) << "tracer " << t << " at " << r << "," << c;
      }
  }
  // Both kinds of source must have been met, or the comparison above would have shown nothing
  // about one of them.
  EXPECT_GT(mixed[1], 0);
  EXPECT_GT(mixed[2], 0);
  b.module->FreeTracers();
  // The test allocated the stacks, so it frees them itself, after the tracers that were set up
  // with them.
  for (Stack s : stacks) b.s.reader.d->Free3DMatrix(s, 1, b.Rows());
  b.s.reader.d->FreeMatrix(before, 1, b.Rows(), 1, b.Cols(), b.Rows());
}

}  // namespace
