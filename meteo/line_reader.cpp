/*
 * Buffers a file in chunks that process 0 reads and broadcasts, so that line and byte reads work
 * on identical bytes in every process. Open or Seek sets the position, LineBytes and Hold call
 * Fill until a line or a byte count is held, and Take then moves the read position and the file
 * offset together. WordScanner and the parse functions split such a line through views, without
 * copying it. The ReaderContext functions end an open progress entry in the log before other text
 * begins.
 */
#include "meteo/line_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/input_file.h"
#include "framework/memory_room.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/text_file.h"

static_assert(sizeof(off_t) >= 8, "data files beyond 2 GiB need 64-bit file offsets");

DiagnosticsLog& ReaderContext::BeginProgress() const {
  EndProgress();
  progressOpen_ = true;
  return *log;
}

// The flag makes a repeated call write nothing, so Entry and BeginProgress can call this without
// knowing whether an entry is open.
void ReaderContext::EndProgress() const {
  if (!progressOpen_) return;
  *log << "[end-entry]";
  progressOpen_ = false;
}

DiagnosticsLog& ReaderContext::Entry() const {
  EndProgress();
  return *log;
}

namespace {

// What process 0 reads of the file at a time, for every process. Below the
// C library's mapping threshold: a freed mapped block would raise it, and the
// process would keep much more freed memory for the rest of the run.
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

}  // namespace

// Takes part in no broadcast, unlike Close, so a single process can destroy its reader without
// waiting for the others.
LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

// The context is kept by address and must outlive the reading.
bool LineReader::Open(const std::string& path, const ReaderContext& context) {
  if (open_) Close();
  path_ = path;
  context_ = &context;
  held_.clear();
  at_ = 0;
  atEnd_ = false;
  lineNumber_ = 0;
  std::string note;
  std::uint64_t start = 0;
  if (Parallel::Rank() == 0) {
    // Only a regular file opens: a directory reads as a stream of nothing,
    // a FIFO waits for a writer and a device may never end.
    note = input_file::NotAFileNote(path);
    file_ = note.empty() ? text_file::Open(path, "rb") : nullptr;
    // Past a byte-order mark the first offset is not 0, for example 3 after a UTF-8 mark.
    if (file_) start = static_cast<std::uint64_t>(std::ftell(file_));
  }
  notAFile_ = BroadcastText(note, 0);
  open_ = BroadcastAnswer(file_ != nullptr, 0);
  Parallel::Broadcast(&start, sizeof start, 0);
  offset_ = start;
  return open_;
}

// Processes other than 0 contribute true and take the answer of process 0. A failed seek leaves
// buffer and offset as they were; the line number is left to the caller in either case.
bool LineReader::Seek(std::uint64_t offset) {
  const bool sought = BroadcastAnswer(
      Parallel::Rank() != 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0, 0);
  if (!sought) return false;
  held_.clear();
  at_ = 0;
  atEnd_ = false;
  offset_ = offset;
  return true;
}

bool LineReader::Fill() {
  if (atEnd_) return false;
  // What was read before goes first, so that held_ keeps at most a line
  // and a chunk.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ = 0;
  const std::size_t before = held_.size();
  std::uint64_t got = 0;
  bool failed = false;
  try {
    held_.resize(before + kChunkBytes);
  } catch (const std::bad_alloc&) {
    // A line that found no memory to grow into is no end of the file.
    throw AllocationNeed("a line of " + path_, std::nullopt);
  }
  if (Parallel::Rank() == 0) {
    got = std::fread(held_.data() + before, 1, kChunkBytes, file_);
    failed = std::ferror(file_) != 0;
  }
  // Agreed on before the byte count, because a failed read can also return 0 bytes and would pass
  // for the end of the file. With at_ now 0, offset_ + before is where this chunk began.
  if (BroadcastAnswer(failed, 0))
    Fatal(context_->Entry(), error_code::kRead, "\nerror reading ", path_, " at byte ",
          offset_ + before);
  Parallel::Broadcast(&got, sizeof got, 0);
  Parallel::Broadcast(held_.data() + before, got, 0);
  held_.resize(before + got);
  // A short chunk is not yet the end; only a read of 0 bytes is.
  atEnd_ = got == 0;
  return got > 0;
}

std::size_t LineReader::Hold(std::size_t count) {
  while (held_.size() - at_ < count && Fill()) {
  }
  return held_.size() - at_;
}

