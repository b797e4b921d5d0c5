// The soil model's [soil_model] block of the state file: the subbasin
// parameters it was run with (for checking), the flow-time zone records, the
// routed direct runoff and the subbasins' mean deficit, base flow and delayed
// base flow, written at the end of a run and read back at set-up.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/number_word.h"
#include "framework/row_range.h"
#include "framework/state_file.h"
#include "framework/value_check.h"
#include "submodel_base/state_file_place.h"
#include "topmodel/bodenmod.h"

namespace {

// Every double goes out with 17 significant digits, so that it reads back
// as the same double.
constexpr const char* kNumber = "%.17g";
// Relative to the stored value: a stored 0.05 accepts differences of up to 5e-7.
constexpr double kRelativeTolerance = 1e-5;
constexpr std::size_t kLineLength = 1200;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Uses the same format as the state file, so a mismatch entry shows even a difference in the last
// digits. 40 characters hold sign, 17 digits, point and exponent.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, kNumber, value);
  return text;
}

// Used after the numbers of a line have been read, to pass over the label behind them. It stops
// quietly at the end of the file.
void SkipLine(std::FILE* file) {
  for (int ch = std::fgetc(file); ch != EOF && ch != '\n'; ch = std::fgetc(file)) {
  }
}

// Leaves the file just behind the line that holds the text, so ReadState can go on with the
// subbasin count.
bool FindLine(std::FILE* file, const char* text) {
  char line[kLineLength + 1];
  while (std::fgets(line, sizeof line, file))
    if (std::strstr(line, text)) return true;
  return false;
}

// One parameter line of the block: its label in the file and in a mismatch
// entry, and the stored values it holds.
struct ParameterLine {
  const char* fileLabel;
  const char* checkLabel;
  std::vector<double> TopmodelSubbasins::*values;
};

// The order of the rows is the order of the lines in the file. WriteStateBlock and ReadState both
// walk this table and the lines are not looked up by label on reading, so moving a row makes
// existing state files mismatch.
constexpr ParameterLine kParameterLines[] = {
    {"m:\trecession constant", "m", &TopmodelSubbasins::m},
    {"Tkorr:\ttransmissivity scaling for saturated zone", "Tkorr", &TopmodelSubbasins::tkorr},
    {"Kkorr:\ttransmissivity scaling for unsaturated zone", "Kkorr", &TopmodelSubbasins::kkorr},
    {"k_ELS_QD:\trecession constant surface flow", "k_ELS_QD", &TopmodelSubbasins::kQd},
    {"SD_QI_lim:\tmaximum interflow storage capacity", "SD_QI_lim", &TopmodelSubbasins::shmax},
    {"k_ELS_QI:\trecession constant interflow", "k_ELS_QI", &TopmodelSubbasins::qiKeep},
    {"anffuell:\tinitial interflow storage content", "anffuell", &TopmodelSubbasins::suzIni},
    {"anfdefi:\tinitial saturation deficit", "anfdefi", &TopmodelSubbasins::sdIni},
    {"Pgrenz:\tthreshold precipitation intensity for starting macropore flow", "Pgrenz",
     &TopmodelSubbasins::pgrenz},
    {"rueck:\treinfiltrating fraction of infiltration excess", "rueck", &TopmodelSubbasins::rrueck},
    {"SR_Anteil:\tsurface runoff fraction of snowmelt", "SR_Anteil", &TopmodelSubbasins::qdSnow},
};

// The subbasins' values that carry over from step to step beside the zone
// records: the mean deficit is the state of the saturated zone (the SD grid
// lacks the last step's QB - QBc + QBBc), QBB a linear reservoir.
struct MeanLine {
  const char* fileLabel;
  std::vector<double> TopmodelSubbasinState::*values;
};

// The first row has a second use: ReadStoredMeans tells by its label whether the file holds the
// means at all.
constexpr MeanLine kMeanLines[] = {
    {"SDmean:\tmean saturation deficit", &TopmodelSubbasinState::sdMean},
    {"QB:\tbase flow", &TopmodelSubbasinState::qb},
    {"QBB:\tdelayed base flow", &TopmodelSubbasinState::qbb},
};

