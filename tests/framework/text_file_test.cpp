#include "framework/text_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <istream>
#include <new>
#include <streambuf>
#include <string>
#include <utility>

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
  for (const Case& c : {Case{"line", text_file::ReadLine}, Case{"word", text_file::ReadWord}}) {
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
