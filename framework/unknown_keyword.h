#pragma once
// A key or keyword that none of a reader's known ones is: refused when the
// user loses what it was meant to set, else named in a WARNING; either way
// with the file, the place in it, the word read, the known names and those
// it resembles, so that a misspelt one is told apart from a note.

#include <span>
#include <string>
#include <string_view>

class DiagnosticsLog;

// Where names stand, for the messages: the control file as its reader holds
// it (the expanded copy stands for the user's file) and the block, section
// or line within it ("[soil_table], soil type 17").
struct KeySource {
  std::string_view file;
  std::string_view where;
};

// Whether the word resembles one of the known keywords (ClosestNames).
bool ResemblesKeyword(std::string_view word, std::span<const std::string_view> known);

// The one text of every unknown name: "unknown <kind> in <file>, <where>:
// "<word>" read, expected a, b or c; did you mean b?". Many known names are
// counted rather than listed; the question follows when some resemble it.
std::string UnknownNameText(std::string_view kind, const KeySource& source, std::string_view word,
                            std::span<const std::string_view> known);

// "<word> read, expected a, b or c" and, when it resembles some, "; did you
// mean b?", for a message that names its place itself.
std::string UnknownKeywordText(std::string_view word, std::span<const std::string_view> known);

// Logs "FATAL: " and the keyword text above, and throws code.
[[noreturn]] void RefuseUnknownKeyword(DiagnosticsLog& log, int code, const KeySource& source,
                                       std::string_view word,
                                       std::span<const std::string_view> known);

// Logs "WARNING: " the keyword text above, ": " and what the run does with it.
void WarnUnknownKeyword(DiagnosticsLog& log, const KeySource& source, std::string_view word,
                        std::span<const std::string_view> known, std::string_view outcome);
