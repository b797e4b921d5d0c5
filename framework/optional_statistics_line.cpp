/*
 * Takes one line from the control file and decides whether it names a statistics table. Blank
 * lines, section heads and the end of the file return early; otherwise the name and then the code
 * are checked, and the caller's file and code change after the last check has passed.
 */
#include "framework/optional_statistics_line.h"

#include "framework/control_file.h"
#include "framework/control_file_place.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/value_check.h"

bool ReadOptionalStatisticsLine(modelobject& reader, const OptionalStatisticsLine& line,
                                std::string& file, int& code) {
  ControlFile& f = reader.controlFile;
  const std::size_t start = f.Tell();
  std::string text;
  if (!f.ReadLine(text)) return false;
  number_word::Words words(text);
  const std::string_view name = words.Next();
  if (name.empty()) return false;
  if (IsSectionHeadWord(name)) {
    // Reading the line moved past the head, so the position goes back for the head to be read
    // again.
    f.Seek(start);
    return false;
  }
  reader.RefuseKeywordLineAt(f, start, line.label);
  NoteLabelledValue(reader.CurrentSection(), line.label, f.WordStart(start), start + text.size());
  const std::string_view codeWord = words.Next();
  const auto place = [&] { return ControlFileValuePlace(f, start, reader.CurrentSection()); };
  int value = 0;
  // A table named without its code, or with a word for it, was left off
  // without a word: the user asked for a table.
  if (!number_word::ParseInt(codeWord, value))
    RefuseWord(
        *reader.log, line.wordCode, place(), line.codeKey,
        codeWord.empty() ? "nothing after \"" + std::string(name) + "\"" : std::string(codeWord),
        "a whole number, the statistics code of the table " + std::string(name) +
            " (a line without a file name leaves the table off)");
  RequireValue(*reader.log, value, ValueCheck::StatisticsCode(), place, line.codeKey, codeWord);
  // codeWord is a view into text, so the pointer difference is its column: in "cloud.stat 1" the
  // code stands 11 characters after start.
  const std::size_t codeAt = start + static_cast<std::size_t>(codeWord.data() - text.data());
  reader.WarnNumberInComment(f, codeAt, words.Rest(), line.codeKey);
  file = name;
  code = value;
  return true;
}
