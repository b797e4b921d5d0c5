// Errors leave the framework as named codes: no source throws a bare number
// or a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The lines of every "throw" in text whose operand begins with a digit, a
// quote or "std::string".
std::vector<int> ThrownLiterals(const std::string& text) {
  std::vector<int> found;
  const std::string keyword = "throw";
  for (std::size_t at = text.find(keyword); at != std::string::npos;
       at = text.find(keyword, at + 1)) {
    const std::size_t end = at + keyword.size();
    // The keyword must stand alone: a word character before it (rethrow) or anything but white
    // space after it (throws, or a bare throw;) rules the match out.
    if ((at > 0 && IsWordCharacter(text[at - 1])) || end >= text.size() ||
        !std::isspace(static_cast<unsigned char>(text[end])))
      continue;
    std::size_t operand = end;
    while (operand < text.size() && std::isspace(static_cast<unsigned char>(text[operand])))
      ++operand;
    // Eleven characters are the length of std::string. Where the text ends after the keyword the
    // substring is empty and its [0] is the null character, which matches none of the cases.
    const std::string start = text.substr(operand, 11);
    if (std::isdigit(static_cast<unsigned char>(start[0])) || start[0] == '"' ||
        start == "std::string")
      found.push_back(1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')));
  }
  return found;
}

TEST(ThrownCodes, TheScanFindsLiteralsAndPassesNames) {
  EXPECT_EQ(ThrownLiterals("throw 22;\n  throw\n  std::string(\"x\");\nthrow \"text\";"),
            (std::vector<int>{1, 2, 4}));
  EXPECT_TRUE(ThrownLiterals("throw code; throw error_code::kGridRead; rethrow 1; throws 22.\n"
                             "throw; throw GifFormatError(\"x\");")
                  .empty());
}

TEST(ThrownCodes, FrameworkThrowsNoLiteral) {
  int files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(kalmo_test::SourcePath("framework"))) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    // The scan is plain text, so a thrown number inside a comment counts as well.
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    ++files;
    EXPECT_EQ(ThrownLiterals(text.str()), std::vector<int>{}) << entry.path();
  }
  // Keeps the test from passing on a directory in which it found next to no sources;
  // subdirectories are not entered.
  EXPECT_GT(files, 20);
}

}  // namespace
