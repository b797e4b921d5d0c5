/*
 * Recognises the "$set" lines of a control file and finds the symbols its other lines use. UsedIn
 * cuts the comment, hands each '$' to UsedAt and drops repeats; Origins picks one word of a line,
 * takes its symbols from UsedIn and looks them up among the definitions. The string views returned
 * point into the text passed in, which must outlive them.
 */
#include "framework/symbol_words.h"

#include <algorithm>
#include <cctype>

namespace symbol_words {

namespace {

constexpr std::string_view kKeyword = "$set";

// The cast matters: std::isspace is undefined for the negative values a plain char may hold.
bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Gives the line's size when it is blank, which substr still accepts as a start.
std::size_t FirstNonBlank(std::string_view line) {
  const std::size_t p = line.find_first_not_of(" \t");
  return p == std::string_view::npos ? line.size() : p;
}

}  // namespace

std::string_view WithoutComment(std::string_view line) { return line.substr(0, line.find('#')); }

bool IsDefinition(std::string_view line) {
  line = WithoutComment(line);
  const std::size_t p = FirstNonBlank(line);
  if (line.substr(p, kKeyword.size()) != kKeyword) return false;
  const std::size_t after = p + kKeyword.size();
  return after < line.size() && (line[after] == ' ' || line[after] == '\t');
}

bool LeftOutOfCopy(std::string_view line) {
  return line.starts_with('#') || (line.starts_with('$') && IsDefinition(line));
}

// Does not cut a comment itself. "$set $a = 0" gives four words, but "$set $a=0" gives "$a=0" as
// the name and leaves the last two empty.
std::array<std::string_view, 4> DefinitionWords(std::string_view line) {
  std::array<std::string_view, 4> words;
  std::size_t i = 0;
  for (std::string_view& word : words) {
    while (i < line.size() && IsWhite(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsWhite(line[i])) ++i;
    word = line.substr(start, i - start);
  }
  return words;
}

std::string_view UsedAt(std::string_view text, std::size_t dollar) {
  std::size_t end = dollar;
  while (end < text.size() && !IsWhite(text[end])) ++end;
  std::string_view word = text.substr(dollar, end - dollar);
  // A single slash does not end a symbol: "$dir/x;" gives "$dir/x", while "$dir//x" gives "$dir".
  word = word.substr(0, word.find("//"));
  return word.substr(0, word.find(';'));
}

std::vector<std::string_view> UsedIn(std::string_view line) {
  std::vector<std::string_view> used;
  if (IsDefinition(line)) return used;
  line = WithoutComment(line);
  // The search resumes just after each '$', so "$a$b" yields both "$a$b" and "$b".
  for (std::size_t dollar = line.find('$'); dollar != std::string_view::npos;
       dollar = line.find('$', dollar + 1)) {
    const std::string_view word = UsedAt(line, dollar);
    if (std::find(used.begin(), used.end(), word) == used.end()) used.push_back(word);
  }
  return used;
}

std::string Origins(const std::vector<std::string>& lines,
                    const std::vector<std::size_t>& definitions, int lineNumber, int word) {
  if (word < 0 || lineNumber < 1 || static_cast<std::size_t>(lineNumber) > lines.size()) return {};
  const std::string& line = lines[static_cast<std::size_t>(lineNumber - 1)];
  if (line.starts_with('#') || IsDefinition(line)) return {};
  // The copy keeps the words of a line in their places: a value is one word.
  const std::string_view text = WithoutComment(line);
  // Once the words run out, start and i both stand at the end of the text: the word is empty and
  // uses no symbol.
  std::size_t i = 0, start = 0;
  for (int k = 0; k <= word; ++k) {
    while (i < text.size() && IsWhite(text[i])) ++i;
    start = i;
    while (i < text.size() && !IsWhite(text[i])) ++i;
  }
  std::string origins;
  for (const std::string_view name : UsedIn(text.substr(start, i - start))) {
    // The first definition serves every use.
    for (const std::size_t k : definitions) {
      const auto words = DefinitionWords(WithoutComment(lines[k]));
      if (words[1] != name) continue;
      origins += (origins.empty() ? " (" : "; ") + std::string(name) + " is " +
                 std::string(words[3]) + ", set at line " + std::to_string(k + 1);
      break;
    }
  }
  return origins.empty() ? origins : origins + ")";
}

}  // namespace symbol_words
