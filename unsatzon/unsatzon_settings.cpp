/*
 * Reads the control-file section of the unsaturated zone model into one settings value, front to
 * back. The key arrays below are walked in step with the enums of the header, so the position of a
 * key decides both which line is read next and which output it fills. Line numbers are taken just
 * before a value is read, because some values can only be judged once later lines are known. The
 * read mode of the initial state decides whether the start groundwater level is checked, and the
 * solver method decides whether the sub-step lines are read at all.
 */
#include "unsatzon/unsatzon_settings.h"

#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/state_file.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"
#include "submodel_base/control_cell.h"
#include "submodel_base/control_file_place.h"

namespace {

// In the order of UnsatzonTable: entry t is the key of tables[t]. A new table needs its key here
// at the same position as its enumerator, and its line at that place in the control file.
constexpr std::string_view kTableKeys[] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in ",
};
// Compares the counts only; two swapped keys would still compile and fill each other's tables.
static_assert(std::size(kTableKeys) == static_cast<std::size_t>(UnsatzonTable::kCount));

// A grid takes two control-file lines, the file name first and the write code after it, whereas a
// table has both in one pair.
struct GridKeys {
  std::string_view name, code;
};
// In the order of UnsatzonGrid, as the tables' keys follow theirs. The texts differ in wording and
// in their blanks, so each is written out rather than put together from a short name.
constexpr GridKeys kGridKeys[] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
};
static_assert(std::size(kGridKeys) == static_cast<std::size_t>(UnsatzonGrid::kCount));

constexpr std::string_view kPointKeys[] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in ",
};
static_assert(std::size(kPointKeys) == static_cast<std::size_t>(UnsatzonPointFile::kCount));

// Counts the whole name with "_" and the process number. A configured name of 998 characters gives
// 1000 on process 9 and passes, but 1001 on process 10 and is refused there.
constexpr std::size_t kMaxStateFileName = 1000;

NamedOutput ReadNamedTable(modelobject& reader, std::string_view key) {
  NamedOutput out;
  reader.ReadParameterPair(reader.controlFile, out.fileName, out.code, key);
  return out;
}

// The two reads must stay in this order, since each one moves the reader on. Only the code goes
// through a check here.
NamedOutput ReadNamedGrid(modelobject& reader, const GridKeys& keys) {
  NamedOutput out;
  reader.ReadParameterLine(reader.controlFile, out.fileName, keys.name);
  reader.ReadParameterLine(reader.controlFile, out.code, keys.code, ValueCheck::WriteCode());
  return out;
}

// Takes the line as an argument because the reader has moved on past the outputs by the time this
// runs; its current position would point to the wrong place.
void CheckSolverMethod(const modelobject& reader, int method, int line) {
  if (method == UnsatzonSettings::kFixedSubSteps || method == UnsatzonSettings::kDynamicSubSteps)
    return;
  Fatal(*reader.log, error_code::kSolverMethod, "in modul ", reader.name, ":\n", "invalid method (",
        method, ")\n",
        "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for ",
        "Finite Differences with dynamically calculated timestep\n",
        FileAndLine({reader.controlFile.Path(), line}), ", ", reader.CurrentSection(),
        ", methode of: \"", method, "\" read, expected 2 or 3");
}

void ReadSwitches(modelobject& reader, UnsatzonSettings& s) {
  ControlFile& f = reader.controlFile;
  // Taken before the read, which moves the position on to the next line.
  s.solverMethodLine = ValueLineOf(f, f.Tell());
  reader.ReadParameterLine(f, s.solverMethod, " methode of ");
  reader.ReadParameterLine(f, s.surfaceInteraction, " surface water interaction parameter of ");
  // The exchange variant 2 moves water between cells of different processes.
  if (s.surfaceInteraction > 1 && reader.processCount > 1)
    Fatal(*reader.log, error_code::kControlColumn, "in modul ", reader.name, ":\n",
          "parameter for surface_interaction (actual value: ", s.surfaceInteraction,
          ") can only be 0 or 1 for MPI version when running more than one instance!");
  // Unlike the two switches after it, a number other than 0 or 1 only brings a warning, and the
  // number read stays in the settings.
  s.pondSwitchLine = ValueLineOf(f, f.Tell());
  reader.ReadParameterLine(f, s.pondSwitch, " pond parameter of ");
  if (s.pondSwitch != 0 && s.pondSwitch != 1)
    WarnValueMeaning(*reader.log, "pond parameter", reader.name, s.pondSwitch, "0 or 1",
                     "no ponding (as 0)");
  // Only 1 switches the drains and the clay layer on: another number ran
  // as off, though a switch reads any other number as on.
  const ValueCheck onOff = ValueCheck::Between(0, 1);
  reader.ReadParameterLine(f, s.drainageSwitch, " drainage parameter of ", onOff);
  reader.ReadParameterLine(f, s.claySwitch, " clay parameter ", onOff);
  // Read with the clay layer switched off as well, so that the reads stay in step with the lines.
  reader.ReadParameterLine(f, s.ksatClay, " k_sat. for clay  ");
  // Not checked here: whether the level is used depends on the read mode, which comes much later.
  // The line is kept for that check.
  s.iniGwLevelLine = ValueLineOf(f, f.Tell());
  reader.ReadParameterLine(f, s.iniGwLevel, " ini_gw_level  ");
}

