#pragma once
// A data file of an interpolator whose records are read ahead in blocks: the
// file is opened at the byte offset where the last block ended, read until
// the block is full, the file ends or the end record (year, month and day 0)
// comes, and closed again, so that no file stays open between steps. Station
// files and regression files differ only in what a record holds and how it
// is read.

#include <cstdint>
#include <string>

#include "framework/model_types.h"
#include "framework/record_dates.h"
#include "meteo/line_reader.h"

class RecordBlockFile {
 public:
  virtual ~RecordBlockFile() = default;

  std::string fileName;
  // Where the next block starts, where the start record's line starts, and
  // the lines before each (for messages).
  std::uint64_t offset = 0, startOffset = 0;
  std::int64_t linesBeforeOffset = 0, linesBeforeStart = 0;
  // Records read ahead: at most blockCapacity, blockCount held, blockNext
  // (1-based) handed out next.
  std::int64_t blockCapacity = 0, blockCount = 0, blockNext = 1;
  // Each record taken must follow the one before by a model step.
  RecordDates dates;

  // Refills the block from the saved offset; false when no record is left.
  bool ReadBlock(const ReaderContext& context);
  // Whether a record follows the current one (the end record is none); a
  // used-up block is refilled for it.
  bool HasNextRecord(const ReaderContext& context);

  // The dates a start search passed (years as the file's reader counts
  // them), for the message when it finds no start.
  struct DatesRead {
    ModelDate first, last;
    std::int64_t records = 0;
    // Where a record dated 0.0.0 ended the data before the start was found
    // (0: none), counted in unit.
    std::int64_t endRecordAt = 0;
    const char* unit = "line";
    void Add(const ModelDate& date) {
      if (records++ == 0) first = date;
      last = date;
    }
  };
  // "\nits <n> records go from <first> to <last>; the run goes from <start>
  // to <end>: " and where the start stands against them, and the end record
  // that cut the data short.
  static std::string DatesFound(const DatesRead& read, const ModelDate& start,
                                const ReaderContext& context);

 protected:
  // What reading a record came to (ReadBlockRecord).
  enum class RecordRead { kRecord, kEnd, kUnreadable };

  RecordBlockFile() = default;
  RecordBlockFile(const RecordBlockFile&) = default;
  RecordBlockFile& operator=(const RecordBlockFile&) = default;

  // Makes room for a block of capacity records; the first request fills it.
  void EmptyBlock(std::int64_t capacity);
  // Back to the start record, which the next request reads again.
  void RewindBlock(const ModelDate& start);
  // Opens the file or stops with failure, the file name and suffix (49),
  // naming what it is where it is no regular file.
  void Open(LineReader& reader, const ReaderContext& context, const char* failure,
            const char* suffix = "") const;
  // Goes to the saved offset; lines are counted on from the lines before it.
  void SeekOffset(LineReader& reader, const ReaderContext& context) const;
  void Close(LineReader& reader, const ReaderContext& context) const;

 private:
  // Opens the file for a block, with the message of its kind on failure.
  virtual void OpenForBlock(LineReader& reader, const ReaderContext& context) const {
    Open(reader, context, "\nerror opening file ");
  }
  // Reads the record at the reader's position into block slot index
  // (0-based); kEnd at the end of the file. A record that cannot be read
  // stops the run naming it, unless defer is set: then kUnreadable, and the
  // block ends before it, so that the records ahead of it are taken (their
  // dates checked) before the next block reaches it and names it. The first
  // fault of a file in reading order is the one named.
  virtual RecordRead ReadBlockRecord(LineReader& reader, std::int64_t index,
                                     const ReaderContext& context, bool defer) = 0;
  // The date of the record in slot index, as read.
  virtual const ModelDate& BlockDate(std::int64_t index) const = 0;
};
