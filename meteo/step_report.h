#pragma once
// What an interpolation step tells the user about its data: the stations
// without a value in the step (one entry a step, naming them), the cells left
// without any station value to interpolate from, and the cells whose values
// the section's limits replace: at the first step the lower limit replaces
// any, at the first step the upper limit does, and at the end of the run
// how many steps and cells each replaced and the extreme value it replaced.
// Every entry is written outside the cell loops from counts summed over the
// processes, so none depends on the thread or process count.

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "framework/model_types.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/station_file.h"

class DiagnosticsLog;

// Cells of a step by what became of their value before post-processing.
struct StepCellCounts {
  // The extreme of no value.
  static constexpr double kNone = std::numeric_limits<double>::infinity();

  std::int64_t uncovered = 0;   // no station value to interpolate from
  std::int64_t belowLower = 0;  // a value the lower limit replaces
  std::int64_t aboveUpper = 0;  // a value the upper limit replaces
  // The lowest value the lower limit replaces, the highest one the upper
  // limit replaces (after the scaling factor).
  double lowest = kNone, highest = -kNone;

  // A cell's value v before post-processing.
  void Count(double v, const MeteoInputSettings& s) {
    if (v < -s.stationNodata) {
      ++uncovered;
      return;
    }
    const double scaled = v * s.scalingFactor;
    if (scaled < s.lowerLimit) {
      ++belowLower;
      lowest = scaled < lowest ? scaled : lowest;
    } else if (scaled > s.upperLimit) {
      ++aboveUpper;
      highest = scaled > highest ? scaled : highest;
    }
  }
  void Add(const StepCellCounts& o) {
    uncovered += o.uncovered;
    belowLower += o.belowLower;
    aboveUpper += o.aboveUpper;
    lowest = o.lowest < lowest ? o.lowest : lowest;
    highest = o.highest > highest ? o.highest : highest;
  }
};

class StepReport {
 public:
  // At most this many missing stations are named in a step's entry.
  static constexpr int kNamedStations = 20;

  StepReport(const MeteoInputSettings& settings, const std::string& inputName)
      : settings_(settings), input_(inputName) {}

  // The stations of the input's files without a value in this step.
  void MissingStations(DiagnosticsLog& log, const ModelDate& date,
                       const std::array<StationFile, 2>& files) const;
  // The counts of this process's cells, summed over all processes
  // (collective); afterwards Cells() holds the sums. scenarioOrScaling: the
  // scenario or a scaling grid changes the cells after the limits.
  void CellOutcome(DiagnosticsLog& log, const ModelDate& date, StepCellCounts counts,
                   bool scenarioOrScaling);
  const StepCellCounts& Cells() const { return cells_; }
  // At the end of the run: one entry with the steps, cells and extreme
  // value of each limit that replaced any; none when neither did.
  void LimitsOfTheRun(DiagnosticsLog& log) const;

 private:
  // What one limit replaced over the run.
  struct LimitTally {
    std::int64_t steps = 0, cells = 0;
    double extreme = 0;
  };
  std::string StepText(const ModelDate& date) const;
  // The step's replacements by one limit: the first step's entry, and the
  // tally of the run.
  void TallyLimit(DiagnosticsLog& log, const ModelDate& date, bool lower, std::int64_t cells,
                  double extreme);
  // "below 6 by 6.5" or "above 9 by 13".
  std::string LimitText(bool lower) const;

  const MeteoInputSettings& settings_;
  const std::string& input_;
  StepCellCounts cells_;
  LimitTally below_, above_;
};
