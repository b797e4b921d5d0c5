// A key given more than once and a list with more or fewer values than its
// count: what the messages say, and the lines of the entries they name.
#include "framework/entry_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/keyed_entries.h"
#include "test_support.h"

namespace {

using kalmo_test::ThrownCode;

// Each case passes the lines a key stands on and a rule, then checks both the thrown code and the
// logged text. Only kRefused throws, with the code the caller hands in (29); the two other rules
// log which entry counts and return, so their expected code is 0.
TEST(EntryCounts, ARepeatedKeyIsRefusedOrTakenByItsRule) {
  struct Case {
    const char* name;
    std::vector<int> lines;
    // Decides both the outcome and the ending of the message: an error, or the first or last of
    // the lines named as taken.
    RepeatedKey rule;
    int code;
    std::string message;
  };
  // Shared by the cases that check the message from its start; the others match from "twice" on,
  // which is enough because the text is searched for as a part of the log.
  const std::string head = "key \"LAI\" given ";
  const std::vector<Case> cases = {
      {"refused",
       {12, 14},
       RepeatedKey::kRefused,
       29,
       head + "twice in run.ctl, [landuse_table], land use 3 (lines 12 and 14): give it once, so "
              "that it is clear which one is meant"},
      {"first",
       {12, 14},
       RepeatedKey::kFirstCounts,
       0,
       head + "twice in run.ctl, [landuse_table], land use 3 (lines 12 and 14): the first, of line "
              "12, is taken and the other passed over"},
      {"last of three",
       {12, 14, 20},
       RepeatedKey::kLastCounts,
       0,
       head + "3 times in run.ctl, [landuse_table], land use 3 (lines 12, 14 and 20): the last, of "
              "line 20, is taken and the others passed over"},
      {"one line",
       {12, 12},
       RepeatedKey::kFirstCounts,
       0,
       "twice in run.ctl, [landuse_table], land use 3 (both on line 12): the first, of line 12,"},
      // A text read without its lines names none.
      {"no lines",
       {0, 0},
       RepeatedKey::kLastCounts,
       0,
       "twice in run.ctl, [landuse_table], land use 3: the last is taken and the other passed "
       "over"},
  };
  for (const Case& c : cases) {
    // A fresh log for each case, so that a message of an earlier case cannot satisfy the search.
    kalmo_test::CapturedLog captured;
    EXPECT_EQ(ThrownCode([&] {
                CheckRepeatedKey(captured.log(), 29, {"run.ctl", "[landuse_table], land use 3"},
                                 "LAI", c.lines, c.rule);
              }),
              c.code)
        << c.name;
    EXPECT_NE(captured.console().find(c.message), std::string::npos) << c.name << "\n"
                                                                     << captured.console();
  }
  // A key on a single line is no repeat: even under kRefused nothing is thrown, which would fail
  // the test here, and the log does not name the key.
  kalmo_test::CapturedLog once;
  const int line[] = {12};
  CheckRepeatedKey(once.log(), 29, {"run.ctl", "x"}, "LAI", line, RepeatedKey::kRefused);
  EXPECT_EQ(once.console().find("LAI"), std::string::npos) << once.console();
}

// Each entry keeps the line its key stands on, counted from the text's
// first line, in a block over several lines and in one line alike.
TEST(EntryCounts, EntriesKnowTheLinesOfTheirKeys) {
  const KeyedEntries block =
      KeyedEntries::InBraces("9 meadow\n{ LAI = 1 2\n 3 4; Z0 = 0.1;\n\n  LAI = 5 6 7 8; }", 40);
  std::vector<std::pair<std::string, int>> lines;
  for (const KeyedEntry& e : block.Entries()) lines.emplace_back(e.key, e.line);
  // Both LAI entries stay in the list, in the order of the text; a repeated key does not replace
  // the earlier one.
  EXPECT_EQ(lines,
            (std::vector<std::pair<std::string, int>>{{"LAI", 41}, {"Z0", 42}, {"LAI", 44}}));
  EXPECT_EQ(block.LastEntry("LAI")->line, 44);
  EXPECT_EQ(KeyedEntries::Body("a = 1; b = 2").Entries().back().line, 0);

  kalmo_test::CapturedLog captured;
  block.CheckRepeatedKeys(captured.log(), 29, {"run.ctl", "[landuse_table], land use 9"},
                          RepeatedKey::kFirstCounts);
  EXPECT_NE(captured.console().find("key \"LAI\" given twice in run.ctl, [landuse_table], land "
                                    "use 9 (lines 41 and 44): the first, of line 41, is taken"),
            std::string::npos)
      << captured.console();
  // Z0 stands in the block once, so the check over all keys must not mention it.
  EXPECT_EQ(captured.console().find("Z0"), std::string::npos) << captured.console();
}

TEST(EntryCounts, ValuesBeyondOrShortOfTheCountAreNamed) {
  kalmo_test::CapturedLog captured;
  // The surplus text comes with its own spaces and line break; the message shows it trimmed and on
  // one line, "5 6". The call only warns and returns.
  WarnValuesPassedOver(captured.log(), {"run.ctl", "[landuse_table], land use 9"}, 41, "LAI", 4,
                       "one per fixpoint of JulDays", " 5\n 6 ");
  EXPECT_NE(captured.console().find("run.ctl, line 41, [landuse_table], land use 9, LAI: "
                                    "4 values read (one per fixpoint of JulDays), the rest "
                                    "passed over: \"5 6\""),
            std::string::npos)
      << captured.console();
  // Three values where four are due: unlike a surplus, this throws the given code, and the message
  // quotes what was read.
  EXPECT_EQ(ThrownCode([&] {
              RefuseTooFewValues(captured.log(), 29, {"run.ctl", "[landuse_table], land use 9"}, 41,
                                 "LAI", 4, "one per fixpoint of JulDays", " 1 2\n 3 ");
            }),
            29);
  EXPECT_NE(captured.console().find("too few values in run.ctl, line 41, [landuse_table], "
                                    "land use 9, LAI: \"1 2 3\" read, expected 4 numbers (one "
                                    "per fixpoint of JulDays)"),
            std::string::npos)
      << captured.console();
}

}  // namespace
