/*
 * Tells a grid or stack file's kind from its first bytes and words the refusal when no kind fits.
 * ReadHead fetches those bytes; the other functions work on them alone and keep no state between
 * calls. Text is recognised by its first word, binary data by its 6th value, which one helper
 * tests in the machine's byte order for BinaryHeader and in the reverse order for Unrecognised.
 */
#include "framework/file_recognition.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "framework/grid_files.h"
#include "framework/model_types.h"
#include "framework/text_file.h"

namespace file_recognition {

namespace {

// Leading white space of a text header that recognition passes over.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::string_view kWhite = " \t\r\n\v\f";
// The characters of a first line a message shows.
constexpr std::size_t kShownLine = 60;
// Counted from 0, so the value lies at bytes 40 to 47 of a header of doubles and at bytes 20 to 23
// of one of floats.
constexpr std::size_t kNodataValue = 5;

// The head must hold at least (index + 1) * sizeof(T) bytes, which callers check first. The bytes
// are copied because the head need not be aligned for T.
template <typename T>
T ValueAt(std::string_view head, std::size_t index, bool reversed) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, head.data() + index * sizeof(T), sizeof(T));
  if (reversed) std::reverse(std::begin(bytes), std::end(bytes));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The binary header the head begins with when its values' bytes are read in
// this order: its 6th value tells it, a header cut after it included, which
// its reader then names as cut.
BinaryKind BinaryHeaderOrdered(std::string_view head, double modelNodata, bool reversed) {
  constexpr std::size_t kValuesUpToNodata = kNodataValue + 1;
  const auto marks = [&](double v) { return v == kNodata || v == modelNodata; };
  // Doubles need 48 bytes and floats 24, so a head of 30 bytes can only be taken for floats.
  if (head.size() >= kValuesUpToNodata * sizeof(double) &&
      marks(ValueAt<double>(head, kNodataValue, reversed)))
    return BinaryKind::kDouble;
  if (head.size() < kValuesUpToNodata * sizeof(float)) return BinaryKind::kNone;
  const float v = ValueAt<float>(head, kNodataValue, reversed);
  // Converting a double beyond the float range is undefined, so a model nodata value such as 1e300
  // is compared as a double only.
  const bool modelNodataIsFloat = std::fabs(modelNodata) <= FLT_MAX;
  // Both values are rounded to float first: -9999.9 stored as a float differs from the double
  // -9999.9 and would not match it otherwise.
  if (v == static_cast<float>(kNodata) ||
      (modelNodataIsFloat && v == static_cast<float>(modelNodata)))
    return BinaryKind::kFloat;
  return BinaryKind::kNone;
}

// The text's first line after leading white space, as a message shows it:
// quoted, a byte that is no printable ASCII as \xNN, a long line cut.
std::string FirstLineShown(std::string_view head) {
  // A head of white space alone gives npos, which substr would throw on; cut to the size, it gives
  // an empty line.
  const std::size_t start = std::min(head.find_first_not_of(kWhite), head.size());
  std::string_view line = head.substr(start);
  line = line.substr(0, line.find_first_of("\r\n"));
  std::ostringstream shown;
  shown << '"';
  for (std::size_t i = 0; i < std::min(line.size(), kShownLine); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // Quotes and backslashes are escaped too, so that the shown text stays unambiguous; a tab
    // appears as \x09.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      shown << static_cast<char>(c);
    else
      shown << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c)
            << std::dec;
  }
  shown << (line.size() > kShownLine ? "...\"" : "\"");
  return shown.str();
}

std::string Keys(AsciiHeaderKind kind) {
  return kind == AsciiHeaderKind::kGrid
             ? "a key of an ASCII grid's header (ncols, nrows, xllcorner, xllcenter, yllcorner, "
               "yllcenter, cellsize or nodata_value, in either case)"
             : "a key of an ASCII stack's header (stack_ncols, nrows, xll, yll, cs, nodata, cnt, "
               "min, max, sum, average or numlevels, in either case)";
}

}  // namespace

std::string ReadHead(std::FILE* file) {
  std::string head(kHeadBytes, '\0');
  // Cut to the bytes really read: a short file gives a short head and an empty file an empty one.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  text_file::Rewind(file);
  return head;
}

bool BeginsLikeAsciiHeader(AsciiHeaderKind kind, std::string_view head) {
  const std::size_t start = head.find_first_not_of(kWhite);
  // The npos test must come first, since substr would throw for a head without any word.
  return start != std::string_view::npos && AsciiHeader::BeginsLikeOne(kind, head.substr(start));
}

BinaryKind BinaryHeader(std::string_view head, double modelNodata) {
  return BinaryHeaderOrdered(head, modelNodata, false);
}

std::string Unrecognised(AsciiHeaderKind kind, std::string_view head, double modelNodata) {
  const bool grid = kind == AsciiHeaderKind::kGrid;
  const char* what = grid ? "grid" : "stack";
  // Only the reversed order is tried here, so call this after BinaryHeader has returned kNone; a
  // head it accepts would still be described as unrecognised.
  const BinaryKind reversed = BinaryHeaderOrdered(head, modelNodata, true);
  if (reversed != BinaryKind::kNone) {
    // The file's order is the opposite of the machine's: a little-endian machine reports the file
    // as big-endian and asks for little-endian.
    const bool little = std::endian::native == std::endian::little;
    return std::string("a binary ") + what + " of " +
           (reversed == BinaryKind::kDouble ? "doubles" : "floats") + " in the other byte order (" +
           (little ? "big" : "little") +
           "-endian): its 6th header value is the nodata value only with its bytes reversed; "
           "expected the byte order of this machine (" +
           (little ? "little" : "big") + "-endian): write the " + what + " in that order";
  }
  std::ostringstream text;
  if (head.find_first_not_of(kWhite) == std::string_view::npos)
    text << (head.empty() ? "the file is empty" : "the file holds only white space");
  else
    text << "found " << FirstLineShown(head) << " on its first line";
  text << ", expected " << Keys(kind);
  if (grid) text << ", \"GIF8\" of a GIF image,";
  text << " or the header of a binary " << what
       << " of 12 doubles or floats whose 6th value, the nodata value, is -9999";
  if (modelNodata != kNodata) text << " or " << FormatRoundTrip(modelNodata);
  // Values of a file that holds NUL bytes, which no text does.
  if (head.find('\0') != std::string_view::npos &&
      head.size() >= (kNodataValue + 1) * sizeof(double))
    text << " (read as a double it is "
         << FormatRoundTrip(ValueAt<double>(head, kNodataValue, false)) << ", as a float "
         << FormatRoundTrip(ValueAt<float>(head, kNodataValue, false)) << ")";
  return text.str();
}

}  // namespace file_recognition
