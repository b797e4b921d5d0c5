// The check of a run's outputs before its set-up writes any: which files can
// be written, found without changing any of them.
#include "framework/held_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using held_outputs::CanBeWritten;
using held_outputs::Writing;

// Every entry of a folder with its bytes and time of change.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat status {};
    lstat(e.path().c_str(), &status);
    std::string entry = e.path().string();
    entry.append(" ").append(std::to_string(status.st_mtim.tv_sec));
    entry.append(".").append(std::to_string(status.st_mtim.tv_nsec));
    if (e.is_regular_file()) entry.append(" ").append(kalmo_test::ReadTextFile(e.path().string()));
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

TEST(HeldOutputs, FilesThatCannotBeWrittenAreFoundWithoutChangingAny) {
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("table.stat"), "YY\tMM\tDD\tHH\n 1\t 1\t 1\t 1\t2.5\n");
  std::filesystem::create_directory(dir.file("folder"));
  kalmo_test::WriteTextFile(dir.file("plain"), "a file where a folder is meant\n");
  std::filesystem::create_symlink(dir.file("table.stat"), dir.file("link.stat"));
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const std::vector<std::string> before = Listing(dir.path());
  struct Case {
    std::string path;
    bool canBeWritten;
  };
  const Case cases[] = {
      {dir.file("table.stat"), true},       // rows appended to it, or replaced
      {dir.file("new.stat"), true},         // made in its folder
      {dir.file("link.stat"), true},        // the file it points to
      {dir.file("nodir/new.stat"), false},  // its folder missing
      {dir.file("folder"), false},          // a folder in its place
      {dir.file("plain/new.stat"), false},  // a file in place of its folder
      {"/dev/null", true},                  // written where it is
      {dir.file("pipe"), true},             // not opened: it would wait for a reader
  };
  for (const Case& c : cases)
    for (Writing writing : {Writing::kInPlace, Writing::kReplaced})
      EXPECT_EQ(CanBeWritten(c.path, writing), c.canBeWritten)
          << c.path << (writing == Writing::kInPlace ? " in place" : " replaced");
  EXPECT_EQ(Listing(dir.path()), before);
}

TEST(HeldOutputs, PlannedFilesAreCheckedOnlyWhileASetUpHolds) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  // No set-up holds: a plan is nothing, and a write runs at once.
  held_outputs::Plan(dir.file("nodir/qg.stat"), Writing::kInPlace, {15, "error opening \n"},
                     "a table");
  EXPECT_EQ(kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); }), 0);
  bool written = false;
  held_outputs::Write([&] { written = true; }, held_outputs::Meeting::kAlone);
  EXPECT_TRUE(written);
}

TEST(HeldOutputs, AFileThatTwoOutputsWriteStopsTheSetUpNamingBoth) {
  kalmo_test::TempDir dir;
  std::filesystem::create_directory(dir.file("output"));
  std::filesystem::create_symlink(dir.file("output/Qstat.txt"), dir.file("link.txt"));
  const std::string table = dir.file("output/Qstat.txt");
  const std::string tableWriter = "statistics table \"q\"";
  struct Case {
    std::string label;
    std::string path;    // planned beside the table
    std::string writer;  // of the second plan
    bool claimed;        // claimed by name only
    bool refused;
  };
  const Case cases[] = {
      {"another output", table, "the control point file of [groundwater_flow]", false, true},
      {"a doubled slash", dir.path() + "/output//Qstat.txt", "a point file", false, true},
      {"a step back", dir.file("output/../output/./Qstat.txt"), "a point file", false, true},
      {"a link to it", dir.file("link.txt"), "a point file", false, true},
      {"a file claimed by name", table, "the channel tables of [routing_model]", true, true},
      {"the same output twice", table, "statistics table \"q\"", false, false},
      {"another file", dir.file("output/gw_point.txt"), "a point file", false, false},
      // Claimed only: its writer logs a file it cannot open and goes on.
      {"a claimed file that cannot be opened", dir.file("nodir/wq_table.001"), "tables", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An earlier run's table, which the link points to.
    kalmo_test::WriteTextFile(table, "YY\tMM\tDD\tHH\n");
    kalmo_test::CapturedLog captured;
    bool written = false;
    held_outputs::Hold();
    CreateOutputFile(captured.log(), table, "YY\tMM\tDD\tHH\n", {15}, tableWriter);
    if (c.claimed)
      held_outputs::Claim(c.path, c.writer);
    else
      held_outputs::Plan(c.path, Writing::kInPlace, {62}, c.writer);
    held_outputs::Write([&] { written = true; }, held_outputs::Meeting::kAlone);
    const int code = kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); });
    if (code == 0) held_outputs::Release(captured.log());
    held_outputs::Drop();
    EXPECT_EQ(code, c.refused ? 17 : 0);
    EXPECT_EQ(written, !c.refused);
    if (c.refused) {
      // The writers in their alphabetical order, whichever planned first.
      const auto [first, second] = std::minmax(c.writer, tableWriter);
      EXPECT_NE(
          captured.console().find("output file " + table + " is written by two outputs, " + first +
                                  " and " + second + ": give each output a file name of its own"),
          std::string::npos)
          << captured.console();
    }
  }
}
