#pragma once
// The routing's zone statistics table: no total column, the observed
// discharge entered beside the routed one in the statistics registry, and an
// efficiency table appended at the end of the run.

#include <array>

#include "framework/zonalstatistic.h"

// Sums of one zone and time shift, gathered by the routing while it pairs
// routed and observed discharges.
struct EfficiencyRecord {
  double deviationCount = 0;
  double deviationSum = 0;
  double squaredDeviationSum = 0;
  double observedCount = 0;
  double observedSum = 0;
  double observedSquareSum = 0;
};

// Per time shift -10..+10 (index shift + 10), the records of zones 0..n
// (record 0 is not read).
using EfficiencyShifts = std::array<const EfficiencyRecord*, 21>;

class routstatistic : public zonalstatistic {
 public:
  static constexpr int kMaxShift = 10;

  // As zonalstatistic; zoneWeights (per zone, 0..n) are printed in the third
  // header line and must outlive the header.
  routstatistic(int& failure, DiagnosticsLog* log, StatisticsEntry* registry, int capacity,
                Grid weightGrid, int rows, int columns, ZoneRecord* zones,
                const double* zoneWeights, int nzones, int code, int decimals,
                std::string& fileName, const std::string* outputDirectory, int listedCount,
                const std::vector<int>& listedCodes);

  // Writes the header on the calling process and enters the routed values in
  // the first free entry and the observed ones in the entry after it.
  // Returns the observed entry, 0 when none was made (also when the table is
  // off): entry 0 can never be the observed one.
  int WriteHeader(const std::string& statisticName, const std::string& moduleName,
                  StatisticsEntry* registry, int capacity) override;
  // The routing's end of step, without combination over processes.
  void EndStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  // Appends R-square and coefficient of variation of the values and of
  // their logarithms for every time shift; shift 0 of the linear
  // coefficient becomes the value (n = 1) of every zone record.
  void WriteEfficiencyTable(const EfficiencyShifts& linear, const EfficiencyShifts& logarithmic);

  // 1 unless both counts exceed 2 and the observed variance and the
  // numerator are not 0.
  static double RSquare(const EfficiencyRecord& r);
  static double VariationCoefficient(const EfficiencyRecord& r);

  const StatisticsEntry& ObservedBlock() const { return observedBlock; }

 protected:
  double ZoneShare(int zone) const override { return zoneWeights[zone]; }

 private:
  const double* zoneWeights = nullptr;
  StatisticsEntry observedBlock;
  std::vector<double> observedValues, observedSums, observedShares;
  std::vector<std::uint64_t> observedCodes;
  std::string observedLabel = "observed Runoff";
};
