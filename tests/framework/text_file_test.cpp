#include "framework/text_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <istream>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "framework/input_file.h"

namespace {

// Text whose reading fails where it runs out: as a string that finds no more
// memory as it grows, or a disk that fails.
class FailingText : public std::streambuf {
 public:
  FailingText(std::string text, std::function<void()> fail)
      : text_(std::move(text)), fail_(std::move(fail)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    fail_();
    return traits_type::eof();
  }

 private:
  std::string text_;
  std::function<void()> fail_;
};

void RunOutOfMemory() { throw std::bad_alloc(); }
void FailToRead() { throw std::ios_base::failure("error reading the file"); }

}  // namespace

// A stream takes whatever its reading throws for a bad stream, and a reader
// for the end of the text: memory that ran short while a control file's line
// grew cut the file short there, and its later sections were "not found". A
// read error still ends the text.
TEST(TextFile, MemoryThatRunsShortWhileALineOrWordIsReadIsNoEndOfTheText) {
  struct Case {
    const char* what;
    std::function<bool(std::istream&, std::string&)> read;
  };
  const auto line = [](std::istream& in, std::string& read) {
    return text_file::ReadLine(in, read) == text_file::LineRead::kLine;
  };
  for (const Case& c : {Case{"line", line}, Case{"word", text_file::ReadWord}}) {
    SCOPED_TRACE(c.what);
    FailingText memory("first\nsecond", RunOutOfMemory);
    std::istream short_of_memory(&memory);
    std::string read;
    ASSERT_TRUE(c.read(short_of_memory, read));
    EXPECT_EQ(read, "first");
    EXPECT_THROW(c.read(short_of_memory, read), std::bad_alloc);

    FailingText disk("first\nsecond", FailToRead);
    std::istream failing_disk(&disk);
    ASSERT_TRUE(c.read(failing_disk, read));
    EXPECT_FALSE(c.read(failing_disk, read));
    EXPECT_FALSE(c.read(failing_disk, read));
  }
}

// A file without line ends (a disk image, a file of zeros named by mistake)
// would grow one line until memory ran out: a line is read up to the longest
// any file holds, and one longer is refused, not taken for the end of the
// text or cut into lines.
TEST(TextFile, ALineLongerThanAnyRealOneIsRefusedNotReadOn) {
  const std::size_t longest = input_file::kLongestLine;
  std::istringstream text(std::string(longest, 'x') + "\n" + std::string(longest + 1, 'y') +
                          "\nlast\n");
  std::string read;
  ASSERT_EQ(text_file::ReadLine(text, read), text_file::LineRead::kLine);
  EXPECT_EQ(read.size(), longest);
  EXPECT_EQ(text_file::ReadLine(text, read), text_file::LineRead::kTooLong);
  EXPECT_LE(read.size(), longest);
  EXPECT_EQ(text_file::ReadLine(text, read), text_file::LineRead::kEnd);
}
