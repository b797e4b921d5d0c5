#pragma once
// A value that the run understands, though it is none of the values meant
// for its line: a method number outside the known ones, a switch value that
// works as another one. The run keeps what it does with it and says so once,
// at set-up, so that a mistyped number does not pass unnoticed.

#include <string_view>

class DiagnosticsLog;

// Logs "WARNING: <key> for <name> is <value>, which is not <expected>:
// <outcome>" as one entry.
void WarnValueMeaning(DiagnosticsLog& log, std::string_view key, std::string_view name,
                      long long value, std::string_view expected, std::string_view outcome);
