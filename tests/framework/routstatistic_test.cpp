// The routing's statistics table: header without total, the observed entry
// beside the routed one, rows and the efficiency table.
#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/interrupt_signals.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;

// Holds what a routstatistic needs from its caller: two zones with codes 3 and 7, their shares, a
// registry and a temporary directory. The vectors are counted from 1, so element 0 is a
// placeholder. The tests build a table with Make(), call WriteHeader(), feed steps through Step(),
// and read the file back with Text().
class RoutStatistics : public ::testing::Test {
 protected:
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  StatisticsRegistry registry;
  std::vector<ZoneRecord> zones = {{}, {0, 0, 3, 0.4, 0}, {0, 0, 7, 0.6, 0}};
  std::vector<double> weights = {0, 0.25, 0.75};
  std::string directory = dir.path() + "/";
  std::string name = "routed.txt";
  // Starts at -1 so that a test expecting 0 after Make() can tell that the constructor has set it.
  int failure = -1;

  // The thousands of code choose the kind of table and the rest the number of steps per row: 2003
  // is kind 2 with a row every three steps, while 1000 gives no table. listed holds zone codes
  // from index 1, hence the size minus one; {0} lists none.
  std::unique_ptr<routstatistic> Make(int code, std::vector<int> listed = {0}) {
    return std::make_unique<routstatistic>(
        failure, &captured.log(), registry.data(), StatisticsRegistry::kCapacity, nullptr, 1, 1,
        zones.data(), weights.data(), static_cast<int>(zones.size()) - 1, code, 5, name, &directory,
        static_cast<int>(listed.size()) - 1, listed);
  }
  // Works because construction turns the bare name into the full path in place. A test that builds
  // a second table sets name again first if it wants another file.
  std::string Text() { return ReadTextFile(name); }
  // One cell per zone, with weights 0.5 and 2.0. Within a single step the weight cancels out, as
  // in 2.0 * 0.5 / 0.5, so a table with one step per row prints x1 and x2 unchanged.
  void Step(routstatistic& t, double x1, double x2, std::int64_t hour) {
    t.BeginStep();
    t.AddCellValue(1, 1, 1, x1, 0.5);
    t.AddCellValue(1, 1, 2, x2, 2.0);
    t.EndStep(2002, 3, 4, hour);
  }
  // The signal handling belongs to the whole process, so a handler left by one test would
  // otherwise still be in place in the next.
  void TearDown() override { RestoreDefaultInterrupt(); }
};

TEST_F(RoutStatistics, HeaderAndBothRegistryEntries) {
  auto t = Make(2001);
  ASSERT_EQ(failure, 0);
  EXPECT_EQ(
      t->WriteHeader("routed discharge [mm per subbasin] ", "routing_model", registry.data(), 200),
      1);
  EXPECT_EQ(Text(),
            "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\n"
            "routed discharge [mm per subbasin] _submodel:routing_model\n"
            "--\t--\t--\t--\t0.2500000\t0.7500000\n");
  // The header takes two neighbouring entries, the routed values first and the observed ones right
  // after, with the same zones and shares.
  const StatisticsEntry& routed = registry[0];
  const StatisticsEntry& observed = registry[1];
  EXPECT_EQ(*routed.label, "routed discharge [mm per subbasin] _submodel:routing_model");
  EXPECT_EQ(*observed.label, "observed Runoff");
  EXPECT_EQ(routed.valueCount, 2);
  EXPECT_EQ(observed.valueCount, 2);
  for (const StatisticsEntry* e : {&routed, &observed}) {
    EXPECT_EQ(e->zoneCodes[1], 3u);
    EXPECT_EQ(e->zoneCodes[2], 7u);
    EXPECT_DOUBLE_EQ(e->shares[1], 0.25);
    EXPECT_DOUBLE_EQ(e->shares[2], 0.75);
  }
  // Each entry needs its own buffer: with a shared one, the routed values of a step would
  // overwrite the observed ones.
  EXPECT_NE(routed.currentValues, observed.currentValues);
  Step(*t, 2.0, 5.0, 6);
  EXPECT_EQ(routed.currentValues[1], 2.0);
  EXPECT_EQ(routed.currentValues[2], 5.0);
  EXPECT_EQ(observed.currentValues[1], 0.0) << "the routing fills the observed values";
  EXPECT_EQ(t->ObservedBlock().year, 2002);
  EXPECT_EQ(t->ObservedBlock().hour, 6);
  t->Finish();
  EXPECT_TRUE(Text().ends_with("0.7500000\n2002\t 3\t 4\t 6\t2.00000\t5.00000\n"));
}

