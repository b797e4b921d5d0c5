#include "framework/time_series_table.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>
#include <utility>

#include "framework/error_codes.h"
#include "framework/input_file.h"
#include "framework/number_word.h"
#include "framework/text_file.h"

namespace {

constexpr double kMissing = -9999.0;
// Less than this after the last value of the last full row is a tail (line
// end, blanks, a cut-off row) and not data.
constexpr std::int64_t kTailBytes = 10;

bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsBlank(const std::string& line) { return std::all_of(line.begin(), line.end(), IsWhite); }

// The whitespace-delimited word at p read whole by parse (the number
// reader); p moves past it when it is read.
template <typename Parse>
bool ReadWord(const char*& p, Parse parse) {
  const char* start = p;
  while (*start != '\0' && IsWhite(*start)) ++start;
  const char* end = start;
  while (*end != '\0' && !IsWhite(*end)) ++end;
  if (end == start || !parse(std::string_view(start, static_cast<std::size_t>(end - start))))
    return false;
  p = end;
  return true;
}

bool ReadInteger(const char*& p, std::int64_t& value) {
  return ReadWord(p, [&](std::string_view w) { return number_word::ParseWhole(w, value); });
}

bool ReadNumber(const char*& p, double& value) {
  return ReadWord(p, [&](std::string_view w) { return number_word::ParseDecimal(w, value); });
}

std::string Read(std::string_view word) { return std::string(word) + " read"; }

std::string Values(int count) {
  return std::to_string(count) + (count == 1 ? " value" : " values");
}

std::string LongestLineText() {
  return "lines of at most " + std::to_string(input_file::kLongestLine) + " bytes";
}

// Opens the file to read where it is a regular file: a FIFO would hold the
// run in its open, a device never end.
bool OpenRegularStream(const std::string& path, std::ifstream& in) {
  if (!input_file::OtherKind(path).empty()) return false;
  in.open(path, std::ios::binary);
  return in.is_open();
}

// Offset just after the last character of the line that is not white space.
std::int64_t ContentEnd(std::int64_t lineStart, const std::string& line) {
  const auto last = std::find_if_not(line.rbegin(), line.rend(), IsWhite);
  return lineStart + static_cast<std::int64_t>(line.rend() - last);
}

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName, std::int64_t blockBytes) {
  Open(fileName, blockBytes);
}

int TimeSeriesTable::Open(const std::string& fileName, std::int64_t blockBytes) {
  if (state_ != kNotOpened) return 0;
  fileName_ = fileName;
  blockBytes_ = blockBytes;
  std::ifstream in;
  if (!OpenRegularStream(fileName_, in)) {
    state_ = kCannotOpen;
    return state_;
  }
  // UTF-16 text holds no line that begins with a digit: its rows were
  // passed over as headers, and the file had no data row.
  if (const std::string encoding = text_file::OtherEncodingOf(fileName_); !encoding.empty()) {
    NoteFault(1, "text in " + encoding, "UTF-8 (or ASCII) text: save the file as such");
    state_ = kBadRow;
    return state_;
  }
  text_file::SkipByteOrderMark(in);

  int skipped = 0;
  std::string line;
  std::int64_t rowStart = 0;
  for (;; ++skipped) {
    // A last line without a line end leaves the stream at its end, where no
    // position is to be had: no line follows.
    rowStart = in.eof() ? -1 : static_cast<std::int64_t>(in.tellg());
    const text_file::LineRead read =
        rowStart < 0 ? text_file::LineRead::kEnd : text_file::ReadLine(in, line);
    if (read == text_file::LineRead::kTooLong) {
      NoteFault(skipped + 1, "a line longer than any real one", LongestLineText());
      state_ = kBadRow;
      return state_;
    }
    if (read == text_file::LineRead::kEnd) {
      NoteFault(0, "no data row in its " + std::to_string(skipped) + " lines",
                "rows of year, month, day, hour and values");
      state_ = kBadRow;
      return state_;
    }
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) break;
  }
  firstRowLine_ = skipped + 1;
  lastLine_ = firstRowLine_;

  // The first data row fixes the number of values of every row.
  const char* p = line.c_str();
  RowDate date{};
  if (!ReadRowWords(p, date, nullptr, -1, valuesPerRow_, firstRowLine_)) {
    state_ = kBadRow;
    return state_;
  }

  in.clear();
  in.seekg(0, std::ios::end);
  fileEnd_ = in.tellg();

  // A block smaller than one row still holds one.
  rowsPerBlock_ = std::max<std::int64_t>(1, blockBytes_ / (valuesPerRow_ * 8 + 16));
  firstRowStart_ = rowStart;
  nextBlockStart_ = rowStart;
  nextBlockLine_ = firstRowLine_;
  state_ = kMoreRows;
  Refill();
  return skipped;
}

