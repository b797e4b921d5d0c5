#pragma once
// A keyword that none of a reader's known ones is: refused when the user
// loses what it was meant to set, else named in a WARNING; either way with
// the known keywords it resembles, so that a misspelt one is told apart
// from a note.

#include <span>
#include <string>
#include <string_view>

class DiagnosticsLog;

// Whether the word resembles one of the known keywords (ClosestNames).
bool ResemblesKeyword(std::string_view word, std::span<const std::string_view> known);

// "<word> read, expected a, b or c" and, when it resembles some, "; did you
// mean b?".
std::string UnknownKeywordText(std::string_view word, std::span<const std::string_view> known);

// Logs "FATAL: unknown keyword in <where>: " and the text above, and throws
// code.
[[noreturn]] void RefuseUnknownKeyword(DiagnosticsLog& log, int code, std::string_view where,
                                       std::string_view word,
                                       std::span<const std::string_view> known);

// Logs "WARNING: unknown keyword in <where>: " the text above, ": " and what
// the run does with it.
void WarnUnknownKeyword(DiagnosticsLog& log, std::string_view where, std::string_view word,
                        std::span<const std::string_view> known, std::string_view outcome);
