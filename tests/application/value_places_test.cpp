// A value of the control file that a reader refuses is named where the user
// finds it: the file they wrote, the line there and the key. The readers read
// the expanded copy, which leaves out the comment and "$set" lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "application/control_file_symbols.h"
#include "application/defltuzr.h"
#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "framework/grid_registry.h"
#include "framework/user_file_lines.h"
#include "programs/richards_run.h"
#include "routing/rule_table.h"
#include "snow/snow_settings.h"
#include "test_support.h"

namespace {

// Four lines the copy leaves out, above every section; $on and $year are
// used by lines the copy keeps.
constexpr const char* kHead = "# a basin of the tests\n$set $on = 1\n$set $year = 2020\n#\n";

}  // namespace

TEST(ValuePlaces, RefusalsNameTheUsersFileLineAndKey) {
  struct Case {
    const char* what;
    std::string section;
    std::function<void(defaultini&)> read;
    int code;
    // After "control file <path>, line ".
    std::string place;
  };
  const Case cases[] = {
      // The label "CWH for " names the key CWH.
      {"a snow parameter", "[snow_model]\n8\n$on\n0.5\n0\n-0.1   # CWH\n",
       [](defaultini& r) {
         r.SeekSection("[snow_model]", true);
         ReadSnowSettings(r);
       },
       17, "10, section [snow_model], CWH: -0.1 read, expected a number >= 0"},
      // Rows are checked once the table is read, a row's line kept.
      {"a rule table row", "[abstraction_rule_a]\n2\n0 0\n$on -2\n",
       [](defaultini& r) { RuleTable().Read(*r.log, r.controlFile, "[abstraction_rule_a]"); }, 17,
       "8, section [abstraction_rule_a], row 2, number 2: -2 read, expected a rate of 0 m3/s or "
       "more"},
      // Checked once both dates are read.
      {"the end year", "[model_time]\n0\n$on\n1\n$year\n0\n31\n12\n1000000  # end year\n",
       [](defaultini& r) { r.ReadModelTime(); }, 17,
       "13, section [model_time], end year: 1000000 read, expected a year from 0 to 999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::TempDir dir;
    kalmo_test::CapturedLog captured;
    GridRegistry registry;
    const std::string user = dir.file("basin.ctl");
    kalmo_test::WriteTextFile(user, kHead + c.section);
    const std::string copy = ControlFileSymbols(captured.log()).Compile(user);
    int errorWord = 0;
    defaultini reader(errorWord, &captured.log(), copy, nullptr, 0, defaultini::kRichardsVariant,
                      registry.data());
    ASSERT_TRUE(reader.controlFile.Open(copy));
    EXPECT_EQ(kalmo_test::ThrownCode([&] { c.read(reader); }), c.code);
    EXPECT_NE(captured.console().find("value in control file " + user + ", line " + c.place),
              std::string::npos)
        << captured.console();
  }
}

// A value that came from a symbol is named where the symbol is set too,
// whichever reader refuses it; a value beside a symbol is not. Before, only
// the line of its use was named, where the value does not stand.
TEST(ValuePlaces, AValueFromASymbolNamesWhereTheSymbolIsSet) {
  const std::string head = std::string(kHead) + "$set $cwh = -0.1\n$set $wet = 0,5\n";
  struct Case {
    const char* what;
    std::string section;
    std::function<void(defaultini&)> read;
    // After "value in control file <path>, line ".
    std::string place;
  };
  const auto snow = [](defaultini& r) {
    r.SeekSection("[snow_model]", true);
    ReadSnowSettings(r);
  };
  const Case cases[] = {
      {"a number out of its range", "[snow_model]\n8\n$on\n0.5\n0\n$cwh   # CWH\n", snow,
       "12 ($cwh is -0.1, set at line 5), section [snow_model], CWH: -0.1 read, expected a "
       "number >= 0"},
      {"a word that is no number", "[snow_model]\n8\n$on\n0.5\n0\n$wet   # CWH\n", snow,
       "12 ($wet is 0,5, set at line 6), section [snow_model], CWH: 0,5 read, expected a "
       "number"},
      {"a year joined of two symbols",
       "[model_time]\n0\n$on\n1\n$year\n0\n31\n12\n$year//$on//00\n",
       [](defaultini& r) { r.ReadModelTime(); },
       "15 ($year is 2020, set at line 3; $on is 1, set at line 2), section [model_time], end "
       "year: 2020100 read"},
      {"a value beside a symbol", "[abstraction_rule_a]\n2\n0 0\n$on -2\n",
       [](defaultini& r) { RuleTable().Read(*r.log, r.controlFile, "[abstraction_rule_a]"); },
       "10, section [abstraction_rule_a], row 2, number 2: -2 read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::TempDir dir;
    kalmo_test::CapturedLog captured;
    GridRegistry registry;
    const std::string user = dir.file("basin.ctl");
    kalmo_test::WriteTextFile(user, head + c.section);
    const std::string copy = ControlFileSymbols(captured.log()).Compile(user);
    int errorWord = 0;
    defaultini reader(errorWord, &captured.log(), copy, nullptr, 0, defaultini::kRichardsVariant,
                      registry.data());
    ASSERT_TRUE(reader.controlFile.Open(copy));
    EXPECT_EQ(kalmo_test::ThrownCode([&] { c.read(reader); }), 17);
    EXPECT_NE(captured.console().find("value in control file " + user + ", line " + c.place),
              std::string::npos)
        << captured.console();
  }
}

// A run reads the file the user wrote once for all the places its readers
// name, which they do for many values read (each kept for a refusal that may
// come later): a long comment block costs one reading, not one a value. A
// refusal still names the user's line below the block. Before, every place
// read the whole file again: a block of a million lines set up in about 25
// seconds rather than 2.
TEST(ValuePlaces, ARunReadsTheUsersFileOnceForAllItsPlaces) {
  constexpr int kBlock = 100000;
  std::string block;
  for (int k = 1; k <= kBlock; ++k)
    block += "# a long comment block, line " + std::to_string(k) + "\n";
  struct Case {
    const char* what;
    std::string old, replacement;
    int code;
    std::string place;
  };
  const Case cases[] = {
      {"a run set up whole", "", "", 0, ""},
      {"a run refused below the block", "0.1    # CWH", "-0.1   # CWH", 17,
       "value in control file basin.ctl, line " + std::to_string(290 + kBlock) +
           ", section [snow_model], CWH: -0.1 read, expected a number >= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::ExampleBasinCopy basin;
    std::string text = kalmo_test::ReadTextFile(basin.ControlFile());
    // Above the first symbol's definition.
    text.insert(text.find("$set $time"), block);
    if (!c.old.empty()) text.replace(text.find(c.old), c.old.size(), c.replacement);
    kalmo_test::WriteTextFile(basin.ControlFile(), text);
    kalmo_test::CapturedLog captured;
    const std::size_t reads = UserFileReads();
    const int code = kalmo_test::ThrownCode([&] {
      ModellApplication run(captured.log(), CommandLine{}, "basin.ctl", nullptr,
                            richards::RichardsRun());
    });
    EXPECT_EQ(code, c.code) << captured.console();
    EXPECT_EQ(UserFileReads() - reads, 1u);
    EXPECT_NE(captured.console().find(c.place), std::string::npos) << captured.console();
  }
}
