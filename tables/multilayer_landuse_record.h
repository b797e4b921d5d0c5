#pragma once
// One entry of [multilayer_landuse]: the land uses of its vegetation layers,
// top first, and its two canopy values.

#include <string>
#include <string_view>
#include <vector>

#include "framework/keyed_entries.h"

class DiagnosticsLog;
class KeyedEntries;

class MultilayerLanduseRecord {
 public:
  MultilayerLanduseRecord() = default;
  explicit MultilayerLanduseRecord(int entryCode) : code(entryCode) {}

  // Fills the record from the text of one entry; any failure logs the entry
  // and throws 110 (a key no entry knows is named first, with the control
  // file file, whose line firstLine (0 unknown) holds the entry's first line).
  // textAt: where the text stands in the control file (a label watch
  // learns where each value stood).
  void ParseBlock(DiagnosticsLog& log, const std::string& text, std::string_view file = {},
                  int firstLine = 0, std::size_t textAt = KeyedEntries::kNowhere);
  // The codes of key's comma-separated list: entry 0 holds the count. False
  // when a piece is not one integer (that piece goes to word).
  static bool ParseLayerList(const KeyedEntries& block, std::string_view key,
                             std::vector<int>& codes, int& count, std::string* word = nullptr);

  std::string name;
  int code = 0;                 // entry 0: the number of entries
  std::vector<int> layerCodes;  // 0: layerCount; 1..: codes, top first
  int layerCount = 1;
  std::vector<int> layerCodesAsRead;  // kept when layerCodes become table positions
  int codeAsRead = 0;
  double k_extinct = 0.3;
  double LAI_scale = 10.0;

 private:
  void ReadEntries(DiagnosticsLog& log, std::string_view text, std::string_view file, int firstLine,
                   std::size_t textAt);
};
// Entries 0..count; empty when the control file has no [multilayer_landuse].
using MultilayerLanduseTable = std::vector<MultilayerLanduseRecord>;
