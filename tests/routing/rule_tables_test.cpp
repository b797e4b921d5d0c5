// The rule tables of abstractions and reservoirs: the reader, the day
// columns, both lookups, the target cap and the weekday window against
// python's calendar in three time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "framework/control_file.h"
#include "routing/rule_table.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

const char* const kSection = "[abstraction_rule_abstraction_1]";

RuleTable Read(CapturedLog& log, const std::string& body) {
  ControlFile file;
  file.OpenText("[routing_model]\n1\n" + std::string(kSection) + "\n" + body + "[next]\n");
  RuleTable table;
  table.Read(log.log(), file, kSection);
  return table;
}

}  // namespace

TEST(RuleTables, WorkedCases) {
  const std::string two = "2 1 181\n0 0 0\n10 2 6\n";
  // Flows 0 and 10 of column 1 and 0 and 2 of column 2 for the states 1 and 3:
  // slopes 0.2 and 1.
  const std::string twoByFlow = "2 1 181\n1 0 0\n3 10 2\nTableIndex = Flow\n";
  struct Case {
    std::string table;
    int month, day;
    double state, expected;
  };
  const Case cases[] = {
      {"3\n0 0\n5 2\n10 4\n", 5, 3, 7.5, 3},
      {"3\n0 0\n5 2\n10 4\n", 11, 20, 12, 4},
      {"3\n0 0\n5 2\n10 4\n", 1, 1, 0, 0},
      {two, 4, 1, 5, 2},   // day 91: f = g = 0.5
      {two, 9, 28, 5, 4},  // day 271: f = 1.5, g = -0.5
      {two, 1, 1, 5, 1},   // column 1 alone
      {"2\n1 0\n3 10\nTableIndex = Flow\n", 6, 1, 5, 2},
      {"2\n1 0\n3 10\nTableIndex = Flow\n", 6, 1, 20, 5},
      {"2\n1 0\n3 10\nTableIndex = Flow\n", 6, 1, 0, 0},
      {"3 1\n0 0\n5 2\n10 4\n", 5, 3, 7.5, 3},  // a number and one day: one column
      {twoByFlow, 2, 15, 1, 1.4},               // day 46: f = 0.25, 1 + (0.75 * 0.2 + 0.25 * 1) * 1
      {twoByFlow, 9, 28, 1, 2.4},               // day 271: f = 1.5, 1 + (-0.5 * 0.2 + 1.5 * 1) * 1
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const RuleTable t = Read(log, c.table);
    EXPECT_NEAR(t.Lookup(c.state, t.ColumnFor(c.month, c.day)), c.expected, 1e-12)
        << c.table << " day " << c.month << "/" << c.day << " state " << c.state;
  }
  CapturedLog log;
  const RuleTable t = Read(log, two);
  EXPECT_EQ(t.columns, 2);
  const RuleColumn c = t.ColumnFor(4, 1);
  EXPECT_EQ(c.t, 2);
  EXPECT_DOUBLE_EQ(c.f, 0.5);
  EXPECT_DOUBLE_EQ(t.ColumnFor(9, 28).f, 1.5);
}

TEST(RuleTables, DaysOfTheYear) {
  EXPECT_EQ(RuleDayOfYear(3, 1), 60);
  EXPECT_EQ(RuleDayOfYear(12, 31), 365);
  EXPECT_EQ(RuleDayOfYear(1, 1), 1);
  EXPECT_EQ(RuleDayOfYear(0, 5), 5);
}

TEST(RuleTables, TargetCap) {
  CapturedLog log;
  const RuleTable t = Read(log, "2\n0 0\n10 2\nTargetCap = 4\n");
  EXPECT_DOUBLE_EQ(t.CapToTarget(2, 3, 1), 1);
  EXPECT_DOUBLE_EQ(t.CapToTarget(2, 5, 1), 0);
  EXPECT_DOUBLE_EQ(t.CapToTarget(2, 1, 1), 2);
  const RuleTable none = Read(log, "2\n0 0\n10 2\nTargetCap = 0\n");
  EXPECT_DOUBLE_EQ(none.CapToTarget(2, 30, 1), 2);
}

