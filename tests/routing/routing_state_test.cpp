// The routing's [routing_model] state block: its lines, the checks of its
// reading, the file it goes to, and a warm start that continues a run
// exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "routing_run_fixture.h"
#include "submodel_base/riverflow_entry.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::ReadTextFile;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;
using kalmo_test::ThrownCode;

const std::vector<std::string> kTwo = {"1122"};
const std::vector<std::string> kFour = {"1234"};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The state block a run writes after its set-up and steps.
std::string Block(RoutingRun& run, const std::string& name = "state_0") {
  EXPECT_TRUE(run.model->WriteState(false));
  return ReadTextFile(run.outputDirectory.empty() ? run.Output(name) : run.outputDirectory + name);
}

}  // namespace

TEST(RoutingState, LinesOfOneChannel) {
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02), kTwo);
  ASSERT_EQ(run.errorWord, 0);
  run.Qg(1) = 2;
  const std::string name = "state_0";
  run.Init(&name);
  EXPECT_EQ(Block(run),
            "[routing_model]\n"
            "2 (routing subbasin with tributaries 1\n"
            "0 1 (tracer/flow index and tributary subbasin)\n"
            "2 2 \n"
            "2  (wqtab[local tributary 1].Qaus[subchannel 1][1..1])\n"
            "0 (wqtab[local tributary 1].qvzuq[subchannel 1])\n"
            "0  (wqtab[local tributary 1].QausFlood[subchannel 1][1..1])\n"
            "1 0 (wqtab[local tributary 1].qend/surplus[subchannel 1])\n"
            "0 (number of reservoirs)\n"
            "\n\n\n");
}

