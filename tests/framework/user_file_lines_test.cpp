// The lines of the control file the user wrote, onto which the places of
// values in its expanded copy are mapped: which user line holds each copy
// line, and how often the file is read for them.
#include "framework/user_file_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/control_file_place.h"
#include "test_support.h"

namespace {

// A byte order mark, then comment lines, first-column definitions (left out
// of the copy) and an indented one and a '$' word (kept), blank lines (kept).
const char* const kUser =
    "\xEF\xBB\xBF$set $a = 1\n"  // 1: left out, though after the mark
    "# a comment\n"              // 2: left out
    "[section]\n"                // 3: copy line 1
    "\n"                         // 4: copy line 2
    "  $set $b = 2\n"            // 5: copy line 3
    "$a  # value\n"              // 6: copy line 4
    "#\n"                        // 7: left out
    "$set $c = 3\n"              // 8: left out
    "x $c\r\n"                   // 9: copy line 5
    "last";                      // 10: copy line 6, without a line end

}  // namespace

TEST(UserFileLines, EachCopyLineIsTheUsersLineThatHoldsIt) {
  kalmo_test::TempDir dir;
  const std::string user = dir.file("run.ctl");
  kalmo_test::WriteTextFile(user, kUser);
  const UserFileLines lines(user);
  ASSERT_EQ(lines.Lines().size(), 10u);
  EXPECT_EQ(lines.Lines()[0], "$set $a = 1");
  const std::vector<int> expected = {3, 4, 5, 6, 9, 10};
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(lines.LineOfCopyLine(static_cast<int>(k) + 1), expected[k]) << "copy line " << k + 1;
  for (int beyond : {0, -1, 7}) EXPECT_EQ(lines.LineOfCopyLine(beyond), 0) << beyond;
  EXPECT_EQ(lines.Definitions(), (std::vector<std::size_t>{0, 4, 7}));
  // The places name the user's line and where its symbols are set.
  const std::string copy = user + ".$$$";
  EXPECT_EQ(FileAndLine({copy, 4, 0}), user + ", line 6 ($a is 1, set at line 1)");
  EXPECT_EQ(FileAndLine({copy, 5, 1}), user + ", line 9 ($c is 3, set at line 8)");
  EXPECT_EQ(FileAndLine({copy, 5, 0}), user + ", line 9");
  EXPECT_EQ(UserLineNumber(copy, 6), 10);
  // A copy line the file does not hold, and a file that is no copy, keep
  // the line given.
  EXPECT_EQ(UserLineNumber(copy, 7), 7);
  EXPECT_EQ(FileAndLine({user, 4, 0}), user + ", line 4");
  EXPECT_EQ(UserFileLines(dir.file("missing.ctl")).LineOfCopyLine(1), 0);
}

// While a run keeps the lines, the places of any number of values read the
// file once; without, each reads it. The kept lines are those first read:
// the copy the run reads was made from them.
TEST(UserFileLines, AKeptFileIsReadOnceForAnyNumberOfPlaces) {
  kalmo_test::TempDir dir;
  const std::string user = dir.file("run.ctl");
  kalmo_test::WriteTextFile(user, kUser);
  const std::string copy = user + ".$$$";
  const std::size_t start = UserFileReads();
  for (int k = 0; k < 3; ++k) UserLineNumber(copy, 4);
  EXPECT_EQ(UserFileReads() - start, 3u);
  {
    const KeptUserFileLines kept;
    for (int k = 0; k < 1000; ++k) {
      EXPECT_EQ(UserLineNumber(copy, 4), 6);
      FileAndLine({copy, 5, 1});
    }
    EXPECT_EQ(UserFileReads() - start, 4u);
    // One comment line more above (the mark left out, no longer first).
    kalmo_test::WriteTextFile(user, std::string("# one more\n") + (kUser + 3));
    EXPECT_EQ(UserLineNumber(copy, 4), 6);
    EXPECT_EQ(UserFileReads() - start, 4u);
  }
  EXPECT_EQ(UserLineNumber(copy, 4), 7);
  EXPECT_EQ(UserFileReads() - start, 5u);
}
