// The reservoir element: its entry, its outflow by rules in sub-steps, its
// balance and result file, and reservoirs in a routing description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/control_file.h"
#include "routing/abstraction.h"
#include "routing/flow_arrays.h"
#include "routing/reservoir.h"
#include "routing/result_file.h"
#include "routing_run_fixture.h"
#include "submodel_base/tracer_ini_class.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

const std::string kNine = " C0= 0 0 0 0 0 0 0 0 0";

struct Reservoir {
  explicit Reservoir(const std::string& rules, double V = 500, double dt = 60,
                     const std::string& extra = "", int tracers = 0)
      : directory(dir.path() + "/") {
    table.resize(static_cast<std::size_t>(tracers) + 1);
    for (int t = 1; t <= tracers; ++t) table[static_cast<std::size_t>(t)].id = "tra";
    ReservoirContext c;
    c.log = &log.log();
    c.tracers = &table;
    c.tracerCount = tracers;
    c.routingCode = 1;
    c.routingSlot = 1;
    c.timeStep = dt;
    c.outputDirectory = &directory;
    e.SetContext(c);
    code = ThrownCode([&] {
      e.ReadReservoirParams(3,
                            "SP 3 (file= res.txt V0= " + std::to_string(V) + kNine + extra + ")");
      e.OpenResultFile();
      ControlFile file;
      file.OpenText("[abstraction_rule_reservoir_3]\n" + rules);
      e.ReadRuleSection(file);
    });
    flows.Allocate(tracers, 1, 4);
  }
  double Outflow(double inflow, double dt, int year = 2026, int month = 12, int day = 15,
                 int hour = 12) {
    return e.ComputeOutflow(flows, abstractions, year, month, day, hour, inflow, dt);
  }
  CapturedLog log;
  kalmo_test::TempDir dir;
  std::string directory;
  TracerTable table;
  SP_class e;
  FlowArrays flows;
  std::vector<AL_class> abstractions;
  int code = 0;
};

double Reference(double V, double dt, double dTmin) {
  return std::atof(kalmo_test::RunPython("lake_reference.py", "outflow " + std::to_string(V) + " " +
                                                                  std::to_string(dt) + " " +
                                                                  std::to_string(dTmin))
                       .c_str());
}

}  // namespace

TEST(ReservoirRules, OutflowInSubSteps) {
  const std::string linear = "2\n0 0\n1000 1\n";
  struct Case {
    std::string rules, extra;
    double V, dt, inflow, expected;
    int day = 15;  // 15 December 2026 is a Tuesday
  };
  const Case cases[] = {
      {linear, "", 500, 1, 0, 0.5},
      {linear, "", 500, 60, 0, Reference(500, 60, 60)},
      {linear, " dTmin= 90", 500, 60, 0, Reference(500, 60, 90)},
      // Above the top row the inflow passes, capped by the column's cap.
      {linear, "", 5000, 60, 5, 5},
      {linear + "TargetCap = 2\n", "", 5000, 60, 5, 2},
      {linear + "TargetCap = 0\n", "", 500, 1, 0, 0.5},
      // Saturday and Sunday only: a Monday releases nothing below the top.
      {linear + "WeekDays = 67\nstart_hour = 0\nstop_hour = 24\n", "", 500, 1, 0, 0, 14},
      {linear + "WeekDays = 67\nstart_hour = 0\nstop_hour = 24\n", "", 500, 1, 0, 0.5, 19},
  };
  for (const Case& c : cases) {
    Reservoir r(c.rules, c.V, c.dt, c.extra);
    ASSERT_EQ(r.code, 0) << r.log.console();
    EXPECT_NEAR(r.Outflow(c.inflow, c.dt, 2026, 12, c.day), c.expected, 1e-12 + 1e-12 * c.expected)
        << c.rules << c.extra << " V " << c.V << " dt " << c.dt;
    EXPECT_EQ(r.e.state[0], c.V);
  }
  // A date of all zeros closes the window.
  Reservoir r(linear, 500, 1);
  EXPECT_EQ(r.Outflow(0, 1, 0, 0, 0, 0), 0);
}

TEST(ReservoirRules, ReservoirAbstractionTakesAtMostTheWorkingStorage) {
  Reservoir r("2\n0 0\n1e12 0\n", 500, 1);
  ASSERT_EQ(r.code, 0) << r.log.console();
  r.abstractions.resize(2);
  AbstractionContext c;
  c.log = &r.log.log();
  c.tgArea = 1;
  r.abstractions[1].SetContext(c);
  r.abstractions[1].ReadAbstractionParams(1, "AL 1 (modus= intern_with_rule_from_reservoir)",
                                          {0, 1, 1, 2000});
  ControlFile file;
  file.OpenText("[abstraction_rule_abstraction_1]\n2\n0 1000\n1e12 1000\n");
  r.abstractions[1].ReadRuleSection(file);
  EXPECT_EQ(r.Outflow(0, 1), 0);
  EXPECT_NEAR(r.abstractions[1].values[0], 500.0 / 60, 1e-12);
}

