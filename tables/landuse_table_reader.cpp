// Reading [landuse_table]: the one-line form (method 1) and the keyed blocks
// of methods 2 to 6.

#include <climits>
#include <cmath>
#include <concepts>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/value_check.h"
#include "tables/block_head.h"
#include "tables/landuse_record.h"
#include "tables/landuse_text_scan.h"
#include "tables/parameter_tables.h"

namespace {

constexpr const char* kMethodKeywords[] = {"VariableDayCount", "DynamicPhenology_1",
                                           "DynamicPhenology_2", "DynamicPhenology_3",
                                           "DynamicPhenology_4"};
constexpr int kMethodOfKeyword[] = {2, 3, 4, 5, 6};

int MethodOfKeyword(std::string_view keyword) {
  for (int k = 0; k < 5; ++k)
    if (keyword == kMethodKeywords[k]) return kMethodOfKeyword[k];
  return 0;
}

// Every key a block may hold; a method reads those it needs.
constexpr std::string_view kBlockKeys[] = {"method",
                                           "RootDist",
                                           "TReduWet",
                                           "useInternalParameters",
                                           "LimitReduWet",
                                           "HReduDry",
                                           "StartVegetationPeriodForBalance",
                                           "StopVegetationPeriodForBalance",
                                           "JDVegetationResetForBalance",
                                           "JDVegetationWriteForBalance",
                                           "IntercepCap",
                                           "StressFactorDynPhen",
                                           "JulDays",
                                           "F*",
                                           "DP1_t1_dorm",
                                           "DP1_T_Bf",
                                           "JDReset_TStart",
                                           "maxStartJDforDP1",
                                           "DP2_t0_dorm",
                                           "DP2_t1_dorm",
                                           "DP2_T_Bf",
                                           "DP2_T_Bc",
                                           "DP2_Par_a",
                                           "DP2_Par_b",
                                           "DP2_Offset_1",
                                           "DP2_Offset_2",
                                           "DP4_t0_dorm",
                                           "DP4_t1_dorm",
                                           "DP4_T0",
                                           "DP4_T1",
                                           "DP4_Par_a",
                                           "DP4_Par_b",
                                           "DP4_T_xylstop",
                                           "DP4_t_xs1",
                                           "DP4_SPSLF",
                                           "ForcingThreshold",
                                           "Albedo",
                                           "rsc",
                                           "LAI",
                                           "Z0",
                                           "VCF",
                                           "RootDepth",
                                           "AltDep",
                                           "rs_interception",
                                           "rs_evaporation",
                                           "SoilTillage",
                                           "SR_cultivation",
                                           "SR_CropDistX",
                                           "SR_CropDistY",
                                           "SR_K_ST",
                                           "SR_C_WR",
                                           "SR_rough_coeff1",
                                           "SR_rough_coeff2",
                                           "SR_StemDiameter",
                                           "SR_ResidCovrg",
                                           "n-factor",
                                           "nf_freezing",
                                           "nf_thawing"};

// The first word of a text, white space skipped.
std::string_view FirstWord(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of(" \t\r\n", start);
  return text.substr(start, end == std::string_view::npos ? end : end - start);
}

// The method keyword of a block head, empty for a line of the one-line form.
std::string BlockKeyword(const std::string& line) {
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return {};
  for (const char* keyword : kMethodKeywords)
    if (line.find(keyword) != std::string::npos) return keyword;
  return {};
}

// Fixpoint and tillage days: days of a year, negative for the fixpoint a
// cell's start of vegetation sets.
constexpr int kDayLimit = 366;

// Refuses a day list with a day outside -366..366 (its entry 0 is the last
// day one year back, which must not overflow), naming where the list stands
// (place(), built for a refusal alone: it reads the user's file).
template <std::invocable Place>
void CheckDays(DiagnosticsLog& log, const Place& place, const char* key,
               const std::vector<int>& days) {
  static constexpr ValueCheck kDay =
      ValueCheck::Between(-kDayLimit, kDayLimit)
          .WithCode(error_code::kLanduseTable)
          .Expecting("a day of the year, -366 to 366 (below 1: set by the start of vegetation)");
  for (std::size_t i = 1; i < days.size(); ++i) {
    if (!kDay.Accepts(days[i]))
      RequireValue(log, days[i], kDay, place(), std::string(key) + " entry " + std::to_string(i));
  }
}

// Fixpoints that are all days of the year (the one-line form and
// VariableDayCount) must follow the year: the interval search takes the
// first fixpoint at or after a day, so a day that falls back was used out of
// its place, between the wrong neighbours. A day of 0 or less stands for a
// start not yet reached, no place in the year.
template <std::invocable Place>
void CheckRisingDays(DiagnosticsLog& log, const Place& place, const std::vector<int>& days) {
  for (std::size_t i = 2; i < days.size(); ++i) {
    if (days[i - 1] < 1 || days[i] < 1 || days[i] >= days[i - 1]) continue;
    const std::string expected = "a day not before entry " + std::to_string(i - 1) + " (" +
                                 std::to_string(days[i - 1]) + "): the fixpoint days must not fall";
    RequireValue(
        log, days[i],
        ValueCheck::AtLeast(days[i - 1]).WithCode(error_code::kLanduseTable).Expecting(expected),
        place(), "JulDays entry " + std::to_string(i));
  }
}

// RootDist and HReduDry after the root depths of a one-line land use: a
// line that ends before them leaves them 0, as stored tables rely on, but a
// word in their place is no 0. Words after HReduDry are passed over.
void ReadRootValues(DiagnosticsLog& log, std::string_view rest, std::string_view place,
                    double& rootDist, double& hReduDry) {
  landuse_text::ValueScanner values(rest);
  for (auto [key, field] : {std::pair{"RootDist", &rootDist}, std::pair{"HReduDry", &hReduDry}}) {
    if (values.NextDouble(*field)) continue;
    if (values.Last().empty()) return;
    RefuseWord(log, error_code::kLanduseTable, place, key, values.Last());
  }
}

// Reads entries 1..count of a list from the start of text; entry 0 = entry
// count. False when the text runs out first; a word where a number stands
// goes to word (empty when the text ran out). rest receives what follows the
// count's values.
template <typename T>
bool ReadList(std::string_view text, std::vector<T>& list, int count, std::string& word,
              std::string* rest = nullptr) {
  list.assign(count + 1, T());
  landuse_text::ValueScanner scanner(text);
  for (int i = 1; i <= count; ++i) {
    bool read;
    if constexpr (std::is_same_v<T, int>)
      read = scanner.NextInt(list[i]);
    else
      read = scanner.NextDouble(list[i]);
    if (!read) {
      word = scanner.Last();
      return false;
    }
  }
  list[0] = list[count];
  if (rest) *rest = scanner.Rest();
  return true;
}

// Where a land use's values stand, for the messages that name one.
std::string Where(int code) { return "[landuse_table], land use " + std::to_string(code); }

// The place of a land use's key, with the file and the line of its entry
// where they are known.
std::string KeyPlace(int code, std::string_view file, const KeyedEntries& block,
                     std::string_view key) {
  const KeyedEntry* entry = block.FirstEntry(key);
  return EntryPlace({file, Where(code)}, entry ? entry->line : 0);
}

// Reads a list as above; a word in it is named, a list that runs short has
// the general entry alone.
template <typename T>
void ReadList(DiagnosticsLog& log, int code, std::string_view key, std::string_view text,
              std::vector<T>& list, int count) {
  std::string word;
  if (ReadList(text, list, count, word)) return;
  if (word.empty()) throw error_code::kLanduseTable;
  RefuseWord(log, error_code::kLanduseTable, Where(code), key, word,
             std::is_same_v<T, int> ? "a whole number" : "a finite number");
}

// The keys of one block, each taken at its first entry. Every failure
// throws; the caller adds the general entry.
class BlockKeys {
 public:
  BlockKeys(DiagnosticsLog& log, const KeyedEntries& entries, int code, std::string_view file = {})
      : log_(log), entries_(entries), code_(code), file_(file), where_(Where(code)) {}

