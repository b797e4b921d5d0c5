/*
 * Splits the text before a block's brace into its leading whole number and the word after it, and
 * turns the offset where reading fails into a line for the message. Text behind the second word is
 * not looked at.
 */
#include "tables/block_head.h"

#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/number_word.h"
#include "framework/value_check.h"

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";
constexpr std::string_view kExpected = "a whole-number code, then a name, before the block's '{'";

// The word of head that begins at start (a position of a word's first
// character), and end set behind it.
std::string_view WordAt(std::string_view head, std::size_t start, std::size_t& end) {
  end = head.find_first_of(kSpace, start);
  if (end == std::string_view::npos) end = head.size();
  return head.substr(start, end - start);
}

}  // namespace

void ReadBlockHead(DiagnosticsLog& log, int errorCode, const KeySource& source,
                   std::string_view head, int firstLine, int& code, std::string& name) {
  const auto place = [&](std::size_t position) {
    return EntryPlace(source, LineOfPosition(head, position, firstLine));
  };
  std::size_t start = head.find_first_not_of(kSpace);
  // The steps below count on Fatal not returning: with start at npos, the substr in WordAt would
  // throw.
  if (start == std::string_view::npos)
    Fatal(log, errorCode, place(head.size()), ": the block's head ends before its code, expected ",
          kExpected);
  std::size_t end = 0;
  const std::string_view codeWord = WordAt(head, start, end);
  int read = 0;
  if (!number_word::ParseInt(codeWord, read))
    RefuseWord(log, errorCode, place(start), "code", codeWord, kExpected);
  // Stored before the name is sought, so the next message can give the code. For " 3 maize", start
  // is 1 and end is 2, and the search for the name resumes at the space.
  code = read;
  start = head.find_first_not_of(kSpace, end);
  if (start == std::string_view::npos)
    Fatal(log, errorCode, place(head.size()), ", code ", code,
          ": the block's head ends before its name, expected ", kExpected);
  name = std::string(WordAt(head, start, end));
}