TEST(RoutingState, LineLayouts) {
  RoutingOptions o;
  o.values = "5 5 0.5";  // one table row
  // 23 sub-intervals of delay: 24 storage values and one more per tracer.
  RoutingRun probe("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1000, 0.02), kTwo, o);
  const double L = 1000 * 23.5 / probe.model->Description(1).Table(1).travelTime[1];
  RoutingRun run("TG 4 (AE= 0.04, AF= 1)\nSUMTRIB 1&2&3" + ChannelValues(0, 0, 50, L, 0.02), kFour,
                 o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  ASSERT_EQ(run.model->Description(1).Table(1).storageElements, 24);
  std::vector<RiverflowEntry> table(5);
  const std::string name = "state_0";
  run.Init(&name, table.data());
  const std::string block = Block(run);
  EXPECT_EQ(Count(block, "(wqtab[local tributary 1].Qaus[subchannel 1][1..1])\n"), 3);
  EXPECT_EQ(Count(block, "(riverflow_table[1].flow_mm[1])\n"), 1);
  EXPECT_EQ(Count(block, "(riverflow_table[3].flowm3s/speed\n"), 1);
  // 25 queue values: ten, ten and five on three lines.
  const std::size_t head = block.find("0 2 (tracer/flow index and tributary subbasin)\n");
  ASSERT_NE(head, std::string::npos);
  std::istringstream lines(block.substr(head));
  std::string line;
  std::getline(lines, line);
  for (int words : {10, 10, 5}) {
    std::getline(lines, line);
    std::istringstream values(line);
    int n = 0;
    for (double v = 0; values >> v;) ++n;
    EXPECT_EQ(n, words) << line;
  }
  RoutingRun without("TG 4 (AE= 0.04, AF= 1)\nSUMTRIB 1&2&3" + ChannelValues(0, 0, 50, L, 0.02),
                     kFour, o);
  without.Init(&name);
  EXPECT_EQ(Count(Block(without), "riverflow_table"), 0);
}

TEST(RoutingState, ReadingChecksEveryLine) {
  const std::string channel = ChannelValues(1, 2, 50, 3000, 0.02);
  const std::string good = "TG 4 (AE= 0.04, AF= 1)\nOL 1" + channel + "OL 2" + channel;
  kalmo_test::TempDir dir;
  RoutingOptions o;
  o.subIntervals = 2;
  for (const std::string name : {"with_table", "plain"}) {
    RoutingRun writer(good, kFour, o, dir.path());
    for (int i = 1; i <= 4; ++i) writer.Qg(i) = i;
    std::vector<RiverflowEntry> table(5);
    writer.Init(&name, name == "plain" ? nullptr : table.data());
    writer.Step(1);
    ASSERT_TRUE(writer.model->WriteState(false));
  }
  const std::string plainText = ReadTextFile(dir.file("plain"));
  std::string missing = plainText;
  const std::size_t queue = missing.find("(tracer/flow index and tributary subbasin)\n") + 43;
  missing.erase(queue, missing.find(' ', queue) - queue + 1);
  kalmo_test::WriteTextFile(dir.file("missing"), missing);
  std::string notFinite = plainText;
  notFinite.replace(queue, notFinite.find(' ', queue) - queue, "nan");
  kalmo_test::WriteTextFile(dir.file("not_finite"), notFinite);
  kalmo_test::WriteTextFile(dir.file("other_blocks"), "[unsatzon_model]\n1 2 3\n");
  // A queue end outside the sub-channel's stretch of the queue.
  const std::string endLabel = " (wqtab[local tributary 1].qend/surplus[subchannel 1])";
  const std::size_t endLine = plainText.rfind('\n', plainText.find(endLabel)) + 1;
  for (const std::string end : {"-5", "0", "100000"}) {
    std::string text = plainText;
    text.replace(endLine, text.find(' ', endLine) - endLine, end);
    kalmo_test::WriteTextFile(dir.file("queue_end" + end), text);
  }
  // A value more than the line holds (a state of more sub-intervals) was
  // passed over with its label.
  std::string longer = plainText;
  longer.insert(longer.find(" (wqtab[local tributary 1].Qaus[subchannel 1][1..2])"), " 7");
  kalmo_test::WriteTextFile(dir.file("longer"), longer);
  // A flow velocity below 0, which no channel table holds.
  const std::string withTableText = ReadTextFile(dir.file("with_table"));
  const std::size_t speedLine =
      withTableText.rfind('\n', withTableText.find(" (riverflow_table[1].flowm3s/speed")) + 1;
  std::string negativeSpeed = withTableText;
  const std::size_t speed = negativeSpeed.find(' ', speedLine) + 1;
  negativeSpeed.replace(speed, negativeSpeed.find(' ', speed) - speed, "-0.5");
  kalmo_test::WriteTextFile(dir.file("negative_speed"), negativeSpeed);
  struct Case {
    std::string descriptions, file;
    int readMode;
    bool table;
    int code;
    std::string message;
  };
  const std::string swapped = "TG 4 (AE= 0.04, AF= 1)\nOL 2" + channel + "OL 1" + channel;
  const Case cases[] = {
      {good, "plain", 1, false, 0, ""},
      {good, "with_table", 3, true, 0, ""},
      {good, "absent", 0, false, 0, ""},
      {good, "absent", 2, false, 0, ""},
      {good, "absent", 4, false, 0, ""},
      {good, "absent", 1, false, 64, "error opening storage content file "},
      {good, "other_blocks", 1, false, 71, "error looking for the section routing_model in "},
      {"TG 3 (AE= 0.04, AF= 1)\nOL 1" + channel + "OL 2" + channel, "plain", 1, false, 71,
       "error reading subbasin code in file " + dir.file("plain") + " (position 1)"},
      {swapped, "plain", 1, false, 71,
       "error reading tributary index in file " + dir.file("plain") + " (position 2)"},
      {good, "with_table", 1, false, 71, "error reading "},
      {good, "missing", 1, false, 71, "error reading tributary index in file "},
      {good, "queue_end-5", 1, false, 71, "error reading tributary index in file "},
      {good, "queue_end0", 1, false, 71, "error reading tributary index in file "},
      {good, "queue_end100000", 1, false, 71, "error reading tributary index in file "},
      // nan is no number of a state: the reader stops where it stands.
      {good, "not_finite", 1, false, 71, ": \"nan\" read"},
      {good, "longer", 1, false, 71,
       ": \"7\" read after the values of the line, expected its label in parentheses"},
      {good, "negative_speed", 3, true, 71,
       "impossible value in storage content file " + dir.file("negative_speed") +
           ", block [routing_model], position 268: -0.5 read, expected a flow velocity >= 0"},
  };
  for (const Case& c : cases) {
    o.readMode = c.readMode;
    RoutingRun run(c.descriptions, kFour, o, dir.path());
    ASSERT_EQ(run.errorWord, 0);
    std::vector<RiverflowEntry> table(5);
    const int code = ThrownCode([&] { run.Init(&c.file, c.table ? table.data() : nullptr); });
    EXPECT_EQ(code, c.code) << c.file;
    if (code != 0) {
      EXPECT_NE(run.Console().find(c.message), std::string::npos) << run.Console();
    }
  }
}

TEST(RoutingState, FileOfTheBlock) {
  RoutingRun run("TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.02), kTwo);
  run.Init();
  EXPECT_EQ(Block(run, "storage.ftz").rfind("[routing_model]\n", 0), 0u);
  // Not initialised: no block.
  run.model->SetInitialised(0);
  EXPECT_FALSE(run.model->WriteState(false));
  run.model->SetInitialised(1);
  // An output place that cannot be written, also by root: a path through a
  // plain file.
  kalmo_test::WriteTextFile(run.Output("plainfile"), "x");
  const std::string name = "plainfile/state_0";
  run.model->ReadState(&name, 0);
  EXPECT_EQ(ThrownCode([&] { run.model->WriteState(false); }), 18);
  EXPECT_NE(run.Console().find("error writing storage content file " + run.Output(name)),
            std::string::npos)
      << run.Console();
}

namespace {

// Routed outlet values (water and tracer) of steps first..last and the final
// state block, with a discharge that rises step after step.
struct Series {
  std::vector<double> values;
  std::string block;
};

void RunSteps(RoutingRun& run, int first, int last, Series& series) {
  for (int k = first; k <= last; ++k) {
    for (int i = 1; i <= 4; ++i) {
      run.Qg(i) = 0.2 * i + 0.15 * k * k * (k % 3 == 0 ? 0.1 : 1);
      run.Qg(i, 1) = 3 + std::sin(k + i);
    }
    run.Step(k);
    for (int i = 1; i <= 4; ++i) {
      series.values.push_back(run.F(i));
      series.values.push_back(run.F(i, 1));
    }
  }
}

}  // namespace

TEST(RoutingState, WarmStartContinuesTheRunExactly) {
  // The rising flow overtops the bank.
  const std::string channel = ChannelValues(1.5, 3, 0.1, 6000, 3);
  const std::string text = "TG 3 (AE= 0.02, AF= 1)\nOL 1" + channel + "TG 4 (AE= 0.04, AF= 0.8)\n" +
                           "SUMTRIB 2&3" + channel;
  RoutingOptions o;
  o.subIntervals = 3;
  o.tracers = 1;
  o.halfLife = 2;
  const int total = 14;
  kalmo_test::TempDir whole;
  Series continuous;
  {
    RoutingRun run(text, kFour, o, whole.path());
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    std::vector<RiverflowEntry> table(5);
    const std::string name = "state";
    run.Init(&name, table.data());
    RunSteps(run, 1, total, continuous);
    continuous.block = Block(run, "state");
    const WqTable& w = run.model->Description(1).Table(1);
    EXPECT_GT(w.QausFlood[static_cast<std::size_t>(w.subChannels)][1], 0);
  }
  for (int k : {1, 5, 9, 13}) {
    kalmo_test::TempDir dir;
    Series split;
    const std::string name = "state";
    {
      o.readMode = 0;
      RoutingRun run(text, kFour, o, dir.path());
      std::vector<RiverflowEntry> table(5);
      run.Init(&name, table.data());
      RunSteps(run, 1, k, split);
      ASSERT_TRUE(run.model->WriteState(false));
    }
    o.readMode = 1;
    RoutingRun run(text, kFour, o, dir.path());
    std::vector<RiverflowEntry> table(5);
    run.Init(&name, table.data());
    RunSteps(run, k + 1, total, split);
    split.block = Block(run, "state");
    EXPECT_EQ(split.values, continuous.values) << "restart after step " << k;
    EXPECT_EQ(split.block, continuous.block) << "restart after step " << k;
  }
}

TEST(RoutingState, CleanupReleasesEveryDescriptionWithItsEntry) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  RoutingRun run("TG 3 (AE= 0.02, AF= 1)\nOL 1" + channel + "TG 4 (AE= 0.05, AF= 1)\nOL 3" +
                     channel + "SUMTRIB 2&5" + channel + "ZL 1 mode= constant 1" + channel,
                 {"12345"});
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  run.Step(1);
  run.model->Cleanup();
  run.model.reset();
  const std::string console = run.Console();
  EXPECT_NE(console.find(" free memory TG 3, OL 1 (Subb. 1) Rest... ok\n"), std::string::npos)
      << console;
  EXPECT_NE(console.find(" free memory TG 4, OL 1 (Subb. 3), OL 2 (Subb. 2, 5), (only ZL's), --> "
                         "ZLs... 1, Rest... ok\n"),
            std::string::npos)
      << console;
}
