#pragma once
// A station file of an interpolator. Five header lines: free text; then the
// altitudes, the x and the y of the stations, each line after four date
// labels and the additional-column labels; then the station names. From line
// 6 one record per line: year, month, day, hour, the additional-column words
// and one value per station. Records are read ahead in blocks of about 2 MiB,
// and the file is open only while a block is read: between blocks only the
// byte offset where the next one starts is kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/model_types.h"
#include "meteo/line_reader.h"
#include "meteo/record_block_file.h"

class StationFile : public RecordBlockFile {
 public:
  static constexpr std::int64_t kBlockBytes = 2097152;

  // From the file's line in the control-file section (and fileName).
  std::string sectionLine;
  int additionalColumns = 0;

  // From the header; stations 1..stationCount. The names of line 5, when it
  // names every station, else none.
  int stationCount = 0;
  std::vector<double> altitude, x, y;
  std::vector<std::string> names;
  // Values of the current record; the missing-value marker -N-1 where none.
  std::vector<double> values;
  // 1 when every valid value of the current record is the same (or none is).
  int allEqual = 0;

  ModelDate recordDate;

  // Lines 2 to 4: the station count from line 2 and the three coordinate
  // rows, each line holding exactly its labels and one word per station;
  // line 5: the station names.
  void ReadDescription(const ReaderContext& context);
  // Station i as messages name it: its name and number, or its number.
  std::string StationLabel(int i) const;
  // Finds the record of the start date; it becomes the current record.
  void FindStartDate(const ReaderContext& context, const ModelDate& start);
  static std::int64_t BlockCapacity(int stations);
  // Makes room for a full block; the first request then fills it.
  void SizeBlock();
  // Hands out the record at blockNext (the years of at most 99 counted from
  // 1900); true, without advancing, when it is the end record (year, month
  // and day 0).
  bool TakeRecord(const ReaderContext& context);
  // Back to the start record, which the next request reads again.
  void RewindToStart(const ModelDate& start);

 protected:
  // Reads the date of a record line, or stops with the line's number.
  ModelDate ReadDate(WordScanner& words, std::string_view line, std::int64_t lineNumber,
                     const ReaderContext& context) const;
  // Whether ReadDate takes the line's date.
  static bool HasRecordDate(std::string_view line);
  // Logs the start search's progress entry: one dot per month passed.
  static void MarkMonth(const ModelDate& date, const ReaderContext& context);
  [[noreturn]] void ThrowStartDateMissing(const ModelDate& start, const DatesRead& read,
                                          const ReaderContext& context) const;
  // Reads past the header to the record of the start date, hands its words
  // to takeRest, makes it the current record and keeps where it starts.
  template <typename TakeRest>
  void SeekStartRecord(const ReaderContext& context, const ModelDate& start, TakeRest takeRest);

 private:
  RecordRead ReadBlockRecord(LineReader& reader, std::int64_t index, const ReaderContext& context,
                             bool defer) override;
  const ModelDate& BlockDate(std::int64_t index) const override {
    return blockDates_[static_cast<std::size_t>(index)];
  }
  // The station values of a record line into values[1..n]; short records and
  // unreadable words give missing values and a warning, words after the
  // last station a warning.
  void ReadValues(WordScanner& words, double* target, std::int64_t lineNumber,
                  const ReaderContext& context);
  // Line 5's words after the labels, when there is one for every station.
  void TakeStationNames(std::string_view line, int labels);
  // A value of exactly -N or N is valid, but almost always meant as missing:
  // the first one of the file is reported.
  void WarnOfBoundaryValue(double v, int station, std::int64_t lineNumber,
                           const ReaderContext& context);
  [[noreturn]] void ThrowHeaderError(int line, int words, const ReaderContext& context) const;
  // The additional columns' labels of lines 2 to 4 (one text per column)
  // are all numbers, as a station's coordinates are: most likely the file
  // has fewer additional columns than the section says, and its first
  // stations were taken as labels. namesLine: line 5, empty when none.
  void WarnOfNumericLabels(const std::vector<std::string>& labels, std::string_view namesLine,
                           const ReaderContext& context) const;

  bool boundaryValueReported_ = false;
  std::vector<ModelDate> blockDates_;
  std::vector<std::int64_t> blockLines_;
  std::vector<double> blockValues_;  // stationCount + 1 per record
};

template <typename TakeRest>
void StationFile::SeekStartRecord(const ReaderContext& context, const ModelDate& start,
                                  TakeRest takeRest) {
  context.BeginProgress() << "looking for starting date " << start.day << "." << start.month << "."
                          << start.year << " for " << context.inputName << " in " << fileName;
  LineReader reader;
  Open(reader, context, "\nerror opening file ");
  for (int header = 1; header <= 5; ++header) reader.SkipLine();
  std::string_view line;
  DatesRead read;
  for (;;) {
    const std::uint64_t lineStart = reader.Offset();
    const std::int64_t linesBefore = reader.LineNumber();
    if (!reader.ReadLine(line)) ThrowStartDateMissing(start, read, context);
    if (IsBlankLine(line)) continue;
    WordScanner words(line);
    ModelDate date = ReadDate(words, line, reader.LineNumber(), context);
    // The data end there, before the start: nothing after it is the run's.
    if (IsEndRecord(date)) {
      read.endRecordAt = reader.LineNumber();
      ThrowStartDateMissing(start, read, context);
    }
    if (date.year <= 99) date.year += 1900;
    read.Add(date);
    MarkMonth(date, context);
    if (!calendar::SameHour(date, start)) continue;
    recordDate = date;
    dates.Follow(date);
    takeRest(words, line, reader.LineNumber());
    startOffset = lineStart;
    linesBeforeStart = linesBefore;
    break;
  }
  context.EndProgress();
  offset = reader.Offset();
  linesBeforeOffset = reader.LineNumber();
  Close(reader, context);
}
