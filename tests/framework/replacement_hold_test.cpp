// Files a step writes under temporary names take their places when the hold
// of the step releases them, in one go, after what the step wrote besides
// (the tables' last rows).
#include "framework/replacement_hold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/output_file.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// Writes text as the file's new version: its temporary, then the commit.
bool Replace(const std::string& path, const std::string& text) {
  const ReplacedFile file(path);
  WriteTextFile(file.WritePath(), text);
  return file.Commit(false);
}

}  // namespace

TEST(ReplacementHold, FilesTakeTheirPlacesWhenTheHoldReleasesThem) {
  kalmo_test::TempDir dir;
  const std::string a = dir.file("a.asc"), b = dir.file("b.stack");
  WriteTextFile(a, "earlier a\n");
  kalmo_test::CapturedLog captured;
  {
    ReplacementHold hold;
    EXPECT_TRUE(Replace(a, "first a\n"));
    EXPECT_TRUE(Replace(b, "b\n"));
    // Written again in the same step: it waits once, with its last bytes.
    EXPECT_TRUE(Replace(a, "second a\n"));
    EXPECT_EQ(ReadTextFile(a), "earlier a\n");
    EXPECT_FALSE(kalmo_test::FileExists(b));
    EXPECT_EQ(kalmo_test::ThrownCode([&] { hold.Release(captured.log()); }), 0);
    EXPECT_EQ(ReadTextFile(a), "second a\n");
    EXPECT_EQ(ReadTextFile(b), "b\n");
    EXPECT_FALSE(kalmo_test::FileExists(a + ".tmp"));
    // After the release a file takes its place at once.
    EXPECT_TRUE(Replace(b, "later b\n"));
    EXPECT_EQ(ReadTextFile(b), "later b\n");
  }
  // Without a hold, at once.
  EXPECT_TRUE(Replace(a, "third a\n"));
  EXPECT_EQ(ReadTextFile(a), "third a\n");
}

TEST(ReplacementHold, AFileThatCannotTakeItsPlaceStopsTheRunAfterTheOthers) {
  kalmo_test::TempDir dir;
  const std::string a = dir.file("a.asc"), b = dir.file("b.asc");
  kalmo_test::CapturedLog captured;
  ReplacementHold hold;
  EXPECT_TRUE(Replace(a, "a\n"));
  EXPECT_TRUE(Replace(b, "b\n"));
  // The temporary is gone (a folder in the name's place would do alike).
  std::filesystem::remove(a + ".tmp");
  EXPECT_EQ(kalmo_test::ThrownCode([&] { hold.Release(captured.log()); }), 18);
  EXPECT_NE(captured.console().find("write error " + a + " !"), std::string::npos)
      << captured.console();
  EXPECT_EQ(ReadTextFile(b), "b\n");
}

TEST(ReplacementHold, AFileThatCannotTakeItsPlaceIsNamedWithWhyAndLeavesNoTemporary) {
  kalmo_test::TempDir dir;
  const std::string a = dir.file("a.asc");
  kalmo_test::CapturedLog captured;
  ReplacementHold hold;
  EXPECT_TRUE(Replace(a, "a\n"));
  // A folder put in the name's place.
  std::filesystem::create_directory(a);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { hold.Release(captured.log()); }), 18);
  EXPECT_NE(captured.console().find("write error " + a +
                                    " ! (it cannot take the place of its earlier version: "),
            std::string::npos)
      << captured.console();
  EXPECT_FALSE(std::filesystem::exists(a + ".tmp"));
}

TEST(ReplacementHold, WhatAnErrorLeavesWaitingTakesItsPlaceAsItWouldHaveAtOnce) {
  kalmo_test::TempDir dir;
  const std::string a = dir.file("a.asc");
  try {
    ReplacementHold hold;
    EXPECT_TRUE(Replace(a, "a\n"));
    throw 18;
  } catch (int) {
  }
  EXPECT_EQ(ReadTextFile(a), "a\n");
  EXPECT_FALSE(kalmo_test::FileExists(a + ".tmp"));
}
