/*
 * Turns one file block into a table of point values and writes it in batches. Each entity converts
 * its map coordinates to cells and binds itself to a registry entry; the file then sizes a row
 * buffer for all points and writes the header. Sample fills one row per model step, adding up the
 * sub-steps of flux entities. Flush combines the rows over the processes by their maximum, which
 * relies on foreign cells reading as nodata, and process 0 appends them. Creating and flushing are
 * collective, so every process must reach them together.
 */
#include "application/special_output_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "application/special_output_keys.h"
#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/interrupt_signals.h"
#include "framework/modelobject.h"
#include "framework/output_file.h"
#include "framework/parallel.h"
#include "submodel_base/teilmod.h"

namespace {

// Fluxes whose sub-step values add up to the value of the step.
constexpr const char* kSummingFluxes[] = {"baseflow",
                                          "irrigation_amounts",
                                          "macropore_infiltration",
                                          "groundwater_recharge",
                                          "Capillar_Uprise",
                                          "Percolation",
                                          "DirectRunoffSiltingUp",
                                          "directflow",
                                          "interflow",
                                          "infiltration_excess",
                                          "total_infiltration",
                                          "drainage_flow",
                                          "river_infiltration",
                                          "river_exfiltration",
                                          "q_down",
                                          "SurfaceRoutingFluxes",
                                          "SurfaceRoutingHead",
                                          "SurfaceRoutingQIn",
                                          "SurfaceRoutingQOut",
                                          "gw_flow_x_",
                                          "gw_flow_y_",
                                          "gw_leakage_"};

// Rows a process samples: its own, or all of them without a division.
bool OwnRow(const modelobject& o, int row) {
  // An own range that starts below 1 or ends before it starts counts as no division, for example 0
  // to 0.
  if (o.firstOwnRow < 1 || o.lastOwnRow < o.firstOwnRow) return row >= 1 && row <= o.nrows;
  return row >= o.firstOwnRow && row <= o.lastOwnRow;
}

// With %g a number keeps six significant digits, so 1234567 becomes 1.23457e+06, which fits well
// within the buffer.
void AppendFormatted(std::string& text, const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  text += buffer;
}

// SIGINT waits while the file is written, and is armed again afterwards,
// on error paths too.
class InterruptPause {
 public:
  InterruptPause() { IgnoreInterrupt(); }
  ~InterruptPause() { ArmInterruptHandler(); }
  InterruptPause(const InterruptPause&) = delete;
  InterruptPause& operator=(const InterruptPause&) = delete;
};

}  // namespace

// --- entities ---------------------------------------------------------------------

SpecialOutputEntity::SpecialOutputEntity(const std::string& text, const teilmodellklasse& owner,
                                         int subSteps)
    : xllcorner(owner.xllcorner),
      yllcorner(owner.yllcorner),
      cellsize(owner.cellsize),
      ncols(owner.ncols),
      nrows(owner.nrows),
      subStepCount(subSteps) {
  gridId = ReadKeyString(text, "ID");
  symbol = ReadKeyString(text, "Symbol");
  ReadKeyDoubleList(text, "Xcoords", xCoords);
  ReadKeyDoubleList(text, "Ycoords", yCoords);
  ReadKeyIntList(text, "Level", pointLevels);
  if (xCoords.size() != yCoords.size())
    Fatal(*owner.log, error_code::kSpecialOutputCoordinates,
          "Error in section [special_output]: count of X coordinates dos not "
          "match the number of Y coordinates for entity ",
          gridId);
  if (!pointLevels.empty() && pointLevels.size() != xCoords.size())
    Fatal(*owner.log, error_code::kSpecialOutputEntity,
          "Error in section [special_output]: number of levels dos not match the "
          "number of X and Y coordinates for entity ",
          gridId, ". EIther each point has a level or none has.");
  LocatePoints(owner);
  BindRegistryEntry(owner);
  // The names are matched as parts of the ID, so "gw_leakage_1" sums because it holds
  // "gw_leakage_". With a single sub-step the value at the end of the step is taken instead.
  if (subStepCount > 1)
    for (const char* flux : kSummingFluxes)
      if (gridId.find(flux) != std::string::npos) summing = true;
}

// Columns count from the west and rows from the north, both from 1. With corner 0/0, cell size 100
// and 10 rows, x = 250 gives ceil(2.5) = column 3 and y = 250 gives 10 - floor(2.5) = row 8. A
// point on a line between cells goes to the western or northern one, so x = 0 and y = 1000 are
// outside, while y = 0 is row 10.
void SpecialOutputEntity::LocatePoints(const modelobject& owner) {
  const auto outside = [&](const char* axis, double value, std::size_t p) {
    Fatal(*owner.log, error_code::kSpecialOutputSection,
          "Error in section [special_output]: ", axis, "-coordinate ", value, ", defined as point ",
          static_cast<int>(p), " for entity ", gridId, ", is located outside the actual grid.");
  };
  // Compared before the conversion, which a far-away point would overflow.
  for (std::size_t p = 0; p < xCoords.size(); ++p) {
    const double column = std::trunc(std::ceil((xCoords[p] - xllcorner) / cellsize));
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
    if (!(column >= 1 && column <= ncols)) outside("x", xCoords[p], p);
    pointColumns.push_back(static_cast<int>(column));
  }
  for (std::size_t p = 0; p < yCoords.size(); ++p) {
    const double row = std::trunc(nrows - std::floor((yCoords[p] - yllcorner) / cellsize));
    if (!(row >= 1 && row <= nrows)) outside("y", yCoords[p], p);
    pointRows.push_back(static_cast<int>(row));
  }
  pointCount = static_cast<int>(pointColumns.size());
}

