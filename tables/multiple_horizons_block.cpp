/*
 * Reads one table entry of the form "code name { key = values; ... }" and turns its values into
 * single numbers, layer counts and per-layer arrays. ReadEntryLine finds the entry's first line,
 * IsBlockHead tells whether it opens a block, and CollectBlock gathers the text that the
 * constructor is then given from its first brace on. ParseLayers has to come before
 * ParseHorizonList, because its result says how many layers each number fills. The value readers
 * move a local position through a copy of the value text and leave the entries unchanged, so they
 * can be called repeatedly.
 */
#include "tables/multiple_horizons_block.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>

#include "framework/control_file.h"
#include "framework/entry_counts.h"
#include "framework/number_word.h"

namespace {

// Outcome of one NextNumber step; value is written for kNumber alone, so in the other two cases
// the caller's variable keeps what it held.
enum class Scan { kEnd, kBad, kNumber };

// The cast matters for bytes above 127: a negative char passed to std::isspace is undefined
// behaviour.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next word of text at position (white space skipped); empty at the end.
std::string_view NextWord(std::string_view text, std::size_t& position) {
  while (position < text.size() && IsSpace(text[position])) ++position;
  const std::size_t start = position;
  while (position < text.size() && !IsSpace(text[position])) ++position;
  // At the end start equals text.size(), which substr accepts, so the result is empty and nothing
  // is thrown. The view points into the caller's text and must not outlive it.
  return text.substr(start, position - start);
}

// The next number of text at position: kEnd when only white space is left,
// kBad when the next word is no finite number as a whole (word then holds
// it, as it stands).
Scan NextNumber(const std::string& text, std::size_t& position, double& value,
                std::string* word = nullptr) {
  // The position moves past the word even when it turns out to be unreadable, so a further call
  // would go on behind it.
  const std::string_view next = NextWord(text, position);
  if (next.empty()) return Scan::kEnd;
  double v = 0;
  if (!number_word::ParseDecimal(next, v) || !std::isfinite(v)) {
    if (word) *word = next;
    return Scan::kBad;
  }
  value = v;
  return Scan::kNumber;
}

// The number before position and the word next after it, as they stand.
std::string OneNumberWords(std::string_view text, std::size_t position, std::string_view next) {
  // position stands just behind the number, so the search backwards from its last character finds
  // the blank before it. It must be at least 1, which holds once a number has been read.
  const std::size_t start = text.find_last_of(" \t\r\n", position - 1);
  const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
  return std::string(text.substr(from, position - from)) + " " + std::string(next);
}

}  // namespace

// One of the three marks is enough, so a head whose brace stands on a later line is still
// recognised. They match as substrings, case-sensitively.
bool MultipleHorizonsBlock::IsBlockHead(std::string_view line) {
  return line.find("MultipleHorizons") != std::string_view::npos ||
         line.find("method") != std::string_view::npos || line.find('{') != std::string_view::npos;
}

bool MultipleHorizonsBlock::ReadEntryLine(ControlFile& file, std::string& line, int& lineNumber,
                                          std::size_t& at) {
  // The position and line number are taken before each read, because afterwards the file stands
  // behind the line. LineOf is asked once; from there the number is counted up, blank lines
  // included.
  for (lineNumber = file.LineOf(at = file.Tell()); file.ReadLine(line);
       ++lineNumber, at = file.Tell())
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return true;
  return false;
}

bool MultipleHorizonsBlock::CollectBlock(ControlFile& file, const std::string& firstLine,
                                         std::string& text, int* headLine, std::string* head) {
  text = firstLine;
  // A block closed on its own first line is complete; reading on would swallow the next entry.
  if (firstLine.find('}') != std::string::npos) return true;
  std::string line;
  for (int lineNumber = file.LineOf(file.Tell()); file.ReadLine(line);
       lineNumber = file.LineOf(file.Tell())) {
    // Tested before the line is appended, so text never receives a section head from the file. The
    // head line has been read by then, which is why its number and text are handed back.
    if (OpensSection(line)) {
      if (headLine) *headLine = lineNumber;
      if (head) *head = line;
      return false;
    }
    // The line end keeps the last word of one line from fusing with the first word of the next.
    text += '\n';
    text += line;
    if (line.find('}') != std::string::npos) return true;
  }
  if (headLine) *headLine = file.LineCount();
  if (head) head->clear();
  return false;
}

