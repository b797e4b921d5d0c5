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
  held_outputs::Plan(dir.file("nodir/qg.stat"), Writing::kInPlace, {15, "error opening \n"});
  EXPECT_EQ(kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); }), 0);
  bool written = false;
  held_outputs::Write([&] { written = true; });
  EXPECT_TRUE(written);
}
