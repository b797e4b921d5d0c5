#pragma once
// Reading of the interpolators' data files: a regular file read line by line
// from a saved 64-bit byte offset (files beyond 2 GiB, lines up to
// input_file::kLongestLine), and the splitting of a line into words and
// numbers.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "framework/model_types.h"

class DiagnosticsLog;

// What a file reader's messages name, and the station nodata value N of its
// interpolator.
struct ReaderContext {
  DiagnosticsLog* log = nullptr;
  std::string inputName;
  double nodata = 9999;
  // The run's last date, for the messages about a file's dates.
  ModelDate runEnd;
  // The marker of a missing value, -N-1.
  double Missing() const { return -nodata - 1; }
  // Values outside [-N, N] (and values that are no numbers) are missing.
  double Checked(double v) const { return v >= -nodata && v <= nodata ? v : Missing(); }

  // A start search's progress entry, which gains a dot per month passed;
  // the log for its first text.
  DiagnosticsLog& BeginProgress() const;
  void EndProgress() const;
  // The log for a new entry: an open progress entry is ended first.
  DiagnosticsLog& Entry() const;

 private:
  mutable bool progressOpen_ = false;
};

// Read once for every process: process 0 reads the file, and every process
// takes the same bytes from it, so that no process runs on another text of
// a file than the others (a node's stale view, a file still being written).
// Every operation but the accessors is collective.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens a regular file, a leading byte-order mark passed over; false on
  // every process where process 0 cannot open it (NotAFileNote() then says
  // what it is, where it is no regular file). The context names the file
  // where a line is longer than any real one or a read fails (19).
  bool Open(const std::string& path, const ReaderContext& context);
  bool IsOpen() const { return open_; }
  const std::string& NotAFileNote() const { return notAFile_; }
  bool Seek(std::uint64_t offset);
  // The next line without its line end; false at the end of the file. The
  // line stays valid until the next read. A line beyond the memory left
  // throws AllocationNeed naming the file.
  bool ReadLine(std::string_view& line);
  // Passes over the next line.
  bool SkipLine();
  // Up to count bytes; the number read.
  std::size_t ReadBytes(void* buffer, std::size_t count);
  // Byte offset of what is read next.
  std::uint64_t Offset() const { return offset_; }
  // Lines read or passed since the start of the file (counted from a seek
  // with the line number given there).
  std::int64_t LineNumber() const { return lineNumber_; }
  void SetLineNumber(std::int64_t line) { lineNumber_ = line; }
  // False when the file cannot be closed.
  bool Close();

 private:
  // Appends the next bytes of the file to those held; false at its end.
  bool Fill();
  // Holds at least count bytes from the read position where the file has
  // them; the bytes held from there.
  std::size_t Hold(std::size_t count);
  // The bytes from the read position to the next line end (included when
  // found); longer than kLongestLine only where no line end came.
  std::size_t LineBytes(bool& ended);
  void Take(std::size_t count);
  [[noreturn]] void RefuseLongLine() const;

  std::FILE* file_ = nullptr;  // process 0 only
  bool open_ = false;
  std::string path_, notAFile_;
  const ReaderContext* context_ = nullptr;
  // Bytes of the file from offset_ on: held_[at_] is the next to read.
  std::vector<char> held_;
  std::size_t at_ = 0;
  bool atEnd_ = false;
  std::uint64_t offset_ = 0;
  std::int64_t lineNumber_ = 0;
};

// The words of a line, separated by any white space.
class WordScanner {
 public:
  explicit WordScanner(std::string_view line) : rest_(line) {}
  // False when the line holds no further word.
  bool NextWord(std::string_view& word);
  bool SkipWords(int count);
  // A word that is wholly an integer / a decimal number.
  bool NextInteger(std::int64_t& value);
  bool NextNumber(double& value);
  bool AtEnd();
  int CountWords();

 private:
  std::string_view rest_;
};

bool IsBlankLine(std::string_view line);
// The whole word as an integer or a number (framework/number_word.h); false
// when it is none.
bool ParseInteger(std::string_view word, std::int64_t& value);
bool ParseNumber(std::string_view word, double& value);
// A line for a message: cut to a readable length.
std::string Excerpt(std::string_view line);