void SpecialOutputEntity::BindRegistryEntry(const teilmodellklasse& owner) {
  // Stacks are found too: an entity may name a stack of soil or snow layers.
  registryEntry = owner.FindDeclaredStack(gridId);
  if (!registryEntry) return;
  owner.SampleAtPoints(registryEntry);
  const EntryView e = registryEntry.Entry();
  // What passes this line is an entry with a stack, no grid and no levels, for which Value would
  // have nothing to read.
  if (e.grid || !e.stack || !pointLevels.empty()) return;
  Fatal(*owner.log, error_code::kSpecialOutputEntity, "Error in section [special_output]: entity ",
        gridId, " names a stack, so each of its points needs a \"Level\".");
}

// Gives nodata where the cell is not this process's own, so that the owner's value can win the
// reduction. With a regions grid the cell must carry this process's number and also lie in its own
// rows.
double SpecialOutputEntity::Value(int p, const modelobject& o, ConstGrid mpiRegions) const {
  if (!registryEntry) return kNodata;
  const int row = pointRows[static_cast<std::size_t>(p)];
  const int column = pointColumns[static_cast<std::size_t>(p)];
  if (mpiRegions && (!mpiRegions[row] || mpiRegions[row][column] != o.processNumber))
    return kNodata;
  if (!OwnRow(o, row) || column < 1 || column > ncols) return kNodata;
  const EntryView e = registryEntry.Entry();
  // Where an entry holds both a stack and a grid, points with levels read the stack and points
  // without read the grid. Levels run from 1 to e.levels.
  if (e.stack && !pointLevels.empty()) {
    const int level = pointLevels[static_cast<std::size_t>(p)];
    if (level < 1 || level > e.levels || !e.stack[row]) return kNodata;
    return e.stack[row][column][level];
  }
  // A named grid may not be loaded (yet): nothing to read.
  if (!e.grid || !e.grid[row]) return kNodata;
  return e.grid[row][column];
}

// --- files -------------------------------------------------------------------------

SpecialOutputFile::SpecialOutputFile(const std::string& block, teilmodellklasse& o, int subSteps,
                                     int number)
    : subStepCount(subSteps), blockNumber(number), owner(o) {
  RequireKnownKeys(block);
  headerText = ReadKeyFirstWord(block, "header");
  outputFileName = ReadKeyString(block, "filename");
  PrefixOutputDirectory();
  std::string rest = block;
  while (ContainsWord(rest, "entity")) {
    entityList.emplace_back(ExtractBraceBlock(rest), owner, subStepCount);
    pointCount += entityList.back().pointCount;
  }
  // For 10 points a row counts 11 * 8 + 32 = 120 bytes. At least one row is held, however many
  // points there are.
  const std::int64_t rowBytes = (static_cast<std::int64_t>(pointCount) + 1) * 8 + 32;
  rowCapacity = static_cast<int>(std::max<std::int64_t>(1, kBufferBytes / rowBytes));
  // One row more than the capacity, since rows are numbered from 1; the values within a row start
  // at 1 too.
  dates.assign(static_cast<std::size_t>(rowCapacity) + 1, {});
  values.assign((static_cast<std::size_t>(rowCapacity) + 1) * RowStride(), 0.0);
  CreateFile();
}

void SpecialOutputFile::PrefixOutputDirectory() {
  modelobject::PrefixDirectory(owner.outputDirectory, outputFileName);
  if (outputFileName.size() > kMaxFileName)
    throw SpecialOutputSyntaxError("the file name " + outputFileName + " is longer than " +
                                   std::to_string(kMaxFileName) + " characters");
}

// Builds three lines: the points by column and row, the block's header text, and the points by map
// coordinates. A point T at x = 250, y = 250 in column 3, row 8, level 2 is headed T/3/8/2 in the
// first and T/250/250/2 in the third. Entities and points must come in the order Sample stores
// them, or the columns are mislabelled.
std::string SpecialOutputFile::HeaderLines() const {
  std::string text = "YY\tMM\tDD\tHH";
  for (const SpecialOutputEntity& e : entityList)
    for (int p = 0; p < e.pointCount; ++p) {
      const auto i = static_cast<std::size_t>(p);
      text.append("\t").append(e.symbol);
      text.append("/").append(std::to_string(e.pointColumns[i]));
      text.append("/").append(std::to_string(e.pointRows[i]));
      if (!e.pointLevels.empty()) text.append("/").append(std::to_string(e.pointLevels[i]));
    }
  text.append("\n").append(headerText).append("\nYY\tMM\tDD\tHH");
  for (const SpecialOutputEntity& e : entityList)
    for (int p = 0; p < e.pointCount; ++p) {
      const auto i = static_cast<std::size_t>(p);
      text.append("\t").append(e.symbol);
      AppendFormatted(text, "/%g", e.xCoords[i]);
      AppendFormatted(text, "/%g", e.yCoords[i]);
      if (!e.pointLevels.empty()) text.append("/").append(std::to_string(e.pointLevels[i]));
    }
  return text.append("\n");
}

