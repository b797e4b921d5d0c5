/*
 * Turns a text file of station measurements into per-station arrays that are indexed from 1.
 * ReadDescription takes the station count, coordinates and names from the header, FindStartDate
 * looks for the start record, and SizeBlock prepares the read-ahead that ReadBlockRecord fills.
 * TakeRecord then hands over one record at a time in recordDate, values and allEqual. The
 * description must come first, because stationCount sets the width of the arrays and of each block
 * row. A faulty header stops the run, whereas a station value that is absent or unreadable becomes
 * a missing value with a warning.
 */
#include "meteo/station_file.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/number_word.h"
#include "framework/text_file.h"

namespace {

constexpr int kDateLabels = 4;
// More additional columns than a line of any sensible file holds.
constexpr int kMaxAdditionalColumns = 1000000;
// Record dates the model time can hold: years 0..99 count from 1900, year 0
// with month and day 0 ends the records; months, days and hours beyond a few
// digits are no dates.
constexpr std::int64_t kMaxRecordYear = 9999;
constexpr std::int64_t kMaxRecordDatePart = 9999;

// A range test, not a calendar test: hour 24 or month 13 passes, and so does the all-zero end
// record. A negative part or one of 10000 fails.
bool IsRecordDate(const ModelDate& date) {
  auto within = [](std::int64_t value, std::int64_t high) { return value >= 0 && value <= high; };
  return within(date.year, kMaxRecordYear) && within(date.month, kMaxRecordDatePart) &&
         within(date.day, kMaxRecordDatePart) && within(date.hour, kMaxRecordDatePart);
}

const char* kCoordinateNames[] = {"altitude", "x", "y"};

}  // namespace

// The needed count is the sum of the three parts: with 2 additional columns and 10 stations a line
// must hold 4 + 2 + 10 = 16 words.
void StationFile::ThrowHeaderError(int line, int words, const ReaderContext& context) const {
  Fatal(context.Entry(), error_code::kRead, "\nerror in the station description of ", fileName,
        ": line ", line, " holds ", words, " words, but ", kDateLabels, " date labels, ",
        additionalColumns, " additional columns and ", stationCount, " stations need ",
        kDateLabels + additionalColumns + stationCount);
}

