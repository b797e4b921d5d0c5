#include "framework/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/control_file.h"
#include "framework/state_file.h"
#include "framework/text_file.h"
#include "framework/time_series_table.h"
#include "framework/user_file_lines.h"
#include "test_support.h"

namespace {

// A FIFO no program writes to: opened as a file, it held the reader in its
// open for ever (this test's CTest timeout fails it there).
struct Fifo {
  kalmo_test::TempDir dir;
  std::string path = dir.file("fifo.txt");
  Fifo() {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path);
  }
};

}  // namespace

// Each kind of thing a name can stand for, as a reader meets it: only a
// regular file, or a link to one, is opened; the rest is named by its kind
// and not opened at all.
TEST(InputFile, OnlyARegularFileOpensAndTheRestIsNamedByItsKind) {
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("file.txt"), "1 2 3\n");
  std::filesystem::create_symlink(dir.file("file.txt"), dir.file("link.txt"));
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path, kind;
    int error;  // errno of an open that fails; 0 where it opens
  } cases[] = {
      {dir.file("file.txt"), "", 0},
      {dir.file("link.txt"), "", 0},
      {dir.file("missing.txt"), "", ENOENT},
      {dir.file("folder"), "a directory", EINVAL},
      {dir.file("fifo"), "a FIFO", EINVAL},
      {"/dev/null", "a character device", EINVAL},
      {"/dev/zero", "a character device", EINVAL},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(input_file::OtherKind(k.path), k.kind);
    EXPECT_EQ(input_file::NotAFileNote(k.path),
              k.kind.empty() ? "" : ": it is " + k.kind + ", not a file to read");
    errno = 0;
    std::FILE* file = input_file::OpenRegular(k.path, "rb");
    EXPECT_EQ(file != nullptr, k.error == 0);
    if (!file) {
      EXPECT_EQ(errno, k.error);
      continue;
    }
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 6u);
    EXPECT_STREQ(text, "1 2 3\n");
    EXPECT_EQ(std::fclose(file), 0);
  }
}

// Every reader of a user's text file meets a FIFO: none waits in its open,
// each takes it as a file it cannot open or refuses it naming it.
TEST(InputFile, EveryTextReaderPassesAFifoAtOnce) {
  const Fifo fifo;
  EXPECT_EQ(text_file::Open(fifo.path, "rb"), nullptr);
  EXPECT_EQ(text_file::OtherEncodingOf(fifo.path), "");
  ControlFile control;
  EXPECT_FALSE(control.Open(fifo.path));
  EXPECT_TRUE(UserFileLines(fifo.path).Lines().empty());
  TimeSeriesTable table;
  table.Open(fifo.path, 1000);
  EXPECT_EQ(table.State(), TimeSeriesTable::kCannotOpen);

  kalmo_test::CapturedLog captured;
  EXPECT_EQ(kalmo_test::ThrownCode([&] { state_file::OpenToRead(captured.log(), fifo.path); }), 71);
  EXPECT_NE(
      captured.console().find("error opening " + fifo.path + ": it is a FIFO, not a file to read"),
      std::string::npos)
      << captured.console();
}
