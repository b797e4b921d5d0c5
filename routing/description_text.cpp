/*
 * Reads a joined routing description through one moving position and words the refusals of bad
 * entries. NumberWord only looks, while TryInt and TryReal move past a word once it has parsed
 * whole. ReadPairValue builds on them and then has RequireValueAlone examine what follows the
 * position, so that check must come directly after the read. EntryFacts and EntryWhere word the
 * place of an entry, and RequirePlaces checks pairs that are read by place.
 */
#include "routing/description_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "framework/control_file_place.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/number_word.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"

std::string EntryFacts(const std::string* controlFile, int line, int routingCode,
                       std::string_view entry, std::string_view expected) {
  std::string facts = "\n";
  if (controlFile) facts.append(EntryPlace({*controlFile, ""}, line)).append(", ");
  facts.append("[routing_model], routing description of TG ").append(std::to_string(routingCode));
  facts.append(": \"");
  bool blank = false;
  for (const char c : entry) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      // White space only marks a pending blank, written before the next visible character, so a
      // trailing run vanishes. Directly after the opening quote none is marked, which drops
      // leading white space.
      blank = facts.back() != '"';
      continue;
    }
    if (blank) facts += ' ';
    blank = false;
    facts += c;
  }
  return facts.append("\" read, expected ").append(expected);
}

bool ReadPairValue(DescriptionText& d, DiagnosticsLog& log, int code, std::string_view where,
                   std::string_view key, double& value, std::size_t end) {
  const std::string word(d.NumberWord());
  if (word.empty()) return false;
  // A failed read leaves the position where it was. A word not meant as a number then just gives
  // false; a malformed number is refused.
  if (!d.TryReal(value)) {
    if (!number_word::MeantAsNumber(word)) return false;
    RefuseWord(log, code, where, key, word);
  }
  RequireValueAlone(d, log, code, where, key, word, end);
  return true;
}

void RequireValueAlone(const DescriptionText& d, DiagnosticsLog& log, int code,
                       std::string_view where, std::string_view key, std::string_view value,
                       std::size_t end) {
  const std::string_view words = d.WordsAfterValue(end);
  if (words.empty()) return;
  const std::string read = std::string(value) + " " + OneLine(words);
  // For "150 000" the value is 150 and the words left are "000", refused as a second number. After
  // "2 & 3" they are "& 3", and after "3 km" just "km", which falls to the last message.
  if (number_word::BeginsLikeNumber(number_word::FirstWord(words)))
    RefuseWord(log, code, where, key, read, "a number, one word (a blank is no thousands mark)");
  if (words.front() == '&')
    RefuseWord(log, code, where, key, read,
               "the codes joined by \"&\" without blanks (2&3): with blanks they join nothing");
  RefuseWord(log, code, where, key, read,
             "the value alone, followed by the next key (name=), a \",\" or the closing \")\": \"" +
                 OneLine(words) +
                 "\" is no key and no comment (a unit is no part of a value; a comment stands "
                 "after the \")\")");
}

std::string EntryWhere(const std::string* controlFile, int line, int tg, std::string_view entry) {
  std::string place;
  if (controlFile)
    place = ControlFileValuePlace(ControlFileLine{*controlFile, line}, "[routing_model]") + ", ";
  place += "routing description of TG " + std::to_string(tg);
  if (!entry.empty()) place.append(", ").append(entry).append(" line");
  return place;
}

int CountOccurrences(std::string_view text, std::string_view pattern) {
  // Without this an empty pattern would match at every position, the end included: 4 times in a
  // text of 3 characters.
  if (pattern.empty()) return 0;
  int count = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + 1))
    ++count;
  return count;
}

