// The abstraction element: its entry, every mode's step, its result file,
// its connection to the internal inflow it feeds and what the network
// carries with it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/control_file.h"
#include "routing/abstraction.h"
#include "routing/flow_arrays.h"
#include "routing_run_fixture.h"
#include "submodel_base/tracer_ini_class.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ChannelValues;
using kalmo_test::RoutingRun;
using kalmo_test::TempDir;
using kalmo_test::ThrownCode;

// An element over 1 km² with hourly steps: 1 m³/s is 3.6 mm per step.
struct Element {
  explicit Element(const std::string& entry, int tracers = 0, ModelDate start = {0, 1, 1, 2000}) {
    table.resize(static_cast<std::size_t>(tracers) + 1);
    for (int t = 1; t <= tracers; ++t) {
      std::string id = "t";
      id += std::to_string(t);
      table[static_cast<std::size_t>(t)].id = id;
    }
    directory = dir.path() + "/";
    AbstractionContext c;
    c.log = &log.log();
    c.tracers = &table;
    c.tracerCount = tracers;
    c.tgArea = 1;
    c.tgFactor = 1;
    c.timeStep = 60;
    c.outputDirectory = &directory;
    e.SetContext(c);
    code = ThrownCode([&] { e.ReadAbstractionParams(7, entry, start); });
    flows.Allocate(tracers, 1, 10);
  }
  double Take(double availability, double& taken, int hour = 0, int year = 2000) {
    return e.ComputeAbstraction(flows, taken, availability, year, 1, 1, hour);
  }
  CapturedLog log;
  TempDir dir;
  std::string directory;
  TracerTable table;
  AL_class e;
  FlowArrays flows;
  int code = 0;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(Abstractions, ShareOfTheFlowAboveTheThreshold) {
  struct Case {
    double maximum, Q, before, expected;
  };
  const Case cases[] = {{10, 8, 0, 3}, {10, 8, 5, 1}, {10, 1, 0, 0}, {2, 8, 0, 2}};
  for (const Case& c : cases) {
    Element el("AL 7 (modus= extern out.txt 2 0.5 " + std::to_string(c.maximum) + " mm)");
    ASSERT_EQ(el.code, 0) << el.log.console();
    double taken = c.before;
    EXPECT_DOUBLE_EQ(el.Take(c.Q, taken), c.expected) << c.Q << " " << c.before;
    EXPECT_DOUBLE_EQ(taken, c.before + c.expected);
  }
}

TEST(Abstractions, UnitWordsConvertThresholdAndMaximum) {
  for (const char* unit : {"m^3/s", "m3/s", "m3s)", "mm"}) {
    Element el(std::string("AL 7 (modus= intern 2 0.5 10 ") + unit + ")");
    ASSERT_EQ(el.code, 0) << el.log.console();
    const double f = std::string(unit) == "mm" ? 1.0 : 3.6;
    EXPECT_DOUBLE_EQ(el.e.Threshold(), 2 * f) << unit;
    EXPECT_DOUBLE_EQ(el.e.Maximum(), 10 * f) << unit;
    EXPECT_DOUBLE_EQ(el.e.Fraction(), 0.5) << unit;
  }
}

TEST(Abstractions, EntriesAndTheirFaults) {
  struct Case {
    std::string entry;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"AL 7 (modus= intern_with_rule)", 0, ""},
      {"AL 7 (modus= intern_with_rule_from_reservoir)", 0, ""},
      {"AL 7 (modus= extern_with_rule res.txt)", 0, ""},
      {"AL 7 (modus= pump 1 2 3)", 44, "the modus \"pump\" is not supported for abstraction 7"},
      {"AL 7 (modus= from_file result= out.txt)", 44,
       "the entry of abstraction 7 lacks its value of \"input_file\""},
      {"AL 7 (modus= extern out.txt 2 0.5)", 44, "lacks its value of \"maximum\""},
      {"AL 7 (modus= intern)", 44, "lacks its value of \"threshold\""},
      {"AL 7 (no mode)", 44, "lacks its value of \"modus\""},
      // A threshold below 0 lets the share take more than the river carries, a
      // maximum below 0 puts water into it.
      {"AL 7 (modus= extern out.txt -1 1 100 m3/s)", 44,
       "impossible value in routing description of TG 0, AL 7 line, threshold: -1 read, expected a "
       "number >= 0"},
      {"AL 7 (modus= intern 0 0.5 -2e-3 mm)", 44, "AL 7 line, maximum: -2e-3 read"},
      {"AL 7 (modus= intern 2 nan 10 mm)", 44, "AL 7 line, fraction: nan read"},
      {"AL 7 (modus= intern 0 0 0 mm)", 0, ""},
      {"AL 7 (modus= from_file input_file= nowhere.txt column= 0 result= r.txt)", 37,
       "error opening nowhere.txt for abstraction 7"},
  };
  for (const Case& c : cases) {
    Element el(c.entry);
    EXPECT_EQ(el.code, c.code) << c.entry << el.log.console();
    EXPECT_NE(el.log.console().find(c.message), std::string::npos) << el.log.console();
  }
  Element named("AL 7 (modus= extern_with_rule res.txt)");
  EXPECT_EQ(named.e.ResultFileName(), named.directory + "res.txt");
}

