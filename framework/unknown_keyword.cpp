#include "framework/unknown_keyword.h"

#include <vector>

#include "framework/closest_names.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

bool ResemblesKeyword(std::string_view word, std::span<const std::string_view> known) {
  return !ClosestNames(word, known).empty();
}

std::string UnknownKeywordText(std::string_view word, std::span<const std::string_view> known) {
  const std::vector<std::string> all(known.begin(), known.end());
  std::string text = std::string(word) + " read, expected " + NameList(all);
  const std::vector<std::string> near = ClosestNames(word, known);
  if (!near.empty()) text += "; did you mean " + NameList(near) + "?";
  return text;
}

void RefuseUnknownKeyword(DiagnosticsLog& log, int code, std::string_view where,
                          std::string_view word, std::span<const std::string_view> known) {
  Fatal(log, code, "unknown keyword in ", where, ": ", UnknownKeywordText(word, known));
}

void WarnUnknownKeyword(DiagnosticsLog& log, std::string_view where, std::string_view word,
                        std::span<const std::string_view> known, std::string_view outcome) {
  log << "WARNING: unknown keyword in " << std::string(where) << ": "
      << UnknownKeywordText(word, known) << ": " << std::string(outcome) << "[end-entry]";
}