// Words are split at white space alone, so "1,8e-5" reaches the test in one piece. The search
// stops at the first bad word; key and word stay untouched when there is none.
bool MultipleHorizonsBlock::FindUnreadableNumber(std::string& key, std::string& word) const {
  for (const KeyedEntry& entry : entries_.Entries()) {
    // The layers' own reader splits them at commas too.
    if (entry.key == "layers") continue;
    std::size_t position = 0;
    for (std::string_view next = NextWord(entry.value, position); !next.empty();
         next = NextWord(entry.value, position)) {
      // A comma that ends a word separates it from the next.
      while (next.size() > 1 && next.back() == ',') next.remove_suffix(1);
      double v = 0;
      // A word not meant as a number, such as a name, passes; one that is meant as a number must
      // parse whole and be finite.
      if (!number_word::MeantAsNumber(next) ||
          (number_word::ParseDecimal(next, v) && std::isfinite(v)))
        continue;
      key = entry.key;
      word = next;
      return true;
    }
  }
  return false;
}

// Built on the first call and shared from then on. A newly supported key has to be added here, or
// RequireKnownKeys refuses the block that holds it.
const std::vector<std::string_view>& MultipleHorizonsBlock::SoilKeys() {
  static const std::vector<std::string_view> keys = {"method",
                                                     "layers",
                                                     "ksat",
                                                     "theta_sat",
                                                     "theta_res",
                                                     "alpha",
                                                     "Par_n",
                                                     "thickness",
                                                     "EvapMaxDepth",
                                                     "ThicknessScaling",
                                                     "GrainSizeDist",
                                                     "SU_PAR00",
                                                     "SU_PAR01",
                                                     "SU_PAR02",
                                                     "SU_PAR03",
                                                     "SU_PAR04",
                                                     "SU_PAR05",
                                                     "SU_PAR06",
                                                     "SU_PAR07",
                                                     "SU_PAR08",
                                                     "SU_PAR09",
                                                     "SU_PAR10",
                                                     "Par_tau",
                                                     "k_recession",
                                                     "PMacroThresh",
                                                     "MacroCapacity",
                                                     "CapacityRedu",
                                                     "MacroDepth",
                                                     "DryHeatCapacity",
                                                     "DryDensity",
                                                     "DryThermalConduct",
                                                     "KMinFrozenSoil",
                                                     "maxratio",
                                                     "FCap",
                                                     "mSB",
                                                     "ksat_topmodel",
                                                     "suction",
                                                     "Par_m",
                                                     "MaxInterflowDepth"};
  return keys;
}

MultipleHorizonsBlock::MultipleHorizonsBlock(std::string_view body, int firstLine, std::size_t at)
    : entries_(KeyedEntries::InBraces(body, firstLine, at)) {}

void MultipleHorizonsBlock::RequireKnownKeys(DiagnosticsLog& log, int code,
                                             const KeySource& source) const {
  entries_.RequireKnown(log, code, source, SoilKeys());
}

// kLists has to match the keys whose last entry is read by ParseLayers and ParseHorizonList. A
// per-horizon key left out would be reported as taking its first entry while its last one is used.
void MultipleHorizonsBlock::WarnRepeatedKeys(DiagnosticsLog& log, const KeySource& source) const {
  static constexpr std::string_view kLists[] = {
      "layers",    "ksat",    "theta_sat",   "theta_res",       "alpha",      "Par_n",
      "thickness", "Par_tau", "k_recession", "DryHeatCapacity", "DryDensity", "DryThermalConduct",
      "Par_m"};
  // No rule refuses: the code is never thrown.
  entries_.CheckRepeatedKeys(log, 0, source, [](std::string_view key) {
    return std::ranges::find(kLists, key) != std::end(kLists) ? RepeatedKey::kLastCounts
                                                              : RepeatedKey::kFirstCounts;
  });
}

// An absent key and an entry with an unknown line both give 0; Has tells them apart.
int MultipleHorizonsBlock::LineOfLast(std::string_view key) const {
  const KeyedEntry* entry = entries_.LastEntry(key);
  return entry ? entry->line : 0;
}

// True does not mean that a number was found: the caller puts its default into value beforehand,
// and an absent key or empty value leaves it there.
bool MultipleHorizonsBlock::ParseScalar(std::string_view key, double& value,
                                        std::string* word) const {
  const std::optional<std::string_view> found = entries_.First(key);
  if (!found) return true;
  const std::string text(*found);
  std::size_t position = 0;
  double v = 0.0;
  switch (NextNumber(text, position, v, word)) {
    case Scan::kEnd:
      return true;
    case Scan::kBad:
      value = 0.0;
      return false;
    case Scan::kNumber:
      break;
  }
  // One value: a number after it is the rest of one split by a blank
  // ("150 000"), never a second value.
  const std::size_t after = position;
  // NextWord moves position past the second word, so after keeps the end of the first. For "150
  // 000" after is 3 and next is "000", and word receives both parts.
  const std::string_view next = NextWord(text, position);
  if (number_word::BeginsLikeNumber(next)) {
    if (word) *word = OneNumberWords(text, after, next);
    value = 0.0;
    return false;
  }
  value = v;
  return true;
}

