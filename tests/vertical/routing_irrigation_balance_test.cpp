// What irrigation draws from the rivers is what the routing takes out of the
// channels: irrigation serves its demand from the river water the routing
// reported the step before, the routing then takes the same demand out of
// the sub-intervals and the outlet. A river that has fallen since owes the
// rest, which the routing takes in the next steps and irrigation does not
// count as available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "routing_run_fixture.h"
#include "vertical/irrigation_supply.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::RoutingRun;

// Subbasins 1 and 2 of two cells each (0.01 km² a cell); 1 drains into 2,
// the outlet, without delay.
const std::vector<std::string> kTwo = {"1122"};
const std::string kNetwork = "TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02);

// The demand sums of both subbasins, each half of the catchment.
std::vector<ZoneRecord> DemandTable(double d1, double d2) {
  std::vector<ZoneRecord> table(3);
  for (int z = 1; z <= 2; ++z) {
    table[static_cast<std::size_t>(z)].sx = 2 * (z == 1 ? d1 : d2);  // over a weight of 2
    table[static_cast<std::size_t>(z)].RelCellSum = 2;
    table[static_cast<std::size_t>(z)].rel = 0.5;
  }
  return table;
}

}  // namespace

TEST(RoutingStep, IrrigationDrawsWhatTheChannelsLose) {
  struct Case {
    const char* label;
    double d1, d2;    // demand, mm over the subbasin
    double fall = 1;  // the runoff's factor from step to step
  } cases[] = {
      {"both rivers carry enough", 0.5, 0.25},
      {"the upstream demand above its river", 6, 0},
      {"the outlet's demand above its river", 0, 9},
      {"the upstream demand above a falling river", 6, 0, 0.3},
      {"the outlet's demand above a falling river", 0, 9, 0.3},
  };
  for (const Case& k : cases) {
    RoutingRun drawn(kNetwork, kTwo), untouched(kNetwork, kTwo);
    ASSERT_EQ(drawn.errorWord, 0) << drawn.Console();
    ASSERT_EQ(untouched.errorWord, 0);
    std::vector<ZoneRecord> demand = DemandTable(k.d1, k.d2);
    for (RoutingRun* run : {&drawn, &untouched}) {
      run->Qg(1) = 3;
      run->Qg(2) = 1;
    }
    drawn.Init(nullptr, nullptr, demand.data());
    untouched.Init();
    IrrigationSupply supply({0, 0.5, 0.5}, 0.04, {0, 2, 0}, {1, 2});
    std::vector<double> rivers(3, 0.0);
    double drawnSum = 0, lostSum = 0;
    for (int step = 1; step <= 8; ++step) {
      double drawnMm = 0;  // over the catchment
      if (step > 1) {
        // Irrigation first, from the river water of the step before.
        double** m = drawn.model->GetMaxIrrigation();
        std::vector<double> reservoirs(3, 0.0);
        rivers = {0, m[0][1], m[0][2]};
        const std::vector<ZoneRecord> sums = DemandTable(k.d1, k.d2);
        supply.Serve(sums.data(), rivers.data(), reservoirs.data(), nullptr, 60);
        drawnMm = 0.5 * supply.Withdrawal(1) + 0.5 * supply.Withdrawal(2);
      }
      for (RoutingRun* run : {&drawn, &untouched}) {
        run->Qg(1) = 3 * std::pow(k.fall, step - 1);
        run->Qg(2) = 1 * std::pow(k.fall, step - 1);
      }
      // In place: the routing holds the table, which irrigation left with
      // the amounts it gave.
      const std::vector<ZoneRecord> fresh =
          step > 1 ? DemandTable(supply.Withdrawal(1), supply.Withdrawal(2)) : DemandTable(0, 0);
      std::copy(fresh.begin(), fresh.end(), demand.begin());
      drawn.Step(step);
      untouched.Step(step);
      if (step == 1) continue;
      const double lost = untouched.F(2) - drawn.F(2);
      EXPECT_GT(lost, 0) << k.label;
      if (k.fall == 1) {
        EXPECT_NEAR(drawnMm, lost, 1e-12) << k.label << " step " << step;
      }
      drawnSum += drawnMm;
      lostSum += lost;
    }
    const std::vector<double>& owed = drawn.model->OwedIrrigation();
    EXPECT_NEAR(drawnSum, lostSum + 0.5 * owed[1] + 0.5 * owed[2], 1e-12) << k.label;
    EXPECT_EQ(owed[1] + owed[2] > 0, k.fall < 1) << k.label;
    // The owed water is carried over a split of the run.
    const std::vector<double> carried = drawn.model->StepState();
    EXPECT_EQ(carried, (k.fall < 1 ? std::vector<double>{owed[1], owed[2]} : std::vector<double>{}))
        << k.label;
    if (carried.empty()) continue;
    RoutingRun resumed(kNetwork, kTwo);
    resumed.Init(nullptr, nullptr, demand.data());
    EXPECT_TRUE(resumed.model->RestoreStepState(carried)) << k.label;
    EXPECT_EQ(resumed.model->OwedIrrigation(), owed) << k.label;
    EXPECT_FALSE(resumed.model->RestoreStepState({1.0})) << k.label;
  }
}

// Irrigation counts the reservoir's water in mm over the outlet's own
// subbasin (half the catchment here), and the reservoir gives that many mm
// over that subbasin, not over the whole catchment.
TEST(Reservoirs, IrrigationDrawsItsMillimetresOverTheOutletsSubbasin) {
  RoutingRun run(kNetwork +
                     "SP 1 (file= r1.txt V0= 1000 C0= 0 0 0 0 0 0 0 0 0)\n"
                     "end of descriptions\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n",
                 kTwo);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  std::vector<ZoneRecord> demand = DemandTable(0, 0.5);
  run.Init(nullptr, nullptr, demand.data());
  const routingclass& d = run.model->Description(1);
  double** fromReservoirs = run.model->GetMaxIrrigationFromReservoirs();
  run.Step(1);
  const double stored = d.Reservoir(1).state[0];
  // m³ over the 0.02 km² of subbasin 2.
  EXPECT_NEAR(fromReservoirs[0][2], stored / 0.02e6 * 1000, 1e-9 * stored);
  // Irrigation takes 0.5 mm over subbasin 2.
  fromReservoirs[0][2] = 0.5;
  const std::vector<ZoneRecord> fresh = DemandTable(0, 0.5);
  std::copy(fresh.begin(), fresh.end(), demand.begin());
  run.Step(2);
  EXPECT_NEAR(d.Reservoir(1).Terms().Irrig, 0.5e-3 * 0.02e6, 1e-6);
}
