#include "routing/description_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/number_word.h"
#include "framework/value_check.h"

std::string EntryFacts(const std::string* controlFile, int routingCode, std::string_view entry,
                       std::string_view expected) {
  std::string facts = "\n";
  if (controlFile) facts.append(UserControlFile(*controlFile)).append(", ");
  facts.append("[routing_model], routing description of TG ").append(std::to_string(routingCode));
  facts.append(": \"");
  bool blank = false;
  for (const char c : entry) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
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
                   std::string_view key, double& value) {
  const std::string_view word = d.NumberWord();
  if (word.empty()) return false;
  if (!d.TryReal(value)) {
    if (!number_word::MeantAsNumber(word)) return false;
    RefuseWord(log, code, where, key, word);
  }
  const std::string_view after = d.NumberWord();
  if (number_word::BeginsLikeNumber(after))
    RefuseWord(log, code, where, key, std::string(word) + " " + std::string(after),
               "a number, one word (a blank is no thousands mark)");
  return true;
}

int CountOccurrences(std::string_view text, std::string_view pattern) {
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
    if (i >= places.size())
      Fatal(log, code, source.where, " in ", file, " gives ", pairs.size(),
            " values after \"=\" (\"", name, "=\" is value ", i + 1, "), but ", places.size(),
            " are read:\n", entry);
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
  while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
  return text_.substr(start, position_ - start);
}

std::string DescriptionText::WordAfterEquals() { return SkipPastEquals() ? Word() : std::string(); }