// A refused entry names the file the user wrote, the routing description
// it stands in, the entry read and what was expected.
TEST(Abstractions, EntryFaultsNameFileEntryAndExpectation) {
  const std::pair<std::string, std::string> cases[] = {
      {"AL 7 (modus= pump 1 2 3)",
       "run.ctl, [routing_model], routing description of TG 4: \"AL 7 (modus= pump 1 2 3)\" "
       "read, expected a modus intern, extern, from_file"},
      {"AL 7 (modus= from_file\n  result= out.txt)",
       "run.ctl, [routing_model], routing description of TG 4: \"AL 7 (modus= from_file "
       "result= out.txt)\" read, expected a value of \"input_file\" in its place"},
      {"AL 7 (modus= intern)",
       "\"AL 7 (modus= intern)\" read, expected a value of "
       "\"threshold\" in its place"},
      {"AL 7 (no mode)", "\"AL 7 (no mode)\" read, expected a value of \"modus\""},
  };
  const std::string copy = "run.ctl.$$$";
  for (const auto& [entry, facts] : cases) {
    CapturedLog log;
    AL_class e;
    AbstractionContext c;
    c.log = &log.log();
    c.routingCode = 4;
    c.controlFile = &copy;
    e.SetContext(c);
    EXPECT_EQ(ThrownCode([&] { e.ReadAbstractionParams(7, entry, {0, 1, 1, 2000}); }), 44);
    EXPECT_NE(log.console().find(facts), std::string::npos) << facts << "\n" << log.console();
  }
  Element named("AL 7 (modus= extern_with_rule res.txt)");
  EXPECT_EQ(named.e.ResultFileName(), named.directory + "res.txt");
}