void RequirePlaces(DiagnosticsLog& log, int code, const KeySource& source, std::string_view entry,
                   std::span<const NamedValue> pairs, std::span<const std::string_view> places,
                   std::span<const std::string_view> known) {
  const std::string file = UserControlFile(source.file);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& name = pairs[i].name;
    // Checked first, since places[i] below needs i within range. Fewer pairs than places pass.
    if (i >= places.size())
      Fatal(log, code, source.where, " in ", file, " gives ", pairs.size(),
            " values after \"=\" (\"", name, "=\" is value ", i + 1, "), but ", places.size(),
            " are read:\n", entry);
    // With places Km, Kf and both known, "Kf= 5, Km= 2" fails at i = 0: Kf is known but is not the
    // name of value 1. An unknown name passes at any place that exists.
    if (name == places[i] || std::ranges::find(known, std::string_view(name)) == known.end())
      continue;
    std::string order;
    for (std::string_view k : known) order += (order.empty() ? "" : ", ") + std::string(k);
    Fatal(log, code, source.where, " in ", file, ": \"", name, "=\" stands at value ", i + 1,
          " after \"=\", which is read as ",
          places[i].empty() ? std::string("nothing") : std::string(places[i]),
          " (the order: ", order, "):\n", entry);
  }
}

int DescriptionText::LineAt(std::size_t position) const {
  if (firstLine_ == 0) return 0;
  const std::string_view before = std::string_view(text_).substr(0, position);
  // A line end belongs to the line it closes: with firstLine_ 12 and two line ends before the
  // position, the result is 14.
  return firstLine_ + static_cast<int>(std::ranges::count(before, '\n'));
}

std::string_view DescriptionText::WordsAfterValue(std::size_t end) const {
  const std::string_view text = std::string_view(text_).substr(0, std::min(end, text_.size()));
  std::size_t start = position_;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  // The words run to a separator, a comment or the '=' of the next key,
  // whose name is no part of them.
  const std::size_t stop = std::min(text.find_first_of(",;()#=", start), text.size());
  if (stop <= start) return {};
  std::size_t last = stop;
  // The text before '=' ends in the next key's name, which is stripped along with the blanks
  // around it: " km Kf= 5" leaves "km", while " Kf= 5" leaves nothing and so passes
  // RequireValueAlone.
  if (stop < text.size() && text[stop] == '=') {
    while (last > start && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    while (last > start && !std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  }
  while (last > start && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(start, last - start);
}

bool DescriptionText::SeekToValue(std::span<const NamedValue> pairs, std::string_view name) {
  const NamedValue* pair = FindNamed(pairs, name);
  if (pair) Seek(pair->valueAt);
  return pair != nullptr;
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
    // Unlike SkipPast, a miss moves to the end, so a read that follows finds an empty word rather
    // than an earlier value again.
    position_ = text_.size();
    return false;
  }
  position_ = at + 1;
  return true;
}

std::string_view DescriptionText::NumberWord() const {
  std::size_t start = position_;
  while (start < text_.size() && std::isspace(static_cast<unsigned char>(text_[start]))) ++start;
  std::size_t end = start;
  for (; end < text_.size(); ++end) {
    const char c = text_[end];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ';' || c == '&')
      break;
    if (c == ',' &&
        !(end + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end + 1]))))
      break;
  }
  return std::string_view(text_).substr(start, end - start);
}

bool DescriptionText::TryInt(int& value) {
  const std::string_view word = NumberWord();
  if (!number_word::ParseInt(word, value)) return false;
  // The word is a view into text_, so its address gives the offset after the skipped white space:
  // from position 0 of "  12, 7" it is 2, and 2 characters more make 4, at the comma.
  position_ = static_cast<std::size_t>(word.data() - text_.data()) + word.size();
  return true;
}

bool DescriptionText::TryReal(double& value) {
  const std::string_view word = NumberWord();
  if (!number_word::ParseDecimal(word, value)) return false;
  position_ = static_cast<std::size_t>(word.data() - text_.data()) + word.size();
  return true;
}

int DescriptionText::Int() {
  int value = 0;
  return TryInt(value) ? value : 0;
}

double DescriptionText::Real() {
  double value = 0;
  return TryReal(value) ? value : 0.0;
}

std::string DescriptionText::Word() {
  SkipWhite();
  const std::size_t start = position_;
  // Only white space ends this word, so commas, brackets and '&' that would stop NumberWord stay
  // in it.
  while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
  return text_.substr(start, position_ - start);
}

// Empty both when no '=' is left and when nothing follows it; the position is then at the end of
// the text.
std::string DescriptionText::WordAfterEquals() { return SkipPastEquals() ? Word() : std::string(); }
