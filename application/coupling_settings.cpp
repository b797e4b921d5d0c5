// [ExternalCoupling]: the files and tables of the coupling with another
// model, read at set-up and bound to registered grids and zone statistics
// once every sub-model exists.
#include <algorithm>
#include <string>

#include "application/defltuzr.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/label_watch.h"
#include "framework/unknown_keyword.h"
#include "framework/value_meaning.h"

namespace {

// Longest write code accepted: 49 characters pass, 50 end in the table error.
constexpr std::size_t kMaxWriteCode = 49;
const char* const kErrorHead = "-----------------error------------\n";
const char* const kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Shared by the three tables so that their errors read alike. It does not return, so the readers
// go on only with a complete entry.
[[noreturn]] void ThrowTableError(defaultini& d, const char* what) {
  Fatal(*d.log, error_code::kCouplingSettings, kErrorHead, what, d.name, kPossibleReason);
}

// A count followed by its entries, read token by token; the rest of the
// line after the last entry is a comment.
template <typename Entry, typename ReadEntry>
void ReadTable(defaultini& d, std::vector<Entry>& table, const char* label, ReadEntry read) {
  // The table is emptied before the count is judged, so a count of 0 or below leaves it empty and
  // not with entries of an earlier reading.
  int count = 0;
  d.ReadParameterLine(d.controlFile, count, label);
  table.clear();
  if (count <= 0) return;
  for (int k = 0; k < count; ++k) {
    // Checked before each entry: when the count is larger than the entries present, the next
    // keyword line would otherwise be read as file names and codes.
    d.RefuseKeywordLineAt(d.controlFile, d.controlFile.Tell(), label);
    // The new entry is filled in place. The reference is good only until the table grows again, so
    // read must not add to the same table.
    read(table.emplace_back());
  }
  // Finishes the last entry's line, since tokens stop in the middle of it; the next parameter
  // would otherwise begin with that remainder.
  d.controlFile.ReadRestOfLine();
}

// Both the list of accepted codes and the one that a misspelt code is compared with, so a new code
// has to be added here to be accepted without a message.
constexpr std::string_view kWriteCodes[] = {"Sum",        "Mean",        "SumTotal",
                                            "SumTotal_D", "SumTotal_M",  "SumTotal_DM",
                                            "SumTotal_Y", "SumTotal_MY", "SumTotal_DMY"};

// Write codes are known whole. A code like a known one, or a "SumTotal" one
// of other copies, was meant for it: the other model would be sent other
// values or dates than asked, so it is refused. Any other word sends the
// value of the period's last step, as it always did, and is named.
void CheckWriteCode(defaultini& d, const std::string& code, const std::string& entry) {
  // The comparison is exact and case-sensitive: "Sum" returns here, while "sum" goes on to the
  // tests below.
  if (std::find(std::begin(kWriteCodes), std::end(kWriteCodes), code) != std::end(kWriteCodes))
    return;
  const std::string where = "section [ExternalCoupling], " + entry;
  const KeySource source{d.controlFile.Path(), where};
  // The refusal has to come before the warning, so that a near miss of a known code does not run
  // on with the last step's value.
  if (coupling_codes::IsSumTotal(code) || ResemblesKeyword(code, kWriteCodes))
    RefuseUnknownKeyword(*d.log, error_code::kCouplingSettings, source, code, kWriteCodes);
  WarnUnknownKeyword(*d.log, source, code, kWriteCodes,
                     "the value of each period's last step is written, neither summed nor "
                     "averaged");
}

// False both when no token is left and when it is too long. A long word has been consumed by then,
// which does no harm as the callers end in the table error.
bool ReadWord(ControlFile& file, std::string& word, std::size_t maxLength) {
  return file.ReadToken(word) && word.size() <= maxLength;
}

}  // namespace