TEST(Abstractions, ResultFileAndItsBuffer) {
  Element el("AL 7 (modus= extern out.txt 0 1 100 mm)", 2);
  ASSERT_EQ(el.code, 0) << el.log.console();
  const std::string path = el.directory + "out.txt";
  EXPECT_EQ(el.e.LineCapacity(), 2097152 / 56);
  EXPECT_EQ(el.e.LineCapacity(), 37449);
  const std::vector<std::string> head = Lines(path);
  ASSERT_EQ(head.size(), 3u);
  EXPECT_EQ(head[0], "YY\tMM\tDD\tHH\tm^3/s\tt1\tt2");
  EXPECT_EQ(head[1], "abstraction_7");
  EXPECT_EQ(head[2], head[0]);
  for (std::int64_t k = 0; k < el.e.LineCapacity(); ++k)
    el.e.AppendResultLine(2000, 1, 2, 5, {0.25, 1, 2});
  EXPECT_EQ(Lines(path).size(), 3u);
  el.e.AppendResultLine(2000, 1, 2, 6, {0.5, 1e-7, 3});
  EXPECT_EQ(Lines(path).size(), 3u + 37449);
  EXPECT_NE(el.log.console().find("flushing to disk: " + path + " (2097152 buffersize)"),
            std::string::npos);
  el.e.FlushIfBuffered(1);
  const std::vector<std::string> all = Lines(path);
  ASSERT_EQ(all.size(), 3u + 37450);
  EXPECT_EQ(all[3], "2000\t 1\t 2\t 5\t0.25\t1\t2");
  EXPECT_EQ(all.back(), "2000\t 1\t 2\t 6\t0.5\t1e-07\t3");
  // A file that cannot be appended to.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  el.e.AppendResultLine(2000, 1, 2, 7, {0.5, 1, 3});
  EXPECT_EQ(ThrownCode([&] { el.e.FlushIfBuffered(1); }), 65);
  EXPECT_NE(el.log.console().find("error opening reservoir file " + path), std::string::npos);
}

TEST(Abstractions, InternalModesFlushNothing) {
  Element el("AL 7 (modus= intern 0 1 100 mm)");
  el.e.AppendResultLine(2000, 1, 1, 1, {1});
  el.e.FlushIfBuffered(1);
  EXPECT_EQ(el.e.Lines(), 0);
  EXPECT_EQ(el.log.console().find("flushing"), std::string::npos);
}

namespace {

struct FileCase {
  std::string rows;
  int column = 0;
  std::vector<double> availability;  // per step
  std::vector<double> expected;      // mm per step, or a code in the last step
  int code = 0;
  std::string message;
  ModelDate start{0, 1, 1, 1995};
};

void RunFileCase(const FileCase& c) {
  TempDir dir;
  const std::string input = dir.file("abstraction.txt");
  kalmo_test::WriteTextFile(input, "YY MM DD HH q1 q2\n" + c.rows);
  Element el("AL 7 (modus= from_file input_file= " + input +
                 " column= " + std::to_string(c.column) + " result= r.txt)",
             0, c.start);
  if (el.code != 0 || c.availability.empty()) {
    EXPECT_EQ(el.code, c.code) << c.rows << el.log.console();
    EXPECT_NE(el.log.console().find(c.message), std::string::npos) << el.log.console();
    return;
  }
  std::size_t k = 0;
  int code = 0;
  for (; k < c.availability.size() && code == 0; ++k) {
    code = ThrownCode([&] {
      double taken = 0;
      const double a = el.Take(c.availability[k], taken, static_cast<int>(k), 1995);
      EXPECT_NEAR(a, c.expected[k], 1e-12) << c.rows << " step " << k;
    });
  }
  EXPECT_EQ(code, c.code) << c.rows << el.log.console();
  if (c.code != 0) {
    EXPECT_NE(el.log.console().find(c.message), std::string::npos);
  }
}

}  // namespace

