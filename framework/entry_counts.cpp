/*
 * Words what the user is told when the control file gives a key, value, table entry or code too
 * often or too seldom. Callers do the reading and pass in the lines and texts they found; the
 * functions here build the place through EntryPlace, turn line numbers into the user's through
 * UserLineNumber, and then either stop through Fatal or log a WARNING closed by "[end-entry]".
 * EntryCodes alone carries state from call to call: it remembers the first entry of each code and
 * measures later ones against it.
 */
#include "framework/entry_counts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/control_file.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/string_tools.h"

namespace {

std::string Times(std::size_t count) {
  return count == 2 ? "twice" : std::to_string(count) + " times";
}

// " (lines 12 and 14)", " (both on line 12)"; empty where no line is known.
std::string Lines(const KeySource& source, std::span<const int> copyLines) {
  // One unknown line (0) drops the whole list, since naming just some of the copies would mislead.
  // The caller must pass at least one line, as front() is read below.
  if (std::ranges::find(copyLines, 0) != copyLines.end()) return {};
  std::vector<std::string> lines;
  for (const int line : copyLines)
    lines.push_back(std::to_string(UserLineNumber(source.file, line)));
  if (std::ranges::adjacent_find(lines, std::not_equal_to<>()) == lines.end())
    return std::string(lines.size() == 2 ? " (both" : " (all") + " on line " + lines.front() + ")";
  std::string text = " (lines ";
  for (std::size_t k = 0; k < lines.size(); ++k)
    text.append(k == 0 ? "" : k + 1 == lines.size() ? " and " : ", ").append(lines[k]);
  return text + ")";
}

}  // namespace

std::string EntryPlace(const KeySource& source, int line) {
  std::string place = UserControlFile(source.file);
  if (line != 0)
    place.append(place.empty() ? "" : ", ")
        .append("line ")
        .append(std::to_string(UserLineNumber(source.file, line)));
  if (!place.empty() && !source.where.empty()) place += ", ";
  return place.append(source.where);
}

// Fewer than two lines is no repetition and returns silently. Under kRefused the run stops;
// otherwise the warning just states which copy counts, so the caller must itself take the first or
// last value in keeping with the rule. The lines must be in the order of the copies, as front and
// back stand for first and last.
void CheckRepeatedKey(DiagnosticsLog& log, int code, const KeySource& source, std::string_view key,
                      std::span<const int> lines, RepeatedKey rule, std::string_view kind) {
  if (lines.size() < 2) return;
  const std::string given = std::string(kind) + " \"" + std::string(key) + "\" given " +
                            Times(lines.size()) + " in " + EntryPlace(source) +
                            Lines(source, lines);
  if (rule == RepeatedKey::kRefused)
    Fatal(log, code, given, ": give it once, so that it is clear which one is meant");
  const bool first = rule == RepeatedKey::kFirstCounts;
  const int taken = first ? lines.front() : lines.back();
  log << "WARNING: " << given << ": the " << (first ? "first" : "last");
  if (taken != 0) log << ", of line " << UserLineNumber(source.file, taken) << ",";
  log << " is taken and " << (lines.size() == 2 ? "the other" : "the others") << " passed over"
      << "[end-entry]";
}

void WarnValuesPassedOver(DiagnosticsLog& log, const KeySource& source, int line,
                          std::string_view key, int expected, std::string_view eachFor,
                          std::string_view passedOver) {
  log << "WARNING: " << EntryPlace(source, line) << ", " << std::string(key) << ": " << expected
      << (expected == 1 ? " value" : " values") << " read (" << std::string(eachFor)
      << "), the rest passed over: \"" << OneLine(passedOver) << "\""
      << "[end-entry]";
}

namespace {

// The shared wording of both refusals: bound is empty for an exact count and "at most " for an
// upper limit. Two values where three are needed read as "1 2" read, expected 3 numbers, followed
// by eachFor in brackets.
[[noreturn]] void RefuseValueCount(DiagnosticsLog& log, int code, const KeySource& source, int line,
                                   std::string_view key, std::string_view fault,
                                   std::string_view bound, int count, std::string_view eachFor,
                                   std::string_view values) {
  Fatal(log, code, fault, " in ", EntryPlace(source, line), ", ", key, ": \"", OneLine(values),
        "\" read, expected ", bound, count, count == 1 ? " number (" : " numbers (", eachFor, ")");
}

}  // namespace

void RefuseTooFewValues(DiagnosticsLog& log, int code, const KeySource& source, int line,
                        std::string_view key, int expected, std::string_view eachFor,
                        std::string_view values) {
  RefuseValueCount(log, code, source, line, key, "too few values", "", expected, eachFor, values);
}

void RefuseTooManyValues(DiagnosticsLog& log, int code, const KeySource& source, int line,
                         std::string_view key, int most, std::string_view eachFor,
                         std::string_view values) {
  RefuseValueCount(log, code, source, line, key, "too many values", "at most ", most, eachFor,
                   values);
}

