/*
 * Reads numbers from table text in two ways. The Leading functions judge the first word and hand
 * it back for messages. ValueScanner walks its own copy of the text: NextToken moves position_ on
 * even when the caller then refuses the token.
 */
#include "tables/landuse_text_scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/number_word.h"
#include "framework/string_tools.h"

namespace landuse_text {

namespace {

// std::isspace is undefined for negative values other than EOF, hence the cast.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool LeadingDouble(std::string_view text, double& value, std::string& word) {
  const std::string_view first = number_word::FirstWord(text);
  word = first;
  if (word.empty()) {
    value = 0;
    return true;
  }
  if (!number_word::ParseDecimal(word, value)) return false;
  // One value: a number after it is the rest of one split by a blank.
  const std::string_view next =
      number_word::FirstWord(text.substr(first.data() + first.size() - text.data()));
  if (!number_word::BeginsLikeNumber(next)) return true;
  word.append(" ").append(next);
  return false;
}

bool LeadingInteger(std::string_view text, long long& value, std::string& word) {
  word = number_word::FirstWord(text);
  std::int64_t v = 0;
  // Unlike in LeadingDouble, later words are ignored: "12 7" gives 12 and true.
  const bool read = word.empty() || number_word::ParseWhole(word, v);
  value = v;
  return read;
}

std::string ValueScanner::NextToken() {
  while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  // With the text used up, start equals size(), so substr gives an empty token instead of
  // throwing.
  const std::size_t start = position_;
  while (position_ < text_.size() && !IsSpace(text_[position_])) ++position_;
  last_ = text_.substr(start, position_ - start);
  return last_;
}

bool ValueScanner::NextInt(int& value) { return number_word::ParseInt(NextToken(), value); }

bool ValueScanner::NextDouble(double& value) {
  double v = 0;
  // Parsing into v leaves the caller's value untouched on failure.
  if (!number_word::ParseDecimal(NextToken(), v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ValueScanner::NextWord(std::string& word) {
  word = NextToken();
  return !word.empty();
}

// The skipped white space stays consumed, so a later Rest() starts at the next token.
bool ValueScanner::AtEnd() {
  while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  return position_ >= text_.size();
}

int CountListPieces(std::string_view text) {
  // Line ends separate too: a list written over several lines keeps its count.
  std::vector<std::string> pieces;
  return SplitTokens(text, " \t\r\n\v\f;,", pieces, false);
}

}  // namespace landuse_text