  std::optional<std::string_view> Value(std::string_view key) const { return entries_.First(key); }

  template <typename T>
  void Required(std::string_view key, T& field) const {
    const auto value = Value(key);
    if (!value) RefuseMissing(key);
    Convert(key, *value, field);
  }

  // A key the block's method needs and the block lacks: named with the
  // block's place, before the general entry.
  [[noreturn]] void RefuseMissing(std::string_view key) const {
    const std::vector<KeyedEntry>& entries = entries_.Entries();
    Fatal(log_, error_code::kLanduseTable,
          EntryPlace(Source(), entries.empty() ? 0 : entries[0].line), ": the key ", key,
          " is missing; every block of its method gives it");
  }

  template <typename T>
  void Optional(std::string_view key, T& field, T absent) const {
    const auto value = Value(key);
    if (value) {
      Convert(key, *value, field);
    } else {
      field = absent;
      NoteDefaultTaken(key, static_cast<double>(absent));
    }
  }

  // A required key whose absence has an entry of its own.
  template <typename T>
  void Named(std::string_view key, T& field) const {
    if (!Value(key)) {
      // Named with the block's place too: the code alone left the file and
      // the line to be searched.
      const std::vector<KeyedEntry>& entries = entries_.Entries();
      Fatal(log_, error_code::kLanduseTable, "parameter \"", key, "\" not found for land use ",
            code_, "\n", EntryPlace(Source(), entries.empty() ? 0 : entries[0].line), ": the key ",
            key, " is missing; its phenology needs it");
    }
    Required(key, field);
  }

