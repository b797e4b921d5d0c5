#include "tables/landuse_text_scan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "framework/string_tools.h"

namespace landuse_text {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first word of text, white space skipped.
std::string FirstWord(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  return text.substr(start, end - start);
}

// Parses all of token as a base-10 integer in the int range.
bool WholeInt(const std::string& token, int& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

bool LeadingDouble(std::string_view text, double& value, std::string& word) {
  const std::string copy(text);
  word = FirstWord(copy);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end != copy.c_str() || word.empty();
}

bool LeadingInteger(std::string_view text, long long& value, std::string& word) {
  const std::string copy(text);
  word = FirstWord(copy);
  char* end = nullptr;
  value = std::strtoll(copy.c_str(), &end, 10);
  return end != copy.c_str() || word.empty();
}

std::string ValueScanner::NextToken() {
  while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  const std::size_t start = position_;
  while (position_ < text_.size() && !IsSpace(text_[position_])) ++position_;
  last_ = text_.substr(start, position_ - start);
  return last_;
}

bool ValueScanner::NextInt(int& value) { return WholeInt(NextToken(), value); }

bool ValueScanner::NextDouble(double& value) {
  const std::string token = NextToken();
  if (token.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ValueScanner::NextWord(std::string& word) {
  word = NextToken();
  return !word.empty();
}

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