TEST(RuleTables, KeyLines) {
  CapturedLog log;
  // Keys in any order; the first key in testing order decides a line; a
  // repeated key overwrites; an empty line ends the keys.
  const RuleTable t = Read(log,
                           "1 1 100 200\n0 1 2 3\n"
                           "stop_hour = 17 18 19\n"
                           "WeekDays = 12345 67 1\n"
                           "start_hour = 8\t9 10\n"
                           "TargetCap = 1.5e1 -2 3 # WeekDays\n"
                           "TargetCap = 7 8 9\n"
                           "\n"
                           "TableIndex = Flow\n");
  ASSERT_EQ(t.columns, 3);
  EXPECT_EQ(t.days[2], 100);
  EXPECT_EQ(t.days[3], 200);
  EXPECT_EQ(t.weekDays[1], 12345);
  EXPECT_EQ(t.weekDays[2], 67);
  EXPECT_EQ(t.startHour[2], 9);
  EXPECT_EQ(t.stopHour[3], 19);
  EXPECT_DOUBLE_EQ(t.targetCap[1], 7);
  EXPECT_DOUBLE_EQ(t.targetCap[3], 9);
  EXPECT_FALSE(t.flowIndexed);
  // A "[" line ends them too.
  const RuleTable u = Read(log, "1\n0 1\n[x]\nTableIndex = Flow\n");
  EXPECT_FALSE(u.flowIndexed);
  EXPECT_EQ(u.weekDays[1], -1);
}

// The index word is read in any case: "flow" kept the storage form, so a
// table of flows was read the other way round. A word that names neither
// index, or words naming both, stop the set-up.
TEST(RuleTables, TableIndexWords) {
  // States 1 and 3 with rates 0 and 10, or with Flow rates 1 and 3 at flows
  // 0 and 10: a flow or storage of 5 gives 2 or 10.
  struct Case {
    std::string word;
    double atFive;  // 0 where refused
    std::string message;
  };
  const std::string where =
      "control file, line 7, section [abstraction_rule_abstraction_1], TableIndex: ";
  const Case cases[] = {
      {"Flow", 2, ""},
      {"flow", 2, ""},
      {"FLOW", 2, ""},
      {"Flows", 2, ""},
      {"Flow Flow  # one a column", 2, ""},
      {"State", 10, ""},
      {"storage", 10, ""},
      {"Volume  # the first numbers hold it", 10, ""},
      {"Flwo", 0,
       "unknown word in " + where +
           "\"Flwo\" read, expected Flow, State, Storage or Volume; did you mean Flow?"},
      {"Threshold", 0, where + "\"Threshold\" read, expected Flow, State, Storage or Volume"},
      {"", 0, where + "\"\" read, expected Flow, State, Storage or Volume"},
      {"Storage Flow", 0,
       "words naming both indexes in control file, line 7, section "
       "[abstraction_rule_abstraction_1], TableIndex: \"Storage Flow\" read, expected one index "
       "for the whole table"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const std::string body = "2\n1 0\n3 10\nTableIndex = " + c.word + "\n";
    if (c.atFive == 0) {
      EXPECT_EQ(ThrownCode([&] { Read(log, body); }), 17) << c.word;
      EXPECT_NE(log.console().find(c.message), std::string::npos) << log.console();
      continue;
    }
    const RuleTable t = Read(log, body);
    EXPECT_DOUBLE_EQ(t.Lookup(5, t.ColumnFor(6, 1)), c.atFive) << c.word;
  }
}

TEST(RuleTables, HeaderAndSlopes) {
  CapturedLog log;
  // A comment after the numbers; a zero denominator gives slope 0.
  const RuleTable t = Read(log, "3 1 91 this is a comment 5 6\n0 0 0\n0 5 5\n10 6 7\n");
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.columns, 2);
  EXPECT_EQ(t.days[2], 91);
  EXPECT_DOUBLE_EQ(t.slopes[1][1], 0);
  EXPECT_DOUBLE_EQ(t.slopes[1][2], 0.1);
  EXPECT_DOUBLE_EQ(t.slopes[2][3], 0);
  const RuleTable flow = Read(log, "2\n1 4\n3 4\nTableIndex = Flow\n");
  EXPECT_DOUBLE_EQ(flow.slopes[1][1], 0);
}

