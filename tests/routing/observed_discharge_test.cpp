// The comparison of routed with observed discharge: the reader's set-up,
// the window of 21 steps, the pairs of every time shift, the efficiency
// table, and the channels routing the observation.
#include "routing/observed_discharge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "routing_run_fixture.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ChannelValues;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;
using kalmo_test::TempDir;
using kalmo_test::ThrownCode;

// Hourly rows from 1 January 2000, 0 h, one value column.
std::string ObservedRows(const std::vector<double>& values) {
  std::ostringstream out;
  out << "YY MM DD HH Q\n";
  for (std::size_t k = 0; k < values.size(); ++k)
    out << 2000 << " 1 " << 1 + k / 24 << " " << k % 24 << " " << values[k] << "\n";
  return out.str();
}

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  for (double v = 0; in >> v;) values.push_back(v);
  return values;
}

const std::string kText = "TG 2 (AE= 0.04, AF= 1)\nOL 1" + ChannelValues(2, 3, 50, 1, 0.02);

// The routed discharge of subbasin 2 (m³/s) over the steps.
std::vector<double> Routed(int steps, const RoutingOptions& o) {
  RoutingRun run(kText, {"1122"}, o);
  run.Init();
  std::vector<double> q;
  for (int k = 1; k <= steps; ++k) {
    run.Qg(1) = 1 + (k % 5);
    run.Qg(2) = 0.5 * (k % 3);
    run.Step(k);
    run.model->FlushOutput();
    q.push_back(kalmo_test::LastTableRow(run.Output("Qstat.txt")).back());
  }
  return q;
}

}  // namespace

TEST(ObservedDischarge, DelayedRoutedDischargeFitsAtShiftPlusTwo) {
  TempDir dir;
  const int steps = 40;
  RoutingOptions plain;
  const std::vector<double> q = Routed(steps, plain);
  std::vector<double> delayed = {q[0], q[0]};
  delayed.insert(delayed.end(), q.begin(), q.end());
  kalmo_test::WriteTextFile(dir.file("observed.txt"), ObservedRows(delayed));
  RoutingOptions o;
  o.observed = dir.file("observed.txt") + "\n1\n2 1\n0 offset\n";
  {
    RoutingRun run(kText, {"1122"}, o);
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.Init();
    for (int k = 1; k <= steps; ++k) {
      run.Qg(1) = 1 + (k % 5);
      run.Qg(2) = 0.5 * (k % 3);
      run.Step(k);
    }
    run.model->FlushOutput();
    run.model->Cleanup();
    const std::string table = kalmo_test::ReadTextFile(run.Output("Qstat.txt"));
    const std::size_t at = table.find("lin. R-square\t2\t");
    ASSERT_NE(at, std::string::npos) << table.substr(table.size() > 3000 ? table.size() - 3000 : 0);
    EXPECT_EQ(table.substr(at, std::string("lin. R-square\t2\t1.0000").size()),
              "lin. R-square\t2\t1.0000");
    EXPECT_NE(table.find("LIN. R-SQUARE\t0\t"), std::string::npos);
    run.model.reset();
  }
}

