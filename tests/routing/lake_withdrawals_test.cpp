// What a lake gives irrigation and its abstractions is what it holds once
// the step's gains and losses on its cells are taken: irrigation gave its
// cells the water at the step's start, the soil then evaporated from the
// lake's ponds, and the routing draws afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "routing/routing_description.h"
#include "routing_run_fixture.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;
using kalmo_test::SerialReader;

// Subbasin 1 drains into 2, whose two upper cells (100 m) hold lake 7, 1 m
// deep at most.
const std::vector<std::string> kZones = {"1122", "1122"};

bool IsLake(int r, int c) { return r == 1 && c >= 3; }

void RegisterLake(SerialReader& s) {
  s.Give("lake_codes", "lakes.asc", [](int r, int c) { return IsLake(r, c) ? 7.0 : -9999.0; });
  s.Give("max_ponding_storage", "maxpond.asc",
         [](int r, int c) { return IsLake(r, c) ? 1000.0 : 0.0; });
  s.Give("zonegrid_soilmodel", "subbasins.asc", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
  s.Give("[elevation_model]", "dem.asc", [](int, int) { return 100.0; });
  s.Give("ponding_storage", "pond.asc", [](int, int) { return 0.0; });
  s.Give("real_transpiration0", "etr.asc", [](int, int) { return 0.0; });
  s.Give("throughfall0", "tf.asc", [](int, int) { return 0.0; });
}

// The lake, with an abstraction that would take all it is offered when
// greedy.
std::string Descriptions(bool greedy) {
  return "TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02) +
         (greedy ? "AL 1 (modus= extern al_1.txt 0 1 100 m3/s)\n" : "") +
         "SP 7 (file= lake_7.txt V0= 2000 C0= 0 0 0 0 0 0 0 0 0)\n"
         "end of descriptions\n[abstraction_rule_reservoir_7]\n2\n0 0\n1e9 0\n"
         "[lake_model]\n1 switch\n1\n0\n0\n0 readgrids\n";
}

// The demand sums of both subbasins, half of the catchment each.
std::vector<ZoneRecord> Demand(double d2) {
  std::vector<ZoneRecord> table(3);
  for (int z = 1; z <= 2; ++z) {
    table[static_cast<std::size_t>(z)].sx = z == 2 ? 2 * d2 : 0.0;  // over a weight of 2
    table[static_cast<std::size_t>(z)].RelCellSum = 2;
    table[static_cast<std::size_t>(z)].rel = 0.5;
  }
  return table;
}

double LastValue(const std::string& path, std::size_t column) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::istringstream values(last);
  double v = 0;
  for (std::size_t k = 0; k <= column; ++k) values >> v;
  return v;
}

}  // namespace

// The lake holds 2000 m³ at the end of the first hour, all of which
// irrigation or the abstraction is offered; in the second hour 5 mm
// evaporate from its two cells' ponds (100 m³) before the routing draws, and
// nothing flows in. The lake gives the 1900 m³ it still holds: irrigation,
// which watered its cells with 2000 m³ already, is owed the other 100 m³,
// carried over a split of the run; the abstraction takes 1900 m³ and its own
// file says so. Err stays at round-off (it showed the 100 m³).
TEST(Reservoirs, ALakeGivesWhatItHoldsAfterTheStepsLosses) {
  for (const bool greedy : {false, true}) {
    SCOPED_TRACE(greedy ? "abstraction" : "irrigation");
    RoutingOptions o;
    o.prepare = RegisterLake;
    RoutingRun run(Descriptions(greedy), kZones, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    std::vector<ZoneRecord> demand = Demand(0);
    run.Init(nullptr, nullptr, greedy ? nullptr : demand.data());
    const SP_class& lake = run.model->Description(1).Reservoir(1);
    const Grid pond = run.setting.reader.Get("ponding_storage");
    const Grid etr = run.setting.reader.Get("real_transpiration0");
    // The greedy abstraction takes the start volume in the first hour, in
    // which 25 mm of runoff over the catchment (2000 m³) fill the lake again.
    if (greedy) run.Qg(1) = run.Qg(2) = 25;
    run.Step(1);
    const double stored = lake.state[0];
    ASSERT_NEAR(stored, 2000, 1e-3);
    ASSERT_NEAR(pond[1][3], stored / 20, 1e-9);  // mm on 2 cells of 10000 m²
    run.Qg(1) = run.Qg(2) = 0;
    if (!greedy) {
      // Irrigation asks for all of it, as the first hour's end offered.
      double** offered = run.model->GetMaxIrrigationFromReservoirs();
      const std::vector<ZoneRecord> asked = Demand(offered[0][2]);
      std::copy(asked.begin(), asked.end(), demand.begin());
    }
    for (int c = 3; c <= 4; ++c) {
      pond[1][c] -= 5;
      etr[1][c] = 5;
    }
    run.Step(2);
    const ReservoirTerms& t = lake.Terms();
    EXPECT_NEAR(t.ETR, 100, 1e-9);
    EXPECT_NEAR(t.V, 0, 1e-6);
    EXPECT_NEAR(t.Err, 0, 1e-6);
    EXPECT_NEAR(greedy ? t.Abstr : t.Irrig, stored - 100, 1e-5);
    EXPECT_NEAR(greedy ? t.Irrig : t.Abstr, 0, 1e-9);
    if (greedy) {
      run.model->FlushOutput();
      EXPECT_NEAR(LastValue(run.Output("al_1.txt"), 4) * 3600, stored - 100, 1e-2);
      EXPECT_EQ(lake.OwedIrrigation(), 0);
      continue;
    }
    EXPECT_NEAR(lake.OwedIrrigation(), 100, 1e-5);
    // What it owes is not offered again, and a warm start owes it too.
    EXPECT_EQ(run.model->GetMaxIrrigationFromReservoirs()[0][2], 0);
    const std::vector<double> carried = run.model->StepState();
    ASSERT_EQ(carried.size(), 3u);
    EXPECT_EQ(carried[2], lake.OwedIrrigation());
    RoutingRun resumed(Descriptions(false), kZones, o);
    ASSERT_EQ(resumed.errorWord, 0) << resumed.Console();
    resumed.Init(nullptr, nullptr, demand.data());
    EXPECT_TRUE(resumed.model->RestoreStepState(carried));
    EXPECT_EQ(resumed.model->Description(1).Reservoir(1).OwedIrrigation(), carried[2]);
    // A state of the rivers alone owes nothing from the lake.
    EXPECT_TRUE(resumed.model->RestoreStepState({0.0, 0.0}));
    EXPECT_EQ(resumed.model->Description(1).Reservoir(1).OwedIrrigation(), 0);
    EXPECT_FALSE(resumed.model->RestoreStepState({1.0}));
  }
}
