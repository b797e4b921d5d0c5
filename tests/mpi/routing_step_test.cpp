// The routing step under several processes: process 0 routes, the others
// take every wiring and step call of the application and route nothing, so
// process 0's tables and state block do not depend on the process count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "framework/parallel.h"
#include "routing_run_fixture.h"
#include "submodel_base/riverflow_entry.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::ReadTextFile;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;

// Subbasins 1..4 of one cell each (0.01 km²).
const std::vector<std::string> kFour = {"1234"};

}  // namespace

TEST(RoutingStepMpi, ProcessZeroRoutesAndTheOthersFollowTheCalls) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  const std::string text = "TG 3 (AE= 0.02, AF= 1)\nOL 1" + channel +
                           "TG 4 (AE= 0.04, AF= 0.5)\nSUMTRIB 2&3" + channel +
                           "ZL 1 mode= constant 0.5" + channel;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    RoutingOptions o;
    o.subIntervals = 2;
    o.tracers = 1;
    RoutingRun run(text, kFour, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    std::vector<RiverflowEntry> table(5);
    std::vector<ZoneRecord> demand(5);
    for (int i = 1; i <= 4; ++i) {
      run.Qg(i) = 0.25 * i;
      run.Qg(i, 1) = 2;
    }
    const std::string name = "state_" + std::to_string(Parallel::Rank());
    run.Init(&name, table.data(), demand.data());
    for (int k = 1; k <= 4; ++k) run.Step(k);
    run.model->FlushOutput();
    const bool written = run.model->WriteState(false);
    if (Parallel::Rank() != 0) {
      EXPECT_EQ(run.model->IsActive(), 0);
      EXPECT_EQ(run.model->GetMaxIrrigation(), nullptr);
      EXPECT_EQ(run.model->GetAreaShares(), nullptr);
      EXPECT_FALSE(written);
      EXPECT_EQ(table[1].tgIndex, 0);
      continue;
    }
    ASSERT_TRUE(written);
    // Every subbasin's runoff and the inflow reach the outlet: m³/s.
    const double expected = (0.25 + 0.5 + 0.75 + 1.0) * 0.01 * 16.6666667 / 60 + 0.5;
    const std::vector<double> row = kalmo_test::LastTableRow(run.Output("Qstat.txt"));
    ASSERT_FALSE(row.empty());
    EXPECT_NEAR(row.back(), expected, 1e-5) << threads;
    const AreaShares& a = *run.model->GetAreaShares();
    EXPECT_NEAR(run.F(4) * a.share[0] * a.share[4] * 16.6666667 / 60 / 0.5, expected,
                1e-8 * expected);
    EXPECT_NEAR(run.F(3, 1), 2.0, 1e-12);
    EXPECT_EQ(table[1].tgIndex, 1);
    EXPECT_EQ(table[2].tgIndex, 2);
    const std::string block = ReadTextFile(run.Output(name));
    EXPECT_EQ(block.rfind("[routing_model]\n3 (routing subbasin with tributaries 1\n", 0), 0u);
  }
  omp_set_num_threads(1);
}