  // A list of count values, one for each (eachFor: "one per fixpoint"): a
  // word in it is named, one that runs short is refused naming the key and
  // the count, and values after the count are told.
  void RequiredList(std::string_view key, std::vector<double>& list, int count,
                    std::string_view eachFor = kPerFixpoint) const {
    const KeyedEntry* entry = entries_.FirstEntry(key);
    if (!entry) RefuseMissing(key);
    std::string word, rest;
    if (!ReadList(entry->value, list, count, word, &rest)) {
      if (word.empty())
        RefuseTooFewValues(log_, error_code::kLanduseTable, Source(), entry->line, key, count,
                           eachFor, entry->value);
      RefuseWord(log_, error_code::kLanduseTable, where_, key, word, "a finite number");
    }
    if (rest.find_first_not_of(" \t\r\n") != std::string::npos)
      WarnValuesPassedOver(log_, Source(), entry->line, key, count, eachFor, rest);
  }

  void OptionalList(std::string_view key, std::vector<double>& list, int count,
                    double absent) const {
    if (Value(key)) {
      RequiredList(key, list, count);
    } else {
      list.assign(count + 1, absent);
      NoteDefaultTaken(key, absent);
    }
  }

  void OptionalCoefficients(std::string_view key, std::vector<double>& list) const {
    if (Value(key)) {
      RequiredList(key, list, 3, "three roughness coefficients");
    } else {
      list = {0, 0.0198, 0.712, 0.142};
      NoteDefaultTaken(key, std::span<const double>(list).subspan(1));
    }
  }

  DiagnosticsLog& log() const { return log_; }
  int code() const { return code_; }

 private:
  // A word where a number stands was read as 0 and ran on; a number no
  // double or int holds is refused as written.
  void Convert(std::string_view key, std::string_view text, double& field) const {
    std::string word;
    if (!landuse_text::LeadingDouble(text, field, word))
      RefuseWord(log_, error_code::kLanduseTable, Where(code_), key, word);
    RequireValue(log_, field, kFinite, Where(code_), key, word);
  }
  void Convert(std::string_view key, std::string_view text, int& field) const {
    std::string word;
    long long value = 0;
    if (!landuse_text::LeadingInteger(text, value, word))
      RefuseWord(log_, error_code::kLanduseTable, Where(code_), key, word, "a whole number");
    RequireValue(log_, static_cast<double>(value), kInt, Where(code_), key, word);
    field = static_cast<int>(value);
  }

  KeySource Source() const { return {file_, where_}; }

  static constexpr ValueCheck kFinite = ValueCheck::Finite().WithCode(error_code::kLanduseTable);
  static constexpr ValueCheck kInt =
      ValueCheck::Between(INT_MIN, INT_MAX).WithCode(error_code::kLanduseTable);
  static constexpr std::string_view kPerFixpoint = "one per fixpoint of JulDays";

  DiagnosticsLog& log_;
  const KeyedEntries& entries_;
  int code_;
  std::string_view file_;
  std::string where_;
};

}  // namespace

void LanduseRecord::CheckName(DiagnosticsLog& log) const {
  if (name.size() <= landuse_text::kMaxNameLength) return;
  Fatal(log, error_code::kLanduseTable, "landuse table code ", code, ": the name is longer than ",
        static_cast<int>(landuse_text::kMaxNameLength), " characters: ", name);
}

