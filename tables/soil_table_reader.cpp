// [soil_table]: the soil types in one-line or "MultipleHorizons" form.

#include <string>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "tables/multiple_horizons_block.h"

namespace {

// The next line that holds more than white space.
bool ReadEntryLine(ControlFile& file, std::string& line) {
  while (file.ReadLine(line))
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return true;
  return false;
}

}  // namespace

void defaultini::ReadSoilTable(int variant) {
  SeekSection("[soil_table]", true);
  int count = 0;
  ReadParameterLine(controlFile, count, "number of soil types in [soil_table]");
  if (count < 0) {
    *log << "FATAL: [soil_table]: the number of soil types must not be negative (here " << count
         << ")"
         << "[end-entry]";
    throw 29;
  }
  // Grown entry by entry, so that a wrong count fails at the end of the
  // text rather than in one huge allocation.
  soilTypeTable.clear();
  soilTypeTable.emplace_back(count);
  for (int i = 1; i <= count; ++i) {
    const std::string where =
        "soil type " + std::to_string(i) + " of " + std::to_string(count) + " in [soil_table]";
    std::string line;
    if (!ReadEntryLine(controlFile, line)) ThrowControlFileError(where, "(EOF)");
    SoilTypeRecord& record = soilTypeTable.emplace_back(i);
    if (MultipleHorizonsBlock::IsBlockHead(line)) {
      std::string text;
      if (!MultipleHorizonsBlock::CollectBlock(controlFile, line, text))
        ThrowControlFileError(where + ", its closing \"}\"", "(EOF)");
      record.ParseMultipleHorizons(*log, text);
    } else {
      record.ParseOldFormatLine(*log, line, variant);
    }
    const SoilTypeRecord& previous = soilTypeTable[i - 1];
    if (i > 1 && record.layerCount != previous.layerCount) {
      *log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil "
              "type "
           << record.code << ": " << record.layerCount << " layers, but soil type " << previous.code
           << ": " << previous.layerCount << " layers)\n\n"
           << "[end-entry]";
      throw 30;
    }
  }
}
