/*
 * Reads an interpolator's regression coefficients from a text or a binary file through one record
 * reader. FindStartDate tells the format from the first bytes, keeps it in textFlag and reads
 * record by record up to the start date, noting byte offset and line count before and after that
 * record. Block reads open the file again and go through the same ReadRecord into block_.
 * FindStartDate has to come before them, as textFlag decides how the bytes are taken, and
 * SizeBlock has to give block_ its records.
 */
#include "meteo/regression_file.h"

#include <cstring>

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/text_file.h"

namespace {

// The third byte is left untested, so "jahmo" fails but "jr mo" passes. A file shorter than five
// bytes counts as binary; testing count first keeps unread bytes out of the comparison.
bool IsTextHeading(const unsigned char* bytes, std::size_t count) {
  return count == 5 && bytes[0] == 'j' && bytes[1] == 'r' && bytes[3] == 'm' && bytes[4] == 'o';
}

}  // namespace

void RegressionFile::OpenForBlock(LineReader& reader, const ReaderContext& context) const {
  if (textFlag)
    Open(reader, context, "\nerror opening file ");
  else
    Open(reader, context, "error opening regression file ", " in binary mode");
}

RecordBlockFile::RecordRead RegressionFile::ReadRecord(LineReader& reader, Record& record,
                                                       const ReaderContext& context,
                                                       bool defer) const {
  if (!textFlag) {
    unsigned char bytes[kBinaryRecordBytes];
    const std::uint64_t start = reader.Offset();
    const std::size_t n = reader.ReadBytes(bytes, kBinaryRecordBytes);
    // The file may end only between two records; a rest of 1 to 119 bytes is an unreadable record,
    // not an end.
    if (n == 0) return RecordRead::kEnd;
    if (n < kBinaryRecordBytes) {
      if (defer) return RecordRead::kUnreadable;
      Fatal(context.Entry(), error_code::kRead, "\nregression file ", fileName,
            " ends inside the record that begins at byte ", start);
    }
    // The integers fill ModelDate from the last to the first, so the file's order is the reverse
    // of the struct's. Copying with memcpy avoids any alignment demand on the byte buffer.
    std::int64_t date[4];
    std::memcpy(date, bytes, sizeof date);
    record.date = ModelDate{date[3], date[2], date[1], date[0]};
    // Counted from 1: a record starting at byte 240 is 240 / 120 + 1 = 3.
    record.position = static_cast<std::int64_t>(start / kBinaryRecordBytes) + 1;
    // The 32 date bytes and 11 * 8 coefficient bytes make up the 120; element 0 stays unused.
    std::memcpy(&record.coefficients[1], bytes + sizeof date, 11 * sizeof(double));
    return RecordRead::kRecord;
  }
  std::string_view line;
  do {
    if (!reader.ReadLine(line)) return RecordRead::kEnd;
  } while (IsBlankLine(line));
  WordScanner words(line);
  // Reading stops at the first word that fails, so an unreadable record may be partly overwritten.
  // Words after the eleventh coefficient are not looked at.
  bool readable = words.NextInteger(record.date.year) && words.NextInteger(record.date.month) &&
                  words.NextInteger(record.date.day) && words.NextInteger(record.date.hour);
  for (int i = 1; readable && i <= 11; ++i) readable = words.NextNumber(record.coefficients[i]);
  record.position = reader.LineNumber();
  if (readable) return RecordRead::kRecord;
  if (defer) return RecordRead::kUnreadable;
  Fatal(context.Entry(), error_code::kRead, "\nerror reading line ", reader.LineNumber(),
        " of regression file ", fileName, ":\n", Excerpt(line));
}

RegressionFile::Record RegressionFile::FindStartDate(const ReaderContext& context,
                                                     const ModelDate& start) {
  context.BeginProgress() << "looking for starting date " << start.day << "." << start.month << "."
                          << start.year << " for " << context.inputName << " in " << fileName;
  LineReader reader;
  Open(reader, context, "\nerror opening file ");
  unsigned char heading[5];
  const std::size_t headingBytes = reader.ReadBytes(heading, sizeof heading);
  // A binary file's first bytes may be anything but a byte-order mark of
  // UTF-16 or UTF-32 text (no year's low bytes are FF FE or FE FF).
  const std::string encoding = text_file::OtherEncoding(
      std::string_view(reinterpret_cast<const char*>(heading), headingBytes));
  if (encoding.find("byte-order mark") != std::string::npos)
    Fatal(context.Entry(), error_code::kRead, "\n", text_file::NotUtf8Text(fileName, encoding));
  textFlag = IsTextHeading(heading, headingBytes) ? 1 : 0;
  // The format test used up five bytes. A binary file's first record starts at byte 0, while a
  // text file's heading must be passed over.
  reader.Seek(0);
  if (textFlag) reader.SkipLine();

  Record record;
  record.date = ModelDate{0, 0, 0, 0};
  bool found = false;
  DatesRead read;
  while (!found) {
    // Noted before each read, so that after the loop they point to the start record itself, and
    // offset to what follows it.
    startOffset = reader.Offset();
    linesBeforeStart = reader.LineNumber();
    if (ReadRecord(reader, record, context) == RecordRead::kEnd) break;
    // The data end there, before the start.
    if (IsEndRecord(record.date)) {
      read.endRecordAt = record.position;
      read.unit = PositionUnit();
      break;
    }
    // Done after the end-record test, which needs the date as read: 97 becomes 1997.
    if (record.date.year <= 999) record.date.year += 1900;
    read.Add(record.date);
    if ((record.date.hour == 0 || record.date.hour > 23) && record.date.day == 1)
      *context.log << ".";
    found = calendar::SameHour(record.date, start);
  }
  context.EndProgress();
  if (!found) {
    Fatal(context.Entry(), error_code::kEndOfInput, "\nEOF reached: ", fileName, ", date ",
          start.day, ".", start.month, ".", start.year, ", ", start.hour, ". h not found!",
          DatesFound(read, start, context));
  }
  dates.Follow(record.date);
  offset = reader.Offset();
  linesBeforeOffset = reader.LineNumber();
  Close(reader, context);
  return record;
}

void RegressionFile::SizeBlock() {
  // All records exist from here on, so ReadBlockRecord can write to any index below 16384 without
  // growing the vector.
  block_.assign(static_cast<std::size_t>(kBlockRecords), Record{});
  EmptyBlock(kBlockRecords);
}
