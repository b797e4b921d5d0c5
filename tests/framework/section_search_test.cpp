// The search for a control-file section and the record of what a run's
// searches sought: a section stands once, and the heads nothing found are
// what the set-up names.
#include "framework/section_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::TempDir;
using kalmo_test::ThrownCode;
using kalmo_test::WriteTextFile;

}  // namespace

TEST(SectionSearch, FindsTheHeadAsTheFirstWordOfItsLineOnce) {
  CapturedLog log;
  ControlFile file;
  file.OpenText(
      "[output_interval]\n24\n  [snow_model] comment\n1\n[snow_model]x\nvalue [ice_firn]\n"
      "[permafrost]\n[ice_firn]\n2\n[permafrost]\n");
  ASSERT_TRUE(FindSection(log.log(), file, "[snow_model]"));
  std::string value;
  ASSERT_TRUE(file.ReadToken(value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(FindSection(log.log(), file, "[ice_firn]"));
  ASSERT_TRUE(file.ReadToken(value));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(FindSection(log.log(), file, "[heat_transfer]"));
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(ThrownCode([&] { FindSection(log.log(), file, "[permafrost]"); }), 17);
  EXPECT_NE(log.console().find("error in control file, [permafrost] is given twice"),
            std::string::npos);
  // Each head once, in file order, as the file gives it.
  EXPECT_EQ(SectionHeads(file),
            (std::vector<std::string>{"[output_interval]", "[snow_model]", "[snow_model]x",
                                      "[permafrost]", "[ice_firn]"}));
}

TEST(SectionSearch, AWatchHandsOverTheSearchesInItsFileEachOnce) {
  TempDir dir;
  const std::string run = dir.file("run.ctl.$$$"), other = dir.file("other.ctl");
  WriteTextFile(run, "[snow_model]\n1\n[ice_firn]\n");
  WriteTextFile(other, "[heat_transfer]\n");
  CapturedLog log;
  ControlFile a, b, c;
  ASSERT_TRUE(a.Open(run) && b.Open(run) && c.Open(other));
  FindSection(log.log(), a, "[snow_model]");  // before the watch: not noted
  std::vector<SoughtSection> sought;
  {
    SectionWatch watch;
    // Readers of their own, each with its handle on the file.
    FindSection(log.log(), a, "[ice_firn]");
    FindSection(log.log(), b, "[ice_firn]");
    FindSection(log.log(), b, "[permafrost]");
    FindSection(log.log(), c, "[heat_transfer]");
    sought = watch.Finish(run);
  }
  ASSERT_EQ(sought.size(), 2u);
  EXPECT_EQ(sought[0].name, "[ice_firn]");
  EXPECT_TRUE(sought[0].found);
  EXPECT_EQ(sought[1].name, "[permafrost]");
  EXPECT_FALSE(sought[1].found);

  // A watch ended by a failed set-up keeps nothing for the next one.
  {
    SectionWatch failed;
    FindSection(log.log(), a, "[snow_model]");
  }
  SectionWatch next;
  EXPECT_TRUE(next.Finish(run).empty());
}
