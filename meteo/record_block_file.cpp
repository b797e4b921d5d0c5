/*
 * Keeps a data file's position between blocks as a byte offset with its line count, so that each
 * refill can reopen the file and carry on. HasNextRecord drives the reading: once blockNext has
 * passed blockCount it calls ReadBlock, which fills the slots through the subclass's
 * ReadBlockRecord and saves the new position. EmptyBlock and RewindBlock read nothing; they only
 * leave the block in a used-up state for the next request.
 */
#include "meteo/record_block_file.h"

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

void RecordBlockFile::Open(LineReader& reader, const ReaderContext& context, const char* failure,
                           const char* suffix) const {
  if (reader.Open(fileName, context)) return;
  Fatal(context.Entry(), error_code::kStationFileName, failure, fileName, suffix,
        reader.NotAFileNote());
}

void RecordBlockFile::SeekOffset(LineReader& reader, const ReaderContext& context) const {
  if (!reader.Seek(offset))
    FatalRead(context.Entry(), error_code::kRead, fileName, " at byte ", offset);
  // Offset and line count describe one position: ReadBlock saves them together, so they are
  // restored together, or messages would name wrong lines.
  reader.SetLineNumber(linesBeforeOffset);
}

void RecordBlockFile::Close(LineReader& reader, const ReaderContext& context) const {
  if (reader.Close()) return;
  FatalClose(context.Entry(), error_code::kStationFileClose, fileName);
}

void RecordBlockFile::EmptyBlock(std::int64_t capacity) {
  blockCapacity = capacity;
  // Looks like a full block already handed out: capacity 10 gives count 10 and next 11, so
  // HasNextRecord reads before it looks at a slot.
  blockCount = capacity;
  blockNext = capacity + 1;
}

bool RecordBlockFile::ReadBlock(const ReaderContext& context) {
  LineReader reader;
  OpenForBlock(reader, context);
  SeekOffset(reader, context);
  std::int64_t count = 0;
  while (count < blockCapacity) {
    const std::uint64_t recordStart = reader.Offset();
    const std::int64_t linesBefore = reader.LineNumber();
    // Only the block's first record may stop the run. If the fourth is unreadable, the block
    // closes with three, and the next block meets it at count 0.
    const RecordRead read = ReadBlockRecord(reader, count, context, count > 0);
    if (read == RecordRead::kEnd) break;
    if (read == RecordRead::kUnreadable) {
      // The next block begins with it.
      if (!reader.Seek(recordStart))
        FatalRead(context.Entry(), error_code::kRead, fileName, " at byte ", recordStart);
      reader.SetLineNumber(linesBefore);
      break;
    }
    ++count;
    // Nothing after the end record is data.
    if (IsEndRecord(BlockDate(count - 1))) break;
  }
  blockCount = count;
  blockNext = 1;
  offset = reader.Offset();
  linesBeforeOffset = reader.LineNumber();
  Close(reader, context);
  // An end record counts here too, so a block holding nothing else gives true; HasNextRecord then
  // turns it down.
  return count > 0;
}

bool RecordBlockFile::HasNextRecord(const ReaderContext& context) {
  if (blockNext > blockCount && !ReadBlock(context)) return false;
  // The end record is not stepped over here, so asking again gives false without another read.
  return !IsEndRecord(BlockDate(blockNext - 1));
}

void RecordBlockFile::RewindBlock(const ModelDate& start) {
  offset = startOffset;
  linesBeforeOffset = linesBeforeStart;
  blockNext = blockCount + 1;
  dates.ExpectAgain(start);
}

namespace {

std::string DateText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
         ", hour " + std::to_string(d.hour);
}

}  // namespace

std::string RecordBlockFile::DatesFound(const DatesRead& read, const ModelDate& start,
                                        const ReaderContext& context) {
  const std::string run =
      "the run goes from " + DateText(start) + " to " + DateText(context.runEnd);
  std::string text;
  if (read.records == 0) {
    text = "\nthe file holds no record; " + run;
  } else {
    text = "\nits " + std::to_string(read.records) + " records go from " + DateText(read.first) +
           " to " + DateText(read.last) + "; " + run;
    // With records from day 5 to day 9, a start on day 3 or day 12 lies outside, while day 7 falls
    // through to the last case.
    if (calendar::Key(start) < calendar::Key(read.first))
      text += ": the data start after the run's start";
    else if (calendar::Key(start) > calendar::Key(read.last))
      text += ": the data end before the run's start";
    else
      text += ": the record of the run's start is missing among them";
  }
  if (read.endRecordAt > 0)
    text.append("\n")
        .append(read.unit)
        .append(" ")
        .append(std::to_string(read.endRecordAt))
        .append(" is dated 0.0.0, which ends the file's data: no record after it is read");
  return text;
}
