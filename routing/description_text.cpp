#include "routing/description_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

int CountOccurrences(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  int count = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + 1))
    ++count;
  return count;
}

bool DescriptionText::SkipPast(std::string_view keyword) {
  const std::size_t at = text_.find(keyword, position_);
  if (at == std::string::npos) return false;
  position_ = at + keyword.size();
  return true;
}

void DescriptionText::SkipWhite() {
  while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
}

bool DescriptionText::SkipPastEquals() {
  const std::size_t at = text_.find('=', position_);
  if (at == std::string::npos) {
    position_ = text_.size();
    return false;
  }
  position_ = at + 1;
  return true;
}

int DescriptionText::Int() {
  SkipWhite();
  const char* start = text_.c_str() + position_;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value > std::numeric_limits<int>::max() ||
      value < std::numeric_limits<int>::min()) {
    // A code that is no code: every check refuses it.
    position_ += static_cast<std::size_t>(end - start);
    return end == start ? 0 : -1;
  }
  position_ += static_cast<std::size_t>(end - start);
  return static_cast<int>(value);
}

double DescriptionText::Real() {
  SkipWhite();
  const char* start = text_.c_str() + position_;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  position_ += static_cast<std::size_t>(end - start);
  return end == start ? 0.0 : value;
}

bool DescriptionText::TryReal(double& value) {
  SkipWhite();
  const char* start = text_.c_str() + position_;
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start) return false;
  position_ += static_cast<std::size_t>(end - start);
  value = v;
  return true;
}

double DescriptionText::RealAfterEquals() { return SkipPastEquals() ? Real() : 0.0; }

std::string DescriptionText::Word() {
  SkipWhite();
  const std::size_t start = position_;
  while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
  return text_.substr(start, position_ - start);
}

std::string DescriptionText::WordAfterEquals() { return SkipPastEquals() ? Word() : std::string(); }
