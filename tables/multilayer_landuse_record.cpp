#include "tables/multilayer_landuse_record.h"

#include <cmath>
#include <new>
#include <string>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"
#include "tables/block_head.h"
#include "tables/landuse_text_scan.h"
#include "tables/parameter_tables.h"

namespace {

constexpr const char* kLayerKey = "Landuse_Layers";
constexpr std::string_view kEntryKeys[] = {kLayerKey, "k_extinct", "LAI_scale"};

std::string Where(int code) { return "[multilayer_landuse], entry " + std::to_string(code); }

// A word where the number stands was read as 0 and ran on.
double KeyNumberOr(DiagnosticsLog& log, int code, const KeyedEntries& block, std::string_view key,
                   double absent, const ValueCheck& check) {
  const auto value = block.First(key);
  if (!value) {
    NoteDefaultTaken(key, absent);
    return absent;
  }
  double v = 0;
  std::string word;
  if (!landuse_text::LeadingDouble(*value, v, word))
    RefuseWord(log, error_code::kMultilayerTable, Where(code), key, word);
  RequireValue(log, v, ValueCheck::Finite().WithCode(error_code::kMultilayerTable), Where(code),
               key, word);
  RequireValue(log, v, check.WithCode(error_code::kMultilayerTable), Where(code), key, word);
  return v;
}

}  // namespace

bool MultilayerLanduseRecord::ParseLayerList(const KeyedEntries& block, std::string_view key,
                                             std::vector<int>& codes, int& count,
                                             std::string* word) {
  codes.assign(1, 0);
  count = 0;
  const auto value = block.First(key);
  if (!value) return false;
  std::vector<std::string> pieces;
  SplitTokens(*value, ",;", pieces, false);
  for (const std::string& piece : pieces) {
    // A piece of blanks alone is no code; one of several blank-separated
    // numbers is a list written without commas, which must not shrink silently.
    landuse_text::ValueScanner scanner(piece);
    int layerCode = 0;
    if (!scanner.NextInt(layerCode) || !scanner.AtEnd()) {
      if (word && !landuse_text::ValueScanner(piece).AtEnd()) *word = piece;
      return false;
    }
    codes.push_back(layerCode);
  }
  count = static_cast<int>(codes.size()) - 1;
  codes[0] = count;
  return count > 0;
}

void MultilayerLanduseRecord::ReadEntries(DiagnosticsLog& log, std::string_view text,
                                          std::string_view file, int firstLine,
                                          std::size_t textAt) {
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) throw error_code::kMultilayerTable;
  ReadBlockHead(log, error_code::kMultilayerTable, {file, Where(code)}, text.substr(0, brace),
                firstLine, code, name);
  codeAsRead = code;
  if (name.size() > landuse_text::kMaxNameLength) {
    Fatal(log, error_code::kMultilayerTable, "multilayer_landuse_table code ", code,
          ": the name is longer than ", static_cast<int>(landuse_text::kMaxNameLength),
          " characters: ", name);
  }
  const KeyedEntries block = KeyedEntries::InBraces(text, firstLine, textAt);
  block.RequireKnown(log, error_code::kMultilayerTable, {file, Where(code)}, kEntryKeys);
  // A key's first entry counts: the others are told.
  block.CheckRepeatedKeys(log, error_code::kMultilayerTable, {file, Where(code)},
                          RepeatedKey::kFirstCounts);
  std::string word;
  if (!ParseLayerList(block, kLayerKey, layerCodes, layerCount, &word)) {
    if (word.empty()) throw error_code::kMultilayerTable;
    RefuseWord(log, error_code::kMultilayerTable, Where(code), kLayerKey, word,
               "one land-use code between commas");
  }
  layerCodesAsRead = layerCodes;
  // A negative extinction makes a layer absorb negative radiation and hand
  // the layers below more than reached it; a negative scale makes the lower
  // layers' aerodynamic resistance negative, and with it their potential
  // evaporation.
  k_extinct = KeyNumberOr(log, code, block, "k_extinct", 0.3, ValueCheck::AtLeast(0));
  LAI_scale = KeyNumberOr(log, code, block, "LAI_scale", 10.0, ValueCheck::AtLeast(0));
}