TEST(RuleTables, RefusedSections) {
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  const std::string head = std::string(kSection) + "\n";
  const Case cases[] = {
      {"[routing_model]\n1\n", 34,
       "section [abstraction_rule_abstraction_1] not found in control file"},
      {head + "0\n", 17, "[abstraction_rule_abstraction_1]"},
      {head + "comment\n", 17, "row count"},
      {head + "2 1 181 181\n0 0 0 0\n1 1 1 1\n", 17, "rise"},
      {head + "2 181 1\n0 0 0\n1 1 1\n", 17, "rise"},
      // A number that is none ran the reservoir into nan outflows.
      {head + "2\n0 0\nnan 2\n", 17,
       "unreadable value in control file, line 4, section [abstraction_rule_abstraction_1], row 2, "
       "number 1: nan read, expected a number"},
      {head + "2\n0 0\n1e999 2\n", 17,
       "impossible value in control file, line 4, section [abstraction_rule_abstraction_1], row 2, "
       "number 1: inf read, expected a finite number"},
      {head + "2 1 181\n0 0 0\n10 2 inf\n", 17, "row 2, number 3: inf read"},
      // Days, hours and weekdays that never come; rates that make water.
      {head + "2 1 400\n0 0 0\n1 1 1\n", 17,
       "day of column 2: 400 read, expected a day of the year from 1 to 365 (February counts 28 "
       "days)"},
      {head + "2 0 100\n0 0 0\n1 1 1\n", 17, "day of column 1: 0 read"},
      {head + "1\n0 1\nWeekDays = 12345\nstart_hour = 26\nstop_hour = 17\n", 17,
       "start_hour of column 1: 26 read, expected an hour from 0 to 24"},
      {head + "1\n0 1\nWeekDays = 12345\nstart_hour = 8\nstop_hour = -3\n", 17,
       "stop_hour of column 1: -3 read, expected an hour from 0 to 24"},
      {head + "1\n0 1\nWeekDays = 999\n", 17,
       "WeekDays of column 1: 999 read, expected digits from 1 (Monday) to 7 (Sunday)"},
      {head + "1 1 90\n0 1 1\nWeekDays = 12345 0\n", 17, "WeekDays of column 2: 0 read"},
      {head + "2\n0 0\n10 -2\n", 17,
       "impossible value in control file, line 4, section [abstraction_rule_abstraction_1], row 2, "
       "number 2: -2 read, expected a rate of 0 m3/s or more"},
      {head + "2\n-1 0\n3 10\nTableIndex = Flow\n", 17, "row 1, number 1: -1 read"},
      {head + "1\n0 1\nTargetCap = nan\n", 17,
       "TargetCap of column 1: nan read, expected a number"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const int code = ThrownCode([&] {
      ControlFile file;
      file.OpenText(c.text);
      RuleTable table;
      table.Read(log.log(), file, kSection);
    });
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_NE(log.console().find(c.message), std::string::npos) << log.console();
  }
}

// The refusals of the table's lines name, after their old text, the file
// the user wrote, the line there (a "$set" line above the section), the
// line read and what was expected.
TEST(RuleTables, RefusalsNameFileLineAndValue) {
  struct Case {
    std::string body;
    std::string facts;
  };
  const std::string place = "run.ctl, line 3, [abstraction_rule_abstraction_1], ";
  const Case cases[] = {
      {"comment\n", place + "first line: \"comment\" read, expected the row count"},
      {"\n0 1\n", place + "first line: \"\" read, expected the row count"},
      {"2 181 1\n0 0 0\n1 1 1\n",
       place + "first line: \"2 181 1\" read, expected days of the year that rise"},
      {"1\n0 1\nTargetCap = 4\n2 3\n",
       "run.ctl, line 6, [abstraction_rule_abstraction_1], line after the rows: \"2 3\" read, "
       "expected a key line"},
  };
  for (const Case& c : cases) {
    kalmo_test::TempDir dir;
    const std::string copy = dir.file("run.ctl.$$$");
    const std::string text = std::string(kSection) + "\n" + c.body + "[next]\n";
    kalmo_test::WriteTextFile(dir.file("run.ctl"), "$set $unused = 1\n" + text);
    kalmo_test::WriteTextFile(copy, text);
    CapturedLog log;
    const int code = ThrownCode([&] {
      ControlFile file;
      ASSERT_TRUE(file.Open(copy));
      RuleTable table;
      table.Read(log.log(), file, kSection);
    });
    EXPECT_EQ(code, 17) << c.body;
    EXPECT_NE(log.console().find(c.facts), std::string::npos) << c.facts << "\n" << log.console();
  }
}

// Every number of a rule section is read whole: a threshold written with a
// thousands mark was its head (400), the row then short by a WARNING that
// named no cause.
TEST(RuleTables, NumbersAreReadWhole) {
  const struct {
    std::string body, message;
  } cases[] = {
      {"3 1 32\n0 0 0\n100000 0.2 0.3\n400,000 1.5 2.5\n",
       "line 7, section [abstraction_rule_abstraction_1], row 3, number 1: 400,000 read, "
       "expected a number"},
      {"2\n0 0\n10 0x10\n", "row 2, number 2: 0x10 read, expected a number"},
      {"2\n0 0\n10 inf\n", "row 2, number 2: inf read, expected a number"},
      {"2,5\n0 0\n10 1\n", "row count: 2,5 read, expected a whole number"},
      {"2 1 32,5\n0 0 0\n10 1 1\n", "number 3 of the first line: 32,5 read, expected a number"},
      {"2 1 32.5\n0 0 0\n10 1 1\n", "day of column 2: 32.5 read, expected a whole number"},
      {"2 1 32\n0 0 0\n10 1 1\nTargetCap = 5 1,5\n",
       "TargetCap of column 2: 1,5 read, expected a number"},
      {"2 1 32\n0 0 0\n10 1 1\nstart_hour = 6 6.5\n",
       "start_hour of column 2: 6.5 read, expected a whole number"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    EXPECT_EQ(ThrownCode([&] { Read(log, c.body); }), 17) << c.body;
    EXPECT_NE(log.console().find("unreadable value in control file"), std::string::npos)
        << log.console();
    EXPECT_NE(log.console().find(c.message), std::string::npos) << log.console();
  }
  // A comment after the numbers of a line is no number.
  CapturedLog log;
  const RuleTable t = Read(log, "2 1 32 # rows and days\n0 0 0 zero\n1e3 1. .5 full\n");
  EXPECT_EQ(t.columns, 2);
  EXPECT_EQ(t.thresholds[2], 1000);
  EXPECT_EQ(t.values[1][2], 1);
  EXPECT_EQ(t.values[2][2], 0.5);
  EXPECT_EQ(log.console().find("WARNING"), std::string::npos) << log.console();
}

TEST(RuleTables, WindowOfTheWorkingWeek) {
  CapturedLog log;
  const RuleTable t = Read(log, "1\n0 1\nWeekDays = 12345\nstart_hour = 8\nstop_hour = 17\n");
  // 13 December 2028 is a Wednesday, 16 December a Saturday.
  const int wednesday = RuleWeekday(2028, 12, 13);
  EXPECT_EQ(wednesday, 3);
  EXPECT_TRUE(t.WindowActive(1, wednesday, 8));
  EXPECT_TRUE(t.WindowActive(1, wednesday, 17));
  EXPECT_FALSE(t.WindowActive(1, wednesday, 18));
  EXPECT_FALSE(t.WindowActive(1, RuleWeekday(2028, 12, 16), 12));
  const RuleTable always = Read(log, "1\n0 1\n");
  EXPECT_TRUE(always.WindowActive(1, 6, 30));
}

// The weekday never depends on the machine's time zone: each zone gives
// python's weekdays of every day from 1999 to 2030.
TEST(RuleTables, WeekdaysAsPythonInEveryTimeZone) {
  const std::string expected = kalmo_test::RunPython("rule_reference.py", "weekdays 1999 2030");
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  for (const char* zone : {"UTC", "Europe/Berlin", "Australia/Sydney"}) {
    setenv("TZ", zone, 1);
    tzset();
    std::ostringstream got;
    for (int year = 1999; year <= 2030; ++year) {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= lengths[month - 1]; ++day)
          got << RuleWeekday(year, month, day) << "\n";
    }
    EXPECT_EQ(got.str(), expected) << zone;
  }
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// A table is read as its first line counts it: a count larger than the rows
// given read the key lines as rows (with 5 and 3 rows the WeekDays and
// start_hour lines, so the release window was lost), a short row took 0 for
// its missing numbers, a key line short of its entries left columns without
// theirs, and states that fall made the lookup take the segment it met
// first. Each ran on with a WARNING or none; each is refused, naming the
// table, the line and what was read.
TEST(RuleTables, TablesTheirLinesDoNotFillAreRefused) {
  const struct Case {
    const char* what;
    std::string body, message;
  } cases[] = {
      {"count above the rows, a key line next",
       "5 1 32 182\n0 0 0 0\n100000 0.2 0.3 0.25\n400000 1.5 2.5 2\nWeekDays = 12345 12345 "
       "12345\nstart_hour = 6 6 6\n",
       "its first line counts 5 rows, but the key line \"WeekDays = 12345 12345 12345\" stands "
       "where row 4 should; give the count of the rows the table holds (3)"},
      {"count above the rows, the key line named", "3\n0 0\n5 2\nTargetCap = 4\n",
       "line 7, [abstraction_rule_abstraction_1], row 3: \"TargetCap = 4\" read, expected a "
       "threshold and one value for each of the 1 column of the first line"},
      {"count above the rows, the section's end", "3\n0 0\n5 2\n[next]\n",
       "its first line counts 3 rows, but the end of the section stands where row 3 should"},
      {"count above the rows, the file's end", "3\n0 0\n5 2\n",
       "run.ctl, [abstraction_rule_abstraction_1]: the file ends after row 2, expected row 3"},
      {"count above the rows, an empty line", "3\n0 0\n5 2\n\nTargetCap = 4\n",
       "but the end of the section stands where row 3 should"},
      {"a short row", "3\n0 0\n5\n10 4\n",
       "/run.ctl, line 6, [abstraction_rule_abstraction_1], row 2: \"5\" read, "
       "expected 2 numbers (a threshold and one value for each of the 1 column of the first "
       "line)"},
      {"a unit among the numbers", "2 1 32\n0 0 0\n100000 m3 0.2 0.3\n",
       "row 2: \"100000 m3 0.2 0.3\" read, expected 3 numbers"},
      {"falling storages", "3 1 32 182\n0 0 0 0\n400000 0.2 0.3 0.25\n100000 1.5 2.5 2\n",
       "the states (the first numbers) fall from row 2 to row 3"},
      {"falling storages, the line named",
       "3 1 32 182\n0 0 0 0\n400000 0.2 0.3 0.25\n100000 1.5 2.5 2\n",
       "run.ctl, line 7, [abstraction_rule_abstraction_1], row 3: 100000 read after 400000 in row "
       "2, expected states that rise from row to row"},
      {"falling flows", "2\n1 3\n3 0\nTableIndex = Flow\n",
       "the flows of column 1 fall from row 1 to row 2"},
      {"a key line short of its columns", "2 1 32\n0 0 0\n10 1 1\nWeekDays = 12345\n",
       "/run.ctl, line 7, [abstraction_rule_abstraction_1], WeekDays: \"12345\" "
       "read, expected 2 numbers (one entry for each column of the first line)"},
      {"units among a key line's entries", "2 1 32\n0 0 0\n10 1 1\nstart_hour = 6 h 6 h\n",
       "start_hour: \"6 h 6 h\" read, expected 2 numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::TempDir dir;
    const std::string text = "[routing_model]\n1\n" + std::string(kSection) + "\n" + c.body;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), text);
    CapturedLog log;
    const int code = ThrownCode([&] {
      ControlFile file;
      ASSERT_TRUE(file.Open(dir.file("run.ctl")));
      RuleTable table;
      table.Read(log.log(), file, kSection);
    });
    EXPECT_EQ(code, 17);
    EXPECT_NE(log.console().find(c.message), std::string::npos) << c.message << "\n"
                                                                << log.console();
  }
  // Equal states make a step; a table whose count its rows fill is read.
  CapturedLog log;
  const RuleTable step = Read(log, "3\n0 0\n5 2\n5 4\nWeekDays = 12345\n");
  EXPECT_DOUBLE_EQ(step.Lookup(5, step.ColumnFor(6, 1)), 2);
  EXPECT_DOUBLE_EQ(step.Lookup(6, step.ColumnFor(6, 1)), 4);
  EXPECT_EQ(step.weekDays[1], 12345);
}
