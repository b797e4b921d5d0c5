#include "framework/ascii_header.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "framework/closest_names.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/number_word.h"

namespace {

// A key and the header value it gives; a centre key gives the centre of the
// lower-left cell, of which the corner is kept.
struct HeaderKey {
  std::string_view name;
  int value;
  bool centre = false;
};

// The keys as the writers write them; the first key of a value names it.
constexpr HeaderKey kGridKeys[] = {
    {"ncols", 0},     {"nrows", 1},           {"xllcorner", 2}, {"xllcenter", 2, true},
    {"yllcorner", 3}, {"yllcenter", 3, true}, {"cellsize", 4},  {"nodata_value", 5},
};
constexpr HeaderKey kStackKeys[] = {
    {"stack_ncols", 0}, {"nrows", 1}, {"xll", 2}, {"yll", 3}, {"cs", 4},       {"nodata", 5},
    {"cnt", 6},         {"min", 7},   {"max", 8}, {"sum", 9}, {"average", 10}, {"numlevels", 11},
};

constexpr int kCellsizeValue = 4;
constexpr int kNodataValue = 5;

// Values 7 to 11 of a stack header: statistics that the writer leaves 0 and
// no reader uses.
constexpr int kFirstStatistic = 6, kLastStatistic = 10;

struct Layout {
  std::span<const HeaderKey> keys;
  int count;  // header values
  const char* what;
  bool statistics;
  // Values a header may leave out, and what they then are: the nodata
  // value, and a stack's statistics.
  bool Optional(int value) const {
    return value == kNodataValue ||
           (statistics && value >= kFirstStatistic && value <= kLastStatistic);
  }
  double Default(int value) const {
    return value == kNodataValue ? AsciiHeader::kDefaultNodata : 0;
  }
};

Layout LayoutOf(AsciiHeaderKind kind) {
  if (kind == AsciiHeaderKind::kGrid) return {kGridKeys, 6, "grid", false};
  return {kStackKeys, 12, "stack", true};
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "xllcorner or xllcenter": the keys of one value.
std::string KeysOf(const Layout& layout, int value) {
  std::string names;
  for (const HeaderKey& key : layout.keys) {
    if (key.value != value) continue;
    if (!names.empty()) names += " or ";
    names += key.name;
  }
  return names;
}

// What a header of the layout holds, for the messages.
std::string Contents(const Layout& layout) {
  std::string text = "a header of an ASCII " + std::string(layout.what) + " holds ";
  for (int value = 0; value < layout.count; ++value) {
    if (value > 0) text += value + 1 == layout.count ? " and " : ", ";
    text += KeysOf(layout, value);
    if (layout.Optional(value)) text += " (optional)";
  }
  return text + ", one key and its value a line, in any order";
}

// What a header value must be to describe a grid: the counts of columns,
// rows and levels whole numbers an int holds (of levels one more a cell),
// the corners and the nodata value finite (or nan), the cell size above 0;
// a stack's statistics, which no reader uses, any number.
struct ValueRule {
  bool whole;
  double low, high;
  bool lowOpen;
  const char* expected;
  bool Accepts(double v) const {
    if (whole && std::trunc(v) != v) return false;
    return (lowOpen ? v > low : v >= low) && v <= high;
  }
};

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr int kLevelsValue = 11;

ValueRule RuleOf(int value) {
  switch (value) {
    case 0:
    case 1:
      return {true, 1, INT_MAX, false, "a whole number from 1 to 2147483647"};
    case 2:
    case 3:
      return {false, -kLargest, kLargest, false, "a finite number"};
    case kCellsizeValue:
      return {false, 0, kLargest, true, "a finite number above 0"};
    case kNodataValue:
      return {false, -kLargest, kLargest, false, "a finite number"};
    case kLevelsValue:
      return {true, 0, INT_MAX - 1, false, "a whole number from 0 to 2147483646"};
    default:
      return {false, -HUGE_VAL, HUGE_VAL, false, "a number"};
  }
}

// A value word read whole by the number reader, a count by the rule of
// whole numbers ("40.0", never "40.5" or "4e1"). The nodata value may be
// "nan", as GIS programs write it for a grid whose cells of no value hold
// nan: a mark, not a number.
bool HeaderValue(const std::string& text, int value, double& number) {
  const ValueRule rule = RuleOf(value);
  if (rule.whole) {
    std::int64_t whole = 0;
    if (!number_word::ParseWhole(text, whole, static_cast<std::int64_t>(rule.low),
                                 static_cast<std::int64_t>(rule.high)))
      return false;
    number = static_cast<double>(whole);
    return true;
  }
  if (number_word::ParseDecimal(text, number)) return rule.Accepts(number);
  if (value != kNodataValue || !number_word::IsNanWord(text)) return false;
  number = std::numeric_limits<double>::quiet_NaN();
  return true;
}

[[noreturn]] void RefuseUnknownKey(DiagnosticsLog& log, const Layout& layout,
                                   const std::string& word, const std::string& path) {
  std::vector<std::string_view> known;
  for (const HeaderKey& key : layout.keys) known.push_back(key.name);
  const std::vector<std::string> closest = ClosestNames(word, known);
  const std::string guess = closest.empty() ? "" : " (did you mean " + NameList(closest) + "?)";
  Fatal(log, error_code::kGridRead, "unknown key \"", word, "\" in the header of ", path, guess,
        "; ", Contents(layout));
}

}  // namespace

AsciiHeader AsciiHeader::Read(AsciiHeaderKind kind, GridTextScanner& scanner, DiagnosticsLog& log,
                              const std::string& path) {
  const Layout layout = LayoutOf(kind);
  AsciiHeader header;
  std::array<const HeaderKey*, kValues> givenBy{};
  std::string word, text;
  // A word after a value on its line must be the next key: a number there
  // would otherwise end the header unseen, and the keys after it would be
  // taken for missing.
  while (scanner.SkipWhiteCountingLines() && scanner.NextIsKey()) {
    scanner.ReadWord(word);
    const auto key = std::find_if(layout.keys.begin(), layout.keys.end(),
                                  [&](const HeaderKey& k) { return SameLetters(k.name, word); });
    if (key == layout.keys.end()) RefuseUnknownKey(log, layout, word, path);
    const auto value = static_cast<std::size_t>(key->value);
    if (const HeaderKey* before = givenBy[value]) {
      if (before == &*key)
        Fatal(log, error_code::kGridRead, "the header of ", path, " gives ", key->name, " twice; ",
              Contents(layout));
      Fatal(log, error_code::kGridRead, "the header of ", path, " gives both ", before->name,
            " and ", key->name, ", which are one value; ", Contents(layout));
    }
    text.clear();
    if (!scanner.SkipWhiteCountingLines() || !scanner.ReadWord(text) ||
        !HeaderValue(text, static_cast<int>(value), header.values_[value])) {
      // A number out of its range is told what the range is.
      const ValueRule rule = RuleOf(static_cast<int>(value));
      double number = 0;
      const bool outOfRange = rule.whole || number_word::ParseDecimal(text, number);
      Fatal(log, error_code::kGridRead, "error reading ascii value of ", word, " from ", path, ": ",
            text.empty() ? std::string("nothing") : GridTextScanner::Quoted(text),
            " read, expected ", outOfRange ? rule.expected : "a number",
            value == kNodataValue ? " (or nan)" : "");
    }
    if (scanner.WordFollowsOnLine() && !scanner.NextIsKey())
      Fatal(log, error_code::kGridRead, "the header of ", path, ", line ", scanner.Line(), ": ",
            scanner.NextWordText(), " read after ", word, " ", text,
            ", expected the next key or the end of the line; ", Contents(layout));
    givenBy[value] = &*key;
    header.asRead_[value] = word + " " + text;
  }
  for (int value = 0; value < layout.count; ++value) {
    const auto v = static_cast<std::size_t>(value);
    if (givenBy[v]) continue;
    if (!layout.Optional(value))
      Fatal(log, error_code::kGridRead, "the header of ", path, " has no ", KeysOf(layout, value),
            "; ", Contents(layout));
    header.values_[v] = layout.Default(value);
    header.asRead_[v] = std::string(KeysOf(layout, value)) + " not given (" +
                        FormatRoundTrip(header.values_[v]) + ")";
  }
  // Once the cell size is known: the corner of a centre.
  for (const HeaderKey* key : givenBy) {
    if (!key || !key->centre) continue;
    const auto value = static_cast<std::size_t>(key->value);
    header.values_[value] -= header.values_[kCellsizeValue] / 2;
    header.asRead_[value] += " (a corner at " + FormatRoundTrip(header.values_[value]) + ")";
  }
  return header;
}

bool AsciiHeader::BeginsLikeOne(AsciiHeaderKind kind, std::string_view start) {
  const std::string_view word = start.substr(0, start.find_first_of(" \t\r\n\v\f"));
  const Layout layout = LayoutOf(kind);
  // The first four letters of a key, or the whole of a shorter one.
  return std::any_of(layout.keys.begin(), layout.keys.end(), [&](const HeaderKey& key) {
    const std::size_t n = std::min<std::size_t>(4, key.name.size());
    return word.size() >= n && SameLetters(word.substr(0, n), key.name.substr(0, n));
  });
}

void AsciiHeader::CopyTo(double header[kValues]) const {
  std::copy(values_.begin(), values_.end(), header);
}

std::string HeaderFault(AsciiHeaderKind kind, const double header[12], const HeaderAsRead& asRead,
                        const std::string& path) {
  const Layout layout = LayoutOf(kind);
  for (int value = 0; value < layout.count; ++value) {
    const ValueRule rule = RuleOf(value);
    // A nodata value of nan marks the cells of no value with nan.
    if (rule.Accepts(header[value]) || (value == kNodataValue && std::isnan(header[value])))
      continue;
    return "invalid header of " + path + ": " + asRead[static_cast<std::size_t>(value)] +
           " read, expected " + rule.expected;
  }
  return {};
}

HeaderAsRead PositionalAsRead(AsciiHeaderKind kind, const double header[12]) {
  const Layout layout = LayoutOf(kind);
  HeaderAsRead asRead;
  for (const HeaderKey& key : layout.keys) {
    std::string& text = asRead[static_cast<std::size_t>(key.value)];
    if (text.empty()) text = std::string(key.name) + " " + FormatRoundTrip(header[key.value]);
  }
  return asRead;
}
