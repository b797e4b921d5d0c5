/*
 * Writes the routed discharges as a zone table and keeps a second registry block for the observed
 * ones. WriteHeader enters both blocks, EndStep turns the zone sums into a row when an interval is
 * complete, and WriteEfficiencyTable appends the quality measures after the last row. The registry
 * receives a copy of observedBlock whose pointers lead into this object's vectors, so the object
 * must outlive the use of that entry and the vectors must keep their size.
 */
#include "framework/routstatistic.h"

#include <new>

#include "framework/diagnostics_log.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"

routstatistic::routstatistic(int& failure, DiagnosticsLog* diagnostics, StatisticsEntry* registry,
                             int capacity, Grid weights, int gridRows, int gridColumns,
                             ZoneRecord* records, const double* perZone, int zoneCount, int code,
                             int places, std::string& name, const std::string* outputDirectory,
                             int listedCount, const std::vector<int>& codes)
    : zonalstatistic(failure, diagnostics, registry, capacity, weights, gridRows, gridColumns,
                     records, zoneCount, code, places, name, outputDirectory, listedCount, codes),
      zoneWeights(perZone) {
  if (type == kOff) return;
  totalColumn = false;
  // The value count drops with the total column, so that the block does not announce a value the
  // table no longer has.
  block.valueCount -= 1;
  block.totalColumn = false;
  const int observed = type == 1 || type == 3 ? 1 : ZoneColumns();
  try {
    // Columns count from 1, so each vector has one element more than there are observed columns.
    const auto perColumn = static_cast<std::size_t>(observed) + 1;
    observedValues.assign(perColumn, 0.0);
    observedSums.assign(perColumn, 0.0);
    observedShares.assign(perColumn, 0.0);
    observedCodes.assign(perColumn, 0);
  } catch (const std::bad_alloc&) {
    *log << "FATAL: no free memory in zonalstatistik::zonalstatistik ("
         << AllocationShortfall("the statistics table " + fileName, "its observed discharges",
                                std::nullopt)
         << "): " << kMemoryRemedies << "[end-entry]";
    // The caller learns of the failure through the flag, while kOff makes the later calls return
    // before they touch the unfilled block.
    failure = 1;
    valid = false;
    type = kOff;
    return;
  }
  observedBlock.valueCount = observed;
  observedBlock.totalColumn = false;
  observedBlock.currentValues = observedValues.data();
  observedBlock.columnSums = observedSums.data();
  observedBlock.shares = observedShares.data();
  observedBlock.label = &observedLabel;
  observedBlock.zoneCodes = observedCodes.data();
}

int routstatistic::WriteHeader(const std::string& statisticName, const std::string& moduleName,
                               StatisticsEntry* registry, int capacity) {
  if (type == kOff) return 0;
  const int routed = Enter(registry, capacity, block);
  int observed = 0;
  // The observed block goes only into the entry directly after the routed one. With a capacity of
  // 10 and the routed block in entry 9 there is none, and 0 is returned, yet the file is still
  // created.
  if (routed >= 0 && routed + 1 < capacity && !registry[routed + 1].InUse()) {
    observed = routed + 1;
    registry[observed] = observedBlock;
  }
  CreateFile(HeaderLines(statisticName, moduleName));
  for (int c = 1; c <= ZoneColumns(); ++c) {
    observedValues[c] = 0;
    observedCodes[c] = zoneCodes[c];
    observedShares[c] = shares[c];
  }
  return observed;
}