TEST(ReservoirRules, SubStepLengthMustFitTheStep) {
  // A sub-step of a microsecond split the hour into 3.6e9 sub-steps a call.
  for (const char* dTmin : {" dTmin= 0", " dTmin= -5", " dTmin= 7200", " dTmin= 1e-6"}) {
    Reservoir r("2\n0 0\n1000 1\n", 500, 60, dTmin);
    EXPECT_EQ(r.code, 35) << dTmin;
    EXPECT_NE(r.log.console().find("for reservoir 3: \"dTmin\""), std::string::npos)
        << r.log.console();
  }
}

TEST(Reservoirs, Entries) {
  struct Case {
    std::string entry;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"SP 3 (V0= 5" + kNine + ")", 35, "for reservoir 3: no \"file =\" found!"},
      {"SP 3 (file= r.txt" + kNine + ")", 35, "for reservoir 3: no \"V0 =\" found!"},
      {"SP 3 (file= r.txt V0= 5)", 35, "for reservoir 3: no \"C0 =\" found!"},
      {"SP 3 (file= r.txt V0= 5 C0= 1 2 3)", 35, "for reservoir 3: no \"C0 =\" found!"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    SP_class e;
    ReservoirContext x;
    x.log = &log.log();
    e.SetContext(x);
    EXPECT_EQ(ThrownCode([&] { e.ReadReservoirParams(3, c.entry); }), c.code) << c.entry;
    EXPECT_NE(log.console().find(c.message), std::string::npos) << log.console();
  }
  // A missing key names the file the user wrote, the routing description
  // and the entry read.
  const std::pair<std::string, std::string> facts[] = {
      {"SP 3 (V0= 5" + kNine + ")",
       "run.ctl, [routing_model], routing description of TG 4: \"SP 3 (V0= 5" + kNine +
           ")\" read, expected \"file =\" and its value"},
      {"SP 3 (file= r.txt\n   V0= 5)",
       "\"SP 3 (file= r.txt V0= 5)\" read, expected \"C0 =\" and its value"},
  };
  const std::string copy = "run.ctl.$$$";
  for (const auto& [entry, text] : facts) {
    CapturedLog log;
    SP_class e;
    ReservoirContext x;
    x.log = &log.log();
    x.routingCode = 4;
    x.controlFile = &copy;
    e.SetContext(x);
    EXPECT_EQ(ThrownCode([&] { e.ReadReservoirParams(3, entry); }), 35) << entry;
    EXPECT_NE(log.console().find(text), std::string::npos) << text << "\n" << log.console();
  }
  Reservoir two("1\n0 0\n", 500, 60, "", 2);
  ASSERT_EQ(two.code, 0);
  EXPECT_EQ(two.e.LineCapacity(), 2097152 / (37 * 8));
  EXPECT_EQ(two.e.Dtmin(), 60);
  std::ifstream in(two.e.ResultFileName());
  std::string line1, line2, line3;
  std::getline(in, line1);
  std::getline(in, line2);
  std::getline(in, line3);
  EXPECT_EQ(line1.size(), 268u + 8u);
  EXPECT_EQ(line2, "reservoir_3");
  EXPECT_EQ(line3, line1);
}

