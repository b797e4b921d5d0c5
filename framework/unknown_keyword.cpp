/*
 * Turns a name that is not among the known ones into a message, then either logs it as a warning
 * and returns or passes it to Fatal and does not return. Both ways share UnknownNameText, so their
 * wording up to the known names and the hint is the same. The known names come in as a span at
 * each call and nothing is kept between calls.
 */
#include "framework/unknown_keyword.h"

#include <vector>

#include "framework/closest_names.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"

namespace {

// So few known names that a message can list them all.
constexpr std::size_t kListedNames = 10;

std::string ExpectedNames(std::string_view kind, std::span<const std::string_view> known) {
  // Ten names are still listed; eleven give "one of the 11 known keywords". The plural is a bare
  // "s", so kind must be a singular that takes one.
  if (known.size() <= kListedNames)
    return NameList(std::vector<std::string>(known.begin(), known.end()));
  return "one of the " + std::to_string(known.size()) + " known " + std::string(kind) + "s";
}

std::string Question(std::string_view word, std::span<const std::string_view> known) {
  const std::vector<std::string> near = ClosestNames(word, known);
  // The hint brings its own "; ", so callers can append it even when it is empty.
  return near.empty() ? std::string() : "; did you mean " + NameList(near) + "?";
}

}  // namespace

bool ResemblesKeyword(std::string_view word, std::span<const std::string_view> known) {
  return !ClosestNames(word, known).empty();
}

std::string UnknownNameText(std::string_view kind, const KeySource& source, std::string_view word,
                            std::span<const std::string_view> known) {
  const std::string file = UserControlFile(source.file);
  std::string text = "unknown " + std::string(kind) + " in " + file;
  // The comma stands only between two parts that are both there: without a file the text runs
  // "unknown keyword in [soil_table]: ...".
  if (!file.empty() && !source.where.empty()) text += ", ";
  text.append(source.where).append(": \"").append(word).append("\" read, expected ");
  return text + ExpectedNames(kind, known) + Question(word, known);
}

std::string UnknownKeywordText(std::string_view word, std::span<const std::string_view> known) {
  return std::string(word) + " read, expected " + ExpectedNames("keyword", known) +
         Question(word, known);
}

void RefuseUnknownKeyword(DiagnosticsLog& log, int code, const KeySource& source,
                          std::string_view word, std::span<const std::string_view> known) {
  Fatal(log, code, UnknownNameText("keyword", source, word, known));
}

void WarnUnknownKeyword(DiagnosticsLog& log, const KeySource& source, std::string_view word,
                        std::span<const std::string_view> known, std::string_view outcome) {
  log << "WARNING: " << UnknownNameText("keyword", source, word, known) << ": "
      << std::string(outcome) << "[end-entry]";
}
