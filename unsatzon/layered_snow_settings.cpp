/*
 * Reads the layered snow model's switch, parameters, output names and snow types from the control
 * file. ReadLayeredSnowSettings comes first and tells whether the model is on; ReadSnowTypes then
 * opens the file again for the type blocks. Both share the reader's one control file object and
 * close it before they return. Text that breaks the expected form is reported through Fatal, with
 * its place in the file where that is known.
 */
#include "unsatzon/layered_snow_settings.h"

#include <string>
#include <string_view>

#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"
#include "tables/multiple_horizons_block.h"
#include "tables/parameter_tables.h"
#include "unsatzon/heat_transfer_layers.h"

namespace {

// The descriptions under which the two lines of one stack, file name and write code, are read.
struct StackLines {
  std::string_view name, code;
};

// Indexed by SnowStack in ReadLayeredSnowSettings, so the rows must stand in the order of that
// enumeration and number kCount. The control file must list its lines in the same order.
constexpr StackLines kStackLines[] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
};

void OpenControlFile(modelobject& reader) {
  if (!reader.controlFile.Open(reader.controlFilePath))
    FatalOpen(*reader.log, error_code::kControlFileOpen, reader.controlFilePath);
}

// Consumes two lines, the name and then the code. The code goes through the write code check as it
// is read.
NamedOutput ReadNamedOutput(modelobject& reader, std::string_view name, std::string_view code) {
  NamedOutput out;
  reader.ReadParameterLine(reader.controlFile, out.fileName, name);
  reader.ReadParameterLine(reader.controlFile, out.code, code, ValueCheck::WriteCode());
  return out;
}

// Reads one block in the MultipleHorizons syntax from the current file position and leaves the
// position behind it, so calls in sequence take the types in file order.
void ReadSnowType(modelobject& reader, SoilTypeRecord& type) {
  // Kept from before the parsing and put back after it, so that the record's code stays its
  // position in the table whatever the block says.
  const int code = type.code;
  DiagnosticsLog& log = *reader.log;
  std::string line;
  int firstLine = 0;
  std::size_t lineAt = 0;
  // Remembered so that the error below can point at the offending word, since reading the entry
  // line moves the position on.
  const std::size_t start = reader.controlFile.Tell();
  if (!MultipleHorizonsBlock::ReadEntryLine(reader.controlFile, line, firstLine, lineAt) ||
      !MultipleHorizonsBlock::IsBlockHead(line))
    Fatal(log, error_code::kSoilTable,
          "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
          "very-old-style soil table entries are allowed here\n",
          ValueFacts(reader.controlFile, reader.controlFile.WordStart(start),
                     reader.CurrentSection(), "snow type " + std::to_string(code),
                     reader.controlFile.AtEnd() && line.empty() ? "the end of the file" : line,
                     "the head of its block, \"<code> <name> {\""),
          "\n\n");
  std::string text, head;
  int headLine = 0;
  // A failure has two causes that head tells apart: empty means the file ended inside the block,
  // otherwise it holds the section head that was met before the closing brace.
  if (!MultipleHorizonsBlock::CollectBlock(reader.controlFile, line, text, &headLine, &head)) {
    if (head.empty())
      Fatal(log, error_code::kNotAnIntCode, "the control file ends inside the block of snow type ",
            type.code, " in [LayeredSnowProperties]");
    // The next section's head stands where the '}' was missing: its lines
    // are no keys of the snow type.
    RefuseUnclosedBlock(
        log, error_code::kNotAnIntCode,
        {reader.controlFile.Path(), "[LayeredSnowProperties], snow type " + std::to_string(code)},
        firstLine, headLine, head);
  }
  type.ParseMultipleHorizons(log, text, "[LayeredSnowProperties], snow type",
                             reader.controlFile.Path(), firstLine, lineAt);
  type.code = code;
  // A snow layer is a soil layer to the column: what no soil can have, no
  // snow type can.
  type.RequirePhysicalValues(log, ParameterTables::kRichardsVariant, true,
                             {reader.controlFile.Path(), "[LayeredSnowProperties], snow type"},
                             firstLine);
}

}  // namespace