TEST(Abstractions, FromFile) {
  const std::string three = "95 1 1 0 1 5\n95 1 1 1 -9999 6\n95 1 1 2 -0.5 7\n";
  const FileCase cases[] = {
      // First row in the first step, a missing value abstracts nothing, a
      // negative value stays a return flow, the availability caps.
      {three, 0, {100, 100, 100}, {3.6, 0, -1.8}, 0, ""},
      {three, 1, {100, 1, 100}, {18, 1, 25.2}, 0, ""},
      // Nothing left to take gives 0, never a negative abstraction.
      {three, 0, {-5, 100, 100}, {0, 0, -1.8}, 0, ""},
      {three, 2, {}, {}, 38, "there is not the required number of columns in "},
      {"95 1 1 1 1 5\n", 0, {}, {}, 38, "starting date 1.1.1995, 0. h in "},
      {"95 1 1 0 1 5\n95 1 1 2 1 5\n", 0, {100, 100}, {3.6, 0}, 36, "error comparing dates in "},
      {"95 1 1 0 1 5\n", 0, {100, 100}, {3.6, 0}, 39, "(or from its buffer) for abstraction 7"},
      // A row the number reader refuses is named as such, with its line:
      // at the start date it was "not found", later the end of the file.
      {"95 1 1 0 0,2 5\n",
       0,
       {},
       {},
       38,
       ", line 2: 0,2 read, expected a number (value 1 after the date) for abstraction 7 of the "
       "routing description of TG 0"},
      {"95 1 1 0 1 5\n95 1 1 1 0,2 5\n",
       0,
       {100, 100},
       {3.6, 0},
       39,
       ", line 3: 0,2 read, expected a number (value 1 of 2 after the date) for abstraction 7"},
      {"95 1 1 1 1 5\n",
       0,
       {},
       {},
       38,
       ": the rows of lines 2 to 2 run from 1.1.1995, 1. h to 1.1.1995, 1. h, expected a row of "
       "1.1.1995, 0. h"},
      {"95 1 1 0 1 5\n95 1 1 2 1 5\n",
       0,
       {100, 100},
       {3.6, 0},
       36,
       ", line 3: expected a row for each routing step from the start of the run on"},
  };
  for (const FileCase& c : cases) RunFileCase(c);
}

TEST(Abstractions, EvaluateRuleOfAReservoirAbstraction) {
  CapturedLog log;
  Element el("AL 7 (modus= intern_with_rule_from_reservoir)");
  ControlFile file;
  file.OpenText(
      "[abstraction_rule_abstraction_7]\n2\n0 0\n1000 2\nWeekDays = 12345\nstart_hour = 8\n"
      "stop_hour = 17\nTargetCap = 3\n");
  el.e.ReadRuleSection(file);
  // 13 December 2028: a Wednesday.
  EXPECT_DOUBLE_EQ(el.e.EvaluateRule(el.flows, 2028, 12, 13, 8, 500), 1);
  EXPECT_DOUBLE_EQ(el.e.EvaluateRule(el.flows, 2028, 12, 13, 18, 500), 0);
  EXPECT_DOUBLE_EQ(el.e.EvaluateRule(el.flows, 2028, 12, 16, 9, 500), 0);
  EXPECT_DOUBLE_EQ(el.e.EvaluateRule(el.flows, 2028, 0, 13, 9, 500), 0);
  // A step stamped at midnight that begins its day (min_to_int_end of 60
  // minutes) counts to that day: 11 December 2028 is a Monday.
  ControlFile monday;
  monday.OpenText(
      "[abstraction_rule_abstraction_7]\n2\n0 0\n1000 2\nWeekDays = 1\nstart_hour = 0\n"
      "stop_hour = 5\nTargetCap = 3\n");
  Element early("AL 7 (modus= intern_with_rule_from_reservoir)");
  early.e.ReadRuleSection(monday);
  EXPECT_DOUBLE_EQ(early.e.EvaluateRule(early.flows, 2028, 12, 11, 0, 500), 1);
  EXPECT_DOUBLE_EQ(early.e.EvaluateRule(early.flows, 2028, 12, 12, 0, 500), 0);
  // Connected: position 1 of the target's queue carries 2.5 m³/s.
  el.e.ConnectInflow(2, 3, 1, 1, 1);
  el.flows.Q(0, 3).assign(4, 2.5 * 3.6);
  EXPECT_NEAR(el.e.EvaluateRule(el.flows, 2028, 12, 13, 9, 500), 0.5, 1e-6);
}

namespace {

const std::vector<std::string> kThree = {"11223344"};

}  // namespace

