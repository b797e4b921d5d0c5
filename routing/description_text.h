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

// "\nbasin.ctl, line 12, [routing_model], routing description of TG 5:
// "<entry>" read, expected <expected>": the facts a refusal of an entry adds
// on a line of its own (the entry with its runs of white space as one blank;
// line: of the control file's copy, 0 unknown).
std::string EntryFacts(const std::string* controlFile, int line, int routingCode,
                       std::string_view entry, std::string_view expected);

class DescriptionText;

// The value of a "name= value" pair at the position of d: false when no word
// stands there. A word meant as a number that is none ("3,000", "25,5",
// "0x10", "inf"), or words after the number up to end (RequireValueAlone),
// are refused with code, naming where, the key and the words.
bool ReadPairValue(DescriptionText& d, DiagnosticsLog& log, int code, std::string_view where,
                   std::string_view key, double& value, std::size_t end = std::string::npos);

// A value read just before the position of d stands alone: the next key
// ("name="), a separator (',', ';', '(' or ')'), a comment ('#') or the end
// of the entry (end) follows it. Other words there were passed over: a unit
// ("L= 3 km" ran a 3 m channel), a second number ("150 000": a blank as a
// thousands mark) or codes joined with blanks ("2 & 3"). They are refused
// with code, naming where, the key, the value as written and the words.
void RequireValueAlone(const DescriptionText& d, DiagnosticsLog& log, int code,
                       std::string_view where, std::string_view key, std::string_view value,
                       std::size_t end = std::string::npos);

// "control file basin.ctl, line 12, section [routing_model], routing
// description of TG 2, OL 4 line": where an entry of a description stands
// (line: of the control file's copy, 0 unknown).
std::string EntryWhere(const std::string* controlFile, int line, int tg, std::string_view entry);

class DescriptionText {
 public:
  // firstLine: the line of the control file's copy that holds the text's
  // start, its lines joined each with its line end; 0 unknown.
  explicit DescriptionText(std::string text, int firstLine = 0)
      : text_(std::move(text)), firstLine_(firstLine) {}
  // The line of the copy that holds position; 0 unknown.
  int LineAt(std::size_t position) const;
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
  // The words from the position up to the next key's name, a separator, a
  // comment or end: what RequireValueAlone refuses. Empty when none.
  std::string_view WordsAfterValue(std::size_t end) const;
  // The word right after the next "=".
  std::string WordAfterEquals();

 private:
  void SkipWhite();
  bool SkipPastEquals();
  std::string text_;
  int firstLine_ = 0;
  std::size_t position_ = 0;
};
