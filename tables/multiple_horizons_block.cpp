#include "tables/multiple_horizons_block.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "framework/control_file.h"

namespace {

enum class Scan { kEnd, kBad, kNumber };

// The next number of text at position (white space skipped): kEnd when only
// white space is left, kBad when no number starts there (word then holds
// the word that stands there instead).
Scan NextNumber(const std::string& text, std::size_t& position, double& value,
                std::string* word = nullptr) {
  while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
    ++position;
  if (position >= text.size()) return Scan::kEnd;
  const char* start = text.c_str() + position;
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start || !std::isfinite(v)) {
    if (word) {
      std::size_t stop = position;
      while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop]))) ++stop;
      *word = text.substr(position, stop - position);
    }
    return Scan::kBad;
  }
  value = v;
  position += static_cast<std::size_t>(end - start);
  return Scan::kNumber;
}

}  // namespace

bool MultipleHorizonsBlock::IsBlockHead(std::string_view line) {
  return line.find("MultipleHorizons") != std::string_view::npos ||
         line.find("method") != std::string_view::npos || line.find('{') != std::string_view::npos;
}

bool MultipleHorizonsBlock::ReadEntryLine(ControlFile& file, std::string& line, int& lineNumber) {
  for (lineNumber = file.LineOf(file.Tell()); file.ReadLine(line); ++lineNumber)
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return true;
  return false;
}

bool MultipleHorizonsBlock::CollectBlock(ControlFile& file, const std::string& firstLine,
                                         std::string& text) {
  text = firstLine;
  if (firstLine.find('}') != std::string::npos) return true;
  std::string line;
  while (file.ReadLine(line)) {
    text += '\n';
    text += line;
    if (line.find('}') != std::string::npos) return true;
  }
  return false;
}

bool MultipleHorizonsBlock::FindNonFiniteNumber(std::string_view text, std::string& key,
                                                std::string& number) {
  const std::string copy(text);
  std::size_t position = 0;
  while (position < copy.size()) {
    const std::size_t equals = copy.find('=', position);
    if (equals == std::string::npos) return false;
    position = equals + 1;
    const std::size_t end = std::min(copy.find(';', position), copy.size());
    while (position < end) {
      const unsigned char c = static_cast<unsigned char>(copy[position]);
      if (std::isspace(c) || c == ',') {
        ++position;
        continue;
      }
      const char* start = copy.c_str() + position;
      char* stop = nullptr;
      const double v = std::strtod(start, &stop);
      // A word that merely begins like "inf" is no number.
      const bool whole =
          stop != start && (*stop == '\0' || *stop == ',' || *stop == ';' || *stop == '}' ||
                            std::isspace(static_cast<unsigned char>(*stop)));
      if (whole && !std::isfinite(v)) {
        // The key stands between the entry before (or the brace) and its '='.
        const std::size_t before = copy.find_last_of(";{", equals);
        key = copy.substr(before == std::string::npos ? 0 : before + 1,
                          equals - (before == std::string::npos ? 0 : before + 1));
        number.assign(start, static_cast<std::size_t>(stop - start));
        return true;
      }
      position += stop != start ? static_cast<std::size_t>(stop - start) : 1;
    }
  }
  return false;
}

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

MultipleHorizonsBlock::MultipleHorizonsBlock(std::string_view body, int firstLine)
    : entries_(KeyedEntries::InBraces(body, firstLine)) {}

void MultipleHorizonsBlock::RequireKnownKeys(DiagnosticsLog& log, int code,
                                             const KeySource& source) const {
  entries_.RequireKnown(log, code, source, SoilKeys());
}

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

int MultipleHorizonsBlock::LineOfLast(std::string_view key) const {
  const KeyedEntry* entry = entries_.LastEntry(key);
  return entry ? entry->line : 0;
}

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
      value = v;
      return true;
  }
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
    if (scan != Scan::kNumber) return scan == Scan::kEnd;
  }
  if (passedOver) *passedOver = text.substr(position);
  return true;
}

bool MultipleHorizonsBlock::ParseLayers(std::vector<int>& layersPerHorizon) const {
  const std::optional<std::string_view> found = entries_.Last("layers");
  if (!found) return false;
  const std::string text(*found);
  // Horizons are counted by tokens between blanks and commas; every line
  // end is a blank too, so a list spread over lines counts no empty horizon.
  std::vector<int> layers(1, 0);
  long long total = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const char c = text[position];
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      ++position;
      continue;
    }
    const char* start = text.c_str() + position;
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (end == start || value < 0 || value > INT_MAX) return false;
    total += value;
    if (total > INT_MAX) return false;
    layers.push_back(static_cast<int>(value));
    // A number's tail that is no integer ("2.5", "3x") is ignored like "%d" does.
    position += static_cast<std::size_t>(end - start);
    while (position < text.size() && text[position] != ',' &&
           !std::isspace(static_cast<unsigned char>(text[position])))
      ++position;
  }
  if (total < 1) return false;
  layers[0] = static_cast<int>(total);
  layersPerHorizon = std::move(layers);
  return true;
}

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
          if (!anyNumber) return ListResult::kEmpty;
          break;  // the last number goes on
        case Scan::kBad:
          unreadable = true;
          value = 0.0;
          break;
        case Scan::kNumber:
          value = next;
          anyNumber = true;
          break;
      }
    }
    for (int j = 0; j < layersPerHorizon[h] && layer < perLayer.size(); ++j)
      perLayer[layer++] = value;
  }
  if (perLayer.size() > 1) perLayer[0] = perLayer[1];
  if (unreadable) return ListResult::kUnreadable;
  if (passedOver) *passedOver = text.substr(position);
  return ListResult::kRead;
}