// The routed discharge of a subbasin that is not finite stops the run with
// 95 naming the table, the subbasin and the step; the rows before it stay.
TEST_F(RoutStatistics, ANonFiniteDischargeStopsTheRunAfterTheRowsBefore) {
  auto t = Make(2001);
  ASSERT_EQ(failure, 0);
  t->WriteHeader("routed discharge [mm per subbasin] ", "routing_model", registry.data(), 200);
  Step(*t, 2.0, 5.0, 6);
  try {
    // The weighted mean stays infinite, so EndStep() throws. The message names the zone by its
    // code 7, not by its index 2, and gives the date as day, month, year.
    Step(*t, 2.0, std::numeric_limits<double>::infinity(), 7);
    ADD_FAILURE() << "no stop";
  } catch (int code) {
    EXPECT_EQ(code, 95);
  }
  // The row of hour 6 must already be in the file here, before Finish() is called.
  EXPECT_TRUE(Text().ends_with("0.7500000\n2002\t 3\t 4\t 6\t2.00000\t5.00000\n")) << Text();
  EXPECT_NE(captured.console().find("statistics table " + name +
                                    " would hold inf at zone 7 in the step of 4.3.2002 7 h"),
            std::string::npos)
      << captured.console();
  // Finishing after the stop must not add a row for hour 7.
  t->Finish();
  EXPECT_TRUE(Text().ends_with("\t 6\t2.00000\t5.00000\n")) << Text();
}