// Reads the section strictly in the order of its lines, so a new parameter needs the same place
// here as in the file. It stores names only; BindCouplingNames finds the grids and statistics once
// they exist.
void defaultini::GetCouplingParameters() {
  // Set before anything can return, so a control file without the section leaves the coupling off.
  coupling_.couplingMode = 0;
  if (!controlFile.Open(controlFilePath)) {
    FatalOpen(*log, error_code::kCouplingControlFileOpen, controlFilePath);
  }
  if (!SeekSection("[ExternalCoupling]", false)) return;
  ReadParameterLine(controlFile, coupling_.couplingMode, "Coupling mode ");
  // The lines after a mode of 0 are not read, so they may be incomplete or wrong without stopping
  // the run.
  if (coupling_.couplingMode == 0) return;
  if (coupling_.couplingMode != 1)
    WarnValueMeaning(*log, "Coupling mode", "ExternalCoupling", coupling_.couplingMode, "0 or 1",
                     "the section is read and its grids bound, but nothing is exchanged");
  // Comes after the test for mode 0, so a run with several processes may keep the section in its
  // control file as long as it is switched off.
  if (processCount > 1) {
    Fatal(*log, error_code::kCouplingNeedsOneProcess, kErrorHead,
          "external coupling does not work when running in MPI mode with more than 1 instance "
          "(i.e. you should use the non-MPI-version)");
  }
  ReadParameterLine(controlFile, coupling_.synchronisationFile, "name of the semaphore file ");
  ReadParameterLine(controlFile, coupling_.waitInterval,
                    "wait interval for scanning for external grids ");
  const char* periodLabel = "Coupling mode for external grids (I, H, D, M or Y) ";
  // This line is read by hand, not with ReadParameterLine, because its first character counts as
  // it stands. The notes about the label and its value are therefore made here as well.
  NoteLabelledRead(CurrentSection(), periodLabel);
  if (controlFile.AtEnd()) ThrowControlFileError(periodLabel, name);
  // The position is taken before reading: it locates the line for the error text and gives the
  // start of the noted value, whose end is this plus the line's length.
  const std::size_t periodAt = controlFile.Tell();
  // "InitialStateDirectory = ..." began with a period's letter.
  RefuseKeywordLineAt(controlFile, periodAt, periodLabel);
  const std::string periodLine = controlFile.ReadRestOfLine();
  NoteLabelledValue(CurrentSection(), periodLabel, periodAt, periodAt + periodLine.size());
  // The first character of the line, a blank included.
  if (periodLine.empty() ||
      std::string_view("IHDMY").find(periodLine[0]) == std::string_view::npos) {
    const ControlFileLine at{controlFile.Path(), controlFile.LineOf(periodAt), 0};
    Fatal(*log, error_code::kCouplingSettings, kErrorHead,
          "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ", name,
          kPossibleReason, "\n", ControlFileValuePlace(at, "[ExternalCoupling]"),
          ", Coupling mode for external grids: \"", periodLine,
          "\" read, expected a line beginning with I, H, D, M or Y");
  }
  // The rest of the line is ignored, so "D" and "Daily" both give D, while " D" was refused above
  // for its leading blank.
  coupling_.periodLetter = periodLine[0];
  ReadParameterLine(controlFile, coupling_.externalTimeStep,
                    "the external model's timestep in minutes ");
  // The tables stand between the time step and the semaphore lines, and each must be read to its
  // end for the next label to match.
  ReadCouplingTables();
  ReadParameterLine(controlFile, coupling_.semaphoreFile,
                    "semaphore file name for informing the external model ");
  ReadParameterLine(controlFile, coupling_.semaphoreContent,
                    "semaphore Content for informing the external model ");
}

// Each entry is read as words and whole numbers, then checked before the next one begins. The grid
// size must be known by now, because accumulators are allocated here.
void defaultini::ReadCouplingTables() {
  ReadTable(*this, coupling_.readGrids, "number external grids (to read)",
            [&](ExternalReadGrid& g) {
              if (!ReadWord(controlFile, g.fileName, kMaxTextLength) ||
                  !ReadWord(controlFile, g.internalName, kMaxTextLength) ||
                  !controlFile.ReadInt(g.fillCode) || !controlFile.ReadInt(g.renameCode))
                ThrowTableError(
                    *this, "error reading external (read) grid name/entity/fill code/rename code ");
            });
  ReadTable(*this, coupling_.writeGrids, "number external grids (to write)",
            [&](ExternalWriteGrid& g) {
              if (!ReadWord(controlFile, g.fileName, kMaxTextLength) ||
                  !ReadWord(controlFile, g.internalName, kMaxTextLength) ||
                  !ReadWord(controlFile, g.writeCode, kMaxWriteCode))
                ThrowTableError(*this, "error reading external (write) grid name/entity/Writecode");
              CheckWriteCode(*this, g.writeCode, "write grid " + g.fileName);
              // Codes that send only the last step's value need no accumulator, as
              // WriteExternalOutput writes their bound grid directly.
              if (!coupling_codes::AddsEveryStep(g.writeCode)) return;
              // Zeroed: the first period adds to nothing.
              g.accumulator = matrix(1, nrows, 1, ncols, nrows);
            });
  ReadTable(
      *this, coupling_.statistics, "number external Stats (to write)", [&](ExternalStatistic& s) {
        if (!ReadWord(controlFile, s.fileName, kMaxTextLength) ||
            !ReadWord(controlFile, s.statisticName, kMaxTextLength) ||
            !ReadWord(controlFile, s.writeCode, kMaxWriteCode))
          ThrowTableError(*this, "error reading external (write) Statfile name/entity/writecode");
        // Statistics take the same codes as grids but get no matrix here; their sums are kept in
        // the columnSums of the bound entry.
        CheckWriteCode(*this, s.writeCode, "statistic " + s.fileName);
      });
}