void LanduseRecord::SetOneLineDefaults() {
  // The one-line form gives none of these; the sub-models that read them get
  // what the block form takes for an absent key, so no list stays unset.
  rs_interception.assign(kMonthlyValueCount, 20.0);
  SR_cultivation = 3;
  SR_CropDistX = SR_CropDistY = 0.3;
  SR_K_ST = 10.0;
  SR_C_WR = 1.5;
  SR_rough_coeff1 = SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
  SR_StemDiameter.assign(fixpointCount + 1, 0.01);
  SR_ResidCovrg.assign(fixpointCount + 1, 0.01);
  nFactor.assign(fixpointCount + 1, kNotGiven);
  nf_freezing = nf_thawing = kNotGiven;
  tillageCount = 0;
  SoilTillage = {-9999};
}

std::string LanduseRecord::ReadOneLineValues(DiagnosticsLog& log, const std::string& line,
                                             std::string_view file, int lineNumber) {
  landuse_text::ValueScanner values(line);
  // A line that holds a '{' was meant as a block, whose head needs its
  // method entry.
  const std::string expected =
      line.find('{') == std::string::npos
          ? std::string()
          : "; a block's head needs its entry method = VariableDayCount, DynamicPhenology_1, "
            "DynamicPhenology_2, DynamicPhenology_3 or DynamicPhenology_4";
  const auto refuse = [&](std::string_view key, std::string_view what) {
    const std::string place = EntryPlace({file, Where(code)}, lineNumber);
    // The general entry names a line that does not begin with a number code 0.
    if (key == "code" && !landuse_text::ValueScanner(line).AtEnd()) code = 0;
    if (values.Last().empty())
      Fatal(log, error_code::kLanduseTable, place, ": the line ended before ", key,
            ", expected the values of a land use of the one-line form: code, name, albedo, rsc "
            "of January to December, four JulDays and four each of LAI, Z0, VCF and RootDepth",
            expected);
    RefuseWord(log, error_code::kLanduseTable, place, key, values.Last(),
               std::string(what) + expected);
  };
  int lineCode = 0;
  if (!values.NextInt(lineCode)) refuse("code", "a whole number");
  code = lineCode;
  if (!values.NextWord(name)) refuse("name", "a word");
  double albedo = 0;
  if (!values.NextDouble(albedo)) refuse("albedo", "a number");
  Albedo.assign(fixpointCount + 1, albedo);

  rsc.assign(kMonthlyValueCount, 0.0);
  JulDays.assign(fixpointCount + 1, 0);
  const auto entry = [](std::string_view key, int i) {
    return std::string(key) + " entry " + std::to_string(i);
  };
  for (int month = 1; month <= 12; ++month)
    if (!values.NextDouble(rsc[month])) refuse("rsc of month " + std::to_string(month), "a number");
  for (int i = 1; i <= fixpointCount; ++i)
    if (!values.NextInt(JulDays[i])) refuse(entry("JulDays", i), "a whole number");
  for (auto [key, list] : {std::pair{"LAI", &LAI}, std::pair{"Z0", &Z0}, std::pair{"VCF", &VCF},
                           std::pair{"RootDepth", &RootDepth}}) {
    list->assign(fixpointCount + 1, 0.0);
    for (int i = 1; i <= fixpointCount; ++i)
      if (!values.NextDouble((*list)[i])) refuse(entry(key, i), "a number");
    (*list)[0] = (*list)[fixpointCount];
  }
  return values.Rest();
}

void LanduseRecord::ParseOldFormatLine(DiagnosticsLog& log, const std::string& line, int variant,
                                       std::string_view file, int lineNumber) {
  method = kOneLine;
  fixpointCount = 4;
  try {
    const std::string rest = ReadOneLineValues(log, line, file, lineNumber);
    if (variant == ParameterTables::kRichardsVariant)
      ReadRootValues(log, rest, EntryPlace({file, Where(code)}, lineNumber), RootDist, HReduDry);
  } catch (int) {
    Fatal(log, error_code::kLanduseTable, "landuse table code ", code,
          ": some values could not be read\n", line);
  }
  CheckName(log);
  const auto place = [&] { return EntryPlace({file, Where(code)}, lineNumber); };
  CheckDays(log, place, "JulDays", JulDays);
  CheckRisingDays(log, place, JulDays);

  rsc[0] = rsc[12];
  rsc[13] = rsc[1];
  rs_evaporation = rsc;
  JulDays[0] = JulDays[fixpointCount] - 366;
  ShiftedJulDays = JulDays;
  AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
  TReduWet = 0.95;
  LimitReduWet = 0;
  SetOneLineDefaults();
  RequireRanges(log, nullptr, file, lineNumber);
}