// Returns default settings when the section is absent, and settings with only the switch read when
// the model is off; callers must ask Active() before using the rest. The lines are read in
// sequence, so the order of the calls below is the order the file must have.
LayeredSnowSettings ReadLayeredSnowSettings(modelobject& reader, bool heatTransfer) {
  LayeredSnowSettings s;
  OpenControlFile(reader);
  ControlFile& f = reader.controlFile;
  if (!reader.SeekSection("[LayeredSnowModel]", false)) {
    f.Close();
    return s;
  }
  reader.ReadParameterLine(f, s.layeredSnowSwitch, "flow control parameter for ");
  if (!s.Active()) {
    f.Close();
    return s;
  }
  // Checked only once the model is known to be on, so a run without layered snow may leave heat
  // transfer off.
  if (!heatTransfer)
    Fatal(*reader.log, error_code::kLayeredSnowWithoutHeat,
          "ERROR:\n-----------------\n Error in model configuration: when using "
          "[LayeredSnowModel], [heat_transfer] must be used as well.\n",
          "It is currently not implemented to rout water through the snow without accounting\n",
          "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
          "LayeredSnowModel off\n-----------------\n",
          reader.SwitchedOffText("[heat_transfer]"));
  reader.ReadParameterLine(f, s.method, " method of layered snow model ");
  // Two lines with the same description follow each other; the first fills element 0 and the
  // second element 1.
  reader.ReadParameterLine(f, s.maxDensity[0], " dLayeredSnowMaxDensity");
  reader.ReadParameterLine(f, s.maxDensity[1], " dLayeredSnowMaxDensity");
  reader.ReadParameterLine(f, s.dTOffsetFreshSnow, " dTOffsetFreshSnow");
  reader.ReadParameterLine(f, s.dDrainageDensitiySnow, " dDrainageDensitiySnow");
  // A negative capacity released more than a layer's liquid water: water
  // from nothing.
  reader.ReadParameterLine(f, s.dWaterHoldingCapacity, " dWaterHoldingCapacity",
                           ValueCheck::AtLeast(0));
  reader.ReadParameterLine(f, s.dSEeffectiveness, " dSEeffectiveness");
  reader.ReadParameterLine(f, s.dSEeffectivenessSoil, " dSEeffectivenessSoil");
  // One name and code pair per stack; the upper index grid comes after them because it is a grid
  // and not a stack.
  for (int k = 0; k < static_cast<int>(SnowStack::kCount); ++k)
    s.stacks[k] = ReadNamedOutput(reader, kStackLines[k].name, kStackLines[k].code);
  s.upperIndex = ReadNamedOutput(reader, "name of the upperIndexSnow_grid in ",
                                 "Writecode upperIndexSnow_writegrid in ");
  f.Close();
  return s;
}

// Builds a table whose entry 0 is no snow type but a record made with the count, so that snow type
// j stands at index j. The parsed types are completed with thermal values last.
SoilTypeTable ReadSnowTypes(modelobject& reader, const HeatTransferSettings& heat) {
  OpenControlFile(reader);
  DiagnosticsLog& log = *reader.log;
  reader.SeekSection("[LayeredSnowProperties]", true);
  int count = 0;
  const std::size_t countAt = reader.controlFile.Tell();
  reader.ReadParameterLine(reader.controlFile, count, "number of snow types in ");
  // At least one type is required because the cold start takes its layers from entry 1.
  if (count < 1)
    Fatal(log, error_code::kSoilTable,
          "[LayeredSnowProperties] needs at least one snow type (here ", count, ")",
          ValueFacts(reader.controlFile, reader.controlFile.WordStart(countAt),
                     reader.CurrentSection(), "number of snow types", std::to_string(count),
                     "a whole number of 1 or more"));
  SoilTypeTable table;
  table.emplace_back(count);
  for (int j = 1; j <= count; ++j) {
    ReadSnowType(reader, table.emplace_back(j));
    const SoilTypeRecord& type = table[static_cast<std::size_t>(j)];
    const SoilTypeRecord& previous = table[static_cast<std::size_t>(j) - 1];
    // Comparing neighbours is enough to make all counts equal: if 2 equals 1 and 3 equals 2, all
    // three agree. The first type is skipped, as entry 0 before it describes no layers.
    if (j > 1 && type.layerCount != previous.layerCount)
      Fatal(log, error_code::kSoilTable,
            "the numbers of snow layers has to be equal for all snow types\n(here: snow type ",
            type.code, ": ", type.layerCount, " layers, but snow type ", previous.code, ": ",
            previous.layerCount, " layers)\n\n");
  }
  reader.controlFile.Close();
  // Starts at 1 to pass over entry 0, and works on the parsed records alone, so the file can
  // already be closed.
  for (std::size_t j = 1; j < table.size(); ++j) soil_heat::CompleteThermalLayers(table[j], heat);
  return table;
}