void StationFile::ReadDescription(const ReaderContext& context) {
  *context.log << "reading station description for " << context.inputName << " from " << fileName
               << " ..."
               << "[end-entry]";
  // Tested before the number is used: a negative one would turn into a huge vector size, and the
  // upper limit keeps the sums with it within int.
  if (additionalColumns < 0 || additionalColumns > kMaxAdditionalColumns)
    Fatal(context.Entry(), error_code::kRead, "\nerror in the station description of ", fileName,
          ": ", additionalColumns, " additional columns (0 to ", kMaxAdditionalColumns,
          " are possible)");
  LineReader reader;
  Open(reader, context, "\nerror opening ");
  // UTF-16 text reads as words of single letters between NUL bytes.
  const std::uint64_t start = reader.Offset();
  char head[4] = {};
  // A file shorter than four bytes gives fewer, so only the bytes got are examined.
  const std::size_t got = reader.ReadBytes(head, sizeof head);
  if (const std::string encoding = text_file::OtherEncoding(std::string_view(head, got));
      !encoding.empty())
    Fatal(context.Entry(), error_code::kRead, "\n", text_file::NotUtf8Text(fileName, encoding));
  if (!reader.Seek(start))
    FatalRead(context.Entry(), error_code::kRead, fileName, " at byte ", start);
  const int labels = kDateLabels + additionalColumns;
  std::string_view line;
  reader.SkipLine();
  if (!reader.ReadLine(line)) ThrowHeaderError(2, 0, context);

  // The stations are the words after the labels that read as numbers.
  WordScanner words(line);
  int count = 0;
  std::string_view word;
  // Counting ends at the first word that does not begin like a number. Only the beginning is
  // judged here; the full number is parsed in the coordinate loop.
  const bool labelled = words.SkipWords(labels);
  while (labelled && words.NextWord(word) && number_word::BeginsLikeNumber(word)) ++count;
  stationCount = count;
  // The total exposes a stray word among the stations: 4 labels, 3 numbers and a remark give count
  // 3 but 8 words instead of 7, and the run stops rather than lose stations behind the remark.
  if (!labelled || count == 0 || WordScanner(line).CountWords() != labels + count)
    ThrowHeaderError(2, WordScanner(line).CountWords(), context);
  *context.log << " (" << stationCount << ") Stationen "
               << "[end-entry]";

  // One element more than stations, since element 0 is unused throughout and station i stands at
  // index i.
  const auto n = static_cast<std::size_t>(stationCount) + 1;
  altitude.assign(n, 0.0);
  x.assign(n, 0.0);
  y.assign(n, 0.0);
  values.assign(n, context.Missing());
  int lineNumber = 2;
  // The additional columns' labels of lines 2 to 4, while all are numbers.
  std::vector<std::string> numericLabels(static_cast<std::size_t>(additionalColumns));
  // Without additional columns there is nothing to mistake for a label, so the warning stays off.
  bool labelsAreNumbers = additionalColumns > 0;
  for (std::vector<double>* row : {&altitude, &x, &y}) {
    if (lineNumber > 2 && !reader.ReadLine(line)) ThrowHeaderError(lineNumber, 0, context);
    if (WordScanner(line).CountWords() != labels + stationCount)
      ThrowHeaderError(lineNumber, WordScanner(line).CountWords(), context);
    WordScanner scanner(line);
    scanner.SkipWords(kDateLabels);
    // Each label is taken from the scanner even after one proved to be no number, because the
    // scanner must stand at the first station afterwards. The texts gather per column over the
    // three lines, for example "120, 3500, 5800".
    for (std::string& label : numericLabels) {
      scanner.NextWord(word);
      double value = 0;
      labelsAreNumbers = labelsAreNumbers && ParseNumber(word, value);
      label.append(label.empty() ? "" : ", ").append(word);
    }
    for (int i = 1; i <= stationCount; ++i) {
      scanner.NextWord(word);
      double value = 0;
      // A station nowhere cannot be placed on the grid or in a mesh, nor one
      // whose coordinate holds stray characters ("3,5", "12m").
      if (!ParseNumber(word, value) || !std::isfinite(value))
        Fatal(context.Entry(), error_code::kRead, "\nerror in the station description of ",
              fileName, ": line ", lineNumber, " gives station ", i, " the ",
              kCoordinateNames[lineNumber - 2], " ", std::string(word),
              ", which is no finite number");
      (*row)[static_cast<std::size_t>(i)] = value;
    }
    ++lineNumber;
  }
  // The line is held as a view, so both uses of it come before the reader is closed.
  const bool named = reader.ReadLine(line);
  if (named) TakeStationNames(line, labels);
  if (labelsAreNumbers) WarnOfNumericLabels(numericLabels, named ? line : "", context);
  Close(reader, context);
}

// Only warns; the columns are still treated as labels. The message lists each suspect column with
// its three numbers, so that the user can recognise a station's altitude, x and y.
void StationFile::WarnOfNumericLabels(const std::vector<std::string>& labels,
                                      std::string_view namesLine,
                                      const ReaderContext& context) const {
  WordScanner names(namesLine);
  // At least the label columns must be there, a looser demand than TakeStationNames makes, since
  // names are only quoted here. An empty namesLine has no words and so gives no names.
  const bool hasNames = WordScanner(namesLine).CountWords() >= kDateLabels + additionalColumns &&
                        names.SkipWords(kDateLabels);
  DiagnosticsLog& log = context.Entry();
  log << "WARNING: " << fileName << " for " << context.inputName
      << ": AdditionalColumns=" << additionalColumns
      << " of its line in the section takes the header's column " << kDateLabels + 1;
  if (additionalColumns > 1) log << " to " << kDateLabels + additionalColumns;
  log << " for labels, but lines 2 to 4 hold numbers there, as a station's altitude, x and y:";
  std::string_view name;
  for (std::size_t j = 0; j < labels.size(); ++j) {
    // Columns are counted from 1, so the first one after the four date labels is 5.
    log << " column " << kDateLabels + 1 + j << " " << labels[j];
    if (hasNames && names.NextWord(name)) log << " (station \"" << std::string(name) << "\")";
    log << (j + 1 < labels.size() ? ";" : "");
  }
  log << ". If the file has no such column, these stations were taken for labels and are left "
         "out, with their values in every record: AdditionalColumns= gives the number of columns "
         "between the date and the stations' values"
      << "[end-entry]";
}