void LanduseRecord::ParseJulDays(DiagnosticsLog& log, const KeyedEntries& block,
                                 std::string_view file) {
  const auto value = block.First("JulDays");
  if (!value) BlockKeys(log, block, code, file).RefuseMissing("JulDays");
  // The value queries need at least one fixpoint.
  fixpointCount = landuse_text::CountListPieces(*value);
  if (fixpointCount < 1)
    Fatal(log, error_code::kLanduseTable, KeyPlace(code, file, block, "JulDays"),
          ", JulDays: no day read, expected one fixpoint day or more");
  ReadList(log, code, "JulDays", *value, JulDays, fixpointCount);
  const auto place = [&] { return KeyPlace(code, file, block, "JulDays"); };
  CheckDays(log, place, "JulDays", JulDays);
  if (method == kVariableDayCount) CheckRisingDays(log, place, JulDays);
  JulDays[0] = JulDays[fixpointCount] - 366;
  ShiftedJulDays = JulDays;
  if (method != kDynamicPhenology3) return;
  if (JulDays[1] != 1) {
    Fatal(log, error_code::kLanduseTable, "Error in Landuse Table (Code: ", code,
          "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ",
          JulDays[1]);
  }
  if (JulDays[fixpointCount] != 366) {
    Fatal(log, error_code::kLanduseTable, "Error in Landuse Table (Code: ", code,
          "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
          JulDays[fixpointCount]);
  }
}

void LanduseRecord::ParseSoilTillage(DiagnosticsLog& log, const KeyedEntries& block,
                                     std::string_view file) {
  const auto value = block.First("SoilTillage");
  tillageCount = value ? landuse_text::CountListPieces(*value) : 0;
  if (tillageCount == 0) {
    SoilTillage = {-9999};
    return;
  }
  ReadList(log, code, "SoilTillage", *value, SoilTillage, tillageCount);
  CheckDays(
      log, [&] { return KeyPlace(code, file, block, "SoilTillage"); }, "SoilTillage", SoilTillage);
  SoilTillage[0] = SoilTillage[tillageCount] - 366;
}

void LanduseRecord::ReadBlockHead(DiagnosticsLog& log, std::string_view head, std::string_view file,
                                  int firstLine) {
  ::ReadBlockHead(log, error_code::kLanduseTable, {file, Where(code)}, head, firstLine, code, name);
  CheckName(log);
}