void TimeSeriesTable::NoteFault(int lineNumber, std::string read, std::string expected) {
  faultLine_ = lineNumber;
  faultRead_ = std::move(read);
  faultExpected_ = std::move(expected);
}

bool TimeSeriesTable::ReadRowWords(const char*& p, RowDate& date, double* values, int count,
                                   int& read, int lineNumber) {
  static constexpr const char* kFields[] = {"the year", "the month", "the day", "the hour"};
  std::int64_t* const fields[] = {&date.year, &date.month, &date.day, &date.hour};
  for (int f = 0; f < 4; ++f)
    if (!ReadInteger(p, *fields[f])) {
      const std::string_view word = number_word::FirstWord(p);
      NoteFault(lineNumber,
                word.empty() ? std::string("the row ends before ") + kFields[f] : Read(word),
                std::string("a whole number (") + kFields[f] + ")");
      return false;
    }
  const std::string first = "the first data row (line " + std::to_string(firstRowLine_) + ")";
  double ignored = 0;
  for (read = 0; count < 0 || read < count; ++read) {
    if (ReadNumber(p, values ? values[read] : ignored)) continue;
    const std::string_view word = number_word::FirstWord(p);
    if (word.empty() && count < 0) return true;
    if (word.empty())
      NoteFault(lineNumber, "the row ends after " + Values(read),
                Values(count) + " after the date, as " + first + " holds");
    else
      NoteFault(lineNumber, Read(word),
                "a number (value " + std::to_string(read + 1) +
                    (count < 0 ? "" : " of " + std::to_string(count)) + " after the date)");
    return false;
  }
  // A row with more values than the first one is as wrong as one with fewer.
  const std::string_view after = number_word::FirstWord(p);
  if (after.empty()) return true;
  NoteFault(lineNumber, Read(after),
            "the end of the row after " + Values(count) + ", as " + first + " holds");
  return false;
}

bool TimeSeriesTable::ParseRow(const std::string& line, int row, int lineNumber) {
  const char* p = line.c_str();
  RowDate date{};
  int read = 0;
  double* values = values_.data() + static_cast<std::size_t>(row) * valuesPerRow_;
  if (!ReadRowWords(p, date, values, valuesPerRow_, read, lineNumber)) return false;
  dates_[static_cast<std::size_t>(row)] = date;
  lines_[static_cast<std::size_t>(row)] = lineNumber;
  return true;
}