TEST(Abstractions, ConnectionCheck) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  const Case cases[] = {
      // A subbasin heads one description: the abstraction and the inflow of
      // one outlet stand in it.
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "ZL 3 mode= intern" + channel +
           "AL 3 (modus= intern 0 1 1 mm)\n" + "TG 3 (AE= 0.02, AF= 1)\nZL 1 mode= constant 1" +
           channel + "ZL 2 mode= constant 1" + channel,
       301,
       "Abstraction AL 3 from routing description 1 and inflow ZL 3 are both defined for the "
       "same routing-subbasin TG 2.\nthis is not allowed"},
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "TG 3 (AE= 0.02, AF= 1)\nZL 1 mode= intern" +
           channel,
       302, "Internal Inflow ZL 1 has no conenction to an internal abstraction."},
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "AL 1 (modus= intern 0 1 1 mm)\n", 303,
       "in routing description 1 for TG 2:\nInternal abstraction AL 1 is not connected to any "
       "internal inflow."},
  };
  for (const Case& c : cases) {
    RoutingRun run(c.text, kThree);
    if (run.errorWord != 0) {
      ADD_FAILURE() << run.Console();
      continue;
    }
    EXPECT_EQ(ThrownCode([&] { run.Init(); }), c.code) << c.text;
    EXPECT_NE(run.Console().find("\n ---> Error in connecting internal abstractions with "
                                 "internal inflows:\n"),
              std::string::npos)
        << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << run.Console();
  }
}

// An AL or SP number names one element of the network, whichever
// description holds it: a second entry of it is refused where it stands,
// naming both lines. Two abstractions 1 would both feed the inflow ZL 1 (the
// second was refused only once the inflow was connected, without its line);
// two external ones, or two reservoirs of one number, shared a rule section
// and a result header unsaid.
TEST(Abstractions, AnElementNumberIsGivenOnce) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  const std::string reservoir = " V0= 0 C0= 0 0 0 0 0 0 0 0 0)\n";
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "AL 1 (modus= intern 0 1 1 mm)\n" +
           "TG 4 (AE= 0.02, AF= 1)\nAL 1 (modus= intern 1 1 1 mm)\n" +
           "TG 3 (AE= 0.02, AF= 1)\nZL 1 mode= intern" + channel,
       300,
       "for abstraction 1: the routing descriptions of TG 2 and TG 4 name abstraction 1 twice ("},
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "AL 3 (modus= extern a.txt 0 1 1 mm)\n" +
           "AL 3 (modus= extern b.txt 0 1 1 mm)\n",
       300, "for abstraction 3: the routing description of TG 2 names abstraction 3 twice ("},
      {"TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "SP 1 (file= r1.txt" + reservoir +
           "TG 3 (AE= 0.02, AF= 1)\nSP 1 (file= r2.txt" + reservoir,
       35, "for reservoir 1: the routing descriptions of TG 2 and TG 3 name reservoir 1 twice ("},
  };
  for (const Case& c : cases) {
    RoutingRun run(c.text, kThree);
    EXPECT_EQ(run.errorWord, c.code) << c.text << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << run.Console();
    // Both entries' lines: the descriptions begin at line 13.
    EXPECT_NE(run.Console().find("], lines 15 and "), std::string::npos) << run.Console();
  }
}