// Names are kept only if the line has exactly one word per column. A name of two words, such as
// "North Hill", makes the count too large, and all names are dropped rather than assigned to the
// wrong stations.
void StationFile::TakeStationNames(std::string_view line, int labels) {
  names.clear();
  WordScanner words(line);
  if (WordScanner(line).CountWords() != labels + stationCount || !words.SkipWords(labels)) return;
  names.assign(static_cast<std::size_t>(stationCount) + 1, std::string());
  std::string_view word;
  for (int i = 1; i <= stationCount && words.NextWord(word); ++i)
    names[static_cast<std::size_t>(i)] = std::string(word);
}

std::string StationFile::StationLabel(int i) const {
  // names is either empty or has stationCount + 1 elements, so this also tells whether names
  // exist: station 3 is "Hill (3)" with them and "station 3" without.
  if (static_cast<std::size_t>(i) < names.size())
    return names[static_cast<std::size_t>(i)] + " (" + std::to_string(i) + ")";
  return "station " + std::to_string(i);
}

// Leaves the scanner just behind the date, where ReadValues goes on. The year is returned as read;
// TakeRecord adds the century. A date that reads as integers but lies out of range gets its own
// message.
ModelDate StationFile::ReadDate(WordScanner& words, std::string_view line, std::int64_t lineNumber,
                                const ReaderContext& context) const {
  ModelDate date;
  if (words.NextInteger(date.year) && words.NextInteger(date.month) &&
      words.NextInteger(date.day) && words.NextInteger(date.hour)) {
    if (IsRecordDate(date)) return date;
    Fatal(context.Entry(), error_code::kRead, "\nthe date of line ", lineNumber, " of ", fileName,
          " is outside the model time (years 0 to ", kMaxRecordYear,
          "; months, days and hours 0 to ", kMaxRecordDatePart, "):\n", Excerpt(line));
  }
  Fatal(context.Entry(), error_code::kRead, "\nerror reading the date of line ", lineNumber, " of ",
        fileName, ":\n", Excerpt(line));
}

// Accepts exactly the lines that ReadDate accepts, but without stopping the run. It has its own
// scanner, so the caller's position in the line does not move.
bool StationFile::HasRecordDate(std::string_view line) {
  WordScanner words(line);
  ModelDate date;
  return words.NextInteger(date.year) && words.NextInteger(date.month) &&
         words.NextInteger(date.day) && words.NextInteger(date.hour) && IsRecordDate(date);
}

