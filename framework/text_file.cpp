/*
 * Opens and reads text files, passes over a UTF-8 byte-order mark and refuses text whose first
 * bytes show UTF-16 or UTF-32. Open and Rewind leave a FILE* just after the mark; for a stream the
 * caller calls SkipByteOrderMark before its first read. RequireUtf8 fetches the head of a file and
 * leaves the verdict to OtherEncoding, by way of RefuseOtherEncoding.
 */
#include "framework/text_file.h"

#include <cstring>
#include <new>

#include "framework/fatal_error.h"
#include "framework/input_file.h"

namespace text_file {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Without the literal's closing NUL: 3 bytes.
constexpr std::size_t kMarkBytes = sizeof kByteOrderMark - 1;

// The count is tested first, so a short read is no mark and its unfilled bytes are not compared.
bool IsByteOrderMark(const char* bytes, std::size_t count) {
  return count == kMarkBytes && std::memcmp(bytes, kByteOrderMark, kMarkBytes) == 0;
}

}  // namespace

std::FILE* Open(const std::string& path, const char* mode) {
  std::FILE* file = input_file::OpenRegular(path, mode);
  if (file) SkipByteOrderMark(file);
  return file;
}

bool SkipByteOrderMark(std::FILE* file) {
  const long start = std::ftell(file);
  char bytes[kMarkBytes];
  if (IsByteOrderMark(bytes, std::fread(bytes, 1, kMarkBytes, file))) return true;
  // A file shorter than the mark has already met its end here; the flags are cleared and the
  // position restored so that the reader starts afresh.
  std::clearerr(file);
  std::fseek(file, start, SEEK_SET);
  return false;
}

bool SkipByteOrderMark(std::istream& in) {
  const std::istream::pos_type start = in.tellg();
  char bytes[kMarkBytes];
  in.read(bytes, kMarkBytes);
  if (IsByteOrderMark(bytes, static_cast<std::size_t>(in.gcount()))) return true;
  // Must come before seekg, which does not move a stream whose failbit a short read has set.
  in.clear();
  in.seekg(start);
  return false;
}

void Rewind(std::FILE* file) {
  // This goes back to the first byte, before the mark, which has to be passed over again.
  std::rewind(file);
  SkipByteOrderMark(file);
}

namespace {

// Runs a formatted read with badbit added to the exception mask, so that std::bad_alloc reaches
// the caller instead of just marking the stream bad. A std::ios_base::failure is swallowed, and
// the result is then told from the stream's state.
template <typename Read>
bool ReadThrowingMemoryFailures(std::istream& in, Read read) {
  const std::ios::iostate thrown = in.exceptions();
  try {
    // The stream rethrows what its reading threw where badbit is thrown.
    in.exceptions(thrown | std::ios::badbit);
    read();
  } catch (const std::bad_alloc&) {
    in.exceptions(thrown);
    throw;
  } catch (const std::ios_base::failure&) {
  }
  // Setting the mask tests the state at once: a caller whose own mask covers the failure still
  // gets its exception here.
  in.exceptions(thrown);
  return !in.fail();
}

}  // namespace

LineRead ReadLine(std::istream& in, std::string& line) {
  line.clear();
  // A last line without a line end left eofbit set; the next call stops here and sets failbit, as
  // std::getline does.
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return LineRead::kEnd;
  }
  // Character by character from the stream's buffer, as std::getline reads,
  // but never past the longest line.
  std::streambuf& buffer = *in.rdbuf();
  try {
    for (;;) {
      const int c = buffer.sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // "a\nb" gives "a", then "b" with eofbit alone, then kEnd; a text that ends in a line end
        // adds no empty line.
        in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
        return line.empty() ? LineRead::kEnd : LineRead::kLine;
      }
      if (c == '\n') return LineRead::kLine;
      // Tested after the line end, so a line of exactly kLongestLine bytes still passes.
      if (line.size() == input_file::kLongestLine) {
        in.setstate(std::ios::failbit);
        return LineRead::kTooLong;
      }
      line.push_back(static_cast<char>(c));
    }
  } catch (const std::bad_alloc&) {
    // Has to stand before the catch-all, which would turn it into the end of the text.
    throw;
  } catch (...) {
    // A read error ends the text.
    in.clear(in.rdstate() | std::ios::badbit);
    return LineRead::kEnd;
  }
}

bool ReadWord(std::istream& in, std::string& word) {
  return ReadThrowingMemoryFailures(in, [&] { in >> word; });
}

std::string OtherEncoding(std::string_view head) {
  // Text begins with a letter, a digit or a blank: in UTF-16 and UTF-32 its
  // code units carry NUL bytes beside it.
  const auto byte = [&](std::size_t i) {
    // 0x100 equals no byte value, so a missing byte is taken neither for NUL nor for part of a
    // mark.
    return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u;
  };
  // Both little-endian marks begin FF FE; two NUL bytes after them decide for UTF-32.
  if (byte(0) == 0xFF && byte(1) == 0xFE)
    return byte(2) == 0 && byte(3) == 0 ? "UTF-32, little-endian, with a byte-order mark"
                                        : "UTF-16, little-endian, with a byte-order mark";
  if (byte(0) == 0xFE && byte(1) == 0xFF) return "UTF-16, big-endian, with a byte-order mark";
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)
    return "UTF-32, big-endian, with a byte-order mark";
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) != 0 && byte(3) != 0x100u)
    return "UTF-32, big-endian";
  // Tested before UTF-16: "1" in UTF-32 is 31 00 00 00, which would also pass the little-endian
  // UTF-16 test below.
  if (byte(0) != 0 && byte(0) != 0x100u && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
    return "UTF-32, little-endian";
  if (byte(0) == 0 && byte(1) != 0 && byte(1) != 0x100u) return "UTF-16, big-endian";
  if (byte(0) != 0 && byte(0) != 0x100u && byte(1) == 0) return "UTF-16, little-endian";
  return {};
}

namespace {

// The first bytes of a file, as many as tell its encoding; none of what is
// no regular file.
std::string HeadOf(const std::string& path) {
  // Not through Open, which would pass over a mark; the head must begin at byte 0.
  std::FILE* file = input_file::OpenRegular(path, "rb");
  if (!file) return {};
  char head[4] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return std::string(head, got);
}

}  // namespace

std::string OtherEncodingOf(const std::string& path) { return OtherEncoding(HeadOf(path)); }

std::string NotUtf8Text(std::string_view file, std::string_view encoding) {
  return std::string(file) + " is no UTF-8 text but " + std::string(encoding) +
         ": save it as UTF-8 (or ASCII) text";
}

void RefuseOtherEncoding(DiagnosticsLog& log, int code, std::string_view file,
                         std::string_view head, std::string_view lead) {
  const std::string encoding = OtherEncoding(head);
  if (encoding.empty()) return;
  // Fatal throws, so the call with a lead is not reached from here.
  if (lead.empty()) Fatal(log, code, NotUtf8Text(file, encoding));
  Fatal(log, code, lead, NotUtf8Text(file, encoding));
}

void RequireUtf8(DiagnosticsLog& log, int code, const std::string& path, std::string_view file,
                 std::string_view lead) {
  RefuseOtherEncoding(log, code, file, HeadOf(path), lead);
}

}  // namespace text_file