// Bytes already searched are not searched again after a Fill, but the start pointer is taken anew,
// since Fill moves the bytes and may reallocate. For "ab\ncd" the first call gives 3 with ended
// set; after Take(3) the next gives 2 with ended false.
std::size_t LineReader::LineBytes(bool& ended) {
  std::size_t searched = 0;
  for (;;) {
    const char* from = held_.data() + at_;
    const std::size_t held = held_.size() - at_;
    // An empty buffer has no data pointer to search.
    const void* end =
        held > searched ? std::memchr(from + searched, '\n', held - searched) : nullptr;
    if (end) {
      ended = true;
      return static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
    }
    searched = held;
    // Giving up beyond the longest line bounds the memory that a file without line ends can use.
    if (held > input_file::kLongestLine || !Fill()) {
      ended = false;
      return held_.size() - at_;
    }
  }
}

void LineReader::Take(std::size_t count) {
  at_ += count;
  offset_ += count;
}

void LineReader::RefuseLongLine() const {
  Fatal(context_->Entry(), error_code::kRead, "\nerror reading ", path_, ": ",
        input_file::LineTooLong(lineNumber_ + 1));
}

// A blank line is 1 byte long and returns true with an empty view; only 0 bytes mean the end. A
// carriage return stays in the line, where WordScanner takes it as white space.
bool LineReader::ReadLine(std::string_view& line) {
  bool ended = false;
  const std::size_t bytes = LineBytes(ended);
  if (bytes == 0) return false;
  const std::size_t length = ended ? bytes - 1 : bytes;
  if (length > input_file::kLongestLine) RefuseLongLine();
  line = std::string_view(held_.data() + at_, length);
  Take(bytes);
  ++lineNumber_;
  return true;
}

bool LineReader::SkipLine() {
  std::string_view line;
  return ReadLine(line);
}

std::size_t LineReader::ReadBytes(void* buffer, std::size_t count) {
  const std::size_t n = std::min(count, Hold(count));
  if (n > 0) std::memcpy(buffer, held_.data() + at_, n);
  Take(n);
  return n;
}

// A second call returns true without a broadcast, so all processes must agree on open_, as Open
// ensures.
bool LineReader::Close() {
  if (!open_) return true;
  open_ = false;
  held_.clear();
  held_.shrink_to_fit();
  const bool closed = Parallel::Rank() != 0 || std::fclose(file_) == 0;
  file_ = nullptr;
  return BroadcastAnswer(closed, 0);
}

namespace {

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 can have.
bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool WordScanner::NextWord(std::string_view& word) {
  std::size_t start = 0;
  while (start < rest_.size() && IsWhite(rest_[start])) ++start;
  if (start == rest_.size()) {
    rest_ = {};
    return false;
  }
  std::size_t end = start;
  while (end < rest_.size() && !IsWhite(rest_[end])) ++end;
  word = rest_.substr(start, end - start);
  rest_.remove_prefix(end);
  return true;
}

bool WordScanner::SkipWords(int count) {
  std::string_view word;
  for (int i = 0; i < count; ++i)
    if (!NextWord(word)) return false;
  return true;
}

// The word is used up even when it is no integer, so a caller cannot retry it as a number.
bool WordScanner::NextInteger(std::int64_t& value) {
  std::string_view word;
  return NextWord(word) && ParseInteger(word, value);
}

bool WordScanner::NextNumber(double& value) {
  std::string_view word;
  return NextWord(word) && ParseNumber(word, value);
}

bool WordScanner::AtEnd() {
  std::size_t start = 0;
  while (start < rest_.size() && IsWhite(rest_[start])) ++start;
  return start == rest_.size();
}

// Uses up the scanner: afterwards NextWord finds nothing.
int WordScanner::CountWords() {
  int count = 0;
  std::string_view word;
  while (NextWord(word)) ++count;
  return count;
}

bool IsBlankLine(std::string_view line) {
  for (char c : line)
    if (!IsWhite(c)) return false;
  return true;
}

bool ParseInteger(std::string_view word, std::int64_t& value) {
  return number_word::ParseWhole(word, value);
}

bool ParseNumber(std::string_view word, double& value) {
  return number_word::ParseDecimal(word, value);
}

// A line of 81 characters comes out as its first 80 plus " ...", 84 in all.
std::string Excerpt(std::string_view line) {
  constexpr std::size_t kShown = 80;
  if (line.size() <= kShown) return std::string(line);
  return std::string(line.substr(0, kShown)) + " ...";
}