// Expects the scanner behind the date. Writes target[1] to target[stationCount] in every case, so
// nothing from an earlier record in the same slot survives; target[0] is not touched.
void StationFile::ReadValues(WordScanner& words, double* target, std::int64_t lineNumber,
                             const ReaderContext& context) {
  int absent = 0, unreadable = 0;
  // False if the line ends within the additional columns; every station then counts as absent.
  const bool complete = words.SkipWords(additionalColumns);
  std::string_view word;
  for (int i = 1; i <= stationCount; ++i) {
    double v = 0;
    // Once the words run out, each further station is absent too: 3 values for 5 stations leave
    // the last 2 missing.
    if (!complete || !words.NextWord(word)) {
      ++absent;
      target[i] = context.Missing();
    } else if (!ParseNumber(word, v) || !std::isfinite(v)) {
      // "nan" or "inf" is how many tools write a gap: missing like any word.
      ++unreadable;
      target[i] = context.Missing();
    } else {
      // The boundary warning below gets the value as read, not the result of Checked.
      target[i] = context.Checked(v);
      WarnOfBoundaryValue(v, i, lineNumber, context);
    }
  }
  // Words beyond the last station are passed over, but a record with more
  // values than stations has its columns shifted as often as not (a value
  // split in two gives the next station its second half).
  if (complete && absent == 0 && !words.AtEnd()) {
    const int surplus = words.CountWords();
    context.Entry() << "WARNING: line " << lineNumber << " of " << fileName << " for "
                    << context.inputName << ": " << surplus << " word" << (surplus == 1 ? "" : "s")
                    << " after the values of the " << stationCount
                    << " stations; they are passed over, and the values are taken in the "
                       "stations' order"
                    << "[end-entry]";
  }
  // One warning sums up the record, however many stations are affected.
  if (absent + unreadable == 0) return;
  context.Entry() << "WARNING: line " << lineNumber << " of " << fileName << " for "
                  << context.inputName << ": " << absent << " of " << stationCount
                  << " station values missing, " << unreadable
                  << " unreadable; they are taken as missing values (" << context.Missing() << ")"
                  << "[end-entry]";
}

void StationFile::WarnOfBoundaryValue(double v, int station, std::int64_t lineNumber,
                                      const ReaderContext& context) {
  // Exact equality with either sign is meant: with a nodata of 9999, both 9999 and -9999 are
  // reported, but -9998.9 is not. The flag outlives the record, so a file full of such values does
  // not flood the log.
  if (boundaryValueReported_ || std::fabs(v) != context.nodata) return;
  boundaryValueReported_ = true;
  context.Entry() << "WARNING: line " << lineNumber << " of " << fileName << " for "
                  << context.inputName << ": " << StationLabel(station) << " holds " << v
                  << ", which the station nodata value " << context.nodata
                  << " makes a valid value (values outside [" << -context.nodata << ", "
                  << context.nodata
                  << "] are missing); it is interpolated as measured, though the elevation "
                     "regression leaves out exactly "
                  << -context.nodata
                  << ". If it marks a missing value, write a value outside that range; further "
                     "such values of this file are not reported"
                  << "[end-entry]";
}

void StationFile::MarkMonth(const ModelDate& date, const ReaderContext& context) {
  // Midnight at the start of a month may be written as hour 0 or 24; either gives a progress dot.
  if ((date.hour == 0 || date.hour > 23) && date.day == 1) *context.log << ".";
}

void StationFile::ThrowStartDateMissing(const ModelDate& start, const DatesRead& read,
                                        const ReaderContext& context) const {
  Fatal(context.Entry(), error_code::kEndOfInput, "\nfile ", fileName, " dosnt contain date ",
        start.day, ".", start.month, ".", start.year, ", hour ", start.hour, "(feof)!",
        DatesFound(read, start, context));
}

void StationFile::FindStartDate(const ReaderContext& context, const ModelDate& start) {
  // Needs the array that ReadDescription sized, as begin() + 1 is not valid on an empty vector.
  std::fill(values.begin() + 1, values.end(), context.Missing());
  SeekStartRecord(context, start,
                  [&](WordScanner& words, std::string_view, std::int64_t lineNumber) {
                    ReadValues(words, values.data(), lineNumber, context);
                  });
  // ReadValues does not compare the stations, so the flag is put to "not equal" here; TakeRecord
  // determines it for the records it takes.
  allEqual = 0;
}

std::int64_t StationFile::BlockCapacity(int stations) {
  // A record costs 32 bytes plus 8 per array element, including the unused one: 99 stations take
  // 32 + 8 * 100 = 832 bytes. At least one record is allowed, however wide it is. Widening
  // stations first keeps the addition out of int.
  return std::max<std::int64_t>(1, kBlockBytes / (32 + 8 * (std::int64_t{stations} + 1)));
}

