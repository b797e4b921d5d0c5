// The files of a run's end wait beside their names and take them all
// together, the state files last; where one cannot, every file that took its
// name gets its earlier version back and no temporary or kept version stays.
#include "framework/end_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/earlier_version.h"
#include "framework/output_file.h"
#include "test_support.h"

namespace {

using kalmo_test::FileExists;
using kalmo_test::ReadTextFile;
using kalmo_test::ThrownCode;
using kalmo_test::WriteTextFile;

// Writes text as the file's new version: its temporary, then the commit,
// which waits while the end files do.
void Replace(const std::string& path, const std::string& text, bool durable = false) {
  const ReplacedFile file(path);
  WriteTextFile(file.WritePath(), text);
  ASSERT_TRUE(file.Commit(durable));
}

// Nothing but the files' own names stays in the folder.
std::vector<std::string> LeftOver(const kalmo_test::TempDir& dir) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
    if (const std::string name = entry.path().filename().string();
        name.ends_with(".tmp") || name.ends_with(".earlier"))
      left.push_back(name);
  return left;
}

}  // namespace

TEST(EndFiles, TheFilesWaitUntilPlacedAndTakeTheirNamesTogether) {
  kalmo_test::TempDir dir;
  const std::string grid = dir.file("a.asc"), state = dir.file("state.txt_0");
  WriteTextFile(grid, "earlier grid\n");
  kalmo_test::CapturedLog captured;
  EndFiles end;
  end.Hold();
  Replace(grid, "new grid\n");
  Replace(state, "new state\n", true);
  EXPECT_EQ(ReadTextFile(grid), "earlier grid\n");
  EXPECT_FALSE(FileExists(state));
  // Read before it takes its name, from where it waits.
  EXPECT_EQ(end.ReadablePath(grid), grid + ".tmp");
  EXPECT_EQ(ThrownCode([&] { end.Place(captured.log()); }), 0);
  EXPECT_EQ(ReadTextFile(grid), "new grid\n");
  EXPECT_EQ(ReadTextFile(state), "new state\n");
  EXPECT_EQ(LeftOver(dir), std::vector<std::string>{});
  // Placed, the hold is over: a file takes its name at once.
  Replace(grid, "later grid\n");
  EXPECT_EQ(ReadTextFile(grid), "later grid\n");
}

TEST(EndFiles, AFileThatCannotTakeItsNameLeavesTheEarlierEndWhole) {
  // Which of the files fails, and how: a grid among others or a state file
  // whose temporary is gone, found as every file is flushed to the disk
  // before the first takes its name; a grid whose temporary is a folder,
  // which cannot take the file's name; or a folder put in a grid's place,
  // whose earlier version cannot be kept aside, before any file takes its
  // name.
  enum class Fault { kTemporaryGone, kTemporaryAFolder, kFolderInPlace };
  struct Case {
    const char* name;
    std::size_t failing;
    Fault fault;
    const char* why;
  };
  const Case cases[] = {
      {"a grid", 1, Fault::kTemporaryGone, "it does not reach the disk: No such file"},
      {"a grid that cannot take its name", 1, Fault::kTemporaryAFolder,
       "it cannot take the place of its earlier version: "},
      {"the state file", 3, Fault::kTemporaryGone, "it does not reach the disk: No such file"},
      {"a folder", 1, Fault::kFolderInPlace, "its earlier version cannot be kept aside as "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalmo_test::TempDir dir;
    const std::vector<std::string> files = {dir.file("a.asc"), dir.file("b.stack"),
                                            dir.file("new.asc"), dir.file("state.txt_0")};
    for (std::size_t k = 0; k < files.size(); ++k)
      if (k != 2) WriteTextFile(files[k], "earlier " + std::to_string(k) + "\n");
    kalmo_test::CapturedLog captured;
    EndFiles end;
    end.Hold();
    for (std::size_t k = 0; k < files.size(); ++k)
      Replace(files[k], "new " + std::to_string(k) + "\n", k == 3);
    const std::string& failing = files[c.failing];
    const bool folder = c.fault == Fault::kFolderInPlace;
    if (folder) {
      std::filesystem::remove(failing);
      std::filesystem::create_directory(failing);
    } else {
      std::filesystem::remove(failing + ".tmp");
      if (c.fault == Fault::kTemporaryAFolder) std::filesystem::create_directory(failing + ".tmp");
    }
    EXPECT_EQ(ThrownCode([&] { end.Place(captured.log()); }), 18);
    EXPECT_NE(captured.console().find("write error " + failing + " ! (" + c.why), std::string::npos)
        << captured.console();
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (k == 2 || (folder && k == c.failing)) continue;
      EXPECT_EQ(ReadTextFile(files[k]), "earlier " + std::to_string(k) + "\n") << files[k];
    }
    // The new file without an earlier version is gone again.
    EXPECT_FALSE(FileExists(files[2]));
    EXPECT_EQ(LeftOver(dir), std::vector<std::string>{});
  }
}

TEST(EndFiles, DiscardRemovesEveryWaitingTemporary) {
  kalmo_test::TempDir dir;
  const std::string own = dir.file("a.asc"), shared = dir.file("b.stack");
  WriteTextFile(own, "earlier\n");
  EndFiles end;
  end.Hold();
  Replace(own, "new\n");
  // Another process's to rename, written together.
  const ReplacedFile together(shared);
  WriteTextFile(together.WritePath(), "b\n");
  end.Share(together);
  end.Discard();
  EXPECT_EQ(ReadTextFile(own), "earlier\n");
  EXPECT_FALSE(FileExists(shared));
  EXPECT_EQ(LeftOver(dir), std::vector<std::string>{});
}

TEST(EarlierVersion, KeepsTheFileAsideAndPutsItBack) {
  kalmo_test::TempDir dir;
  const std::string path = dir.file("a.asc");
  WriteTextFile(path, "earlier\n");
  // A version left aside by a run that ended halfway is replaced.
  WriteTextFile(path + ".earlier", "older\n");
  EarlierVersion kept(path);
  ASSERT_TRUE(kept.Keep());
  EXPECT_EQ(ReadTextFile(path + ".earlier"), "earlier\n");
  WriteTextFile(path + ".tmp", "new\n");
  std::filesystem::rename(path + ".tmp", path);
  ASSERT_TRUE(kept.PutBack());
  EXPECT_EQ(ReadTextFile(path), "earlier\n");
  EXPECT_FALSE(FileExists(path + ".earlier"));
  // A file that did not exist is removed again.
  EarlierVersion none(dir.file("b.asc"));
  ASSERT_TRUE(none.Keep());
  WriteTextFile(dir.file("b.asc"), "new\n");
  ASSERT_TRUE(none.PutBack());
  EXPECT_FALSE(FileExists(dir.file("b.asc")));
}