// An internal abstraction hands its water volume for volume to the inflow of
// a later description in the same step, and to that of an earlier one a
// step late; without reservoirs the outlet loses it.
TEST(Abstractions, InternalAbstractionFeedsItsInflow) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  const std::string tg3 = "TG 3 (AE= 0.02, AF= 1)\nZL 1 mode= intern" + channel;
  const std::string tg2 =
      "TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel + "AL 1 (modus= intern 0.5 0.5 100 mm)\n";
  for (bool later : {true, false}) {
    RoutingRun run(later ? tg2 + tg3 : tg3 + tg2, kThree);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.Init();
    const routingclass& d2 = run.model->Description(later ? 1 : 2);
    const double area = d2.TgArea() / d2.TgFactor();
    // The start-up passes left no water to take.
    double previous = 0;
    for (int k = 1; k <= 4; ++k) {
      run.Qg(1) = 2.0 * k;
      run.Qg(2) = 1.0;
      run.Step(k);
      const double abstracted = d2.AbstractedVolume();  // mm over the outlet
      const double rate = abstracted * area * 16.6666667 / 60;
      // What the inflow's channel brought to the outlet of subbasin 3, which
      // has no runoff of its own, in m³/s.
      const double arrived = run.F(3) * 0.02 * 16.6666667 / 60;
      const double expected = later ? rate : previous;
      EXPECT_NEAR(arrived, expected, 1e-8 * expected) << later << " step " << k;
      previous = rate;
      EXPECT_GT(abstracted, 0);
    }
  }
}

TEST(Abstractions, OutletLosesWhatTheElementsTakeInTheirOrder) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  RoutingRun plain("TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel, kThree);
  RoutingRun taken("TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel +
                       "AL 1 (modus= extern a.txt 0.2 0.5 100 mm)\n"
                       "AL 2 (modus= extern b.txt 0.2 0.5 100 mm)\n",
                   kThree);
  ASSERT_EQ(taken.errorWord, 0) << taken.Console();
  plain.Init();
  taken.Init();
  for (int k = 1; k <= 3; ++k) {
    for (RoutingRun* run : {&plain, &taken}) {
      run->Qg(1) = 1.0 + k;
      run->Qg(2) = 0.5;
      run->Step(k);
    }
    const double Q = plain.F(2);
    const double first = 0.5 * (Q - 0.2);
    // The second sees what the first took: R = Q - first.
    const double second = std::min(0.5 * (Q - 0.2), Q - first - 0.2);
    EXPECT_NEAR(taken.F(2), Q - first - second, 1e-12) << k;
    EXPECT_NEAR(taken.model->Description(1).AbstractedVolume(), first + second, 1e-12);
    for (int s = 1; s <= 1; ++s)
      EXPECT_NEAR(taken.model->Flows().sub[0][s][2], Q - first - second, 1e-12);
  }
}

// The TG area replaced by the zone grid's: threshold and maximum keep their
// rate in m³/s.
TEST(Abstractions, RescaledWithTheZoneGridArea) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  RoutingRun run(
      "TG 2 (AE= 0.08, AF= 1)\nOL 1" + channel + "AL 1 (modus= extern a.txt 0.002 0.5 0.01 m3/s)\n",
      kThree);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  const routingclass& d = run.model->Description(1);
  EXPECT_NEAR(d.TgArea(), 0.04, 1e-12);
  const AL_class& e = d.Abstraction(1);
  EXPECT_NEAR(e.MMToFlow(e.Threshold()), 0.002, 1e-9);
  EXPECT_NEAR(e.MMToFlow(e.Maximum()), 0.01, 1e-9);
  EXPECT_NEAR(e.Threshold(), 0.002 * 60 * 0.06 / 0.04, 1e-9);
}

// Without reservoirs a reservoir abstraction is never asked: it feeds
// nothing and writes nothing.
TEST(Abstractions, ReservoirAbstractionWithoutReservoirs) {
  const std::string channel = ChannelValues(0, 0, 50, 1, 0.02);
  const std::string text = "TG 2 (AE= 0.04, AF= 1)\nOL 1" + channel +
                           "AL 1 (modus= intern_with_rule_from_reservoir)\n" +
                           "TG 3 (AE= 0.02, AF= 1)\nZL 1 mode= intern" + channel +
                           "end of descriptions\n[abstraction_rule_abstraction_1]\n1\n0 5\n";
  RoutingRun run(text, kThree);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  for (int k = 1; k <= 3; ++k) {
    run.Qg(1) = 3;
    run.Step(k);
    EXPECT_EQ(run.F(5), 0);
    EXPECT_EQ(run.model->Description(1).AbstractedVolume(), 0);
  }
}