// Tables, grids, control cell, point files: the blocks follow each other as in the control file
// and cannot be reordered.
void ReadOutputs(modelobject& reader, UnsatzonSettings& s) {
  for (std::size_t t = 0; t < s.tables.size(); ++t)
    s.tables[t] = ReadNamedTable(reader, kTableKeys[t]);
  for (std::size_t g = 0; g < s.gridOutputs.size(); ++g)
    s.gridOutputs[g] = ReadNamedGrid(reader, kGridKeys[g]);
  // Where the row's word begins, noted before the pair is read so that the cell check can refer to
  // it.
  const std::size_t cellAt = reader.controlFile.WordStart(reader.controlFile.Tell());
  reader.ReadParameterPair(reader.controlFile, s.controlRow, s.controlColumn,
                           "control_row/column for control point in ");
  CheckControlCell(reader, s.controlRow, s.controlColumn, cellAt, "control_row/column");
  for (std::size_t p = 0; p < s.pointFiles.size(); ++p) {
    ReadFileNameLine(reader, s.pointFiles[p], kPointKeys[p]);
    // Only the point files are joined to the output directory here; table and grid names stay as
    // read.
    modelobject::PrefixDirectory(reader.outputDirectory, s.pointFiles[p]);
  }
}

void ReadStateFile(modelobject& reader, UnsatzonSettings& s) {
  ControlFile& f = reader.controlFile;
  reader.ReadParameterLine(f, s.storageReadMode, "read control parameter for storage grids for ",
                           state_file::kReadModeCheck);
  constexpr std::string_view kKey = "name of the storage content file ";
  // Kept apart from the joined name, so that a refusal shows what the user wrote.
  std::string name;
  const int nameLine = ValueLineOf(f, f.Tell());
  reader.ReadParameterLine(f, name, kKey);
  // Gives every process a file of its own: "storage" becomes "storage_3" on process 3.
  s.stateFileName = name + "_" + std::to_string(reader.processNumber);
  // A longer name would be cut and then shared by other runs' files.
  if (s.stateFileName.size() > kMaxStateFileName)
    RefuseControlValue(reader, kKey, reader.name, nameLine,
                       "[" + reader.name + "], " + std::string(kKey), name,
                       "a name of at most " + std::to_string(kMaxStateFileName) +
                           " characters with \"_\" and the process number");
}

// Reads the three entries that follow the state file name when the sub-steps are dynamic;
// otherwise their settings keep the defaults.
void ReadDynamicSubSteps(modelobject& reader, UnsatzonSettings& s) {
  ControlFile& file = reader.controlFile;
  s.minimumStepLine = ValueLineOf(file, file.Tell());
  reader.ReadParameterLine(reader.controlFile, s.minimumStepSeconds,
                           "minimum dynamic time step in secounds ", ValueCheck::AtLeast(0));
  s.subStepTable = ReadNamedTable(reader, "name of the SUBSTEPSstatfiles in ");
  s.subStepGrid =
      ReadNamedGrid(reader, {"name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   "});
}

}  // namespace

UnsatzonSettings ReadUnsatzonSettings(modelobject& reader, const SubbasinIndex& subbasins) {
  UnsatzonSettings s;
  ReadSwitches(reader, s);
  ReadOutputs(reader, s);
  // Must come before the test for dynamic sub-steps below, which relies on the method being 2 or
  // 3.
  CheckSolverMethod(reader, s.solverMethod, s.solverMethodLine);
  s.subbasins = ReadSubbasinParameters(reader, subbasins, reader.name);
  // Has to run before UsesIniGwLevel is asked, as the mode is still 0 until then. A level of 0 is
  // refused with mode 0 but accepted with mode 2, which does not use it.
  ReadStateFile(reader, s);
  // The cold start divides by the divisor; a value out of its range is an
  // impossible value, as the reference names it, not one not found.
  if (s.UsesIniGwLevel())
    RequireValue(
        *reader.log, s.iniGwLevel,
        ValueCheck::Above(0).Expecting("a number > 0: read modes 0 and 4 start the soil from it"),
        [&] {
          return ControlFileValuePlace({reader.controlFile.Path(), s.iniGwLevelLine},
                                       "[" + reader.name + "]");
        },
        "ini_gw_level");
  // With the method already checked, greater than 2 can only mean 3.
  if (s.solverMethod > UnsatzonSettings::kFixedSubSteps) ReadDynamicSubSteps(reader, s);
  return s;
}