bool MultipleHorizonsBlock::ParseGrainSizeDist(double* values, int count, std::string* word,
                                               std::string* passedOver) const {
  const std::optional<std::string_view> found = entries_.First("GrainSizeDist");
  if (!found) return true;
  const std::string text(*found);
  std::size_t position = 0;
  for (int i = 0; i < count; ++i) {
    const Scan scan = NextNumber(text, position, values[i], word);
    // A list that ends early is a success: with count 3 and "0.2 0.3" the third value keeps its
    // old content. passedOver is not written on this way out.
    if (scan != Scan::kNumber) return scan == Scan::kEnd;
  }
  if (passedOver) *passedOver = text.substr(position);
  return true;
}

// For "3, 2 4" the result is {9, 3, 2, 4}. layersPerHorizon is replaced only on success, so a
// refused list leaves it as it was.
bool MultipleHorizonsBlock::ParseLayers(std::vector<int>& layersPerHorizon) const {
  const std::optional<std::string_view> found = entries_.Last("layers");
  if (!found) return false;
  const std::string text(*found);
  // Horizons are counted by tokens between blanks and commas; every line
  // end is a blank too, so a list spread over lines counts no empty horizon.
  std::vector<int> layers(1, 0);
  // Wider than int, so that adding two values near INT_MAX cannot overflow before the check below.
  long long total = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const char c = text[position];
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      ++position;
      continue;
    }
    const std::size_t start = position;
    while (position < text.size() && text[position] != ',' &&
           !std::isspace(static_cast<unsigned char>(text[position])))
      ++position;
    // Each piece a whole number: "2.5" or "3x" is no count of layers.
    std::int64_t value = 0;
    // Zero is accepted, so a horizon may have no layers as long as the total reaches 1.
    if (!number_word::ParseWhole(std::string_view(text).substr(start, position - start), value, 0,
                                 INT_MAX))
      return false;
    total += value;
    if (total > INT_MAX) return false;
    layers.push_back(static_cast<int>(value));
  }
  if (total < 1) return false;
  layers[0] = static_cast<int>(total);
  layersPerHorizon = std::move(layers);
  return true;
}

// With layers {9, 3, 2, 4} and the text "0.5 0.3", layers 1 to 3 get 0.5 and layers 4 to 9 get
// 0.3, since the second number also serves the third horizon.
MultipleHorizonsBlock::ListResult MultipleHorizonsBlock::ParseHorizonList(
    std::string_view key, const std::vector<int>& layersPerHorizon, std::vector<double>& perLayer,
    std::string* word, std::string* passedOver) const {
  const std::optional<std::string_view> found = entries_.Last(key);
  if (!found) return ListResult::kAbsent;
  const std::string text(*found);
  std::size_t position = 0;
  double value = 0.0;
  bool anyNumber = false, unreadable = false;
  std::size_t layer = 1;
  for (std::size_t h = 1; h < layersPerHorizon.size(); ++h) {
    if (!unreadable) {
      double next = 0.0;
      switch (NextNumber(text, position, next, word)) {
        case Scan::kEnd:
          // No number so far means this is still the first horizon, so perLayer has not been
          // touched.
          if (!anyNumber) return ListResult::kEmpty;
          break;  // the last number goes on
        case Scan::kBad:
          // Numbers behind the bad word are not read: "0.5 x 0.2" over three horizons gives 0.5, 0
          // and 0.
          unreadable = true;
          value = 0.0;
          break;
        case Scan::kNumber:
          value = next;
          anyNumber = true;
          break;
      }
    }
    // layer runs on across horizons, and its bound keeps a perLayer shorter than the layer total
    // from being overrun. A horizon without layers still uses up its number.
    for (int j = 0; j < layersPerHorizon[h] && layer < perLayer.size(); ++j)
      perLayer[layer++] = value;
  }
  if (perLayer.size() > 1) perLayer[0] = perLayer[1];
  if (unreadable) return ListResult::kUnreadable;
  if (passedOver) *passedOver = text.substr(position);
  return ListResult::kRead;
}