void routstatistic::EndStep(std::int64_t year, std::int64_t month, std::int64_t day,
                            std::int64_t hour) {
  if (type == kOff) return;
  const bool due = stepCounter == interval;
  if (interval < 2 && !due) return;
  // For an interval of 3, two steps only gather and keep their sums; the third adds its own before
  // the row is written. An interval of 1 uses no running sums.
  if (interval > 1) AddRunningSums(1);
  if (!due) {
    KeepRunningSums();
    return;
  }
  StartRow(year, month, day, hour);
  observedBlock.year = year;
  observedBlock.month = month;
  observedBlock.day = day;
  observedBlock.hour = hour;
  const int zoneColumns = ZoneColumns();
  for (int z = 1; z <= nzones && columnCounter < zoneColumns; ++z) {
    // Zones are passed once in ascending order, so the listed zones must ascend too: with 7 listed
    // before 3, zone 3 has gone by when its column is due.
    if (type != 2 && type != 4 && listedZone[columnCounter + 1] != z) continue;
    const ZoneRecord& r = zones[z];
    // With n = 4, RelCellSum = 2 and sx = 10 this stores 2 * 2.5 = 5; a zone without cells stores
    // 0.
    StoreValue(r.n > 0 && r.RelCellSum != 0 ? (r.n / r.RelCellSum) * (r.sx / r.n) : 0.0);
  }
  EndRow();
}

namespace {

// Variance of the observed values, 0 where it is not defined.
double ObservedVariance(const EfficiencyRecord& r) {
  if (!(r.observedCount > 2 && r.deviationCount > 2)) return 0;
  // Observed values 2, 4 and 6 give (56 - 144 / 3) / 2 = 4.
  return (r.observedSquareSum - r.observedSum * r.observedSum / r.observedCount) /
         (r.observedCount - 1);
}

double Efficiency(const EfficiencyRecord& r, double numerator) {
  const double variance = ObservedVariance(r);
  // The variance is 0 whenever a count is too small, so a numerator that was divided by zero for
  // lack of deviations is dropped here.
  if (variance == 0 || numerator == 0) return 1;
  return 1 - numerator / variance;
}

}  // namespace

double routstatistic::RSquare(const EfficiencyRecord& r) {
  return Efficiency(r, r.squaredDeviationSum / (r.deviationCount - 1));
}

// Subtracting the mean deviation takes out a constant offset: three deviations of 1 give (3 - 9 /
// 3) / 2 = 0 and so 1, where RSquare has 3 / 2 as numerator and, at a variance of 4, yields 0.625.
double routstatistic::VariationCoefficient(const EfficiencyRecord& r) {
  return Efficiency(r,
                    (r.squaredDeviationSum - r.deviationSum * r.deviationSum / r.deviationCount) /
                        (r.deviationCount - 1));
}

void routstatistic::WriteEfficiencyTable(const EfficiencyShifts& linear,
                                         const EfficiencyShifts& logarithmic) {
  if (type == kOff) return;
  // Rows still held back must reach the file before the table is appended behind them.
  FlushRows();
  IgnoreInterrupt();
  struct Block {
    const char* label;
    const char* shiftZeroLabel;
    const EfficiencyShifts& sums;
    double (*measure)(const EfficiencyRecord&);
  };
  const Block blocks[] = {
      {"lin. R-square\t%d", "LIN. R-SQUARE\t%d", linear, RSquare},
      {"log. R-square\t%d", "LOG. R-SQUARE\t%d", logarithmic, RSquare},
      {"coeff.var.lin\t%d", "COEFF.VAR.LIN\t%d", linear, VariationCoefficient},
      {"coeff.var.log\t%d", "COEFF.VAR.LOG\t%d", logarithmic, VariationCoefficient}};
  const char* separator = "----------------------\n";
  const int zoneColumns = ZoneColumns();
  std::string text;
  for (const Block& b : blocks) {
    text += separator;
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
      const EfficiencyRecord* records = b.sums[static_cast<std::size_t>(shift + kMaxShift)];
      AppendFormat(text, shift == 0 ? b.shiftZeroLabel : b.label, shift);
      for (int c = 1; c <= zoneColumns; ++c)
        AppendFormat(text, "\t%.*lf", decimals - 1, b.measure(records[ColumnZone(c)]));
      text += "\n";
    }
  }
  text += separator;
  const EfficiencyRecord* unshifted = linear[kMaxShift];
  // Done after the text is built, for all zones and not just the printed ones. It overwrites the
  // sums EndStep reads, so no further step may rely on them.
  for (int z = 1; z <= nzones; ++z) {
    zones[z].n = 1;
    zones[z].sx = VariationCoefficient(unshifted[z]);
  }
  AppendToFile(text);
  RestoreDefaultInterrupt();
}
