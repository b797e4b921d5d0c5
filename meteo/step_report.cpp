#include "meteo/step_report.h"

#include "framework/diagnostics_log.h"
#include "framework/parallel.h"

std::string StepReport::StepText(const ModelDate& date) const {
  return input_ + " " + std::to_string(date.day) + "." + std::to_string(date.month) + "." +
         std::to_string(date.year) + " " + std::to_string(date.hour) + ". h: ";
}

void StepReport::MissingStations(DiagnosticsLog& log, const ModelDate& date,
                                 const std::array<StationFile, 2>& files) const {
  const double valid = -settings_.stationNodata;
  std::string text;
  for (int k = 0; k < settings_.StationFileCount(); ++k) {
    const StationFile& f = files[static_cast<std::size_t>(k)];
    int missing = 0;
    std::string named;
    for (int i = 1; i <= f.stationCount; ++i) {
      if (!(f.values[static_cast<std::size_t>(i)] < valid)) continue;
      if (++missing <= kNamedStations) named += (missing > 1 ? ", " : "") + f.StationLabel(i);
    }
    if (missing == 0) continue;
    if (missing > kNamedStations)
      named += " and " + std::to_string(missing - kNamedStations) + " more";
    if (!text.empty()) text += "; ";
    text += missing == f.stationCount
                ? "all " + std::to_string(missing) + " stations of " + f.fileName
                : std::to_string(missing) + " of " + std::to_string(f.stationCount) +
                      " stations of " + f.fileName;
    text += " without a value: " + named;
  }
  if (text.empty()) return;
  log << "WARNING: " << StepText(date) << text << "; this step is interpolated without them"
      << "[end-entry]";
}

void StepReport::CellOutcome(DiagnosticsLog& log, const ModelDate& date, StepCellCounts counts,
                             bool scenarioOrScaling) {
  std::int64_t sums[3] = {counts.uncovered, counts.belowLower, counts.aboveUpper};
  Parallel::AllReduceSum(sums, 3);
  cells_ = StepCellCounts{sums[0], sums[1], sums[2]};
  const MeteoInputSettings& s = settings_;
  // The scenario and the scaling grid change the cells one by one.
  const char* later = scenarioOrScaling ? ", before the scenario and scaling grid" : "";
  if (cells_.uncovered > 0)
    log << "WARNING: " << StepText(date) << cells_.uncovered
        << " cells without any station value to interpolate from; they hold "
        << s.Limited(s.Missing()) << " after the limits" << later << "[end-entry]";
  if (limitsReported_ || cells_.belowLower + cells_.aboveUpper == 0) return;
  limitsReported_ = true;
  log << "WARNING: " << StepText(date) << "the limits of the section [" << input_
      << "] replace the values of " << cells_.belowLower << " cells below " << s.lowerLimit
      << " by " << s.lowerReplacement << " and of " << cells_.aboveUpper << " cells above "
      << s.upperLimit << " by " << s.upperReplacement
      << " (after the scaling factor); later steps are not reported"
      << "[end-entry]";
}