// A stored word meant as a number that is none ("nan", "0,5") is refused,
// naming it: the value is there, but it is no number of a state.
void RefuseNumberWord(DiagnosticsLog& log, std::FILE* file, const std::string& where,
                      const std::string& key) {
  // Only peeks at the word. If it was not meant as a number this returns, and the caller reports
  // the mismatch in its own words.
  const std::string word = state_file::PeekWord(file);
  if (number_word::MeantAsNumber(word))
    RefuseWord(log, error_code::kStateMismatch, where, key, word);
}

// Returns an empty string at the end of the file, which ReadStoredMeans treats like any line
// without the label.
std::string ReadLine(std::FILE* file) {
  std::string line;
  for (int ch = std::fgetc(file); ch != EOF && ch != '\n'; ch = std::fgetc(file))
    line += static_cast<char>(ch);
  return line;
}

// Closes the file when the reading leaves early.
struct OpenFile {
  std::FILE* file;
  ~OpenFile() {
    if (file) std::fclose(file);
  }
};

}  // namespace

// Visits the model's own cells that have a subbasin, row by row and from left to right. StepState
// and RestoreStepState depend on this fixed order, because their numbers carry no cell position.
template <typename Body>
void bodenmodellklasse::ForEachSoilCell(Body body) const {
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c)
      if (SubbasinAt(cells.soilZones[r][c]) != 0) body(r, c);
  }
}

// Hands out the old soil storage as a plain list, one number per soil cell. The list is empty when
// the model is off or the grid does not exist.
std::vector<double> bodenmodellklasse::StepState() const {
  if (active == 0 || !cells.sbOld) return {};
  std::vector<double> numbers;
  ForEachSoilCell([&](int r, int c) { numbers.push_back(cells.sbOld[r][c]); });
  return numbers;
}

bool bodenmodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  if (active == 0 || !cells.sbOld) return false;
  // The cells are counted before anything is written, so a list of the wrong length leaves the
  // grid unchanged.
  std::size_t count = 0;
  ForEachSoilCell([&](int, int) { ++count; });
  if (numbers.size() != count) return false;
  std::size_t k = 0;
  ForEachSoilCell([&](int r, int c) { cells.sbOld[r][c] = numbers[k++]; });
  return true;
}

// ReadState passes the input directory and WriteStateBlock the output directory, so one file name
// can serve two places.
std::string bodenmodellklasse::StatePath(const std::string* directory) const {
  std::string path = settings.stateFileName;
  PrefixDirectory(directory, path);
  return path;
}

bool bodenmodellklasse::StoredValueMatches(double stored, double value) {
  // A stored 0 has no scale: only 0 matches it.
  if (stored == 0) return value == 0;
  // A stored 2 accepts 2.00001, which is off by 5e-6 of it, and refuses 2.0001, which is off by
  // 5e-5. If either number is not a number the comparison is false, so it counts as a mismatch.
  return std::fabs((stored - value) / stored) <= kRelativeTolerance;
}

// Reads one number and gives up the run unless it matches the current parameter. The current value
// stays in use; the stored one serves only for the comparison.
void bodenmodellklasse::CheckStoredValue(std::FILE* file, double value, std::string_view label,
                                         std::string_view path) {
  double stored = 0;
  if (!state_file::ReadNumber(file, stored))
    ReportStateMismatch(label, value, "unreadable", StateFileWordFacts(file, path));
  if (!StoredValueMatches(stored, value))
    ReportStateMismatch(label, value, stored, StateFileLine(file, path));
}

// Turns the stored number into text and passes it on; the other overload also takes words such as
// "unreadable".
void bodenmodellklasse::ReportStateMismatch(std::string_view label, double current, double stored,
                                            std::string_view facts) {
  ReportStateMismatch(label, current, Number(stored), facts);
}