// Turns the names from the control file into grids and statistics. It has to run after
// GetCouplingParameters and after the sub-models have registered their grids, and before the first
// exchange, which uses the bindings unchecked.
void defaultini::BindCouplingNames(StatisticsEntry* registry, int capacity) {
  const char* caseReason =
      "\npossible reason: internal name of the grid is wrong (case sensitive!)";
  for (ExternalReadGrid& g : coupling_.readGrids) {
    // Two files read into one grid: the later would overwrite the earlier.
    for (const ExternalReadGrid& earlier : coupling_.readGrids) {
      // Stopping at the entry itself compares each pair once: the third entry is held against the
      // first and second only.
      if (&earlier == &g) break;
      if (earlier.internalName == g.internalName)
        RefuseSecondProvider(*log, g.internalName,
                             "the external grid " + earlier.fileName + " of [ExternalCoupling]",
                             "the external grid " + g.fileName + " of [ExternalCoupling]");
    }
    const GridHandle bound = FindRegistered(g.internalName);
    if (!bound) {
      Fatal(*log, error_code::kExternalGridToRead, kErrorHead,
            "error looking for internal grid to read from ", g.fileName, ", with internal name \"",
            g.internalName, "\"", caseReason);
    }
    g.boundGrid = bound.Data();
  }
  // Two files may take the same grid here, as writing leaves it unchanged; only the grids to read
  // are checked for a second entry.
  for (ExternalWriteGrid& g : coupling_.writeGrids) {
    const GridHandle bound = FindRegistered(g.internalName);
    if (!bound) {
      Fatal(*log, error_code::kExternalGridToWrite, kErrorHead,
            "error looking for internal grid to write to ", g.fileName, " with internal name \"",
            g.internalName, "\"", caseReason);
    }
    g.boundGrid = bound.Data();
  }
  for (ExternalStatistic& s : coupling_.statistics) {
    // Cleared first, so that a binding from an earlier call cannot hide a name that is no longer
    // found.
    s.bound = false;
    // The entries in use are taken to stand together at the front: the search ends at the first
    // free slot. Without a registry it does not run at all, and the statistic is refused below.
    for (int i = 0; registry && i < capacity && registry[i].InUse(); ++i) {
      std::string label = registry[i].label ? *registry[i].label : std::string();
      // Names in the table are read as tokens and cannot hold a blank, so a label "zone mean
      // runoff" is compared as "zone_mean_runoff".
      std::replace(label.begin(), label.end(), ' ', '_');
      // A part of the label is enough and the first entry that contains it wins: "runoff" takes
      // "surface_runoff" if that stands before "runoff". An ambiguous name therefore depends on
      // the order of registration.
      if (label.find(s.statisticName) == std::string::npos) continue;
      s.boundEntry = registry[i];
      s.bound = true;
      break;
    }
    if (!s.bound) {
      Fatal(*log, error_code::kExternalStatistics, kErrorHead,
            "error looking for zonal statistic with internal name \"", s.statisticName, "\"",
            "\npossible reason: name of the statistic entity is wrong (case sensitive!)");
    }
  }
  // The names were bound and checked before this, so a wrong name stops the run even where no
  // exchange takes place; only the planning of the outputs is left out.
  if (!IsCouplingActive()) return;
  // What the run writes for the other model is checked with its other
  // outputs before the set-up writes any.
  for (const ExternalWriteGrid& g : coupling_.writeGrids)
    PlanOutputFile(g.fileName, false, "grid " + g.internalName + " of [ExternalCoupling]");
  for (const ExternalStatistic& s : coupling_.statistics)
    held_outputs::Plan(s.fileName, held_outputs::Writing::kInPlace,
                       {error_code::kStatisticsOpen, "error opening external statistics file "},
                       "statistic " + s.statisticName + " of [ExternalCoupling]");
  // An empty name means there is no such file to plan, and it is passed over without an error.
  if (!coupling_.semaphoreFile.empty())
    held_outputs::Plan(coupling_.semaphoreFile, held_outputs::Writing::kReplaced,
                       {error_code::kWrite, "error writing semaphore file "},
                       "the semaphore file of [ExternalCoupling]");
}

// Looks at the names as read, not at the bindings, so it can be asked as soon as the tables are
// read. The name must match exactly, including case.
bool defaultini::HasExternalGroundwaterTable() const {
  return std::any_of(coupling_.readGrids.begin(), coupling_.readGrids.end(),
                     [](const ExternalReadGrid& g) { return g.internalName == "GWTableExtern"; });
}

// Frees the accumulators with the bounds they were allocated with, so nrows and ncols must not
// have changed since. The bound grids are left alone, because they were looked up in the registry
// and not allocated here.
void defaultini::ReleaseCoupling() {
  for (ExternalWriteGrid& g : coupling_.writeGrids)
    FreeMatrix(g.accumulator, 1, nrows, 1, ncols, nrows);
  // Comes after the freeing, since it drops the entries that hold the accumulators; the settings
  // are back at their defaults and can be read again.
  coupling_ = CouplingSettings{};
}
