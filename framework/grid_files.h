#pragma once
// Grid files: recognition by content, the geometry header and the rows of
// ASCII, binary double and binary float grids. modelobject::ReadGrid and the
// grid writers drive these classes; placement, checks and filling are theirs.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/ascii_header.h"
#include "framework/cell_text.h"
#include "framework/model_types.h"
#include "framework/output_file.h"

class DiagnosticsLog;
class modelobject;

// Kinds of grid file; the numbers are those the readers share between
// processes.
enum class GridFileKind : std::int64_t { Float = 0, Ascii = 1, Double = 2, Gif = 3 };

inline bool IsBinaryGridKind(GridFileKind kind) {
  return kind == GridFileKind::Float || kind == GridFileKind::Double;
}

// Bytes of an open regular file; -1 when the file has no size (a pipe).
std::int64_t FileBytes(std::FILE* file);

// Whether a file of fileBytes can hold values of width bytes after a header
// of headerBytes: a binary file exactly (width > 1), a text file at least one
// byte per value (width 1). No product overflows.
bool FileHoldsValues(std::int64_t fileBytes, std::uint64_t values, std::uint64_t width,
                     std::uint64_t headerBytes);

// The lead of the message of a grid whose values cannot be read.
inline const char* ValuesReadingLead(GridFileKind kind) {
  return IsBinaryGridKind(kind) ? "error reading double grid " : "error reading ascii grid ";
}

// What is wrong with holding rows first..last of a file of the model's grid
// with perCell values a cell on this process: an amount it can never hold,
// which an allocation would pass on paper and the process end once it read
// the values into it. Empty when nothing is. lead + path open the message.
// Memory that ran short while a grid or stack file was read, named with the
// file (what: "the grid file "), as a need of no known size.
[[noreturn]] void ThrowReadingNeed(const char* what, const std::string* directory,
                                   const std::string& fileName);

std::string HoldingFault(const modelobject& o, const std::string& lead, const std::string& path,
                         RowRange rows, std::uint64_t perCell);

// Collective: true on every process when the step failed on any of them, so
// that all raise the same error and process 0, whose log is seen, reports it.
bool FailedAnywhere(bool failed);

// Shortest "%g"-style text that reads back as the same double: header values
// that "%g" would round (projected corners) keep all their digits.
std::string FormatRoundTrip(double value);

// A value as text files hold it ("%g": six significant digits) at out; the
// end of the text. At most kValueText characters.
constexpr std::size_t kValueText = 16;
inline char* FormatValue(char* out, double value) {
  return std::to_chars(out, out + kValueText, value, std::chars_format::general, 6).ptr;
}

// The six header lines of an ASCII grid file of that geometry.
std::string AsciiGridHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                            double cellsize, double nodata);
// The twelve header lines of an ASCII stack file.
std::string AsciiStackHeader(const double header[12]);
// The geometry entries of a binary grid or stack header, with a stack's
// level count (0 for a grid); the statistics entries are left 0.
void SetHeaderGeometry(double header[12], int ncols, int nrows, double xllcorner, double yllcorner,
                       double cellsize, double nodata, int levels);

// Whitespace-separated numbers of a text file, read through a buffer, each
// word whole by the number reader (framework/number_word.h); line breaks do
// not matter.
class GridTextScanner {
 public:
  explicit GridTextScanner(std::FILE* file) : file_(file), buffer_(kBufferSize) {}
  // Skips one whitespace-delimited word of any length; false at the end.
  bool SkipWord();
  // The next whitespace-delimited word into word, whole up to the
  // buffer's size (of a longer one that much is kept, followed by "...
  // (<n> characters)"); false at the end.
  bool ReadWord(std::string& word);
  // A word quoted for a message: a long one shortened, "1234..." (600
  // characters).
  static std::string Quoted(const std::string& word);
  // Whether the next word begins with a letter and is none meant as a
  // number ("nan" and "inf" stand where values do): a key of a header.
  bool NextIsKey();
  // The next word as a number; false, the word left unread, when it is none
  // ("0,5", "1.5e2x", "0x10", "inf"; "nan" unless nan words are accepted).
  bool ReadNumber(double& value);
  // A file whose nodata value is nan marks its cells of no value with a
  // "nan" word (as GIS programs write it), which then reads as nan.
  void AcceptNanWords(bool accept) { nanWords_ = accept; }
  // The next word quoted for a message ("nothing" at the end); it is read.
  std::string NextWordText();
  // For a header read a line at a time: passes over white space to the next
  // word as SkipWhite does, counting the lines it crosses; false at the end.
  bool SkipWhiteCountingLines();
  // The line of the text the scanner stands on, from 1, as far as
  // SkipWhiteCountingLines counted.
  int Line() const { return line_; }
  // Whether another word follows on the line (blanks, tabs and a carriage
  // return before its end passed over).
  bool WordFollowsOnLine();
  // True when nothing but white space is left.
  bool AtEnd();

 private:
  // A word is read whole wherever the buffer's end falls; a word longer
  // than the buffer is no number of a grid and is refused as one.
  static constexpr std::size_t kBufferSize = 1 << 16;
  // The characters of a word a message shows.
  static constexpr std::size_t kShownWord = 200;
  // Moves what is left to the front of the buffer and reads on behind it.
  void Refill();
  bool SkipWhite();
  template <typename Pass>
  bool SkipWhile(Pass pass);
  // The end of the word at the position, which it brings whole into the
  // buffer; null for a word longer than the buffer.
  const char* WholeWordEnd();

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t position_ = 0, end_ = 0;
  bool atEof_ = false;
  bool nanWords_ = false;
  int line_ = 1;
};