// The closure takes its own copies of path and header, so the write does not go back to this
// object. Mode "w" starts the file afresh; Flush appends.
void SpecialOutputFile::CreateFile() {
  if (owner.processNumber == 0)
    held_outputs::Plan(
        outputFileName, held_outputs::Writing::kInPlace,
        {error_code::kSpecialOutputEntity, "error opening file for special output of file\n",
         "\n-> check file name, disk space or user rights"},
        "file block " + std::to_string(blockNumber) + " of [special_output]");
  // Process 0 writes; every process learns whether it could.
  held_outputs::Write(
      [&log = *owner.log, root = owner.processNumber == 0, path = outputFileName,
       header = HeaderLines()] {
        std::optional<OutputFile> file;
        if (root) file.emplace(log, path, "w");
        if (!BroadcastAnswer(!root || file->IsOpen(), 0)) {
          if (root)
            Fatal(log, error_code::kSpecialOutputEntity,
                  "error opening file for special output of file\n", path,
                  "\n-> check file name, disk space or user rights", 0);
          throw error_code::kSpecialOutputEntity;
        }
        if (!root) return;
        file->Write(header);
        file->Close();
      },
      held_outputs::Meeting::kTogether);
}

// A row stays open from the first call after a finished step to the call with subStep 0. With
// three sub-steps giving 2, 3 and 4, a summing cell goes 2, 5, 9 and keeps 9 at the closing call;
// other entities are read at the closing call alone.
void SpecialOutputFile::Sample(std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year, bool pass, int subStep, ConstGrid mpiRegions) {
  if (newRowDue) {
    ++rowsFilled;
    dates[static_cast<std::size_t>(rowsFilled)] = {year, month, day, hour};
    newRowDue = false;
  }
  double* row = RowValues(rowsFilled);
  int index = 1;
  for (const SpecialOutputEntity& e : entityList) {
    if (pass && !e.summing) {
      // The skipped points keep their places, so the next entity still writes to its own columns.
      index += e.pointCount;
      continue;
    }
    for (int p = 0; p < e.pointCount; ++p, ++index) {
      const double value = e.Value(p, owner, mpiRegions);
      double& cell = row[index];
      if (!e.summing)
        cell = value;
      else if (pass)
        cell = subStep == 1 ? value : cell + value;
      else if (value == kNodata)
        cell = value;  // the sum of the sub-steps stays where this process owns the cell
    }
  }
  if (subStep != 0) return;
  // The row is complete here, so a full buffer can be written. Flush sets the count back to 0 and
  // the next call opens row 1.
  if (rowsFilled >= rowCapacity) Flush();
  newRowDue = true;
}

std::string SpecialOutputFile::RowText(int row) const {
  const auto& d = dates[static_cast<std::size_t>(row)];
  std::string text = std::to_string(d[0]);
  for (int k = 1; k < 4; ++k)
    text.append("\t").append(std::to_string(d[static_cast<std::size_t>(k)]));
  const double* v = RowValues(row);
  for (int i = 1; i <= pointCount; ++i) AppendFormatted(text, "\t%g", v[i]);
  return text.append("\n");
}

void SpecialOutputFile::Flush() {
  InterruptPause pause;
  const bool root = owner.processNumber == 0;
  std::optional<OutputFile> file;
  if (root) {
    *owner.log << "write " << outputFileName << "[end-entry]";
    file.emplace(*owner.log, outputFileName, "a+");
  }
  // Asked before the reduction, so that all processes leave together if the file does not open and
  // none waits in ReduceMax.
  if (!BroadcastAnswer(!root || file->IsOpen(), 0)) {
    if (root)
      Fatal(*owner.log, error_code::kSpecialOutputOpen, "\nerror opening file ", outputFileName, 0);
    throw error_code::kSpecialOutputOpen;
  }
  // Every value is -9999 but on the process that owns its cell.
  if (Parallel::Size() > 1 && rowsFilled > 0)
    Parallel::ReduceMax(RowValues(1), static_cast<std::size_t>(rowsFilled) * RowStride(), 0);
  // Process 0 still needs the count after the reset; the others reset as well, so that the row
  // counts stay equal everywhere.
  const int rows = rowsFilled;
  rowsFilled = 0;
  if (!root) return;
  std::string text;
  for (int row = 1; row <= rows; ++row) text += RowText(row);
  file->Write(text);
  file->Close();
  *owner.log << "(" << (static_cast<std::int64_t>(pointCount) * 8 + 32) * rows << " of "
             << kBufferBytes << " buffer-bytes)"
             << "[end-entry]";
}
