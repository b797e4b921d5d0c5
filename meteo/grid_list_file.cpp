/*
 * Walks through a list of dated grid file names, keeping the current entry's date and name.
 * NextEntry reads on from the saved offset and saves the new one, so the list can be closed and
 * reopened in between. HasNextEntry looks ahead from the same offset without moving it.
 */
#include "meteo/grid_list_file.h"

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

// The scanner must already stand behind the date, since only the additional columns are skipped
// here.
std::string GridListFile::ReadGridFileName(WordScanner& words, std::string_view line,
                                           std::int64_t lineNumber,
                                           const ReaderContext& context) const {
  std::string_view name;
  if (words.SkipWords(additionalColumns) && words.NextWord(name)) return std::string(name);
  Fatal(context.Entry(), error_code::kRead, "\nno grid file name in line ", lineNumber, " of ",
        fileName, ":\n", Excerpt(line));
}

void GridListFile::FindListStartDate(const ReaderContext& context, const ModelDate& start) {
  SeekStartRecord(context, start,
                  [&](WordScanner& words, std::string_view line, std::int64_t lineNumber) {
                    gridFileName = ReadGridFileName(words, line, lineNumber, context);
                  });
}

bool GridListFile::NextEntry(const ReaderContext& context) {
  if (!list_.IsOpen()) {
    Open(list_, context, "\nerror opening file ");
    SeekOffset(list_, context);
  }
  std::string_view line;
  bool found = false;
  while (!found && list_.ReadLine(line)) found = !IsBlankLine(line);
  // Saved before the list may be closed below, so that a reopened list continues behind this line.
  offset = list_.Offset();
  linesBeforeOffset = list_.LineNumber();
  if (!found) {
    CloseList(context);
    return false;
  }
  WordScanner words(line);
  ModelDate date = ReadDate(words, line, list_.LineNumber(), context);
  if (IsEndRecord(date)) {
    CloseList(context);
    return false;
  }
  // Two-digit years belong to the 1900s: 87 becomes 1987, while 100 stays. This must follow the
  // end test, because the end entry's year 0 would otherwise turn into 1900.
  if (date.year <= 99) date.year += 1900;
  dates.Take(date, context.Entry(), fileName, context.inputName, "line", list_.LineNumber());
  recordDate = date;
  gridFileName = ReadGridFileName(words, line, list_.LineNumber(), context);
  return true;
}

bool GridListFile::HasNextEntry(const ReaderContext& context) const {
  // Read with a reader of its own: the list's position stays.
  LineReader reader;
  Open(reader, context, "\nerror opening file ");
  SeekOffset(reader, context);
  std::string_view line;
  bool found = false;
  while (!found && reader.ReadLine(line)) found = !IsBlankLine(line);
  WordScanner words(line);
  ModelDate date;
  // An entry without a readable date counts: reading it says what is wrong.
  const bool dated = found && words.NextInteger(date.year) && words.NextInteger(date.month) &&
                     words.NextInteger(date.day);
  Close(reader, context);
  return found && !(dated && IsEndRecord(date));
}

void GridListFile::CloseList(const ReaderContext& context) {
  if (list_.IsOpen()) Close(list_, context);
}

// The list must be closed first: NextEntry seeks the offset only when it opens the list, so an
// open one would simply read on from its old position.
void GridListFile::RewindList(const ModelDate& start, const ReaderContext& context) {
  CloseList(context);
  RewindToStart(start);
}