// One grid file read by one process. Errors log their FATAL entry and throw
// the code; a file still open when the reader goes is closed unchecked.
class GridFileReader {
 public:
  // Attempts at opening a file to be read, and the pause between two.
  static constexpr int kOpenRetries = 5;
  static constexpr int kRetryIntervalMs = 200;

  GridFileReader(DiagnosticsLog& log, std::string path) : log_(log), path_(std::move(path)) {}
  ~GridFileReader();
  GridFileReader(const GridFileReader&) = delete;
  GridFileReader& operator=(const GridFileReader&) = delete;

  const std::string& Path() const { return path_; }
  // Opens for binary reading, pausing and retrying while it fails (error 21).
  void OpenWithRetries();
  // Opens for binary reading once (error 21).
  void Open();
  // Recognises the kind by content and seeks back to the start (error 22):
  // an ASCII grid by its first word (a header key in either case), a binary
  // header by -9999 or by the model's nodata value.
  GridFileKind Recognise(double modelNodata);
  // Header values 1 to 6 (ASCII, read by key) or 1 to 12 (binary) into
  // header (error 22).
  void ReadHeader(GridFileKind kind, double header[12]);
  // Values 1 to 6 of the header read, each with its key as the file gave it.
  const HeaderAsRead& AsRead() const { return asRead_; }
  // What is wrong with a header that describes no grid (counts of columns
  // and rows that are no whole numbers from 1 to 2147483647, a cell size not
  // above 0, corners that are no finite numbers: the value as the file gave
  // it and what it must be) or more values than the file can hold; empty
  // when nothing is. The reader refuses such a file (error 22) before
  // anything is allocated for it.
  std::string HeaderFault(GridFileKind kind, const double header[12]) const;
  // Values equal to the file's nodata become the model's as they are read;
  // a file whose nodata is nan (as GIS programs write it) marks its cells of
  // no value with nan.
  void SetNodataMapping(double fileNodata, double modelNodata);
  // The rows first..last into columns 1..ncols, following the header.
  void ReadAsciiRows(Grid grid, int first, int last, int ncols);
  // After the last row nothing but white space may follow (error 22): a row
  // longer than the header's ncols, or more rows than its nrows, would shift
  // every value after it to another cell.
  void RequireAsciiEnd(int nrows, int ncols);
  // The rows first..last from their place in the file (error 22).
  void ReadBinaryRows(GridFileKind kind, Grid grid, int first, int last, int ncols);
  // Collective: every process reads its rows first..last by MPI-IO after
  // process 0 has closed its own handle. Opening gives 21, reading 22 and
  // closing 23 on every process when it failed on any.
  void ReadRowsTogether(GridFileKind kind, Grid grid, int first, int last, int ncols);
  // Error 23 when closing fails.
  void Close();

 private:
  void MapNodata(double* values, int count) const;

  DiagnosticsLog& log_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<GridTextScanner> scanner_;
  HeaderAsRead asRead_;
  double fileNodata_ = 0, modelNodata_ = 0;
  bool mapNodata_ = false;
  bool nanNodata_ = false;
};

// One grid file written by process 0, under a temporary name that replaces
// the file once it is closed (a run killed meanwhile leaves the file as it
// was). Failed writes go to the owner's write error (18); creating gives 26,
// closing 27.
class GridFileWriter {
 public:
  GridFileWriter(const modelobject& owner, std::string path, bool ascii);
  ~GridFileWriter();
  GridFileWriter(const GridFileWriter&) = delete;
  GridFileWriter& operator=(const GridFileWriter&) = delete;

  void WriteAsciiHeader(int ncols, int nrows, double xllcorner, double yllcorner, double cellsize,
                        double nodata);
  // One line of values with "%g", tab-separated; a nodata cell as the
  // header gives the nodata value.
  void WriteAsciiRow(const double* values, int count);
  void WriteBinaryHeader(const double header[12], bool asDouble);
  void WriteBinaryRow(const double* values, int count, bool asDouble);
  // Overwrites header values 7 to 12 after the rows.
  void RewriteBinaryStatistics(const double statistics[6], bool asDouble);
  void Close();

 private:
  void Put(const void* data, std::size_t size, std::size_t count);

  const modelobject& owner_;
  std::string path_;
  ReplacedFile replaced_;
  std::FILE* file_ = nullptr;
  CellText values_;
  std::vector<char> text_;
  std::vector<float> floats_;
};

// A header value of a file that differs from the model grid's: which of
// values 1 to 6, and what was expected ("xllcorner 100.2 (in whole units)").
struct GeometryDifference {
  int value;
  std::string expected;
};

// Logs that a grid or stack file does not fit the model grid, a line for
// each header value that differs: as the file gave it and as expected. The
// first line ends with firstLineEnd.
void LogGeometryMismatch(const modelobject& o, const std::string& path, const char* firstLineEnd,
                         const HeaderAsRead& asRead,
                         const std::vector<GeometryDifference>& differences);
