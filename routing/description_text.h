#pragma once
// Reading the values of a joined routing description: keywords are plain
// substrings, a number is read where a keyword or "=" leaves off, and what
// does not parse reads as 0 (the channel defaults then apply).

#include <cstddef>
#include <string>
#include <string_view>

// Occurrences of pattern in text, overlapping ones counted.
int CountOccurrences(std::string_view text, std::string_view pattern);

class DescriptionText {
 public:
  explicit DescriptionText(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  std::size_t Position() const { return position_; }
  void Seek(std::size_t position) { position_ = std::min(position, text_.size()); }

  // Moves just past the next keyword from the position; false when none.
  bool SkipPast(std::string_view keyword);
  // An integer at the position after white space.
  int Int();
  // A real right after the next "=".
  double RealAfterEquals();
  // A real at the position after white space.
  double Real();
  // The same, false (position unchanged) when no number stands there.
  bool TryReal(double& value);
  // A word at the position after white space, of any length.
  std::string Word();
  // The word right after the next "=".
  std::string WordAfterEquals();

 private:
  void SkipWhite();
  bool SkipPastEquals();
  std::string text_;
  std::size_t position_ = 0;
};
