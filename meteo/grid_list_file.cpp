#include "meteo/grid_list_file.h"

#include "framework/diagnostics_log.h"

std::string GridListFile::ReadGridFileName(WordScanner& words, std::string_view line,
                                           std::int64_t lineNumber,
                                           const ReaderContext& context) const {
  std::string_view name;
  if (words.SkipWords(additionalColumns) && words.NextWord(name)) return std::string(name);
  context.Entry() << "FATAL: \nno grid file name in line " << lineNumber << " of " << fileName
                  << ":\n"
                  << Excerpt(line) << "[end-entry]";
  throw 19;
}

void GridListFile::FindListStartDate(const ReaderContext& context, const ModelDate& start) {
  context.BeginProgress() << "looking for starting date " << start.day << "." << start.month << "."
                          << start.year << " for " << context.inputName << " in " << fileName;
  LineReader reader;
  Open(reader, context, "FATAL: \nerror opening file ");
  for (int header = 1; header <= 5; ++header) reader.SkipLine();
  std::string_view line;
  for (;;) {
    const std::uint64_t lineStart = reader.Offset();
    const std::int64_t linesBefore = reader.LineNumber();
    if (!reader.ReadLine(line)) ThrowStartDateMissing(start, context);
    if (IsBlankLine(line)) continue;
    WordScanner words(line);
    ModelDate date = ReadDate(words, line, reader.LineNumber(), context);
    if (date.year <= 99) date.year += 1900;
    MarkMonth(date, context);
    if (date.year != start.year || date.month != start.month || date.day != start.day ||
        date.hour != start.hour)
      continue;
    recordDate = date;
    gridFileName = ReadGridFileName(words, line, reader.LineNumber(), context);
    startOffset = lineStart;
    linesBeforeStart = linesBefore;
    break;
  }
  context.EndProgress();
  offset = reader.Offset();
  linesBeforeOffset = reader.LineNumber();
  Close(reader, context);
}

bool GridListFile::NextEntry(const ReaderContext& context) {
  if (!list_.IsOpen()) {
    Open(list_, context, "FATAL: \nerror opening file ");
    if (!list_.Seek(offset)) {
      context.Entry() << "FATAL: error reading " << fileName << " at byte " << offset
                      << "[end-entry]";
      throw 19;
    }
    list_.SetLineNumber(linesBeforeOffset);
  }
  std::string_view line;
  bool found = false;
  while (!found && list_.ReadLine(line)) found = !IsBlankLine(line);
  offset = list_.Offset();
  linesBeforeOffset = list_.LineNumber();
  if (!found) {
    CloseList(context);
    return false;
  }
  WordScanner words(line);
  ModelDate date = ReadDate(words, line, list_.LineNumber(), context);
  if (date.year == 0 && date.month == 0 && date.day == 0) {
    CloseList(context);
    return false;
  }
  if (date.year <= 99) date.year += 1900;
  recordDate = date;
  gridFileName = ReadGridFileName(words, line, list_.LineNumber(), context);
  return true;
}

void GridListFile::CloseList(const ReaderContext& context) {
  if (list_.IsOpen()) Close(list_, context);
}

void GridListFile::RewindList(const ModelDate& start, const ReaderContext& context) {
  CloseList(context);
  offset = startOffset;
  linesBeforeOffset = linesBeforeStart;
  recordDate = start;
}
