#include "meteo/line_reader.h"

#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_room.h"
#include "framework/number_word.h"
#include "framework/text_file.h"

static_assert(sizeof(off_t) >= 8, "data files beyond 2 GiB need 64-bit file offsets");

DiagnosticsLog& ReaderContext::BeginProgress() const {
  EndProgress();
  progressOpen_ = true;
  return *log;
}

void ReaderContext::EndProgress() const {
  if (!progressOpen_) return;
  *log << "[end-entry]";
  progressOpen_ = false;
}

DiagnosticsLog& ReaderContext::Entry() const {
  EndProgress();
  return *log;
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
  std::free(buffer_);
}

bool LineReader::Open(const std::string& path) {
  if (file_) Close();
  // A directory opens as a stream of nothing: it is no file to read.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  file_ = text_file::Open(path, "rb");
  path_ = path;
  offset_ = file_ ? static_cast<std::uint64_t>(std::ftell(file_)) : 0;
  lineNumber_ = 0;
  return file_ != nullptr;
}

bool LineReader::Seek(std::uint64_t offset) {
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  offset_ = offset;
  return true;
}

bool LineReader::ReadLine(std::string_view& line) {
  errno = 0;
  const ssize_t n = getline(&buffer_, &capacity_, file_);
  if (n < 0) {
    // A line that found no memory to grow into is no end of the file: the
    // records after it were read as missing.
    if (errno == ENOMEM) throw AllocationNeed("a line of " + path_, std::nullopt);
    return false;
  }
  offset_ += static_cast<std::uint64_t>(n);
  ++lineNumber_;
  std::size_t length = static_cast<std::size_t>(n);
  if (length > 0 && buffer_[length - 1] == '\n') --length;
  line = std::string_view(buffer_, length);
  return true;
}

bool LineReader::SkipLine() {
  // In chunks, so that a first line of any length costs no memory.
  std::vector<char> chunk(1 << 16);
  std::uint64_t passed = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file_);
    if (n == 0) break;
    if (const void* end = std::memchr(chunk.data(), '\n', n)) {
      passed += static_cast<std::uint64_t>(static_cast<const char*>(end) - chunk.data()) + 1;
      ++lineNumber_;
      return Seek(offset_ + passed);
    }
    passed += n;
  }
  offset_ += passed;
  if (passed == 0) return false;
  ++lineNumber_;
  return true;
}

std::size_t LineReader::ReadBytes(void* buffer, std::size_t count) {
  const std::size_t n = std::fread(buffer, 1, count, file_);
  offset_ += n;
  return n;
}

bool LineReader::Close() {
  if (!file_) return true;
  const int result = std::fclose(file_);
  file_ = nullptr;
  return result == 0;
}

namespace {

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

std::string Excerpt(std::string_view line) {
  constexpr std::size_t kShown = 80;
  if (line.size() <= kShown) return std::string(line);
  return std::string(line.substr(0, kShown)) + " ...";
}
