#pragma once
// What an interpolation step tells the user about its data: the stations
// without a value in the step (one entry a step, naming them), the cells left
// without any station value to interpolate from, and, at the first step it
// happens, the cells whose values the section's limits replace. Every entry
// is written outside the cell loops, so none depends on the thread count.

#include <array>
#include <cstdint>
#include <string>

#include "framework/model_types.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/station_file.h"

class DiagnosticsLog;

// Cells of a step by what became of their value before post-processing.
struct StepCellCounts {
  std::int64_t uncovered = 0;   // no station value to interpolate from
  std::int64_t belowLower = 0;  // a value the lower limit replaces
  std::int64_t aboveUpper = 0;  // a value the upper limit replaces

  // A cell's value v before post-processing.
  void Count(double v, const MeteoInputSettings& s) {
    if (v < -s.stationNodata) {
      ++uncovered;
      return;
    }
    const double scaled = v * s.scalingFactor;
    if (scaled < s.lowerLimit)
      ++belowLower;
    else if (scaled > s.upperLimit)
      ++aboveUpper;
  }
  void Add(const StepCellCounts& o) {
    uncovered += o.uncovered;
    belowLower += o.belowLower;
    aboveUpper += o.aboveUpper;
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

 private:
  std::string StepText(const ModelDate& date) const;

  const MeteoInputSettings& settings_;
  const std::string& input_;
  StepCellCounts cells_;
  bool limitsReported_ = false;
};
