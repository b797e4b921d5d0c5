// The sections nothing read, under several processes: each process seeks
// what its own readers need (the routing's descriptions and rule tables are
// read on process 0 only), a section found by any of them counts as read,
// and the warning is given once.
#include "application/unread_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/parallel.h"
#include "shared_directory.h"
#include "test_support.h"

TEST(UnreadSectionsMpi, ASectionFoundOnAnyProcessCountsAsRead) {
  kalmo_test::SharedDirectory dir;
  const std::string control = dir.file("run.ctl");
  const std::string text =
      "[snow_model]\n1\n[abstraction_rule_reservoir_1]\n1\n[lake_model]\n0\n"
      "[LayeredSnowmodel]\n1\n";
  if (Parallel::Rank() == 0) {
    kalmo_test::WriteTextFile(control, text);
    kalmo_test::WriteTextFile(control + ".$$$", text);
  }
  Parallel::Barrier();
  const int last = Parallel::Size() - 1;
  std::vector<SoughtSection> sought = {{"[snow_model]", true}};
  if (Parallel::Rank() == 0) sought.push_back({"[abstraction_rule_reservoir_1]", true});
  if (Parallel::Rank() == last) sought.push_back({"[lake_model]", true});
  kalmo_test::CapturedLog captured;
  WarnUnreadSections(captured.log(), control, control + ".$$$", sought, kRichardsProgram,
                     std::vector<std::string>{""});
  const std::string console = captured.console();
  if (Parallel::Rank() != 0) {
    EXPECT_EQ(console.find("nothing reads"), std::string::npos) << console;
    return;
  }
  EXPECT_NE(console.find("nothing reads these sections of the control file " + control +
                         ", so their lines take no effect:\n  [LayeredSnowmodel] (line 7): did "
                         "you mean [LayeredSnowModel]?"),
            std::string::npos)
      << console;
  for (const char* read : {"[snow_model] (", "[abstraction_rule_reservoir_1] (", "[lake_model] ("})
    EXPECT_EQ(console.find(read), std::string::npos) << read << "\n" << console;
  EXPECT_EQ(console.find("nothing reads"), console.rfind("nothing reads"));
}
