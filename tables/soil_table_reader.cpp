// [soil_table]: the soil types in one-line or "MultipleHorizons" form.

#include <string>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "tables/multiple_horizons_block.h"
#include "tables/parameter_tables.h"

// Fills soil_ from the section, one record per declared entry. The first line of an entry decides
// its form: a block is collected up to its closing brace and parsed whole, anything else is parsed
// as a single line. The parsed record must then pass the physical range check before its code is
// registered and its layer count compared with the record before it. A bad entry ends the reading
// at once.
void ParameterTables::ReadSoilTable(modelobject& reader, int variant) {
  ControlFile& controlFile = reader.controlFile;
  DiagnosticsLog& log = *reader.log;
  reader.SeekSection("[soil_table]", true);
  int count = 0;
  // Taken before the count is read, since reading moves the position on: the refusals below point
  // back at the number and its line.
  const std::size_t countAt = controlFile.WordStart(controlFile.Tell());
  const int countLine = ValueLineOf(controlFile, countAt);
  reader.ReadParameterLine(controlFile, count, "number of soil types in [soil_table]");
  if (count < 0)
    Fatal(log, error_code::kLanduseTable,
          "[soil_table]: the number of soil types must not be negative (here ", count, ")\n",
          CountFacts(controlFile, countAt, "[soil_table]", "number of soil types"));
  // Grown entry by entry, so that a wrong count fails at the end of the
  // text rather than in one huge allocation.
  soil_.clear();
  // Element 0 is a filler, so that soil types are indexed from 1: a count of 2 gives three
  // elements, with the types at 1 and 2.
  soil_.emplace_back(count);
  EntryCodes codes(log, error_code::kSoilTable, controlFile.Path(), "[soil_table]", "soil type");
  for (int i = 1; i <= count; ++i) {
    const std::string where =
        "soil type " + std::to_string(i) + " of " + std::to_string(count) + " in [soil_table]";
    std::string line;
    int firstLine = 0;
    std::size_t lineAt = 0;
    if (!MultipleHorizonsBlock::ReadEntryLine(controlFile, line, firstLine, lineAt))
      reader.ThrowControlFileError(where, "(EOF)");
    // A count above the entries read the next section's head as a soil type
    // and refused its values.
    if (OpensSection(line))
      RefuseShortTable(log, error_code::kSoilTable, {controlFile.Path(), "[soil_table]"},
                       {count, countLine, "soil types"}, i - 1, firstLine, line);
    SoilTypeRecord& record = soil_.emplace_back(i);
    const bool block = MultipleHorizonsBlock::IsBlockHead(line);
    // The entry as written: the block's parsing cuts its own copy.
    std::string entry = line;
    if (block) {
      std::string text, head;
      int headLine = 0;
      if (!MultipleHorizonsBlock::CollectBlock(controlFile, line, text, &headLine, &head)) {
        // An empty head means the text ran out before the closing brace; otherwise another head
        // came first, and headLine and head name it.
        if (head.empty()) reader.ThrowControlFileError(where + ", its closing \"}\"", "(EOF)");
        RefuseUnclosedBlock(log, error_code::kLanduseTable,
                            {controlFile.Path(), "[soil_table], soil type " + std::to_string(i)},
                            firstLine, headLine, head);
      }
      entry = text;
      record.ParseMultipleHorizons(log, text, "[soil_table], soil type", controlFile.Path(),
                                   firstLine, lineAt);
    } else {
      record.ParseOldFormatLine(log, line, variant, lineAt, controlFile.Path(), firstLine);
    }
    record.RequirePhysicalValues(log, variant, block,
                                 {controlFile.Path(), "[soil_table], soil type"}, firstLine);
    codes.Add(record.code, firstLine, entry);
    // Comparing neighbours is enough to keep all counts equal: with 10, 10 and 12 layers the third
    // entry is refused. The first type has only the filler before it, hence the test on i.
    const SoilTypeRecord& previous = soil_[i - 1];
    if (i > 1 && record.layerCount != previous.layerCount) {
      Fatal(log, error_code::kSoilTable,
            "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
            record.code, ": ", record.layerCount, " layers, but soil type ", previous.code, ": ",
            previous.layerCount, " layers)\n\n");
    }
  }
}