TEST_F(RoutStatistics, ValueCountsOfEveryKind) {
  struct Case {
    int code;
    std::vector<int> listed;
    int routed, observed;
    std::string firstLine;
  };
  // Kinds 1 and 3 have a single value and no zone columns, 2 and 4 have one value per zone, 5 and
  // 6 one per listed zone. The observed entry has the same count as the routed one.
  const std::vector<Case> cases = {{1001, {0}, 1, 1, "YY\tMM\tDD\tHH\n"},
                                   {3001, {0}, 1, 1, "YY\tMM\tDD\tHH\n"},
                                   {4001, {0}, 2, 2, "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\n"},
                                   {5001, {0, 7}, 1, 1, "YY\tMM\tDD\tHH\t\"7\"\n"},
                                   {6001, {0, 3, 7}, 2, 2, "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A registry for each case, so that the pair lands in entries 0 and 1 every time.
    StatisticsRegistry fresh;
    name = "t" + std::to_string(c.code);
    auto t = Make(c.code, c.listed);
    EXPECT_EQ(t->WriteHeader("q", "r", fresh.data(), 200), 1);
    EXPECT_EQ(fresh[0].valueCount, c.routed);
    EXPECT_EQ(fresh[1].valueCount, c.observed);
    EXPECT_TRUE(Text().starts_with(c.firstLine));
  }
  // name still holds the path of the last case, so it is pointed back at the first. Without zone
  // columns the third header line ends after the four dashes.
  name = dir.file("t1001");
  EXPECT_TRUE(Text().ends_with("q_submodel:r\n--\t--\t--\t--\n"));
}

TEST_F(RoutStatistics, WithoutFreeEntryTheCallerLearnsOfIt) {
  auto off = Make(1000);
  EXPECT_EQ(off->WriteHeader("q", "r", registry.data(), 200), 0);
  EXPECT_FALSE(registry[0].InUse());

  // Any address will do: an entry whose currentValues is set counts as taken.
  double taken = 0;
  // Only the last entry below the capacity is free: the observed values
  // would need the one after it.
  for (int i = 0; i < 199; ++i) registry[i].currentValues = &taken;
  auto last = Make(2001);
  EXPECT_EQ(last->WriteHeader("q", "r", registry.data(), 200), 0);
  // A return of 0 does not mean that the registry is unchanged: the routed entry was taken before
  // the observed one found no room.
  EXPECT_TRUE(registry[199].InUse());
  EXPECT_FALSE(registry[200].InUse()) << "never beyond the capacity";

  // The entry after the routed one in use.
  StatisticsRegistry gap;
  gap[1].currentValues = &taken;
  name = "gap.txt";
  auto t = Make(2001);
  // Entries 2 to 199 are free, yet the result is 0, because the observed values must directly
  // follow the routed ones.
  EXPECT_EQ(t->WriteHeader("q", "r", gap.data(), 200), 0);
  EXPECT_TRUE(gap[0].InUse());
  EXPECT_EQ(gap[1].currentValues, &taken);

  // No free entry at all.
  name = "none.txt";
  // Entries 0 to 198 are still marked and the table made before holds 199, so not even the routed
  // values find a place.
  auto none = Make(2001);
  EXPECT_EQ(none->WriteHeader("q", "r", registry.data(), 200), 0);
}

TEST_F(RoutStatistics, RowsOverIntervals) {
  // Weights 0.5 and 2.0; step values (x1, x2): (2, 5), (4, 1), (0, 3).
  struct Case {
    int code;
    std::string row;
  };
  const std::vector<Case> cases = {
      // average: zone 1 (1 + 2 + 0) / 1.5, zone 2 (10 + 2 + 6) / 6
      {2003, "2002\t 3\t 4\t 3\t2.00000\t3.00000\n"},
      // sum: divided by the last step's weight sums
      {4003, "2002\t 3\t 4\t 3\t6.00000\t9.00000\n"},
      {5003, "2002\t 3\t 4\t 3\t3.00000\n"},
      {3003, "2002\t 3\t 4\t 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    name = "rows" + std::to_string(c.code);
    // The same list goes to every kind, but of these cases only 5003 follows it: 2003 and 4003
    // print both zones and 3003 none.
    auto t = Make(c.code, {0, 7});
    t->WriteHeader("q", "r", registry.data(), 200);
    // Kept so that the whole file can be compared, which shows that three steps give exactly one
    // row, dated with the last of them.
    const std::string header = Text();
    Step(*t, 2, 5, 1);
    Step(*t, 4, 1, 2);
    Step(*t, 0, 3, 3);
    Step(*t, 9, 9, 4);  // an interval not completed stays out
    t->Finish();
    EXPECT_EQ(Text(), header + c.row);
  }
}

TEST_F(RoutStatistics, ZeroWeightSumPrintsZero) {
  std::vector<std::vector<double>> cells = {{}, {0.0, 0.0}};
  // Rows and columns count from 1, so the first pointer is null and the first number of the row is
  // padding.
  std::vector<double*> rowPointers = {nullptr, cells[1].data()};
  auto t = std::make_unique<routstatistic>(failure, &captured.log(), registry.data(), 200,
                                           rowPointers.data(), 1, 1, zones.data(), weights.data(),
                                           2, 2001, 5, name, &directory, 0, std::vector<int>{0});
  t->WriteHeader("q", "r", registry.data(), 200);
  t->BeginStep();
  // Both calls pass the value 4 and the weight 1, but here a grid of zeros goes with the table.
  // Zone 1 must then print 0.00000, not the result of a division by zero, while zone 2, with first
  // index 2, still prints 4.00000.
  t->AddCellValue(1, 1, 1, 4.0, 1.0);
  t->AddCellValue(2, 1, 2, 4.0, 1.0);
  t->EndStep(2000, 1, 1, 0);
  t->Finish();
  EXPECT_TRUE(Text().ends_with("2000\t 1\t 1\t 0\t0.00000\t4.00000\n")) << Text();
}

// Sums of a simulated and an observed series, as the routing gathers them.
EfficiencyRecord Sums(const std::vector<double>& simulated, const std::vector<double>& observed) {
  EfficiencyRecord r;
  for (std::size_t i = 0; i < simulated.size(); ++i) {
    // Sums are enough for both measures, since the centred squares equal the sum of squares minus
    // the squared sum over the count. For {1, 2} against {2, 4} the deviations are -1 and -2,
    // giving 5 - 9 / 2 = 0.5.
    const double d = simulated[i] - observed[i];
    r.deviationCount += 1;
    r.deviationSum += d;
    r.squaredDeviationSum += d * d;
    r.observedCount += 1;
    r.observedSum += observed[i];
    r.observedSquareSum += observed[i] * observed[i];
  }
  return r;
}

// The two measures from the series themselves, by two passes.
double CentredSquares(const std::vector<double>& v) {
  double mean = 0;
  for (double x : v) mean += x / v.size();
  double s = 0;
  for (double x : v) s += (x - mean) * (x - mean);
  return s;
}
// RSquare() sets the plain squared deviations against the spread of the observations, while
// Coefficient() centres the deviations first, so a constant offset does not lower it. For {1, 2,
// 4, 8} against {1, 3, 3, 9} the results are 1 - 3 / 36 = 0.9167 and 1 - 2.75 / 36 = 0.9236.
struct Series {
  std::vector<double> simulated, observed;
  std::vector<double> Deviations() const {
    std::vector<double> d;
    for (std::size_t i = 0; i < simulated.size(); ++i) d.push_back(simulated[i] - observed[i]);
    return d;
  }
  double RSquare() const {
    double q = 0;
    for (double d : Deviations()) q += d * d;
    return 1 - q / CentredSquares(observed);
  }
  double Coefficient() const { return 1 - CentredSquares(Deviations()) / CentredSquares(observed); }
};

Series MakeSeries(int shift, int zone, bool logarithmic) {
  Series s;
  for (int i = 0; i < 8; ++i) {
    double o = 1.0 + zone + std::sin(0.7 * i + zone);
    // Each shift scales the simulated series by 5 percent, from 0.5 at -10 to 1.5 at 10. The
    // cosine keeps it from matching the observations exactly at shift 0.
    double m = o * (1.0 + 0.05 * shift) + 0.1 * std::cos(1.3 * i * zone);
    if (logarithmic) {
      o = std::log(o);
      // The absolute value and the 0.01 keep the argument of the logarithm positive.
      m = std::log(std::fabs(m) + 0.01);
    }
    s.observed.push_back(o);
    s.simulated.push_back(m);
  }
  return s;
}

TEST_F(RoutStatistics, EfficiencyTable) {
  std::vector<std::vector<EfficiencyRecord>> linearRecords(21), logRecords(21);
  std::vector<std::vector<Series>> linearSeries(21), logSeries(21);
  EfficiencyShifts linear{}, logarithmic{};
  for (int k = 0; k < 21; ++k) {
    for (int z = 0; z <= 2; ++z) {
      linearSeries[k].push_back(MakeSeries(k - 10, z, false));
      logSeries[k].push_back(MakeSeries(k - 10, z, true));
      linearRecords[k].push_back(Sums(linearSeries[k][z].simulated, linearSeries[k][z].observed));
      logRecords[k].push_back(Sums(logSeries[k][z].simulated, logSeries[k][z].observed));
    }
    // Taken once the records of this shift are complete, because push_back may move them. The
    // replacements below assign in place, so the table sees them through the same pointers.
    linear[k] = linearRecords[k].data();
    logarithmic[k] = logRecords[k].data();
  }
  // Cases that leave a measure at 1: too few pairs, constant observations.
  linearRecords[0][1] = Sums({1, 2}, {2, 4});
  linearRecords[20][2] = Sums({1, 2, 3, 4}, {3, 3, 3, 3});
  auto t = Make(2001);
  t->WriteHeader("q", "r", registry.data(), 200);
  Step(*t, 1, 1, 1);
  t->WriteEfficiencyTable(linear, logarithmic);
  // signal() returns the handler it replaces, so this checks that the default was back in place
  // after the table was written.
  EXPECT_EQ(signal(SIGINT, SIG_DFL), SIG_DFL);

  // Blocks 0 and 2 are linear, 1 and 3 logarithmic; the first two hold RSquare(), the last two
  // Coefficient(). The special cases come first because only the records were replaced above, not
  // the series.
  auto measure = [&](int block, int k, int z) {
    if (block == 0 && k == 0 && z == 1) return 1.0;
    if (block == 2 && k == 0 && z == 1) return 1.0;
    if (block % 2 == 0 && k == 20 && z == 2) return 1.0;
    const Series& s = block % 2 == 0 ? linearSeries[k][z] : logSeries[k][z];
    return block < 2 ? s.RSquare() : s.Coefficient();
  };
  const char* labels[4][2] = {{"lin. R-square", "LIN. R-SQUARE"},
                              {"log. R-square", "LOG. R-SQUARE"},
                              {"coeff.var.lin", "COEFF.VAR.LIN"},
                              {"coeff.var.log", "COEFF.VAR.LOG"}};
  std::string expected;
  char buffer[128];
  for (int block = 0; block < 4; ++block) {
    expected += "----------------------\n";
    for (int k = 0; k < 21; ++k) {
      // The comparison serves as an index: the row of shift 0, at k = 10, gets the label in
      // capitals.
      std::snprintf(buffer, sizeof buffer, "%s\t%d", labels[block][k == 10], k - 10);
      expected += buffer;
      for (int z = 1; z <= 2; ++z) {
        std::snprintf(buffer, sizeof buffer, "\t%.4f", measure(block, k, z));
        expected += buffer;
      }
      expected += "\n";
    }
  }
  expected += "----------------------\n";
  const std::string text = Text();
  const std::string row = "2002\t 3\t 4\t 1\t1.00000\t1.00000\n";
  ASSERT_NE(text.find(row), std::string::npos) << "rows held are written first";
  // Finish() has not been called, so the table itself must write the waiting row first and then
  // follow it directly.
  EXPECT_EQ(text.substr(text.find(row) + row.size()), expected);
  for (int z = 1; z <= 2; ++z) {
    EXPECT_EQ(zones[z].n, 1.0);
    // The linear coefficient at shift 0 also goes back into the caller's zone records, in full
    // precision rather than with the four decimals printed.
    EXPECT_NEAR(zones[z].sx, linearSeries[10][z].Coefficient(), 1e-12);
  }
}

TEST_F(RoutStatistics, EfficiencyColumnsFollowTheType) {
  // Element 0 is the placeholder again, and all shifts point at the same three records, so each
  // shift gives the same value.
  std::vector<EfficiencyRecord> records(3, Sums({1, 2, 4, 8}, {1, 3, 3, 9}));
  EfficiencyShifts shifts;
  shifts.fill(records.data());
  const Series s{{1, 2, 4, 8}, {1, 3, 3, 9}};
  char value[32];
  std::snprintf(value, sizeof value, "\t%.4f\n", s.RSquare());
  // The expected line includes its line break, so an extra column would not match: 1001 ends right
  // after the shift, while 5001 adds the one value of zone 7.
  for (auto [code, listed, line] :
       {std::tuple{1001, std::vector<int>{0}, std::string("LIN. R-SQUARE\t0\n")},
        std::tuple{5001, std::vector<int>{0, 7}, "LIN. R-SQUARE\t0" + std::string(value)}}) {
    name = "eff" + std::to_string(code);
    auto t = Make(code, listed);
    t->WriteHeader("q", "r", registry.data(), 200);
    t->WriteEfficiencyTable(shifts, shifts);
    EXPECT_NE(Text().find("----------------------\n"
                          "lin. R-square\t-10"),
              std::string::npos);
    EXPECT_NE(Text().find(line), std::string::npos) << Text();
  }
  auto off = Make(999);
  off->WriteEfficiencyTable(shifts, shifts);
  EXPECT_EQ(zones[1].n, 1.0);
}

}  // namespace
