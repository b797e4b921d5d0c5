// The reader's part of the exchange with the coupled model: the grids it
// wrote are read at the start of a period, and at the end of a period the
// grids and zone statistics for it are written, summed or averaged over
// the period's steps as their write codes ask.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <sstream>
#include <string>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/output_file.h"

namespace {

using namespace coupling_codes;

// Longer labels are cut in the statistics header: a label of 130 characters shows its first 100
// followed by "...".
constexpr std::size_t kMaxLabelInHeader = 100;

// Zero-padded to at least width digits, so that the parts of a file name line up and sort by date:
// Padded(7, 2) gives "07". A longer number is not cut, Padded(123, 2) gives "123".
std::string Padded(long long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, value);
  return text;
}

// The part of a name up to and including its last '/' or '\\'.
std::string DirectoryPart(const std::string& name) {
  // "out/gw.grd" gives "out/". A name without a slash gives an empty text, so directory + prefix +
  // base still forms a valid name in WriteDatedCopies.
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The values a statistic exports: every zone, and for a table with a total
// column not that total, unless the total is all the table holds.
int ExportedColumns(const StatisticsEntry& e) {
  // Callers loop from 1 to this count, so taking one off leaves out the last slot: with a
  // valueCount of 6 and a total column, slots 1 to 5 are exported.
  return e.totalColumn ? e.valueCount - 1 : e.valueCount;
}

}  // namespace

// Takes over the grids the other model has written, one after another in the order of the table.
// Each file is read into the grid that BindCouplingNames bound to it, so that call has to come
// first.
void defaultini::ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour) {
  for (ExternalReadGrid& g : coupling_.readGrids) {
    Grid grid = g.boundGrid;
    try {
      // bad_alloc derives from std::exception, so its handler has to stand before the general one;
      // otherwise a lack of memory would be reported as an unreadable grid.
      ReadGrid(g.fileName, grid, g.fillCode, false, true, 0, true, true, false, true);
    } catch (const std::bad_alloc&) {
      // Memory that runs short is no fault of the grid.
      throw;
    } catch (const std::exception&) {
      Fatal(*log, error_code::kExternalGridRead, "error reading external grid ", g.fileName);
    }
    ArmInterruptHandler();
    // The file that was read, where the input directory placed it.
    std::string path = g.fileName;
    PrefixDirectory(inputDirectory, path);
    // Code 1 moves the file aside, code 0 deletes it, and with another code it stays where it is.
    // For hour 7 of 5 March 2024, "in/gw.grd" moves to "in/gw.grd_2024_03_05_07_" followed by the
    // processor time used so far, which helps to keep apart two files moved for the same hour.
    if (g.renameCode == 1) {
      const std::string moved = path + "_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" +
                                Padded(day, 2) + "_" + Padded(hour, 2) + "_" +
                                std::to_string(static_cast<long long>(std::clock()));
      if (std::rename(path.c_str(), moved.c_str()) != 0) {
        Fatal(*log, error_code::kExternalGridMove, "error renaming external grid ", path, " nach ",
              moved);
      }
    } else if (g.renameCode == 0 && std::remove(path.c_str()) != 0) {
      Fatal(*log, error_code::kExternalGridMove, "error deleting external grid ", path);
    }
  }
  // Removed last, when the grids have been read and their files moved or deleted. Removing it
  // earlier would let its absence show while grid files are still in use here.
  if (std::remove(coupling_.synchronisationFile.c_str()) != 0) {
    Fatal(*log, error_code::kExternalGridRead, "error deleting semaphore file ",
          coupling_.synchronisationFile);
  }
}

// Adds the current step's values to the running sums. The zone grid decides where nodata goes, not
// the bound grid, so a cell outside the zones turns to nodata at the first addition although the
// accumulator was allocated with zeros.
void defaultini::AddStepToAccumulator(ExternalWriteGrid& g) {
  const Grid zones = ZoneGridHandle().Data();
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      g.accumulator[r][c] =
          zones[r][c] == nodata ? nodata : g.accumulator[r][c] + g.boundGrid[r][c];
}

// Starts a new period with zeros inside the zones. Cells outside get nodata again, so the mean,
// which is computed in place in the same matrix, leaves nothing behind.
void defaultini::ResetAccumulator(ExternalWriteGrid& g) {
  const Grid zones = ZoneGridHandle().Data();
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) g.accumulator[r][c] = zones[r][c] == nodata ? nodata : 0;
}

// For a step that does not end a period. The step that ends it goes to WriteExternalOutput
// instead, which adds and counts its own values; calling both for one step would count it twice.
void defaultini::AccumulateExternalOutput() {
  for (ExternalWriteGrid& g : coupling_.writeGrids)
    if (AddsEveryStep(g.writeCode)) AddStepToAccumulator(g);
  for (ExternalStatistic& s : coupling_.statistics) {
    if (!AddsEveryStep(s.writeCode)) continue;
    const StatisticsEntry& e = s.boundEntry;
    for (int c = 1; c <= ExportedColumns(e); ++c) e.columnSums[c] += e.currentValues[c];
  }
  ++coupling_.couplingStepCount;
}