// A network with every mode whose channels drain: the water of the outlet and
// of the external abstractions equals the water that entered, as python
// sums the printed tables and result files.
TEST(Abstractions, NetworkOfEveryModeKeepsItsWater) {
  const std::string c = ChannelValues(0, 0, 50, 1, 0.02);
  std::ostringstream rows;
  rows << "YY MM DD HH q\n";
  for (int k = 0; k < 24; ++k) rows << "2000 1 1 " << k << " 0.0004\n";
  // The input file lies in the run's working directory and is named without
  // a directory: the descriptions count their elements by words such as "AL"
  // anywhere in the text, which a random scratch directory's name may hold.
  kalmo_test::RoutingOptions o;
  o.prepare = [&rows](kalmo_test::SerialReader&) {
    kalmo_test::WriteTextFile("taken.txt", rows.str());
  };
  const std::string text =
      "TG 2 (AE= 0.04, AF= 1)\nOL 1" + c + "AL 1 (modus= intern 0.1 0.3 5 mm)\n" +
      "AL 4 (modus= extern a4.txt 0.2 0.25 10 mm)\n" +
      "AL 3 (modus= intern_with_rule_from_reservoir)\n" +
      "TG 3 (AE= 0.02, AF= 1)\nAL 2 (modus= intern_with_rule)\n" +
      "AL 5 (modus= extern_with_rule a5.txt)\n" +
      "AL 6 (modus= from_file input_file= taken.txt column= 0 result= a6.txt)\n" +
      "TG 4 (AE= 0.08, AF= 1)\nOL 2" + c + "OL 3" + c + "ZL 1 mode= intern" + c +
      "ZL 2 mode= intern" + c + "ZL 3 mode= intern" + c +
      "end of descriptions\n[abstraction_rule_abstraction_2]\n2\n0 0\n0.01 0.002\n" +
      "[abstraction_rule_abstraction_3]\n1\n0 0\n" +
      "[abstraction_rule_abstraction_5]\n2\n0 0\n0.01 0.001\n";
  RoutingRun run(text, {"11223344"}, o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  double entered = 0;  // m³
  const int steps = 24;
  for (int k = 1; k <= steps; ++k) {
    const bool wet = k <= steps - 6;
    for (int i = 1; i <= 4; ++i) {
      run.Qg(i) = wet ? 0.3 * i + 0.1 * (k % 4) : 0.0;
      entered += run.Qg(i) / 1000 * 0.02 * 1e6;
    }
    run.Step(k);
  }
  run.model->FlushOutput();
  std::string files;
  for (const char* f : {"a4.txt", "a5.txt", "a6.txt"}) files += " " + run.Output(f);
  std::ostringstream in;
  in.precision(17);
  in << entered;
  const std::string result = kalmo_test::RunPython(
      "rule_reference.py", "mass " + run.Output("Qstat.txt") + " " + in.str() + " 3600" + files);
  std::istringstream numbers(result);
  double left = 0, deviation = 1;
  numbers >> left >> deviation;
  // Five decimals of m³/s per printed value, 24 lines of four tables.
  EXPECT_NEAR(left, entered, 4 * steps * 0.5e-5 * 3600) << result;
  // The external abstractions took water while the basin was wet.
  for (const char* f : {"a4.txt", "a5.txt", "a6.txt"}) {
    const std::vector<std::string> lines = Lines(run.Output(f));
    ASSERT_EQ(lines.size(), 3u + steps) << f;
    std::istringstream first(lines[3]);
    double y = 0, m = 0, d = 0, h = 0, q = 0;
    first >> y >> m >> d >> h >> q;
    EXPECT_GT(q, 0) << f;
  }
}
