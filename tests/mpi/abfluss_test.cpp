// The routing under several processes: it computes on process 0 only, so
// only process 0 reads the routing descriptions, while the other processes
// run it as switched off and read only the lake switch for the lake exchange.
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/parallel.h"
#include "routing/wq_table_file.h"
#include "submodel_setting.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

using kalmo_test::InDirectory;

// The member order matters: `here` is built from the path that `setting` owns, so `setting` must
// come first. The destructor calls Cleanup while the directory and log still exist, and the
// members then go in reverse order, model first.
struct Routing {
  explicit Routing(const std::string& controlFile) : here(setting.reader.out.path()) {
    setting.reader.Give("lake_codes", "lakes.asc",
                        [](int r, int) { return r == 2 ? 1.0 : kNodata; });
    setting.WriteControlFile(controlFile);
    // Built last, since the tests find the error word and the switches set right after
    // construction, so the lake grid and the control file must be in place before. The error word
    // starts at -1, so a 0 proves that construction wrote it.
    model = std::make_unique<abflussmodellklasse>(errorWord, setting.args, ModelDate{0, 1, 1, 2000},
                                                  0, nullptr);
  }
  ~Routing() { model->Cleanup(); }
  SubModelSetting setting;
  InDirectory here;
  int errorWord = -1;
  std::unique_ptr<abflussmodellklasse> model;
};

// The same numbers as the OL 1 line of kDescriptions, in the same order. Change both together, or
// the table files compared below differ.
const ChannelLine kChannel{1, 2, 5, 40, 1, 30, 15, 0.01, 2000, 0.1};
const char* const kDescriptions =
    "1 1000 10 4\nQstat.txt 0\nnone.txt\n0\n0\nTG 2 (AE= 0.03, AF= 1)\nOL 1 (Km= 1, Kf= 2, "
    "Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, I= 0.01, L= 2000, Ac= 0.1)\nend\n";

// The descriptions are pasted between the routing interval and [lake_model], so they must end in a
// newline; they stay empty when routing is 0.
std::string RoutingSections(int routing, int lakes, const std::string& descriptions = "") {
  return "[output_interval]\n24\n1\n0\n[routing_model]\n" + std::to_string(routing) +
         " switch\n60 interval\n" + descriptions + "[lake_model]\n" + std::to_string(lakes) +
         " lakes\n1 init\n0\n0\n4 readgrids\n";
}

}  // namespace

TEST(RoutingMpi, SwitchedOffItLeavesTheLakesAloneOnEveryProcess) {
  Routing run(RoutingSections(0, 1));
  EXPECT_EQ(run.errorWord, 0);
  EXPECT_EQ(run.model->IsActive(), 0);
  // This is not the same as IsActive: with switch 0 process 0 still reports 1 and the others 0,
  // while with switch 1 all report 1.
  EXPECT_EQ(run.model->RoutingConfigured(), Parallel::Rank() == 0 ? 1 : 0);
  run.model->InitLakeGrids(false);
  EXPECT_EQ(run.model->LakeSwitch(), 0);
  EXPECT_EQ(run.setting.Console().find("LAKE"), std::string::npos);
}

TEST(RoutingSetupMpi, SwitchedOnOnlyProcessZeroReadsTheDescriptions) {
  for (int lakes : {0, 1}) {
    Routing run(RoutingSections(1, lakes, kDescriptions));
    EXPECT_EQ(run.model->RoutingConfigured(), 1);
    if (Parallel::Rank() == 0) {
      ASSERT_EQ(run.errorWord, 0) << run.setting.Console();
      EXPECT_EQ(run.model->LakeSwitch(), lakes);
      EXPECT_EQ(run.model->IsActive(), 1);
      ASSERT_EQ(run.model->DescriptionCount(), 1);
      EXPECT_EQ(run.model->Description(1).TgCode(), 2);
      // The table file is the one channel's table, whatever the process count.
      ChannelParameters c = ChannelParameters::FromLine(kChannel, TableSettings{1, 1000, 10, 4});
      // The 60 repeats the interval line of RoutingSections, and the settings 1, 1000, 10, 4
      // repeat the first description line.
      const WqTable t = BuildWqTable(c, 60, 0, *run.setting.args.base.log);
      const std::string own = run.setting.reader.out.file("own.001");
      // The title is part of the text compared, so it must match to the letter; its subbasins 1
      // and 2 are OL 1 and TG 2.
      WriteWqTableFile(*run.setting.args.base.log, own,
                       "waterlevel-discharge-table for the channel of subbasin 1 to the outlet "
                       "of subbasin 2\n",
                       c, t);
      EXPECT_EQ(ReadTextFile(run.setting.reader.out.file("wq_table.001")), ReadTextFile(own));
      EXPECT_EQ(ThrownCode([&] { run.model->SetInputDischarges(nullptr); }), 43);
      continue;
    }
    ASSERT_EQ(run.errorWord, 0);
    EXPECT_EQ(run.model->IsActive(), 0);
    EXPECT_EQ(run.model->DescriptionCount(), 0);
    EXPECT_EQ(run.model->GetRoutingTargets(), nullptr);
    // The lake exchange needs the unsaturated zone's ponding grid.
    EXPECT_EQ(ThrownCode([&] { run.model->InitLakeGrids(false); }), lakes == 0 ? 0 : 33);
    EXPECT_EQ(run.model->LakeSwitch(), lakes);
    // The text holds 4 in both passes, but the value counts only with the lake switch on.
    EXPECT_EQ(run.model->ReadGrids(), lakes == 0 ? 0 : 4);
  }
}