void TimeSeriesTable::Refill() {
  cursor_ = 0;
  // Rows of the previous block must never pass for rows of this one.
  rowsHeld_ = 0;
  std::ifstream in;
  if (!OpenRegularStream(fileName_, in)) {
    state_ = kCannotOpen;
    return;
  }
  if (!in.seekg(nextBlockStart_)) {
    state_ = kBadRow;
    return;
  }
  dates_.resize(static_cast<std::size_t>(rowsPerBlock_));
  lines_.resize(static_cast<std::size_t>(rowsPerBlock_));
  values_.resize(static_cast<std::size_t>(rowsPerBlock_ * valuesPerRow_));

  // position: just after the last value read; next: where the next line
  // starts; lineNumber: the line the next read takes (the first read takes
  // the rest of the line the last block ended on).
  std::int64_t position = nextBlockStart_;
  std::int64_t next = nextBlockStart_;
  int lineNumber = nextBlockLine_;
  int rowLine = nextBlockLine_;
  std::string line;
  int rows = 0;
  state_ = kMoreRows;
  while (rows < rowsPerBlock_) {
    std::int64_t lineStart = next;
    bool found = false;
    text_file::LineRead read = text_file::LineRead::kEnd;
    while (!found && (read = text_file::ReadLine(in, line)) == text_file::LineRead::kLine) {
      lineStart = next;
      next += static_cast<std::int64_t>(line.size()) + (in.eof() ? 0 : 1);
      rowLine = lineNumber++;
      found = !IsBlank(line);
    }
    lastLine_ = std::max(lastLine_, lineNumber - 1);
    if (read == text_file::LineRead::kTooLong) {
      NoteFault(lineNumber, "a line longer than any real one", LongestLineText());
      state_ = kBadRow;
      break;
    }
    if (!found) {
      state_ = kLastBlock;
      break;
    }
    if (!ParseRow(line, rows, rowLine)) {
      // A cut-off row in the last few bytes of the file is its tail.
      state_ = fileEnd_ - position < kTailBytes ? kLastBlock : kBadRow;
      break;
    }
    ++rows;
    position = ContentEnd(lineStart, line);
    nextBlockLine_ = rowLine;
  }
  rowsHeld_ = rows;
  nextBlockStart_ = position;
}

void TimeSeriesTable::RefillIfMore() {
  if (state_ == kMoreRows) Refill();
}

void TimeSeriesTable::Next() {
  if (cursor_ < rowsHeld_ - 1) {
    ++cursor_;
    return;
  }
  if (state_ == kMoreRows) {
    Refill();
    // A full last block leaves nothing for the next one.
    if (rowsHeld_ == 0 && state_ == kLastBlock) state_ = kPastEnd;
    return;
  }
  // A read error stays visible; it is not the end of the table.
  if (state_ == kBadRow) cursor_ = rowsHeld_;
  if (state_ == kCannotOpen || state_ == kBadRow) return;
  state_ = kPastEnd;
}

void TimeSeriesTable::Rewind() {
  if (state_ == kNotOpened || state_ == kCannotOpen) return;
  nextBlockStart_ = firstRowStart_;
  nextBlockLine_ = firstRowLine_;
  state_ = kMoreRows;
  Refill();
}

void TimeSeriesTable::SetCursor(int row) {
  if (row >= -1 && row <= rowsHeld_) cursor_ = row;
}

void TimeSeriesTable::MoveCursor(int offset) {
  const std::int64_t row = static_cast<std::int64_t>(cursor_) + offset;
  if (row >= -1 && row <= rowsHeld_) cursor_ = static_cast<int>(row);
}

void TimeSeriesTable::GetDate(int& year, int& month, int& day, int& hour) const {
  if (!CursorOnRow()) {
    year = month = day = hour = static_cast<int>(kMissing);
    return;
  }
  const RowDate& d = dates_[static_cast<std::size_t>(cursor_)];
  year = static_cast<int>(d.year);
  month = static_cast<int>(d.month);
  day = static_cast<int>(d.day);
  hour = static_cast<int>(d.hour);
}

double TimeSeriesTable::GetValue(int column) const {
  if (column < 0 || column >= valuesPerRow_ || !CursorOnRow()) return kMissing;
  return values_[static_cast<std::size_t>(cursor_) * valuesPerRow_ + column];
}

int TimeSeriesTable::LineOfRow() const {
  return CursorOnRow() ? lines_[static_cast<std::size_t>(cursor_)] : 0;
}

std::string TimeSeriesTable::BadRowText() const {
  std::string text = fileName_;
  if (faultLine_ > 0) text += ", line " + std::to_string(faultLine_);
  return text + ": " + faultRead_ + ", expected " + faultExpected_;
}

void TimeSeriesTable::FreeRows() {
  dates_ = {};
  lines_ = {};
  values_ = {};
  rowsHeld_ = 0;
}
