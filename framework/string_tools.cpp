/*
 * Splits, searches, cuts and folds short texts and builds layer file names. The functions share no
 * state; SplitTokens appends to the caller's vector and CutString changes its buffer, while the
 * others return new values.
 */
#include "framework/string_tools.h"

#include <cctype>

namespace {

bool IsDelimiter(std::string_view delimiters, char c) {
  return delimiters.find(c) != std::string_view::npos;
}

// End (exclusive) of a quoted token starting at the quote at position start.
std::size_t QuotedTokenEnd(std::string_view text, std::size_t start) {
  for (std::size_t p = start + 1; p < text.size(); ++p) {
    if (text[p] != '"') continue;
    // A backslash escapes the quote unless another backslash stands before it: \" goes on, \\"
    // ends the token.
    const bool escaped = p >= 1 && text[p - 1] == '\\' && !(p >= 2 && text[p - 2] == '\\');
    if (!escaped) return p + 1;
  }
  // Without a closing quote the token takes the rest of the text.
  return text.size();
}

}  // namespace

int SplitTokens(std::string_view text, std::string_view delimiters,
                std::vector<std::string>& tokens, bool keepTrailingEmpty) {
  std::size_t position = text.find_first_not_of(delimiters);
  // The text holds delimiters alone or nothing. With keepTrailingEmpty the loop starts at the
  // first delimiter and takes one empty token, and the trailing one follows: "," and ",," both
  // give two.
  if (position == std::string_view::npos) {
    if (!keepTrailingEmpty || text.empty())
      position = text.size();
    else
      position = text.find_first_of(delimiters);
  }
  const bool quotesAreTokens = !IsDelimiter(delimiters, '"');
  while (position < text.size()) {
    std::size_t end;
    if (quotesAreTokens && text[position] == '"') {
      end = QuotedTokenEnd(text, position);
    } else {
      end = text.find_first_of(delimiters, position);
      if (end == std::string_view::npos) end = text.size();
    }
    tokens.emplace_back(text.substr(position, end - position));
    if (end >= text.size()) break;
    // A run of delimiters separates once: "a,,b" gives "a" and "b".
    position = text.find_first_not_of(delimiters, end + 1);
    if (position == std::string_view::npos) position = text.size();
  }
  if (keepTrailingEmpty && (text.empty() || IsDelimiter(delimiters, text.back())))
    tokens.emplace_back();
  return static_cast<int>(tokens.size());
}

int SubstringPosition(std::string_view text, std::string_view pattern) {
  const std::size_t p = text.find(pattern);
  return p == std::string_view::npos ? 0 : static_cast<int>(p);
}

std::string& CutString(std::string& buffer, int start, int length) {
  if (start < 0 || length < 0) return buffer;
  const auto s = static_cast<std::size_t>(start);
  // "abcdef" with start 1 and length 2 becomes "bcd"; a start at or past the end empties the
  // buffer.
  buffer =
      s < buffer.size() ? buffer.substr(s, static_cast<std::size_t>(length) + 1) : std::string();
  return buffer;
}

std::string LayerFileName(std::string_view fileName, int layer) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = fileName.rfind('.');
  // A dot in a directory name does not count: "a.b/lai" with layer 2 gives "a.b/lai_Layer_2".
  if (dot == std::string_view::npos || dot < base) dot = fileName.size();
  std::string name(fileName.substr(0, dot));
  name += "_Layer_" + std::to_string(layer);
  name += fileName.substr(dot);
  return name;
}

std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    // Skips leading blanks and repeats, so at most one blank is left at the end to remove.
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}