void LanduseRecord::ReadBlockEntries(DiagnosticsLog& log, std::string_view text,
                                     std::string_view file, int firstLine, std::size_t textAt) {
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) throw error_code::kLanduseTable;
  ReadBlockHead(log, text.substr(0, brace), file, firstLine);
  const KeyedEntries block = KeyedEntries::InBraces(text, firstLine, textAt);
  // A key no land use knows would be passed over; one that holds a known
  // key's name, or a value that does, no longer stands for that key.
  block.RequireKnown(log, error_code::kLanduseTable, {file, Where(code)}, kBlockKeys);
  // A key's first entry counts: the others are told.
  block.CheckRepeatedKeys(log, error_code::kLanduseTable, {file, Where(code)},
                          RepeatedKey::kFirstCounts);
  const BlockKeys keys(log, block, code, file);

  keys.Required("RootDist", RootDist);
  keys.Required("TReduWet", TReduWet);
  if (const auto mask = keys.Value("useInternalParameters")) {
    // One character for each of the eight parameters: a 2 or an x counted
    // as 0 and left the table's values of a parameter unused, and a mask
    // of seven did so for the last.
    const std::string_view word = FirstWord(*mask);
    if (word.size() != 8 || word.find_first_not_of("01") != std::string_view::npos)
      RefuseWord(log, error_code::kLanduseTable,
                 KeyPlace(code, file, block, "useInternalParameters"), "useInternalParameters",
                 word.empty() ? *mask : word, "a mask of eight 0 and 1");
    useInternalParameters = std::string(word);
    InternalParameterBits = 0;
    for (std::size_t c = 0; c < 8; ++c)
      if (useInternalParameters[c] == '1') InternalParameterBits += 128 >> c;
  } else {
    useInternalParameters = "11111111";
    InternalParameterBits = 255;
  }
  keys.Optional("LimitReduWet", LimitReduWet, 0.0);
  keys.Required("HReduDry", HReduDry);
  keys.Optional("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0);
  keys.Optional("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0);
  keys.Optional("JDVegetationResetForBalance", JDVegetationResetForBalance, -1);
  keys.Optional("JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1);
  keys.Optional("IntercepCap", IntercepCap, -1.0);
  keys.Optional("StressFactorDynPhen", StressFactorDynPhen, 0.0);
  ParseJulDays(log, block, file);
  ReadPhenologyKeys(log, block);
  ReadFixpointLists(log, block, file);
  ParseSoilTillage(log, block, file);
  ReadSurfaceRoutingKeys(log, block, file);
  ReadFrozenSoilKeys(log, block, file);
  RequireRanges(log, &block, file, firstLine);
}

// Shares run from 0 to 1 (a reduction factor above 1 raises the
// transpiration at saturation; a coverage of 50, a percent, covered the
// cell wholly), days lie in the year, and a fixpoint index names a fixpoint
// or none: one beyond them read past the list of fixpoints. Both forms take
// the same checks.
void LanduseRecord::RequireRanges(DiagnosticsLog& log, const KeyedEntries* block,
                                  std::string_view file, int lineNumber) const {
  const std::string where = Where(code);
  // The refusal names the file and the line of the key (its first entry
  // counts), or of the one-line land use.
  const auto require = [&](std::string_view key, double value, const ValueCheck& check,
                           std::string_view label = {}) {
    if (check.Accepts(value)) return;
    const KeyedEntry* entry = block ? block->FirstEntry(key) : nullptr;
    RequireValue(log, value, check.WithCode(error_code::kLanduseTable),
                 EntryPlace({file, where}, entry ? entry->line : lineNumber),
                 label.empty() ? key : label);
  };
  // Each value of a fixpoint list, named by its entry.
  const auto requireEach = [&](std::string_view key, const std::vector<double>& list,
                               const ValueCheck& check) {
    for (int i = 1; i <= fixpointCount; ++i)
      if (const double v = list[static_cast<std::size_t>(i)]; !check.Accepts(v))
        require(key, v, check, std::string(key) + " entry " + std::to_string(i));
  };
  const ValueCheck share = ValueCheck::Between(0, 1);
  require("TReduWet", TReduWet, share);
  require("LimitReduWet", LimitReduWet, share);
  requireEach("VCF", VCF, share);
  requireEach("SR_ResidCovrg", SR_ResidCovrg, share);
  if (!block) return;
  const ValueCheck index = ValueCheck::Between(0, fixpointCount)
                               .Expecting("a fixpoint index: 0 (none) to the number of JulDays");
  require("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, index);
  require("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, index);
  const ValueCheck day = ValueCheck::Between(1, 366);
  if (block->Has("JDVegetationResetForBalance"))
    require("JDVegetationResetForBalance", JDVegetationResetForBalance, day);
  if (block->Has("JDVegetationWriteForBalance"))
    require("JDVegetationWriteForBalance", JDVegetationWriteForBalance, day);
}

void LanduseRecord::ReadPhenologyKeys(DiagnosticsLog& log, const KeyedEntries& block) {
  const BlockKeys keys(log, block, code);
  const bool forcingStart =
      method == kDynamicPhenology1 || method == kDynamicPhenology2 || method == kDynamicPhenology4;
  if (forcingStart) keys.Named("F*", FStar);
  if (method >= kDynamicPhenology1) {
    keys.Named("DP1_t1_dorm", DP1_t1_dorm);
    keys.Named("DP1_T_Bf", DP1_T_Bf);
    keys.Named("JDReset_TStart", JDReset_TStart);
    keys.Named("maxStartJDforDP1", maxStartJDforDP1);
  }
  if (forcingStart) {
    // The last fixpoint is never the open one.
    OpenFixpoint = -1;
    for (int i = 1; i < fixpointCount; ++i) {
      if (JulDays[i] < 0) {
        OpenFixpoint = i;
        break;
      }
    }
  }
  if (method == kDynamicPhenology2) {
    keys.Named("DP2_t0_dorm", DP2_t0_dorm);
    keys.Named("DP2_t1_dorm", DP2_t1_dorm);
    keys.Named("DP2_T_Bf", DP2_T_Bf);
    keys.Named("DP2_T_Bc", DP2_T_Bc);
    keys.Named("DP2_Par_a", DP2_Par_a);
    keys.Named("DP2_Par_b", DP2_Par_b);
    for (auto [key, field, absent] : {std::tuple{"DP2_Offset_1", &DP2_Offset_1, -3.4},
                                      std::tuple{"DP2_Offset_2", &DP2_Offset_2, 12.0}}) {
      if (keys.Value(key)) {
        keys.Required(key, *field);
        continue;
      }
      *field = absent;
      NoteDefaultTaken(key, absent);
      log << "INFO: parameter \"" << key << "\" not found for land use " << code
          << "; Using default of " << absent << "[end-entry]";
    }
  }
  if (method == kDynamicPhenology4) {
    keys.Named("DP4_t0_dorm", DP4_t0_dorm);
    keys.Named("DP4_t1_dorm", DP4_t1_dorm);
    keys.Named("DP4_T0", DP4_T0);
    keys.Named("DP4_T1", DP4_T1);
    keys.Named("DP4_Par_a", DP4_Par_a);
    keys.Named("DP4_Par_b", DP4_Par_b);
    keys.Named("DP4_T_xylstop", DP4_T_xylstop);
    keys.Named("DP4_t_xs1", DP4_t_xs1);
    keys.Named("DP4_SPSLF", DP4_SPSLF);
  }
}

void LanduseRecord::ReadFixpointLists(DiagnosticsLog& log, const KeyedEntries& block,
                                      std::string_view file) {
  const BlockKeys keys(log, block, code, file);
  const int n = fixpointCount;
  if (method == kDynamicPhenology3) keys.RequiredList("ForcingThreshold", ForcingThreshold, n);
  keys.RequiredList("Albedo", Albedo, n);
  keys.RequiredList("rsc", rsc, n);
  keys.RequiredList("LAI", LAI, n);
  keys.RequiredList("Z0", Z0, n);
  keys.RequiredList("VCF", VCF, n);
  keys.RequiredList("RootDepth", RootDepth, n);
  keys.RequiredList("AltDep", AltDep, n);
  keys.OptionalList("rs_interception", rs_interception, n, 20.0);
  keys.OptionalList("rs_evaporation", rs_evaporation, n, 200.0);
}

void LanduseRecord::ReadSurfaceRoutingKeys(DiagnosticsLog& log, const KeyedEntries& block,
                                           std::string_view file) {
  const BlockKeys keys(log, block, code, file);
  if (const auto value = keys.Value("SR_cultivation")) {
    // The word whole: "conserving_tillage" is none of the three.
    const std::string_view word = FirstWord(*value);
    if (word == "other")
      SR_cultivation = 3;
    else if (word == "nonconserving")
      SR_cultivation = 2;
    else if (word == "conserving")
      SR_cultivation = 1;
    else {
      Fatal(log, error_code::kLanduseTable,
            "no valid value for parameter \"SR_cultivation\" for land use ", code);
    }
  } else {
    SR_cultivation = 3;
  }
  keys.Optional("SR_CropDistX", SR_CropDistX, 0.3);
  keys.Optional("SR_CropDistY", SR_CropDistY, 0.3);
  keys.Optional("SR_K_ST", SR_K_ST, 10.0);
  keys.Optional("SR_C_WR", SR_C_WR, 1.5);
  keys.OptionalCoefficients("SR_rough_coeff1", SR_rough_coeff1);
  keys.OptionalCoefficients("SR_rough_coeff2", SR_rough_coeff2);
  keys.OptionalList("SR_StemDiameter", SR_StemDiameter, fixpointCount, 0.01);
  keys.OptionalList("SR_ResidCovrg", SR_ResidCovrg, fixpointCount, 0.01);
}

void LanduseRecord::ReadFrozenSoilKeys(DiagnosticsLog& log, const KeyedEntries& block,
                                       std::string_view file) {
  const BlockKeys keys(log, block, code, file);
  keys.OptionalList("n-factor", nFactor, fixpointCount, kNotGiven);
  keys.Optional("nf_freezing", nf_freezing, kNotGiven);
  keys.Optional("nf_thawing", nf_thawing, kNotGiven);
}

void LanduseRecord::ParseBlock(DiagnosticsLog& log, const std::string& text,
                               const std::string& keyword, std::string_view file, int firstLine,
                               std::size_t textAt) {
  // The method is the value of the block's method entry; a keyword
  // elsewhere on the head line (inside the name, say) is not it.
  const KeyedEntries block = KeyedEntries::InBraces(text, firstLine, textAt);
  const std::optional<std::string_view> entry = block.First("method");
  method = MethodOfKeyword(entry ? FirstWord(*entry) : std::string_view(keyword));
  if (method == 0) {
    Fatal(log, error_code::kLanduseTable, "landuse table method unknown ", text);
  }
  UseForcingStart = 0;
  TStart = -1;
  try {
    ReadBlockEntries(log, text, file, firstLine, textAt);
  } catch (const std::bad_alloc&) {
    // Memory that runs short is no fault of the table.
    throw;
  } catch (...) {
    const std::size_t brace = text.find('{');
    Fatal(log, error_code::kLanduseTable, "landuse table code ", code,
          ": some values could not be read\n",
          brace == std::string::npos ? text : text.substr(brace));
  }
}

void ParameterTables::ReadLanduseTable(modelobject& reader, int variant) {
  ControlFile& controlFile = reader.controlFile;
  DiagnosticsLog& log = *reader.log;
  reader.SeekSection("[landuse_table]", true);
  int count = 0;
  const std::size_t countAt = controlFile.WordStart(controlFile.Tell());
  const int countLine = ValueLineOf(controlFile, countAt);
  reader.ReadParameterLine(controlFile, count, "number of land uses in [landuse_table]");
  if (count < 0)
    Fatal(log, error_code::kLanduseTable,
          "landuse table: the number of land uses must not be negative, not ", count, "\n",
          CountFacts(controlFile, countAt, "[landuse_table]", "number of land uses"));
  landuse_.clear();
  // Records are added as they are read, so a count far beyond the file's
  // entries ends in the missing-entry error, not in a huge allocation.
  landuse_.emplace_back(count);
  EntryCodes codes(log, error_code::kLanduseTable, controlFile.Path(), "[landuse_table]",
                   "land use");
  for (int k = 1; k <= count; ++k) {
    const std::string where =
        "land use " + std::to_string(k) + " of " + std::to_string(count) + " in [landuse_table]";
    std::string line;
    const std::size_t lineAt = controlFile.Tell();
    const int firstLine = controlFile.LineOf(lineAt);
    if (!controlFile.ReadLine(line)) reader.ThrowControlFileError(where, "(EOF)");
    // A count above the entries read the next section's head as a land use
    // and refused its values.
    if (OpensSection(line))
      RefuseShortTable(log, error_code::kLanduseTable, {controlFile.Path(), "[landuse_table]"},
                       {count, countLine, "land uses"}, k - 1, firstLine, line);
    LanduseRecord& record = landuse_.emplace_back(k);
    const std::string keyword = BlockKeyword(line);
    if (keyword.empty()) {
      record.ParseOldFormatLine(log, line, variant, controlFile.Path(), firstLine);
      codes.Add(record.code, firstLine, line);
      continue;
    }
    std::string text = line + "\n";
    while (text.find('}') == std::string::npos) {
      const int lineNumber = controlFile.LineOf(controlFile.Tell());
      if (!controlFile.ReadLine(line)) reader.ThrowControlFileError("'}' of " + where, "(EOF)");
      if (OpensSection(line))
        RefuseUnclosedBlock(log, error_code::kLanduseTable,
                            {controlFile.Path(), "[landuse_table], land use " + std::to_string(k)},
                            firstLine, lineNumber, line);
      text += line + "\n";
    }
    record.ParseBlock(log, text, keyword, controlFile.Path(), firstLine, lineAt);
    codes.Add(record.code, firstLine, text);
  }
  // The first land use that names a day sets it for the whole table.
  LanduseRecord& table = landuse_[0];
  table.JDVegetationResetForBalance = 1;
  table.JDVegetationWriteForBalance = 365;
  for (int k = count; k >= 1; --k) {
    if (landuse_[k].JDVegetationResetForBalance >= 1)
      table.JDVegetationResetForBalance = landuse_[k].JDVegetationResetForBalance;
    if (landuse_[k].JDVegetationWriteForBalance >= 1)
      table.JDVegetationWriteForBalance = landuse_[k].JDVegetationWriteForBalance;
  }
}