void StationFile::SizeBlock() {
  // The block grows with the records read, up to its capacity, so that a
  // short file holds no more than its records on every process.
  blockDates_.clear();
  // The three vectors must be emptied together, since ReadBlockRecord judges by the size of
  // blockDates_ whether all of them have to grow.
  blockLines_.clear();
  blockValues_.clear();
  EmptyBlock(BlockCapacity(stationCount));
}

RecordBlockFile::RecordRead StationFile::ReadBlockRecord(LineReader& reader, std::int64_t index,
                                                         const ReaderContext& context, bool defer) {
  std::string_view line;
  do {
    if (!reader.ReadLine(line)) return RecordRead::kEnd;
  } while (IsBlankLine(line));
  // Tested ahead of ReadDate, which would stop the run. Nothing has been stored at this point, so
  // the slot keeps its content.
  if (defer && !HasRecordDate(line)) return RecordRead::kUnreadable;
  WordScanner words(line);
  const ModelDate date = ReadDate(words, line, reader.LineNumber(), context);
  const auto slot = static_cast<std::size_t>(index);
  const std::size_t width = static_cast<std::size_t>(stationCount) + 1;
  // Grows by one record only when index is just past the end, so slots must be filled in ascending
  // order without gaps. When a block is refilled, existing slots are overwritten.
  if (slot == blockDates_.size()) {
    blockDates_.emplace_back();
    blockLines_.emplace_back();
    blockValues_.resize(blockValues_.size() + width);
  }
  blockDates_[slot] = date;
  blockLines_[slot] = reader.LineNumber();
  // The address is formed after the resize, which may move the storage. With 10 stations a row has
  // 11 elements, so slot 2 begins at element 22.
  ReadValues(words, blockValues_.data() + slot * width, reader.LineNumber(), context);
  return RecordRead::kRecord;
}

// Returns true at the end record and leaves blockNext, values and allEqual alone, so another call
// meets the same end record again. Otherwise returns false with the next record in place.
bool StationFile::TakeRecord(const ReaderContext& context) {
  const auto index = static_cast<std::size_t>(blockNext - 1);
  recordDate = blockDates_[index];
  // Year 0 ends the data only if month and day are 0 too; otherwise it means 1900. Year 97 becomes
  // 1997, and years from 100 on stay as they are.
  if (recordDate.year == 0) {
    if (recordDate.month == 0 && recordDate.day == 0) return true;
    recordDate.year = 1900;
  } else if (recordDate.year < 100) {
    recordDate.year += 1900;
  }
  // Comes after the century is added, so that it gets the full year.
  dates.Take(recordDate, context.Entry(), fileName, context.inputName, "line", blockLines_[index]);
  const double* record = blockValues_.data() + index * (static_cast<std::size_t>(stationCount) + 1);
  // Copied out, so values does not depend on the block being refilled later.
  std::copy(record + 1, record + stationCount + 1, values.begin() + 1);

  bool any = false;
  double smallest = 0, largest = 0;
  for (int i = 1; i <= stationCount; ++i) {
    const double v = values[static_cast<std::size_t>(i)];
    // Missing values lie below -nodata and are left out; a value of exactly -nodata takes part.
    if (v < -context.nodata) continue;
    smallest = any ? std::min(smallest, v) : v;
    largest = any ? std::max(largest, v) : v;
    any = true;
  }
  // Also 1 for a single valid value, or for none, when both limits are still 0. For example 2.5,
  // missing, 2.5 gives 1.
  allEqual = smallest == largest ? 1 : 0;
  ++blockNext;
  return false;
}

void StationFile::RewindToStart(const ModelDate& start) {
  RewindBlock(start);
  // Without this, recordDate would still show the last record taken until TakeRecord runs again.
  recordDate = start;
}