void bodenmodellklasse::ReportStateMismatch(std::string_view label, double current,
                                            const std::string& stored, std::string_view facts) {
  Fatal(*log, error_code::kStateMismatch, "error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", Number(current),
        "\nbut value in storage file is: ", stored, "\nKalmo throws...", facts);
}

// Reads the block in exactly the order in which WriteStateBlock writes it. The subbasins, their
// parameters and the flow-time zones must be set up beforehand, since the stored ones are checked
// against them. SpreadMeanDeficits at the end also needs the interflow and the topographic offsets
// of the set-up.
void bodenmodellklasse::ReadState() {
  const std::string path = StatePath(inputDirectory);
  OpenFile in{state_file::OpenToRead(*log, path)};
  if (!in.file)
    Fatal(*log, error_code::kStateFileOpen, "error opening storage content file ", path);
  state_file::RefuseEmpty(*log, in.file, path);
  // The file may hold other blocks ahead of this one, so the reading starts at the line that names
  // the module.
  if (!FindLine(in.file, kModuleName))
    Fatal(*log, error_code::kStateMismatch, "error locking for the section soil_model in ", path);
  int count = 0;
  if (!state_file::ReadInteger(in.file, count))
    ReportStateMismatch("number of subbasins", subbasinCount, "unreadable",
                        StateFileWordFacts(in.file, path));
  if (count != subbasinCount)
    ReportStateMismatch("number of subbasins", subbasinCount, count, StateFileLine(in.file, path));
  // The count's own label is still ahead on its line; the codes start on the next one.
  SkipLine(in.file);
  for (int i = 1; i <= subbasinCount; ++i) {
    const double code = parameters.code[At(i)];
    int stored = 0;
    if (!state_file::ReadInteger(in.file, stored))
      ReportStateMismatch("subbasin code", code, "unreadable", StateFileWordFacts(in.file, path));
    // The codes are kept as doubles but written without decimals, so they are compared as
    // integers.
    if (stored != static_cast<int>(code))
      ReportStateMismatch("subbasin code", code, stored, StateFileLine(in.file, path));
  }
  SkipLine(in.file);
  for (const ParameterLine& line : kParameterLines) {
    for (int i = 1; i <= subbasinCount; ++i)
      CheckStoredValue(in.file, (parameters.*line.values)[At(i)], line.checkLabel, path);
    SkipLine(in.file);
  }
  // Unlike the parameters, which are only compared, the zone records and the routed direct runoff
  // replace those of the set-up.
  for (int i = 1; i <= subbasinCount; ++i) ReadZoneRecords(in.file, i, path);
  // The means go with the state grids: the other read modes start the
  // saturated zone from SDini.
  if (settings.readMode == 1 && ReadStoredMeans(in.file, path)) SpreadMeanDeficits();
}

// Returns true only if all the mean lines were taken over. A file without them is accepted with a
// warning, and false tells ReadState to leave the cell deficits as they are.
bool bodenmodellklasse::ReadStoredMeans(std::FILE* file, const std::string& path) {
  std::string line = ReadLine(file);
  if (line.find(std::string("(") + kMeanLines[0].fileLabel + ")") == std::string::npos) {
    *log << "WARNING: " << path
         << " holds no SDmean, QB and QBB in its block [soil_model] (written by an older "
            "version): the mean deficits are rebuilt from the SD grid and QBB starts at QBBini"
         << "[end-entry]";
    return false;
  }
  for (const MeanLine& m : kMeanLines) {
    // The first line was already read for the test above; reading again here would skip it.
    if (&m != kMeanLines) line = ReadLine(file);
    ReadStoredMean(line, m.fileLabel, runoff.*m.values, path);
  }
  return true;
}

