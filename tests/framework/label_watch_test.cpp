// The record of the lines and keys a run's readers read, which the users'
// reference of the control file is held to: a key belongs to the section
// found last, a search that finds nothing moves no key, and nothing is noted
// without a watch.
#include "framework/label_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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
  const std::vector<LabelledRead> expected = {
      {"[unsatzon_tuning]", "max_error"},    {"[unsatzon_tuning]", "solver"},
      {"[groundwater_tuning]", "max_error"}, {"[groundwater_tuning]", "Kf"},
      {"[standard_grids]", "fillcode"},      {"[standard_grids]", "readcode"},
      {"[model_time]", "starting hour in "},
  };
  EXPECT_EQ(reads, expected);
  EXPECT_FALSE(LabelWatchAlive());
}