// Blanks before the bracket are skipped, so an indented head counts too; an empty or blank line
// opens nothing.
bool OpensSection(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r\v\f");
  return start != std::string_view::npos && line[start] == '[';
}

// An empty text stands for the end of the file, so a caller that met a section head must pass that
// line's text. With a count of 5 and 3 entries found, the message names both numbers and where the
// table ended.
void RefuseShortTable(DiagnosticsLog& log, int code, const KeySource& source,
                      const TableCount& counted, int found, int line, std::string_view text) {
  const std::string userLine = std::to_string(UserLineNumber(source.file, line));
  const std::string what = text.empty() ? "the file ends after line " + userLine
                                        : "line " + userLine + " reads \"" + OneLine(text) +
                                              "\", the head of the next section";
  Fatal(log, code, EntryPlace(source), ": the count of ", counted.entries, " (line ",
        UserLineNumber(source.file, counted.line), ") is ", counted.count, ", but the table holds ",
        found, ": ", what, "; the count must be the number of entries that follow it");
}

// Returns the text instead of stopping, which leaves the caller to decide what to do with it.
// countAt must be the position of the count's own word, as both the place and the quoted word are
// looked up by it.
std::string CountFacts(const ControlFile& file, std::size_t countAt, std::string_view section,
                       std::string_view key) {
  return ControlFileValuePlace(file, countAt, section) + ", " + std::string(key) + ": \"" +
         file.WordAt(countAt) + "\" read, expected a whole number, 0 or more";
}

// The place names firstLine, where the entry begins, while the reason names the line at which
// reading ended, since the missing '}' may belong anywhere between the two. An empty text again
// means the end of the file.
void RefuseUnclosedBlock(DiagnosticsLog& log, int code, const KeySource& source, int firstLine,
                         int line, std::string_view text) {
  const std::string userLine = std::to_string(UserLineNumber(source.file, line));
  const std::string what = text.empty() ? "the file ends after line " + userLine
                                        : "line " + userLine + " reads \"" + OneLine(text) +
                                              "\", the head of the next section";
  Fatal(log, code, EntryPlace(source, firstLine), ": the entry ended at line ", userLine,
        " before its closing '}': ", what);
}

// The first surplus line is quoted, and others counts those beyond it: three surplus lines are
// passed as others = 2, and 0 adds nothing to the message.
void WarnEntriesPassedOver(DiagnosticsLog& log, const KeySource& source, const TableCount& counted,
                           int line, std::string_view text, int others) {
  log << "WARNING: " << EntryPlace(source) << ": the count of " << std::string(counted.entries)
      << " (line " << UserLineNumber(source.file, counted.line) << ") is " << counted.count
      << ", but line " << UserLineNumber(source.file, line)
      << " after the counted ones holds another, \"" << OneLine(text) << "\", which is passed over";
  if (others == 1) log << ", as is one more such line";
  if (others > 1) log << ", as are " << others << " more such lines";
  log << "; the count must be the number of entries that follow it"
      << "[end-entry]";
}

namespace {

// The words of an entry joined by single blanks: how it is laid out over
// its lines makes no other entry.
std::string WordsOf(std::string_view text) {
  std::string words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t\r\n\v\f", at)) != std::string_view::npos) {
    // The last word has no blank after it, and the search then gives npos; the minimum brings it
    // back to the text's size, from where the next search finds nothing and the loop ends.
    const std::size_t end = std::min(text.size(), text.find_first_of(" \t\r\n\v\f", at));
    words.append(words.empty() ? "" : " ").append(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

EntryCodes::EntryCodes(DiagnosticsLog& log, int code, std::string_view file, std::string_view table,
                       std::string_view kind)
    : log_(log), code_(code), file_(file), table_(table), kind_(kind) {}

void EntryCodes::Add(int entryCode, int line, std::string_view text) {
  std::string words = WordsOf(text);
  const auto [seen, isNew] = seen_.try_emplace(entryCode, Seen{line, std::move(words)});
  if (isNew) return;
  const KeySource source{file_, table_};
  const int lines[] = {seen->second.line, line};
  const std::string given = kind_ + " " + std::to_string(entryCode) + " given twice in " +
                            EntryPlace(source) + Lines(source, lines);
  // The words are built anew because the temporary Seen above has taken them over, even where
  // nothing was inserted. Copies that differ in blanks or line breaks alone compare equal and give
  // a warning; any other difference, even "1.0" against "1", stops the run.
  if (seen->second.words != WordsOf(text))
    Fatal(log_, code_, given,
          " with other values: give each code once, so that it is clear which entry the cells of "
          "code ",
          entryCode, " take");
  log_ << "WARNING: " << given << ", both alike: the cells of code " << entryCode
       << " take the same values from either; leave out one of them"
       << "[end-entry]";
}
