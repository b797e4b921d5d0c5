// The routing under several processes: it computes on process 0 only, so a
// switched-on routing is refused there, while the other processes run it as
// switched off and read only the lake switch for the lake exchange.
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/parallel.h"
#include "submodel_setting.h"

namespace {

using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

struct Routing {
  explicit Routing(const std::string& controlFile) {
    setting.reader.Give("lake_codes", "lakes.asc",
                        [](int r, int) { return r == 2 ? 1.0 : kNodata; });
    setting.WriteControlFile(controlFile);
    model = std::make_unique<abflussmodellklasse>(errorWord, setting.args, ModelDate{0, 1, 1, 2000},
                                                  0, nullptr, 0);
  }
  SubModelSetting setting;
  int errorWord = -1;
  std::unique_ptr<abflussmodellklasse> model;
};

std::string RoutingSections(int routing, int lakes) {
  return "[routing_model]\n" + std::to_string(routing) + " switch\n60 interval\n[lake_model]\n" +
         std::to_string(lakes) + " lakes\n1 init\n0\n0\n4 readgrids\n";
}

}  // namespace

TEST(RoutingMpi, SwitchedOffItLeavesTheLakesAloneOnEveryProcess) {
  Routing run(RoutingSections(0, 1));
  EXPECT_EQ(run.errorWord, 0);
  EXPECT_EQ(run.model->IsActive(), 0);
  EXPECT_EQ(run.model->routingConfigured, Parallel::Rank() == 0 ? 1 : 0);
  run.model->InitLakeGrids(false);
  EXPECT_EQ(run.model->lakeSwitch, 0);
  EXPECT_EQ(run.setting.Console().find("LAKE"), std::string::npos);
}

TEST(RoutingMpi, SwitchedOnOnlyProcessZeroRefusesIt) {
  for (int lakes : {0, 1}) {
    Routing run(RoutingSections(1, lakes));
    EXPECT_EQ(run.model->routingConfigured, 1);
    if (Parallel::Rank() == 0) {
      EXPECT_EQ(run.errorWord, 900);
      continue;
    }
    ASSERT_EQ(run.errorWord, 0);
    EXPECT_EQ(run.model->IsActive(), 0);
    // The lake cells would wait for process 0's routing.
    EXPECT_EQ(ThrownCode([&] { run.model->InitLakeGrids(false); }), lakes == 0 ? 0 : 900);
    EXPECT_EQ(run.model->lakeSwitch, lakes);
    EXPECT_EQ(run.model->readGrids, lakes == 0 ? 0 : 4);
  }
}