void MultilayerLanduseRecord::ParseBlock(DiagnosticsLog& log, const std::string& text,
                                         std::string_view file, int firstLine, std::size_t textAt) {
  try {
    ReadEntries(log, text, file, firstLine, textAt);
  } catch (const std::bad_alloc&) {
    // Memory that runs short is no fault of the table.
    throw;
  } catch (...) {
    Fatal(log, error_code::kMultilayerTable, "multilayer_landuse_table code ", code,
          ": some parameters could not be read\n", text);
  }
}

void ParameterTables::ReadMultilayerLanduse(modelobject& reader) {
  ControlFile& controlFile = reader.controlFile;
  DiagnosticsLog& log = *reader.log;
  multilayer_.clear();
  if (!reader.SeekSection("[multilayer_landuse]", false)) return;
  constexpr const char* kSection = "[multilayer_landuse]";
  int count = 0;
  const std::size_t countAt = controlFile.WordStart(controlFile.Tell());
  reader.ReadParameterLine(controlFile, count,
                           "number of multilayer land uses in [multilayer_landuse]");
  if (count < 0)
    Fatal(log, error_code::kMultilayerTable,
          "multilayer_landuse_table: the number of entries must not be negative, not ", count, "\n",
          CountFacts(controlFile, countAt, kSection, "number of multilayer land uses"));
  const KeySource source{controlFile.Path(), kSection};
  // Records are added as they are read, so a count far beyond the file's
  // entries ends in the missing-entry error, not in a huge allocation.
  multilayer_.emplace_back(count);
  EntryCodes codes(log, error_code::kMultilayerTable, controlFile.Path(), kSection,
                   "multilayer land use");
  for (int j = 1; j <= count; ++j) {
    std::string line;
    const std::string where =
        "entry " + std::to_string(j) + " of " + std::to_string(count) + " in [multilayer_landuse]";
    const std::size_t lineAt = controlFile.Tell();
    const int firstLine = controlFile.LineOf(lineAt);
    if (!controlFile.ReadLine(line)) reader.ThrowControlFileError(where, "(EOF)");
    // A count above the entries read the next section's head as an entry.
    if (OpensSection(line))
      RefuseShortTable(log, error_code::kMultilayerTable, source,
                       {count, ValueLineOf(controlFile, countAt), "multilayer land uses"}, j - 1,
                       firstLine, line);
    std::string text = line + "\n";
    // A first line without the layer list holds no entry: ParseBlock refuses it.
    if (text.find(kLayerKey) != std::string::npos) {
      while (text.find('}') == std::string::npos) {
        const int lineNumber = controlFile.LineOf(controlFile.Tell());
        if (!controlFile.ReadLine(line)) reader.ThrowControlFileError("'}' of " + where, "(EOF)");
        if (OpensSection(line))
          RefuseUnclosedBlock(log, error_code::kMultilayerTable, {controlFile.Path(), Where(j)},
                              firstLine, lineNumber, line);
        text += line + "\n";
      }
    }
    MultilayerLanduseRecord& record = multilayer_.emplace_back(j);
    record.ParseBlock(log, text, controlFile.Path(), firstLine, lineAt);
    codes.Add(record.code, firstLine, text);
    const MultilayerLanduseRecord& previous = multilayer_[j - 1];
    if (j > 1 && record.layerCount != previous.layerCount) {
      Fatal(log, error_code::kMultilayerLayerCounts,
            "\nThe numbers of landuse layers has to be equal for all multilayer-landuse "
            "types\n(here: multilayer-landuse type ",
            record.code, ": ", record.layerCount, " layers, but multilayer-landuse type ",
            previous.code, ": ", previous.layerCount, " layers)\n\n");
    }
  }
}
