// The record of the lines and keys a run's readers read, which the users'
// reference of the control file is held to: a key belongs to the section
// found last, a search that finds nothing moves no key, and nothing is noted
// without a watch.
#include "framework/label_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/keyed_entries.h"
#include "framework/section_search.h"
#include "test_support.h"

TEST(LabelWatch, KeysBelongToTheSectionFoundLastAndEachReadIsNotedOnce) {
  kalmo_test::CapturedLog log;
  ControlFile file;
  file.OpenText("[unsatzon_tuning]\nmax_error = 1\n[groundwater_tuning]\nmax_error = 2\n");
  const KeyedEntries entries = KeyedEntries::Body("max_error = 1; solver = 2");
  entries.First("max_error");  // before the watch: not noted
  std::vector<LabelledRead> reads;
  {
    LabelWatch watch;
    ASSERT_TRUE(FindSection(log.log(), file, "[unsatzon_tuning]"));
    entries.First("max_error");
    entries.Last("max_error");
    // A search that finds nothing leaves the keys with the section before.
    ASSERT_FALSE(FindSection(log.log(), file, "[heat_transfer]"));
    EXPECT_TRUE(entries.Has("solver"));
    ASSERT_TRUE(FindSection(log.log(), file, "[groundwater_tuning]"));
    entries.First("max_error");
    const std::vector<NamedValue> pairs = NamedValues("(Km= 2, Kf= 5)");
    EXPECT_NE(FindNamed(pairs, "Kf"), nullptr);
    constexpr std::string_view kKeywords[] = {"fillcode", "readcode"};
    NoteLabelledReads("[standard_grids]", kKeywords);
    NoteLabelledRead("[model_time]", "starting hour in ");
    reads = watch.Finish();
    // The watch ended with Finish: later reads go unnoted.
    entries.First("late");
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"[unsatzon_tuning]", "max_error"},    {"[unsatzon_tuning]", "solver"},
      {"[groundwater_tuning]", "max_error"}, {"[groundwater_tuning]", "Kf"},
      {"[standard_grids]", "fillcode"},      {"[standard_grids]", "readcode"},
      {"[model_time]", "starting hour in "},
  };
  ASSERT_EQ(reads.size(), expected.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(std::make_pair(reads[i].section, reads[i].label), expected[i]) << i;
    EXPECT_EQ(reads[i].valueStart, reads[i].valueEnd) << i;  // read nowhere in a file
  }
  EXPECT_FALSE(LabelWatchAlive());
}

// Where each value stood, the check the reader holds it to and the default
// it took: a line read by its place is noted once with the words of its
// value, a key of a block read from the file with the words after its '=',
// and a line read again at another place once more.
TEST(LabelWatch, ValuesAreNotedWhereTheyStoodWithTheirChecksAndDefaults) {
  kalmo_test::CapturedLog log;
  ControlFile file;
  const std::string text = "[snow_model]\n  0.5 # CWH\n1 lake { k = 3; }\n0.7\n";
  file.OpenText(text);
  std::vector<LabelledRead> reads;
  std::vector<DefaultTaken> defaults;
  {
    LabelWatch watch;
    ASSERT_TRUE(FindSection(log.log(), file, "[snow_model]"));
    const ValueCheck check = ValueCheck::AtLeast(0);
    NoteLabelledRead("[snow_model]", "CWH");  // before the value is scanned
    NoteLabelledValue("[snow_model]", "CWH", text.find("0.5"), text.find("0.5") + 3, &check);
    const KeyedEntries block =
        KeyedEntries::InBraces(text.substr(text.find("1 lake")), 0, text.find("1 lake"));
    EXPECT_EQ(block.First("k"), " 3");
    EXPECT_FALSE(block.Has("absent"));
    NoteDefaultTaken("absent", 2.5);
    NoteLabelledValue("[snow_model]", "CWH", text.find("0.7"), text.find("0.7") + 3);
    reads = watch.Finish();
    defaults = watch.Defaults();
  }
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(text.substr(reads[0].valueStart, reads[0].valueEnd - reads[0].valueStart), "0.5");
  ASSERT_TRUE(reads[0].check);
  EXPECT_EQ(reads[0].check->low, 0);
  EXPECT_TRUE(reads[1].keyed);
  EXPECT_EQ(text.substr(reads[1].valueStart, reads[1].valueEnd - reads[1].valueStart), "3");
  EXPECT_TRUE(reads[2].keyed);
  EXPECT_EQ(reads[2].valueEnd, reads[2].valueStart);  // a key not found stood nowhere
  EXPECT_EQ(text.substr(reads[3].valueStart, reads[3].valueEnd - reads[3].valueStart), "0.7");
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].section, "[snow_model]");
  EXPECT_EQ(defaults[0].label, "absent");
  EXPECT_EQ(defaults[0].values, std::vector<double>{2.5});
}
