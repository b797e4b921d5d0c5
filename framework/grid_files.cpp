/*
 * Reads and writes model grids as text or binary rows, with the size checks and messages that go
 * with them. A reader is opened, recognises the kind by content, reads the header and is then told
 * the nodata mapping before it reads rows. ASCII rows continue from the scanner that the header
 * reading created, so they come strictly in file order, while binary rows are found by offset and
 * can be read as a strip, by one process or by all together. The writer takes the header first,
 * then the rows, and only its Close puts the file under its final name.
 */
#include "framework/grid_files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/file_recognition.h"
#include "framework/grid_registry.h"
#include "framework/input_file.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/shared_file_open.h"
#include "framework/text_file.h"

namespace {

// White space as isspace has it in the C locale, without a call a character:
// the grid readers test every character of every value.
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Rows read by MPI-IO pass through a buffer of about this many bytes, so that
// a strip of small rows takes few calls and a large one little memory.
constexpr std::size_t kSharedReadBytes = std::size_t{8} << 20;

}  // namespace

// A failing fstat also gives -1, so that FileHoldsValues treats the size as unknown rather than as
// an empty file.
std::int64_t FileBytes(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

// Compares by dividing the room left after the header, never by multiplying values by width, which
// could overflow. A float grid of 10 x 10 has 48 header bytes: in a file of 448 bytes the room is
// 400, a multiple of 4, and 400 / 4 is the 100 values wanted. One byte more or less fails.
bool FileHoldsValues(std::int64_t fileBytes, std::uint64_t values, std::uint64_t width,
                     std::uint64_t headerBytes) {
  // An unknown size cannot refute the header; a shortage then shows only when the values are read.
  if (fileBytes < 0) return true;
  const auto bytes = static_cast<std::uint64_t>(fileBytes);
  if (bytes < headerBytes) return false;
  const std::uint64_t room = bytes - headerBytes;
  if (width == 1) return values <= room;
  return room % width == 0 && values == room / width;
}

// PrefixDirectory changes its argument in place, so it works on a copy and the caller's name stays
// as it was.
void ThrowReadingNeed(const char* what, const std::string* directory, const std::string& fileName) {
  std::string path = fileName;
  modelobject::PrefixDirectory(directory, path);
  throw AllocationNeed(what + path, std::nullopt);
}

// Counts 8 bytes a value, with one column more than ncols because columns are numbered from 1.
// Rows 1 to 100 of a grid of 999 columns and 100 rows, one value a cell, take 8 * (100 * 1000 +
// 101) = 800808 bytes. The result is text and not an error, so the caller decides how to raise it.
std::string HoldingFault(const modelobject& o, const std::string& lead, const std::string& path,
                         RowRange rows, std::uint64_t perCell) {
  // A process that owns no rows has last below first and counts as 0 rows, not as a negative
  // number that would turn huge when made unsigned.
  const auto count = static_cast<std::uint64_t>(std::max(0, rows.last - rows.first + 1));
  const auto columns = static_cast<std::uint64_t>(o.ncols) + 1;
  // The values and the row pointers (a stack's column pointers left out):
  // no product overflows in a long double.
  const long double bytes =
      8.0L * (static_cast<long double>(count) * columns * perCell + o.nrows + 1);
  const MemoryLimit lowest = LowestMemoryLimit();
  const std::uint64_t most = lowest.limit;
  if (bytes <= static_cast<long double>(most)) return {};
  std::ostringstream fault;
  fault << lead << path << ": its rows " << rows.first << " to " << rows.last << " of " << o.ncols
        << " cells";
  if (perCell > 1) fault << " of " << perCell << " values each";
  fault << " take " << static_cast<std::uint64_t>(bytes) << " bytes, more than the " << most
        << " bytes this process can hold (" << lowest.what << ")";
  return fault.str();
}

// Every process must call this at the same point, those that succeeded too, because the maximum is
// taken over all of them. One flag of 1 makes the result true everywhere.
bool FailedAnywhere(bool failed) {
  int flag = failed ? 1 : 0;
  Parallel::AllReduceMax(&flag, 1);
  if (flag != 0) collective_section::Agree();
  return flag != 0;
}

// Tries 6 digits and adds one at a time until strtod gives the same double; 17 always suffice for
// a finite one. 1234567.5 fails at 6 and 7 digits and is kept at 8, while 0.1 passes at once. A
// nan equals nothing, so it runs through all the precisions and returns its last text.
std::string FormatRoundTrip(double value) {
  char text[40];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// --- GridTextScanner --------------------------------------------------------

void GridTextScanner::Refill() {
  // Moving the unread bytes to the front invalidates every pointer into the buffer and changes
  // position_, so callers must work out their pointers anew after a call. Once a read came back
  // short, no further one is tried.
  if (atEof_) return;
  std::memmove(buffer_.data(), buffer_.data() + position_, end_ - position_);
  end_ -= position_;
  position_ = 0;
  const std::size_t wanted = buffer_.size() - end_;
  const std::size_t got = std::fread(buffer_.data() + end_, 1, wanted, file_);
  end_ += got;
  if (got < wanted) atEof_ = true;
}

// Leaves position_ on the first character that pass rejects, refilling as often as needed. Only a
// true result means that buffer_[position_] may be read; false means the input is used up.
template <typename Pass>
bool GridTextScanner::SkipWhile(Pass pass) {
  while (true) {
    while (position_ < end_ && pass(buffer_[position_])) ++position_;
    if (position_ < end_) return true;
    if (atEof_) return false;
    Refill();
  }
}

bool GridTextScanner::SkipWhite() { return SkipWhile(IsWhite); }

bool GridTextScanner::SkipWhiteCountingLines() {
  // Each character is tested once, and a newline is white and so never the one that stops the
  // scan: no line is counted twice. Lines crossed by the other skipping methods are not counted.
  return SkipWhile([this](char c) {
    if (c == '\n') ++line_;
    return IsWhite(c);
  });
}

bool GridTextScanner::WordFollowsOnLine() {
  // The newline itself stays unread, so that SkipWhiteCountingLines can still count it. The
  // character is looked at only when the skip has found one.
  return SkipWhile([](char c) { return c != '\n' && IsWhite(c); }) && buffer_[position_] != '\n';
}

// Expects position_ on the first character of a word. The pointer returned holds until the next
// Refill, and since this method may refill, a caller must take the word's start after the call and
// not before.
const char* GridTextScanner::WholeWordEnd() {
  std::size_t scanned = position_;
  while (true) {
    const char* last = buffer_.data() + end_;
    const char* wordEnd = std::find_if(buffer_.data() + scanned, buffer_.data() + end_, IsWhite);
    // White space found inside the buffer ends the word. Reaching the buffer's end does so only
    // when the file has ended too; otherwise the word may go on.
    if (wordEnd < last || atEof_) return wordEnd;
    // The buffer's end cuts the word: read on behind it, the word moved to
    // the front, unless it fills the whole buffer.
    if (position_ == 0 && end_ == buffer_.size()) return nullptr;
    // The search resumes where it stopped. With position_ 65530 and end_ 65536, six characters are
    // already tested; Refill moves them to the front, and the search goes on at index 6.
    scanned = end_ - position_;
    Refill();
  }
}

// Does not need the word whole in the buffer, so a word longer than the buffer is passed over
// piece by piece.
bool GridTextScanner::SkipWord() {
  if (!SkipWhite()) return false;
  while (true) {
    while (position_ < end_ && !IsWhite(buffer_[position_])) ++position_;
    if (position_ < end_ || atEof_) return true;
    Refill();
  }
}

// Collects the word in pieces across refills. All of its characters are consumed and counted, but
// only the first kBufferSize are kept, so a huge word costs bounded memory.
bool GridTextScanner::ReadWord(std::string& word) {
  word.clear();
  if (!SkipWhite()) return false;
  std::size_t length = 0;
  while (true) {
    const std::size_t start = position_;
    while (position_ < end_ && !IsWhite(buffer_[position_])) ++position_;
    // The inner minimum keeps the unsigned subtraction from wrapping; at a full word the room is 0
    // and nothing more is appended.
    const std::size_t room = kBufferSize - std::min(kBufferSize, word.size());
    word.append(buffer_.data() + start, std::min(room, position_ - start));
    length += position_ - start;
    if (position_ < end_ || atEof_) break;
    Refill();
  }
  // A word of 70000 characters ends up as its first 65536 followed by "... (70000 characters)",
  // the form that Quoted looks for.
  if (length > kBufferSize) word += "... (" + std::to_string(length) + " characters)";
  return true;
}

std::string GridTextScanner::Quoted(const std::string& word) {
  std::string text = "\"";
  text.append(word, 0, kShownWord);
  if (word.size() <= kShownWord) return text += '"';
  text += "...\"";
  // A word longer than the buffer comes with its length.
  const std::size_t marked = word.ends_with(" characters)") ? word.rfind(" (") : word.npos;
  // The true length stands in the ending that ReadWord added; word.size() would give that of the
  // cut text. A 70000-character word thus shows 200 characters and "(70000 characters)".
  if (marked != word.npos) return text.append(word, marked);
  return text.append(" (").append(std::to_string(word.size())).append(" characters)");
}

// Leaves the word unread in every case, so the caller can go on with either ReadWord or
// ReadNumber.
bool GridTextScanner::NextIsKey() {
  if (!SkipWhite()) return false;
  const char* first = buffer_.data() + position_;
  if (!std::isalpha(static_cast<unsigned char>(*first))) return false;
  // "nan" or "inf" stands where a value does: the value reader judges it.
  const char* wordEnd = WholeWordEnd();
  // A word longer than the buffer is none of the keys.
  if (!wordEnd) return true;
  // WholeWordEnd may have moved the word to the front of the buffer, so the earlier pointer no
  // longer counts.
  first = buffer_.data() + position_;
  return !number_word::MeantAsNumber(std::string_view(first, wordEnd - first));
}

// The whole word must parse, not just its beginning. position_ moves past it only on success,
// which lets NextWordText fetch the offending word for the message after a failure.
bool GridTextScanner::ReadNumber(double& value) {
  if (!SkipWhite()) return false;
  const char* wordEnd = WholeWordEnd();
  if (!wordEnd) return false;
  const char* first = buffer_.data() + position_;
  if (!number_word::ParseDecimal(first, wordEnd, value)) {
    // Nan words are tried only after the decimal reading failed and only once SetNodataMapping has
    // allowed them; elsewhere a nan in the file is an error.
    if (!nanWords_ || !number_word::IsNanWord(std::string_view(first, wordEnd - first)))
      return false;
    value = std::numeric_limits<double>::quiet_NaN();
  }
  position_ = static_cast<std::size_t>(wordEnd - buffer_.data());
  return true;
}

std::string GridTextScanner::NextWordText() {
  std::string word;
  // The word "nothing" is returned without quotes only at the end of the input. A word of that
  // spelling in the file comes quoted, so ReadAsciiRows can tell the two apart.
  if (!ReadWord(word)) return "nothing";
  return Quoted(word);
}

bool GridTextScanner::AtEnd() { return !SkipWhite(); }

// --- GridFileReader ---------------------------------------------------------

GridFileReader::~GridFileReader() {
  if (file_) std::fclose(file_);
}

void GridFileReader::OpenWithRetries() {
  // What is no regular file never becomes one: no retry waits for it.
  input_file::RefuseOtherKind(log_, error_code::kGridRead, path_);
  // With kOpenRetries at 5 this makes up to six attempts with five pauses of 200 ms, about one
  // second in all. Fatal throws, so the loop ends by a return or by that error.
  for (int retriesLeft = kOpenRetries;; --retriesLeft) {
    file_ = text_file::Open(path_, "rb");
    if (file_) return;
    if (retriesLeft == 0) {
      Fatal(log_, error_code::kGridOpen, "still error opening ", path_, " - no retry.");
    }
    log_ << "FATAL: error opening " << path_ << ". Will try again in " << kRetryIntervalMs
         << " ms... (retriesleft = " << retriesLeft << ")"
         << "[end-entry]";
    // A file that another program is still writing: give it time, not the CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryIntervalMs));
  }
}

void GridFileReader::Open() {
  input_file::RefuseOtherKind(log_, error_code::kGridRead, path_);
  file_ = text_file::Open(path_, "rb");
  if (!file_) FatalOpen(log_, error_code::kGridOpen, path_);
}

// The order of the tests matters: the text header is tried first, then the binary one, then the
// GIF signature. The encoding test comes after them because it serves only to give an unrecognised
// file a more exact message.
GridFileKind GridFileReader::Recognise(double modelNodata) {
  using namespace file_recognition;
  const std::string head = ReadHead(file_);
  if (BeginsLikeAsciiHeader(AsciiHeaderKind::kGrid, head)) return GridFileKind::Ascii;
  switch (BinaryHeader(head, modelNodata)) {
    case BinaryKind::kDouble:
      return GridFileKind::Double;
    case BinaryKind::kFloat:
      return GridFileKind::Float;
    case BinaryKind::kNone:
      break;
  }
  if (head.starts_with("GIF8")) return GridFileKind::Gif;
  // An ASCII grid saved as UTF-16 holds NUL bytes between its letters.
  text_file::RefuseOtherEncoding(log_, error_code::kGridRead, path_, head);
  Fatal(log_, error_code::kGridRead,
        "could not recognise file format (neither ascii, nor single, double, or GIF) for ", path_,
        ": ", Unrecognised(AsciiHeaderKind::kGrid, head, modelNodata));
}

// A GIF has no such header: header and asRead_ are then left untouched, and the caller must get
// the geometry elsewhere.
void GridFileReader::ReadHeader(GridFileKind kind, double header[12]) {
  switch (kind) {
    case GridFileKind::Ascii: {
      // The scanner must outlive this call: its buffer has already taken bytes beyond the header
      // from the file, and ReadAsciiRows continues from them. A second scanner on the same file
      // would miss those values.
      scanner_ = std::make_unique<GridTextScanner>(file_);
      const AsciiHeader ascii = AsciiHeader::Read(AsciiHeaderKind::kGrid, *scanner_, log_, path_);
      ascii.CopyTo(header);
      asRead_ = ascii.AsRead();
      return;
    }
    case GridFileKind::Double:
      if (std::fread(header, sizeof(double), 12, file_) != 12)
        Fatal(log_, error_code::kGridRead, "error reading double value from the header of ", path_);
      break;
    case GridFileKind::Float:
      // A float header is widened value by value, so the nodata value in it gets the same rounding
      // as the float cells it is later compared with.
      for (int i = 0; i < 12; ++i) {
        float value = 0;
        if (std::fread(&value, sizeof value, 1, file_) == 1) {
          header[i] = value;
          continue;
        }
        Fatal(log_, error_code::kGridRead, "error reading double value #", i + 1,
              " from the header of ", path_);
      }
      break;
    case GridFileKind::Gif:
      return;
  }
  asRead_ = PositionalAsRead(AsciiHeaderKind::kGrid, header);
}

std::string GridFileReader::HeaderFault(GridFileKind kind, const double header[12]) const {
  if (kind == GridFileKind::Gif) return {};
  // The leading colons choose the free function; without them the name would find this member. It
  // must come first, since the casts below need counts that are whole numbers from 1 to
  // 2147483647.
  const std::string valueFault = ::HeaderFault(AsciiHeaderKind::kGrid, header, asRead_, path_);
  if (!valueFault.empty()) return valueFault;
  const double columns = header[0], rows = header[1];
  std::ostringstream fault;
  const bool binary = IsBinaryGridKind(kind);
  // Width 1 stands for text, where FileHoldsValues asks for at least one byte a value. Binary
  // kinds must match exactly: 100 x 50 doubles need 96 + 40000 = 40096 bytes.
  const std::uint64_t width = !binary                        ? 1
                              : kind == GridFileKind::Double ? sizeof(double)
                                                             : sizeof(float);
  // Both counts are at most 2147483647 here, so the product stays below 2^62 and fits.
  const auto values = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
  const std::int64_t bytes = FileBytes(file_);
  if (FileHoldsValues(bytes, values, width, binary ? 12 * width : 0)) return {};
  fault << ValuesReadingLead(kind) << path_ << ": the header gives "
        << static_cast<std::int64_t>(columns) << " x " << static_cast<std::int64_t>(rows)
        << " values, which the file's " << bytes << " bytes cannot hold (";
  if (binary)
    fault << "exactly 12 header values and one value a cell of " << width << " bytes each)";
  else
    fault << "at least one byte a value)";
  return fault.str();
}

// Call it after ReadHeader, which creates the scanner of an ASCII file; called earlier, the
// scanner would not learn to accept nan words.
void GridFileReader::SetNodataMapping(double fileNodata, double modelNodata) {
  fileNodata_ = fileNodata;
  modelNodata_ = modelNodata;
  // A nan is unequal even to itself, so the comparison in MapNodata would never find it; this flag
  // adds the isnan test.
  nanNodata_ = std::isnan(fileNodata);
  mapNodata_ = nanNodata_ || fileNodata != modelNodata;
  if (scanner_) scanner_->AcceptNanWords(nanNodata_);
}

void GridFileReader::MapNodata(double* values, int count) const {
  if (!mapNodata_) return;
  for (int i = 0; i < count; ++i)
    if (values[i] == fileNodata_ || (nanNodata_ && std::isnan(values[i]))) values[i] = modelNodata_;
}

// Never seeks: the values come from where the scanner stands, and first only says where they are
// stored. Calls must therefore follow the file's order, beginning right after the header.
void GridFileReader::ReadAsciiRows(Grid grid, int first, int last, int ncols) {
  for (int r = first; r <= last; ++r) {
    double* row = grid[r];
    for (int c = 1; c <= ncols; ++c) {
      if (scanner_->ReadNumber(row[c])) continue;
      const std::string word = scanner_->NextWordText();
      Fatal(log_, error_code::kGridRead, "error reading ascii grid ", path_,
            " in ASCII-Format in row ", r, ", col ", c, ": ", word, " read, expected a number",
            nanNodata_ ? " or nan (the file's nodata value)" : "",
            word == "nothing" ? " (the header gives " + std::to_string(ncols) + " x " +
                                    std::to_string(last) + " values)"
                              : "");
    }
    // Columns count from 1, so the mapping starts at row + 1 and leaves element 0 alone.
    MapNodata(row + 1, ncols);
  }
}

void GridFileReader::RequireAsciiEnd(int nrows, int ncols) {
  if (scanner_->AtEnd()) return;
  Fatal(log_, error_code::kGridRead, "error reading ascii grid ", path_,
        ": more follows after the ", ncols, " x ", nrows,
        " values of its header (a row longer than ncols, or more rows than nrows)");
}

void GridFileReader::ReadBinaryRows(GridFileKind kind, Grid grid, int first, int last, int ncols) {
  const bool asDouble = kind == GridFileKind::Double;
  const std::size_t width = asDouble ? sizeof(double) : sizeof(float);
  const auto n = static_cast<std::size_t>(ncols);
  // Skips the 12 header values and the rows before first, all of one width. In a float grid of 100
  // columns, row 3 starts at (2 * 100 + 12) * 4 = 848 bytes. The cast comes before the product,
  // which could overflow an int in a large grid.
  const off_t offset = (static_cast<off_t>(first - 1) * ncols + 12) * static_cast<off_t>(width);
  auto fail = [&] { Fatal(log_, error_code::kGridRead, "error reading double grid ", path_); };
  if (fseeko(file_, offset, SEEK_SET) != 0) fail();
  std::vector<float> floats(asDouble ? 0 : n);
  // The rows lie one behind the other in the file, so the single seek above serves them all.
  for (int r = first; r <= last; ++r) {
    double* values = grid[r] + 1;
    if (asDouble) {
      if (std::fread(values, width, n, file_) != n) fail();
    } else {
      if (std::fread(floats.data(), width, n, file_) != n) fail();
      for (std::size_t c = 0; c < n; ++c) values[c] = floats[c];
    }
    MapNodata(values, ncols);
  }
}

// Every process must call it, even one without rows, because the shared opening and the failure
// checks are taken jointly.
void GridFileReader::ReadRowsTogether(GridFileKind kind, Grid grid, int first, int last,
                                      int ncols) {
  InCollectiveSection("reading " + path_, [&] {
    // Does nothing on a process that has no file open. It also drops the scanner and the position,
    // so the reader cannot go on with its own handle afterwards.
    Close();
    Parallel::SharedFile shared;
    if (!OpenSharedFile(log_, shared, path_, Parallel::SharedFile::Mode::kReadOnly, path_))
      FatalOpen(log_, error_code::kGridOpen, path_);
    const bool asDouble = kind == GridFileKind::Double;
    const std::size_t width = asDouble ? sizeof(double) : sizeof(float);
    const auto n = static_cast<std::size_t>(ncols);
    // As many whole rows as fit into 8 MiB, but at least one: for 1000 columns of doubles 8388608
    // / 8000 gives 1048 rows, while a row wider than the buffer size is still read whole.
    const std::size_t rowsPerRead = std::max<std::size_t>(1, kSharedReadBytes / (n * width));
    std::vector<char> buffer(std::min<std::size_t>(rowsPerRead, last - first + 1) * n * width);
    bool ok = true;
    // r is advanced by the inner loop, one row at a time, and so stands on the next unread row
    // when a block is done.
    for (int r = first; ok && r <= last;) {
      const int count = static_cast<int>(std::min<std::size_t>(rowsPerRead, last - r + 1));
      const std::int64_t offset =
          (static_cast<std::int64_t>(r - 1) * ncols + 12) * static_cast<std::int64_t>(width);
      // A failed read only ends this process's loop. Throwing here would leave the others waiting
      // in the joint check below.
      ok = shared.ReadAt(offset, buffer.data(), count * n * width);
      for (int k = 0; ok && k < count; ++k, ++r) {
        const char* from = buffer.data() + k * n * width;
        double* values = grid[r] + 1;
        if (asDouble) {
          std::memcpy(values, from, n * width);
        } else {
          for (std::size_t c = 0; c < n; ++c) {
            float value;
            // Copied out bytewise because the buffer is one of chars, which may not be read as
            // floats through a cast pointer.
            std::memcpy(&value, from + c * width, width);
            values[c] = value;
          }
        }
        MapNodata(values, ncols);
      }
    }
    // Reached by every process, whatever its number of rows and whether or not its reads
    // succeeded; the joint check of closing follows in the same order.
    if (FailedAnywhere(!ok))
      Fatal(log_, error_code::kGridRead, "error reading double grid ", path_);
    if (FailedAnywhere(!shared.Close()))
      Fatal(log_, error_code::kGridClose, "error closing grid ", path_);
  });
}

void GridFileReader::Close() {
  if (!file_) return;
  const int result = std::fclose(file_);
  // Cleared before the error can be thrown, so the destructor does not close the handle a second
  // time. The scanner goes too, since it holds the same handle.
  file_ = nullptr;
  scanner_.reset();
  if (result == 0) return;
  Fatal(log_, error_code::kGridClose, "error closing grid ", path_);
}

// --- GridFileWriter ---------------------------------------------------------

GridFileWriter::GridFileWriter(const modelobject& owner, std::string path, bool ascii)
    : owner_(owner), path_(std::move(path)), replaced_(path_), values_(owner.nodata) {
  // Opens the name that replaced_ gives for writing, while messages name path_. path_ must stay
  // declared before replaced_, which is initialised from it.
  file_ = std::fopen(replaced_.WritePath().c_str(), ascii ? "wt" : "wb");
  if (file_) return;
  Fatal(*owner_.log, error_code::kGridCreate, "error creating ", path_,
        ascii ? " for writing in text mode." : " for writing in binary mode.");
}

// A file still open here means that Close was never reached, for instance after a write error: the
// unfinished file is discarded and not put in place.
GridFileWriter::~GridFileWriter() {
  if (!file_) return;
  std::fclose(file_);
  replaced_.Discard();
}

// Success means only that the stream took the bytes. Some may still be buffered, so a full disk
// can show as late as Close.
void GridFileWriter::Put(const void* data, std::size_t size, std::size_t count) {
  if (std::fwrite(data, size, count, file_) != count)
    owner_.ThrowWriteError(path_, error_code::kWrite);
}

std::string AsciiGridHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                            double cellsize, double nodata) {
  return "ncols\t" + std::to_string(ncols) + "\nnrows\t" + std::to_string(nrows) + "\nxllcorner\t" +
         FormatRoundTrip(xllcorner) + "\nyllcorner\t" + FormatRoundTrip(yllcorner) +
         "\ncellsize\t" + FormatRoundTrip(cellsize) + "\nnodata_value\t" + FormatRoundTrip(nodata) +
         "\n";
}

// Fills all 12 entries, the level count in the last one. RewriteBinaryStatistics later overwrites
// the last six, that count included.
void SetHeaderGeometry(double header[12], int ncols, int nrows, double xllcorner, double yllcorner,
                       double cellsize, double nodata, int levels) {
  const double geometry[12] = {static_cast<double>(ncols),
                               static_cast<double>(nrows),
                               xllcorner,
                               yllcorner,
                               cellsize,
                               nodata,
                               0,
                               0,
                               0,
                               0,
                               0,
                               static_cast<double>(levels)};
  std::copy(geometry, geometry + 12, header);
}

std::string AsciiStackHeader(const double header[12]) {
  // Every digit the values need, so that the exact geometry check of the
  // reader passes on the model's own files.
  static const char* const kWords[12] = {"stack_ncols", "nrows",  "xll",     "yll",
                                         "cs",          "nodata", "cnt",     "min",
                                         "max",         "sum",    "average", "numlevels"};
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += std::string(kWords[i]) + "\t" + FormatRoundTrip(header[i]) + "\n";
  return text;
}

void GridFileWriter::WriteAsciiHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                                      double cellsize, double nodata) {
  const std::string text = AsciiGridHeader(ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
  Put(text.data(), 1, text.size());
  // Rows written from now on show nodata cells as this header does. Before this call values_ still
  // follows the owner's nodata value, so the header has to come before the rows.
  values_ = CellText(nodata);
}

void GridFileWriter::WriteAsciiRow(const double* values, int count) {
  // Room for the longest text of each value and one character behind it: three values need two
  // tabs and the final newline, which is three. This counts on a row of at least one value. The
  // buffer is kept between rows.
  text_.resize(static_cast<std::size_t>(count) * (CellText::kLongest + 1));
  char* out = text_.data();
  for (int c = 0; c < count; ++c) {
    if (c > 0) *out++ = '\t';
    out = values_.Write(out, values[c]);
  }
  *out++ = '\n';
  Put(text_.data(), 1, static_cast<std::size_t>(out - text_.data()));
}

void GridFileWriter::WriteBinaryHeader(const double header[12], bool asDouble) {
  if (asDouble) {
    Put(header, sizeof(double), 12);
    return;
  }
  for (int i = 0; i < 12; ++i) {
    const auto value = static_cast<float>(header[i]);
    Put(&value, sizeof value, 1);
  }
}

void GridFileWriter::WriteBinaryRow(const double* values, int count, bool asDouble) {
  const auto n = static_cast<std::size_t>(count);
  if (asDouble) {
    Put(values, sizeof(double), n);
    return;
  }
  floats_.resize(n);
  for (std::size_t c = 0; c < n; ++c) floats_[c] = static_cast<float>(values[c]);
  Put(floats_.data(), sizeof(float), n);
}

// The statistics start behind six values, at byte 48 for doubles or 24 for floats. For a stack the
// sixth one passed must be its level count again. The position is left just behind the header, so
// no row may be written afterwards.
void GridFileWriter::RewriteBinaryStatistics(const double statistics[6], bool asDouble) {
  const long position = asDouble ? 6 * sizeof(double) : 6 * sizeof(float);
  if (std::fseek(file_, position, SEEK_SET) != 0) owner_.ThrowWriteError(path_, error_code::kWrite);
  if (asDouble) {
    Put(statistics, sizeof(double), 6);
    return;
  }
  for (int i = 0; i < 6; ++i) {
    const auto value = static_cast<float>(statistics[i]);
    Put(&value, sizeof value, 1);
  }
}

// To be called once, after the last write. The handle is cleared first, so that an error thrown
// below does not make the destructor close it again, and the commit happens only after a close
// without error.
void GridFileWriter::Close() {
  const int result = std::fclose(file_);
  file_ = nullptr;
  if (result != 0) {
    // The buffer's last bytes did not reach the disk (a full disk).
    replaced_.Discard();
    owner_.ThrowWriteError(path_, error_code::kWrite);
  }
  if (!replaced_.Commit(false)) ThrowNotPlaced(*owner_.log, replaced_);
}

// Only writes the entry and returns; raising the error is left to the caller.
void LogGeometryMismatch(const modelobject& o, const std::string& path, const char* firstLineEnd,
                         const HeaderAsRead& asRead,
                         const std::vector<GeometryDifference>& differences) {
  const GridView zones = o.ZoneGridView();
  // The zone grid is named only when it exists and came from a file; otherwise the message speaks
  // of the model grid.
  const std::string zoneFile = zones && zones.Entry().hasFileName ? zones.Entry().fileName : "";
  DiagnosticsLog::EntryGuard hold(*o.log);
  *o.log << "FATAL: " << path << " has not the specified grid measures (in " << o.name
         << firstLineEnd << " Its header differs from "
         << (zoneFile.empty() ? std::string("the model grid") : "the zone grid " + zoneFile) << ":";
  for (const GeometryDifference& d : differences)
    *o.log << "\n" << asRead[static_cast<std::size_t>(d.value)] << " read, expected " << d.expected;
  *o.log << "[end-entry]";
}