TEST(Reservoirs, BalanceOfAReservoir) {
  Reservoir r("2\n0 1\n1e12 1\n", 1000, 60);
  ASSERT_EQ(r.code, 0) << r.log.console();
  std::vector<double> inflow = {0.0};
  r.e.ComputeBalance(r.flows, inflow, r.abstractions, 60, 0, 0, 2026, 12, 15, 12);
  EXPECT_NEAR(r.e.outflow, 1000.0 / 3600, 1e-12);
  EXPECT_NEAR(r.e.state[0], 0, 1e-9);
  const ReservoirTerms& t = r.e.Terms();
  EXPECT_EQ(t.W, 0);
  EXPECT_EQ(t.A, 0);
  EXPECT_EQ(t.QGW + t.ETR + t.PREC + t.dV + t.Err, 0);
  EXPECT_NEAR(t.Qout, 1000, 1e-9);
  r.e.AppendResultLine(2026, 12, 15, 12);
  r.e.FlushIfBuffered(1);
  std::ifstream in(r.e.ResultFileName());
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(in, line);
  std::istringstream values(line);
  std::vector<double> v;
  for (double x = 0; values >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 34u);
  EXPECT_EQ(v[0], 2026);
  // Qout in m³, mm (0 without an area) and m³/s.
  EXPECT_NEAR(v[4 + 3 + 3], 1000, 1e-3);
  EXPECT_EQ(v[4 + 3 + 4], 0);
  EXPECT_NEAR(v[4 + 3 + 5], 1000.0 / 3600, 1e-6);
  // An irrigation volume above the storage empties it: the reservoir gives
  // what it holds and owes the rest, which it gives from the water that
  // comes in later (1 m³/s from the second step on).
  Reservoir irrigated("2\n0 0\n1e12 0\n", 1000, 60);
  std::vector<double> coming = {0.0};
  double given = 0;
  for (int hour = 12; hour <= 14; ++hour) {
    irrigated.e.ComputeBalance(irrigated.flows, coming, irrigated.abstractions, 60,
                               hour == 12 ? 5000 : 0, 0, 2026, 12, 15, hour);
    given += irrigated.e.Terms().Irrig;
    coming[0] = 1;
  }
  EXPECT_EQ(given, 1000 + 3600);
  EXPECT_EQ(irrigated.e.OwedIrrigation(), 400);
  EXPECT_EQ(irrigated.e.state[0], 3600);
  // A step dated 0 does not take the inflow.
  Reservoir undated("2\n0 0\n1e12 0\n", 1000, 60);
  std::vector<double> some = {1.0};
  undated.e.ComputeBalance(undated.flows, some, undated.abstractions, 60, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(undated.e.state[0], 1000);
}

TEST(Reservoirs, DecayAndMixing) {
  struct Case {
    double stored, incoming, V, inflow, expected;
  };
  for (const Case& c : {Case{2, 2, 1000, 1, 2}, Case{0, 0, 0, 0, 0}, Case{4, 1, 3600, 1, 2.5}}) {
    Reservoir r("2\n0 0\n1e12 0\n", c.V, 60, "", 1);
    r.e.state[1] = c.stored;
    r.flows.F(1, 1) = c.incoming;
    std::vector<double> inflow = {c.inflow, 0};
    r.e.ComputeBalance(r.flows, inflow, r.abstractions, 60, 0, 0, 2026, 12, 15, 12);
    EXPECT_NEAR(r.e.state[1], c.expected, 1e-12) << c.stored << " " << c.incoming;
  }
  // A radioactive tracer halves over its half-life in days, whatever the
  // step's minutes.
  for (const auto& [minutes, halfLife] : {std::pair{1440.0, 1.0}, {60.0, 0.25}, {1440.0, 3.0}}) {
    Reservoir r("2\n0 0\n1e12 0\n", 1000, minutes, "", 1);
    r.table[1].radioactive = 1;
    r.table[1].half_time = halfLife;
    r.e.state[1] = 8;
    std::vector<double> none = {0, 0};
    r.e.ComputeBalance(r.flows, none, r.abstractions, minutes, 0, 0, 2026, 12, 15, 12);
    EXPECT_NEAR(r.e.state[1], 8 * std::pow(0.5, minutes / 1440 / halfLife), 1e-8)
        << minutes << " min, half-life " << halfLife << " d";
  }
}

// Two reservoirs at an outlet act in series, the first entry without
// "dTmin" keeps 60 s, and irrigation may draw what the last one stores.
TEST(Reservoirs, InSeriesAtAnOutlet) {
  const std::string text =
      "TG 2 (AE= 0.04, AF= 1)\nOL 1" + kalmo_test::ChannelValues(0, 0, 50, 1, 0.02) +
      "SP 1 (file= r1.txt V0= 1000" + kNine + ")\nSP 2 (file= r2.txt V0= 0" + kNine +
      " dTmin= 30)\nend of descriptions\n[abstraction_rule_reservoir_1]\n2\n0 0\n3600 1\n"
      "[abstraction_rule_reservoir_2]\n2\n0 0\n3600 1\n";
  kalmo_test::RoutingRun run(text, {"1122"});
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  const routingclass& d = run.model->Description(1);
  EXPECT_EQ(d.Reservoir(1).Dtmin(), 60);
  EXPECT_EQ(d.Reservoir(2).Dtmin(), 30);
  run.Init();
  const double A = d.TgArea() / d.TgFactor();
  for (int k = 1; k <= 6; ++k) {
    run.Qg(1) = 1;
    run.Qg(2) = 1;
    const double before = d.Reservoir(1).state[0] + d.Reservoir(2).state[0];
    run.Step(k);
    const SP_class& first = d.Reservoir(1);
    const SP_class& second = d.Reservoir(2);
    // The outlet's mm carry the routing's conversion constants (0.06 and
    // 16.6666667), which round-trip within 2e-9.
    EXPECT_NEAR(second.Terms().Qin, first.outflow * 3600, 1e-8 * second.Terms().Qin);
    EXPECT_NEAR(run.F(2), routingclass::FlowToMM(second.outflow, A, 60), 1e-12);
    // Each closes its balance; what one releases the other receives.
    const double after = first.state[0] + second.state[0];
    const ReservoirTerms &a = first.Terms(), &b = second.Terms();
    EXPECT_NEAR(a.Qin - a.Qout + b.Qin - b.Qout, after - before, 1e-9) << k;
    const double stored = (*run.model->GetMaxIrrigationFromReservoirs())[2];
    EXPECT_NEAR(stored, routingclass::FlowToMM(second.state[0] / 3600, A, 60), 1e-12);
  }
  run.model->FlushOutput();
  std::ifstream in(run.Output("r2.txt"));
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_EQ(lines, 3 + 6);
  // Each line's storage change is its inflow less its outflow, as printed.
  for (const char* file : {"r1.txt", "r2.txt"}) {
    const std::string deviation =
        kalmo_test::RunPython("lake_reference.py", "balance " + run.Output(file));
    EXPECT_LT(std::atof(deviation.c_str()), 2e-5) << file << " " << deviation;
  }
}

// The state lines carry a reservoir's volume and concentration into a warm
// start.
TEST(Reservoirs, StorageThroughAWarmStart) {
  const std::string text =
      "TG 2 (AE= 0.04, AF= 1)\nOL 1" + kalmo_test::ChannelValues(0, 0, 50, 1, 0.02) +
      "SP 1 (file= r1.txt V0= 1000 C0= 3 0 0 0 0 0 0 0 0)\nend of descriptions\n"
      "[abstraction_rule_reservoir_1]\n2\n0 0\n3600 0.1\n";
  kalmo_test::TempDir dir;
  kalmo_test::RoutingOptions o;
  o.tracers = 1;
  const std::string name = "state";
  std::vector<double> stored;
  {
    kalmo_test::RoutingRun run(text, {"1122"}, o, dir.path());
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.Init(&name);
    for (int k = 1; k <= 3; ++k) {
      run.Qg(1) = 1;
      run.Qg(1, 1) = 7;
      run.Step(k);
    }
    stored = run.model->Description(1).Reservoir(1).state;
    ASSERT_TRUE(run.model->WriteState(false));
    EXPECT_NE(kalmo_test::ReadTextFile(dir.file(name)).find(" (reservoir 1)\n"), std::string::npos);
  }
  o.readMode = 1;
  {
    // Gone before the next run, whose tables take the same files.
    kalmo_test::RoutingRun warm(text, {"1122"}, o, dir.path());
    ASSERT_EQ(warm.errorWord, 0) << warm.Console();
    warm.Init(&name);
    EXPECT_EQ(warm.model->Description(1).Reservoir(1).state, stored);
    EXPECT_GT(stored[1], 3);
  }
  // A reservoir ends every step with a volume of at least 0: a negative one
  // in the file was taken as empty, with no word.
  std::string text2 = kalmo_test::ReadTextFile(dir.file(name));
  const std::size_t line = text2.rfind('\n', text2.find(" (reservoir 1)\n")) + 1;
  text2.replace(line, text2.find(' ', line) - line, "-5");
  const std::string negative = "negative_volume";
  kalmo_test::WriteTextFile(dir.file(negative), text2);
  kalmo_test::RoutingRun refused(text, {"1122"}, o, dir.path());
  ASSERT_EQ(refused.errorWord, 0) << refused.Console();
  EXPECT_EQ(kalmo_test::ThrownCode([&] { refused.Init(&negative); }), 71);
  EXPECT_NE(
      refused.Console().find("impossible value in storage content file " + dir.file(negative) +
                             ", block [routing_model], position 9: -5 read, expected a "
                             "volume >= 0"),
      std::string::npos)
      << refused.Console();
}

// A result line holding a value that is not finite is not written: the lines
// before it reach the file and the run stops with 95 naming the file, the
// value's place in its line and the step.
TEST(Reservoirs, ANonFiniteResultStopsTheRunAfterTheLinesBeforeIt) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  const std::string path = dir.file("reservoir_1.txt");
  const std::vector<double> lines = {2020, 1, 3, 12, 4.5, 1.25,  //
                                     2020, 1, 3, 13, 4.5, 2.5,   //
                                     2020, 1, 3, 14, 4.5, std::numeric_limits<double>::infinity(),
                                     2020, 1, 3, 15, 4.5, 1.0};
  try {
    AppendResultLines(captured.log(), path, lines, 4, 6, 2);
    ADD_FAILURE() << "no stop";
  } catch (int code) {
    EXPECT_EQ(code, 95);
  }
  EXPECT_EQ(kalmo_test::ReadTextFile(path),
            "2020\t 1\t 3\t12\t4.5\t1.25\n2020\t 1\t 3\t13\t4.5\t2.5\n");
  EXPECT_NE(captured.console().find("result file " + path +
                                    " would hold inf at value 2 of its line in the step of "
                                    "3.1.2020 14 h"),
            std::string::npos)
      << captured.console();
}