// Takes the whole line as text rather than reading from the file, so a line with too few numbers
// cannot draw on the next one.
void bodenmodellklasse::ReadStoredMean(const std::string& line, const char* fileLabel,
                                       std::vector<double>& values, const std::string& path) {
  // Cuts the label at its colon for the messages: "SDmean:" and the text behind it become
  // "SDmean".
  const std::string label(fileLabel, std::strcspn(fileLabel, ":"));
  // The complete label in its parentheses has to match, so a line in the wrong place is refused
  // before any of its numbers is used.
  if (line.find(std::string("(") + fileLabel + ")") == std::string::npos)
    ReportStateMismatch(label, subbasinCount, "no line (" + label + ":...)",
                        std::string("\n") + path + ": \"" + line + "\" read");
  const ValueCheck finite = ValueCheck::Finite().WithCode(error_code::kStateMismatch);
  const std::string where = "storage content file " + path + ", block [soil_model]";
  // The numbers before the label "(SDmean:...)".
  number_word::Words words(line);
  // With two subbasins, "12.5 30 (SDmean:..." stores 12.5 and 30 under 1 and 2 and ends at the
  // word with the parenthesis, with a count of 2.
  int count = 0;
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    double v = 0;
    if (!number_word::ParseDecimal(word, v)) {
      if (number_word::MeantAsNumber(word))
        RefuseWord(*log, error_code::kStateMismatch, where,
                   label + "[" + std::to_string(count + 1) + "]", word);
      break;
    }
    // A surplus number ends the loop before it is stored, which would be behind the last subbasin.
    // The count is then one too high and is refused below, just as one too low is.
    if (++count > subbasinCount) break;
    RequireValue(*log, v, finite, where, label + "[" + std::to_string(count) + "]");
    values[At(count)] = v;
  }
  if (count != subbasinCount)
    ReportStateMismatch("number of values of " + label, subbasinCount, count,
                        std::string("\n") + path + ": \"" + line + "\" read");
}

// Replaces the zones of subbasin i by the stored records. The number of zones must equal that of
// the set-up, because it fixes how many lines are read.
void bodenmodellklasse::ReadZoneRecords(std::FILE* file, int i, const std::string& path) {
  // A stored number that is not finite would run on in every step. Weights,
  // the zones' direct runoff and the routed one are never negative in a run:
  // a negative one left the outlet with a negative discharge.
  const std::string where = "storage content file " + path + ", block [soil_model]";
  const ValueCheck finite = ValueCheck::Finite().WithCode(error_code::kStateMismatch);
  const ValueCheck notNegative = ValueCheck::AtLeast(0).WithCode(error_code::kStateMismatch);
  std::vector<ZoneRecord>& zones = zoneFZT[At(i)];
  const int zoneCount = static_cast<int>(zones.size()) - 1;
  int zone = 0, storedCount = 0;
  // Counts how many of the two leading integers could be read, stopping at the first failure, so
  // that the messages below can tell an unreadable word from a wrong number.
  const int heads = !state_file::ReadInteger(file, zone)          ? 0
                    : !state_file::ReadInteger(file, storedCount) ? 1
                                                                  : 2;
  // An unreadable number appears as -1 in the message, and the facts then name the word instead of
  // the line.
  if (heads < 1 || zone != i)
    ReportStateMismatch("actual zone", i, heads < 1 ? -1 : zone,
                        heads < 1 ? StateFileWordFacts(file, path) : StateFileLine(file, path));
  if (heads < 2 || storedCount != zoneCount)
    ReportStateMismatch("maxzeit of actual subbasin", zoneCount, heads < 2 ? -1 : storedCount,
                        heads < 2 ? StateFileWordFacts(file, path) : StateFileLine(file, path));
  SkipLine(file);
  for (int k = 1; k <= zoneCount; ++k) {
    ZoneRecord& z = zones[At(k)];
    // The order of the pointers is the order of the fields in WriteStateBlock; the two must be
    // changed together.
    double* const values[] = {&z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum};
    int fields = 0;
    while (fields < 5 && state_file::ReadNumber(file, *values[fields])) ++fields;
    const std::string zoneLabel = "zone " + std::to_string(k) + " of subbasin " + std::to_string(i);
    // fields is the number of values read before the first failure. A word meant as a number is
    // refused by name first; otherwise the count of fields is reported.
    if (fields != 5) {
      RefuseNumberWord(*log, file, where, zoneLabel);
      ReportStateMismatch("number of fields for zonal statistics QD", 5, fields,
                          StateFileWordFacts(file, path));
    }
    for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum})
      RequireValue(*log, v, finite, where, zoneLabel);
    // The zone's value and its share are checked for being finite only, not for their sign.
    for (double v : {z.n, z.sx, z.RelCellSum}) RequireValue(*log, v, notNegative, where, zoneLabel);
    SkipLine(file);
  }
  // Reads straight into the model's routed direct runoff; the checks on the value follow below.
  if (!state_file::ReadNumber(file, runoff.qdOut[At(i)])) {
    RefuseNumberWord(*log, file, where, "QD[" + std::to_string(i) + "]");
    ReportStateMismatch("QD[" + std::to_string(i) + "]", runoff.qdOut[At(i)], "unreadable",
                        StateFileWordFacts(file, path));
  }
  const std::string qdLabel = "QD[" + std::to_string(i) + "]";
  RequireValue(*log, runoff.qdOut[At(i)], finite, where, qdLabel);
  RequireValue(*log, runoff.qdOut[At(i)], notNegative, where, qdLabel);
  SkipLine(file);
}