// Ends a period: adds its last step, writes grids and statistics, and clears what the next period
// must not inherit.
void defaultini::WriteExternalOutput(int day, int month, int year, bool dayEnded, bool monthEnded,
                                     bool yearEnded) {
  // The last step has to be counted before a mean is divided: after 23 calls of
  // AccumulateExternalOutput the divisor is 24.
  ++coupling_.couplingStepCount;
  const Grid zones = ZoneGridHandle().Data();
  for (ExternalWriteGrid& g : coupling_.writeGrids) {
    if (IsSum(g.writeCode) || IsSumTotal(g.writeCode)) {
      AddStepToAccumulator(g);
      WriteGridAsIs(g.fileName, g.accumulator, asciiGrids, doubleGrids);
      WriteDatedCopies(g, day, month, year, dayEnded, monthEnded, yearEnded);
    } else if (IsMean(g.writeCode)) {
      // The matrix holds the earlier steps only, so the last step joins in the same pass that
      // divides. Sums of 6 from three steps and a last value of 2 give 8 / 4 = 2.
      const double steps = coupling_.couplingStepCount;
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
          g.accumulator[r][c] =
              zones[r][c] == nodata ? nodata : (g.accumulator[r][c] + g.boundGrid[r][c]) / steps;
      WriteGridAsIs(g.fileName, g.accumulator, asciiGrids, doubleGrids);
    } else {
      // Codes that neither sum nor average send the bound grid as it stands, which is the value of
      // the period's last step.
      WriteGridAsIs(g.fileName, g.boundGrid, asciiGrids, doubleGrids);
    }
    // Must follow the writing, since the accumulator is also the buffer that was written. A grid
    // whose code passes neither test carries its accumulator on into the next period.
    if (IsSum(g.writeCode) || IsMean(g.writeCode)) ResetAccumulator(g);
  }
  for (ExternalStatistic& s : coupling_.statistics) WriteExternalStatistic(s);
  // Cleared only after the statistics, because WriteExternalStatistic divides by this count too.
  coupling_.couplingStepCount = 0;
}

// Called between adding the last step and any reset, so the copies hold the same values as the
// main file. The three tests are independent: the end of a year can write a day, a month and a
// year copy at once.
void defaultini::WriteDatedCopies(const ExternalWriteGrid& g, int day, int month, int year,
                                  bool dayEnded, bool monthEnded, bool yearEnded) {
  const std::string directory = DirectoryPart(g.fileName);
  const std::string base = g.fileName.substr(directory.size());
  auto write = [&](const std::string& name) {
    WriteGridAsIs(name, g.accumulator, asciiGrids, doubleGrids);
  };
  // "out/gw.grd" on 5 March 2024 becomes "out/SumTotal_EndOf_Day_2024_03_05_gw.grd"; the prefix
  // goes between directory and base name so that the copy lands beside the main file.
  if (dayEnded && DayCopy(g.writeCode))
    write(directory + "SumTotal_EndOf_Day_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" +
          Padded(day, 2) + "_" + base);
  if (monthEnded && MonthCopy(g.writeCode))
    write(directory + "SumTotal_EndOf_Month_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" +
          base);
  if (yearEnded && YearCopy(g.writeCode))
    write(directory + "SumTotal_EndOf_Year_" + Padded(year, 4) + "_" + base);
}

// Builds the whole text in memory before the file is opened, one line for each exported zone with
// its code and value. Calling it also changes the sums, so it must run once a period.
void defaultini::WriteExternalStatistic(ExternalStatistic& s) {
  const StatisticsEntry& e = s.boundEntry;
  const std::string label = e.label ? *e.label : std::string();
  std::ostringstream text;
  if (label.size() > kMaxLabelInHeader)
    text << label.substr(0, kMaxLabelInHeader) << "..."
         << "; " << nzones << " Gebiete\n";
  else
    text << label << "; " << nzones << " zones\n";
  const double steps = coupling_.couplingStepCount;
  for (int c = 1; c <= ExportedColumns(e); ++c) {
    double value = e.currentValues[c];
    if (AddsEveryStep(s.writeCode)) {
      e.columnSums[c] += value;
      value = IsMean(s.writeCode) ? e.columnSums[c] / steps : e.columnSums[c];
      // A running total keeps its sum across periods; sums and means start again from 0.
      if (!IsSumTotal(s.writeCode)) e.columnSums[c] = 0;
    }
    text << e.zoneCodes[c] << "\t" << value << "\n";
  }
  const std::string content = text.str();

  // Interrupts are held off from before the opening, which empties the file, until it is closed,
  // so that an interrupt does not leave the other model half a table.
  IgnoreInterrupt();
  OutputFile file(*log, s.fileName, "w");
  if (!file.IsOpen()) {
    Fatal(*log, error_code::kStatisticsOpen, "error opening external statistics file ", s.fileName,
          " (", std::strerror(errno), ")");
  }
  file.Write(content);
  file.Close();
  ArmInterruptHandler();
}