TEST(ObservedDischarge, OffsetAndEndOfData) {
  TempDir dir;
  std::vector<double> thirty;
  for (int k = 1; k <= 30; ++k) thirty.push_back(k);
  kalmo_test::WriteTextFile(dir.file("long.txt"), ObservedRows(thirty));
  kalmo_test::WriteTextFile(dir.file("short.txt"), ObservedRows({1, 2, 3, 4, 5}));
  const ModelDate start{0, 1, 1, 2000};
  {
    CapturedLog log;
    ObservedDischarge o;
    std::vector<int> columns = {0, 1, 2};
    ASSERT_TRUE(o.Open(log.log(), dir.file("long.txt"), start, columns, 2, 60, false));
    EXPECT_EQ(columns[2], 0);  // beyond the file's one column
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(o.Value(k, 1), 1) << k;
    EXPECT_EQ(o.Value(20, 1), 11);
    for (int k = 1; k <= 6; ++k) {
      o.Step(log.log(), start, columns, 5, [](int) { return 2.0; });
      EXPECT_EQ(o.Linear()[10][1].deviationCount, k <= 5 ? 0 : 1) << k;
    }
    EXPECT_EQ(o.Linear()[10][1].observedSum, 6);
  }
  CapturedLog log;
  ObservedDischarge o;
  std::vector<int> columns = {0, 1};
  ASSERT_TRUE(o.Open(log.log(), dir.file("short.txt"), start, columns, 1, 60, false));
  EXPECT_EQ(o.EndOfDataCount(), 6);
  for (int k = 1; k <= 5; ++k) o.Step(log.log(), start, columns, 0, [](int) { return 0.0; });
  EXPECT_EQ(o.EndOfDataCount(), 10);
  EXPECT_NE(log.console().find("end of discharge file reached!"), std::string::npos);
  // The file's last row, which the window read at the start.
  EXPECT_NE(log.console().find("observed runoff: actual date 1.1.2000 0h not found (end of "
                               "discharge file at 1.1.2000, 4h)"),
            std::string::npos)
      << log.console();
  // A routed value of 0 enters the linear sums only.
  EXPECT_GT(o.Linear()[10][1].deviationCount, 0);
  EXPECT_EQ(o.Logarithmic()[10][1].deviationCount, 0);
  // Fewer than three pairs give 1.
  EXPECT_EQ(routstatistic::RSquare(o.Linear()[0][1]), 1.0);
  CapturedLog missing;
  ObservedDischarge none;
  EXPECT_FALSE(none.Open(missing.log(), dir.file("nowhere.txt"), start, columns, 1, 60, false));
  // A file named and missing leaves out the comparison the user asked for.
  EXPECT_NE(missing.console().find("error opening the observed-discharge file " +
                                   dir.file("nowhere.txt") +
                                   " (No such file or directory)\nRouting will be done without "
                                   "comparison to observed discharge data!"),
            std::string::npos)
      << missing.console();
  // "none" names no file: no comparison was asked for, and nothing is said.
  CapturedLog quiet;
  ObservedDischarge without;
  EXPECT_FALSE(without.Open(quiet.log(), "none", start, columns, 1, 60, false));
  EXPECT_FALSE(without.IsOpen());
  EXPECT_EQ(quiet.console(), "");
  kalmo_test::WriteTextFile(dir.file("empty.txt"), "no data\n");
  EXPECT_EQ(ThrownCode([&] {
              ObservedDischarge bad;
              bad.Open(missing.log(), dir.file("empty.txt"), start, columns, 1, 60, false);
            }),
            203);
  EXPECT_NE(missing.FinishXml().find("level=\"2\" description= \"error opening the "
                                     "observed-discharge file"),
            std::string::npos);
}

