#pragma once
// Reading the values of the land-use tables: lenient scalars and strict
// whitespace-separated numbers (the keys of a block: framework/keyed_entries.h).

#include <string>
#include <string_view>

namespace landuse_text {

// Longest name a table entry may carry.
constexpr std::size_t kMaxNameLength = 199;

// The first word of text as a number (framework/number_word.h); a text of
// white space alone reads as 0. word receives that word, so that a caller
// can show the value as written. False when the word is no number as a
// whole ("0,9", "0x10", "nan"): a word is no 0; and when the number of a
// double is followed by a word that begins like one ("150 000", a blank as
// a thousands mark), word then holding both. The double may come out not
// finite ("1e999") and the integer beyond the int range: the caller checks.
bool LeadingDouble(std::string_view text, double& value, std::string& word);
bool LeadingInteger(std::string_view text, long long& value, std::string& word);

// Whitespace-separated values, each one whole: "120.5" is no integer and
// "3.0x" no number, so a list can never silently shift or stop short.
class ValueScanner {
 public:
  explicit ValueScanner(std::string_view text) : text_(text) {}
  bool NextInt(int& value);
  bool NextDouble(double& value);
  bool NextWord(std::string& word);
  bool AtEnd();  // only white space left
  // The word the last Next... call took; empty when the text had run out.
  const std::string& Last() const { return last_; }
  // The text not read yet.
  std::string Rest() const { return text_.substr(position_); }

 private:
  std::string NextToken();
  std::string text_;
  std::size_t position_ = 0;
  std::string last_;
};

// Number of non-empty pieces between blanks, tabs, line ends, ';' and ','.
int CountListPieces(std::string_view text);

}  // namespace landuse_text
