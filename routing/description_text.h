#pragma once
// Reading the values of a joined routing description: element keywords are
// plain substrings, and a value is read where its "name=" leaves off, a word
// of its own that the number reader (framework/number_word.h) reads whole.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keyed_entries.h"

class DiagnosticsLog;

// Occurrences of pattern in text, overlapping ones counted.
int CountOccurrences(std::string_view text, std::string_view pattern);

// Values read by their place (the k-th "=" gives the k-th value): a name
// before an "=" is free text, but one of the known names that stands at
// another place than its own ("Kf= 5, Km= 2") would be read as the value of
// that place, and a pair beyond the last place would be passed over: either
// stops the set-up with code, naming the place and the entry. An empty place
// takes no known name.
void RequirePlaces(DiagnosticsLog& log, int code, const KeySource& source, std::string_view entry,
                   std::span<const NamedValue> pairs, std::span<const std::string_view> places,
                   std::span<const std::string_view> known);

// "\nbasin.ctl, [routing_model], routing description of TG 5: "<entry>" read,
// expected <expected>": the facts a refusal of an entry adds on a line of its
// own (the entry with its runs of white space as one blank).
std::string EntryFacts(const std::string* controlFile, int routingCode, std::string_view entry,
                       std::string_view expected);

class DescriptionText;

// The value of a "name= value" pair at the position of d: false when no word
// stands there. A word meant as a number that is none ("3,000", "25,5",
// "0x10", "inf"), or a number followed by a word that begins like one
// ("150 000": a blank as a thousands mark), is refused with code, naming
// where, the key and the words.
bool ReadPairValue(DescriptionText& d, DiagnosticsLog& log, int code, std::string_view where,
                   std::string_view key, double& value);

class DescriptionText {
 public:
  explicit DescriptionText(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  std::size_t Position() const { return position_; }
  void Seek(std::size_t position) { position_ = std::min(position, text_.size()); }

  // Moves to the value of the first pair named name (pairs of this text);
  // false, the position kept, when none is.
  bool SeekToValue(std::span<const NamedValue> pairs, std::string_view name);
  // Moves just past the next keyword from the position; false when none.
  bool SkipPast(std::string_view keyword);
  // The word a number takes at the position, white space passed over: it
  // ends at white space, '(', ')', ';', '&' or a comma that no digit
  // follows ("2, Kf=", "2,Kf="), so that "3,000" and "25,5" stay one word,
  // which is no number. The position does not move.
  std::string_view NumberWord() const;
  // NumberWord read whole as an integer or a number; false, the position
  // unchanged, when it is none.
  bool TryInt(int& value);
  bool TryReal(double& value);
  // The same, 0 when no number stands there (the checks of the value then
  // refuse it).
  int Int();
  double Real();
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