// From the start on the rows follow each other by the routing's step: a
// row missing or twice stops the run naming it when the window reads it,
// up to eleven steps ahead. Before, the window slid on, and the observations the
// channels route, and every pair, shifted by a step. Rows before the start
// are not looked at.
TEST(ObservedDischarge, RowsFollowEachOtherByTheRoutingStep) {
  std::vector<double> values;
  for (int k = 1; k <= 48; ++k) values.push_back(k);
  const std::string rows = ObservedRows(values);
  auto without = [&rows](const std::string& line) {
    std::string text = rows;
    text.erase(text.find(line), line.size());
    return text;
  };
  const struct Case {
    const char* what;
    std::string text;
    ModelDate start;
    int failingStep;  // 0: at the start, -1: never
    const char* message;
  } cases[] = {
      {"hour 5 missing",
       without("2000 1 1 5 6\n"),
       {0, 1, 1, 2000},
       0,
       "observed.txt for the observed discharge: line 7 is dated "
       "1.1.2000 6 h, after 1.1.2000 4 h; expected 1.1.2000 5 h, one record a model step of 60 "
       "minutes"},
      {"hour 20 missing",
       without("2000 1 1 20 21\n"),
       {0, 1, 1, 2000},
       8,
       "line 22 is dated 1.1.2000 21 h, after 1.1.2000 19 h; expected 1.1.2000 20 h"},
      {"a gap before the start", without("2000 1 1 2 3\n"), {4, 1, 1, 2000}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kalmo_test::WriteTextFile(dir.file("observed.txt"), c.text);
    CapturedLog log;
    ObservedDischarge o;
    std::vector<int> columns = {0, 1};
    int steps = 0;
    const int code = ThrownCode([&] {
      o.Open(log.log(), dir.file("observed.txt"), c.start, columns, 1, 60, false);
      for (; steps < 20; ++steps) o.Step(log.log(), c.start, columns, 0, [](int) { return 1.0; });
    });
    if (c.failingStep < 0) {
      EXPECT_EQ(code, 0) << log.console();
      continue;
    }
    EXPECT_EQ(code, 52);
    EXPECT_EQ(steps, c.failingStep);
    EXPECT_NE(log.console().find(c.message), std::string::npos) << log.console();
  }
}

// With the routing switch 2 an OL channel whose subbasin has an observed
// column routes the step's observation in place of the subbasin's runoff.
TEST(ObservedDischarge, ChannelsRouteTheObservation) {
  TempDir dir;
  kalmo_test::WriteTextFile(dir.file("observed.txt"), ObservedRows(std::vector<double>(30, 0.7)));
  RoutingOptions observing;
  observing.switchValue = 2;
  observing.observed = dir.file("observed.txt") + "\n1\n1 1\n0 offset\n";
  RoutingRun routed(kText, {"1122"}, observing);
  RoutingRun plain(kText, {"1122"});
  ASSERT_EQ(routed.errorWord, 0) << routed.Console();
  // Both start from the same channel state.
  routed.Qg(1) = plain.Qg(1) = 0.7;
  routed.Init();
  plain.Init();
  for (int k = 1; k <= 5; ++k) {
    routed.Qg(1) = 5;
    plain.Qg(1) = 0.7;
    routed.Step(k);
    plain.Step(k);
    EXPECT_NEAR(routed.F(2), plain.F(2), 1e-12) << k;
  }
}

// The efficiency table against numpy's R-square and error variance of the
// same pairs: an observation that follows the routed discharge loosely, a
// missing value and a leading offset.
TEST(ObservedDischarge, EfficiencyTableAgreesWithNumpy) {
  TempDir dir;
  const int steps = 48;
  // The table in mm: the routed values keep five significant digits.
  RoutingOptions o;
  o.unit = 0;
  const std::vector<double> q = Routed(steps, o);
  std::vector<double> observed;
  for (int k = 1; k <= steps + 12; ++k)
    observed.push_back(k == 17 ? -9999
                               : q[static_cast<std::size_t>(std::min(k, steps) - 1)] *
                                         (1 + 0.2 * std::sin(0.9 * k)) +
                                     0.05);
  kalmo_test::WriteTextFile(dir.file("observed.txt"), ObservedRows(observed));
  o.observed = dir.file("observed.txt") + "\n1\n2 1\n3 offset\n";
  RoutingRun run(kText, {"1122"}, o);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  for (int k = 1; k <= steps; ++k) {
    run.Qg(1) = 1 + (k % 5);
    run.Qg(2) = 0.5 * (k % 3);
    run.Step(k);
  }
  run.model->FlushOutput();
  run.model->Cleanup();
  const std::string routed = run.Output("Qstat.txt");
  std::string table = kalmo_test::ReadTextFile(routed);
  int status = -1;
  std::istringstream expected(kalmo_test::RunPython(
      "observed_efficiency.py", routed + " " + dir.file("observed.txt") + " 3 0 1", &status));
  ASSERT_EQ(status, 0);
  std::istringstream written(table.substr(table.find("----")));
  int lines = 0, fitted = 0, measured = 0;
  for (std::string want; std::getline(expected, want); ++lines) {
    std::string got;
    do {
      ASSERT_TRUE(std::getline(written, got)) << want;
    } while (got.rfind("---", 0) == 0);
    std::istringstream a(want), b(got);
    std::string labelA, labelB;
    std::getline(a, labelA, '\t');
    std::getline(b, labelB, '\t');
    for (char& c : labelB) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : labelA) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(labelA, labelB);
    const std::vector<double> x = Numbers(a.str().substr(labelA.size()));
    const std::vector<double> y = Numbers(b.str().substr(labelB.size()));
    ASSERT_EQ(x.size(), y.size()) << want << " | " << got;
    // Four decimals of each, from routed values printed to five digits.
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_NEAR(x[i], y[i], 1.5e-4) << want << " | " << got;
    }
    // The shift, subbasin 1 (no observed column) and subbasin 2.
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(x[1], 1.0);
    fitted += x[2] > 0 && x[2] < 0.9999 ? 1 : 0;
    measured += x[2] != 1.0 ? 1 : 0;
  }
  EXPECT_EQ(lines, 4 * 21);
  // Subbasin 2 is measured at every shift, near shift 0 with a fair fit.
  EXPECT_EQ(measured, 4 * 21);
  EXPECT_GT(fitted, 4);
  run.model.reset();
}

// A row the number reader refuses ("0,5") stops the run naming its line and
// the word when the window reads it; before, the comparison took it for the
// end of the file: at the start for the whole first block, later without a
// word, its efficiencies counting only the rows before it.
TEST(ObservedDischarge, UnreadableRowsAreNamedWhereTheWindowReadsThem) {
  std::vector<double> values;
  for (int k = 1; k <= 48; ++k) values.push_back(k);
  std::string text = ObservedRows(values);
  text.replace(text.find("2000 1 1 20 21\n"), 15, "2000 1 1 20 2,1\n");
  TempDir dir;
  kalmo_test::WriteTextFile(dir.file("observed.txt"), text);
  CapturedLog log;
  ObservedDischarge o;
  std::vector<int> columns = {0, 1};
  const ModelDate start{0, 1, 1, 2000};
  int steps = 0;
  const int code = ThrownCode([&] {
    o.Open(log.log(), dir.file("observed.txt"), start, columns, 1, 60, false);
    for (; steps < 20; ++steps) o.Step(log.log(), start, columns, 0, [](int) { return 1.0; });
  });
  EXPECT_EQ(code, 203);
  // As a missing hour 20 does (RowsFollowEachOtherByTheRoutingStep).
  EXPECT_EQ(steps, 8);
  EXPECT_NE(log.console().find("unreadable value in " + dir.file("observed.txt") +
                               ", line 22: 2,1 read, expected a number (value 1 of 1 after the "
                               "date) for the observed discharge"),
            std::string::npos)
      << log.console();
}