// Writes the block that ReadState reads, so the order of lines and fields here is the file format.
// Each line holds its numbers first and then a label in parentheses, which the reader skips or,
// for the means, tests.
void bodenmodellklasse::WriteStateBlock(bool append) {
  const std::string path = StatePath(outputDirectory);
  state_file::BlockFile block(*log, path, append, "error writing storage content file ");
  std::FILE* out = block.Stream();
  std::fprintf(out, "[soil_model]\n%d (number of subasins)\n", subbasinCount);
  for (int i = 1; i <= subbasinCount; ++i) std::fprintf(out, "%.0f\t", parameters.code[At(i)]);
  std::fputs("(code)\n", out);
  for (const ParameterLine& line : kParameterLines) {
    for (int i = 1; i <= subbasinCount; ++i) {
      std::fprintf(out, kNumber, (parameters.*line.values)[At(i)]);
      std::fputc('\t', out);
    }
    std::fprintf(out, "(%s)\n", line.fileLabel);
  }
  for (int i = 1; i <= subbasinCount; ++i) {
    const std::vector<ZoneRecord>& zones = zoneFZT[At(i)];
    const int zoneCount = static_cast<int>(zones.size()) - 1;
    std::fprintf(out, "%d %d (zone %d and maxzeit)\n", i, zoneCount, i);
    for (int k = 1; k <= zoneCount; ++k) {
      const ZoneRecord& z = zones[At(k)];
      std::fprintf(out,
                   "%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                   z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum);
    }
    std::fprintf(out, "%.17g (QD[%d])\n", runoff.qdOut[At(i)], i);
  }
  // The means stand behind everything else, so a file that lacks them can still be read up to the
  // end of the zone records.
  for (const MeanLine& m : kMeanLines) {
    for (int i = 1; i <= subbasinCount; ++i) {
      std::fprintf(out, kNumber, (runoff.*m.values)[At(i)]);
      std::fputc('\t', out);
    }
    std::fprintf(out, "(%s)\n", m.fileLabel);
  }
  // The empty line separates this block from one appended after it.
  std::fputc('\n', out);
  block.Close();
}

// Returns true only for the call that writes. An inactive or uninitialised model writes nothing,
// and neither does a second call.
bool bodenmodellklasse::WriteState(bool append) {
  if (active <= 0 || initialised == 0 || endOfRunWritten) return false;
  // Set before the writing starts, so the peakflow grid and the state block go out at most once
  // while the flag stands.
  endOfRunWritten = true;
  OutputRegistryGrid(OwnGrid(peakflowEntry));
  WriteStateBlock(append);
  return true;
}
