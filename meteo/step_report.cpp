/*
 * Gathers warnings about a step's data and writes them to the log. Missing stations are reported
 * directly from the station values, while cell counts are first summed over the processes. The
 * summed counts then feed one tally for each limit: the first step with replacements is logged at
 * once, later ones are only added up. The closing entry is built from these tallies, so it has to
 * come after the last step's cell outcome. The settings and the input name are held by reference
 * and must outlive the report.
 */
#include "meteo/step_report.h"

#include <algorithm>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/parallel.h"

// For an input named rain this gives "rain 5.3.2001 14. h: ", without padding zeros.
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
      // Counting goes on after the naming stops at the limit. With 23 missing stations the text
      // holds 20 labels, followed by " and 3 more".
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
  // The reduction is collective: each process has to make this call in the same step, also one
  // whose own counts are all 0.
  std::int64_t sums[3] = {counts.uncovered, counts.belowLower, counts.aboveUpper};
  Parallel::AllReduceSum(sums, 3);
  cells_ = StepCellCounts{sums[0], sums[1], sums[2], StepCellCounts::kNone, -StepCellCounts::kNone};
  // Only in a step whose sums show replacements, which every process knows.
  if (cells_.belowLower + cells_.aboveUpper > 0) {
    // The highest value is negated so that one minimum reduction serves both extremes: 12 and 15
    // become -12 and -15, the minimum is -15, and the result is 15. A process without replacements
    // sends infinity and so does not affect the outcome.
    double extremes[2] = {counts.lowest, -counts.highest};
    Parallel::AllReduceMin(extremes, 2);
    cells_.lowest = extremes[0];
    cells_.highest = -extremes[1];
  }
  const MeteoInputSettings& s = settings_;
  // The scenario and the scaling grid change the cells one by one.
  const char* later = scenarioOrScaling ? ", before the scenario and scaling grid" : "";
  if (cells_.uncovered > 0)
    log << "WARNING: " << StepText(date) << cells_.uncovered
        << " cells without any station value to interpolate from; they hold "
        << s.Limited(s.Missing()) << " after the limits" << later << "[end-entry]";
  // Both calls get the summed counts, so the tallies are totals over the processes and need no
  // further reduction at the end.
  TallyLimit(log, date, true, cells_.belowLower, cells_.lowest);
  TallyLimit(log, date, false, cells_.aboveUpper, cells_.highest);
}

std::string StepReport::LimitText(bool lower) const {
  std::ostringstream text;
  const MeteoInputSettings& s = settings_;
  text << (lower ? "below " : "above ") << (lower ? s.lowerLimit : s.upperLimit) << " by "
       << (lower ? s.lowerReplacement : s.upperReplacement);
  return text.str();
}

void StepReport::TallyLimit(DiagnosticsLog& log, const ModelDate& date, bool lower,
                            std::int64_t cells, double extreme) {
  if (cells == 0) return;
  LimitTally& tally = lower ? below_ : above_;
  if (tally.steps == 0) {
    log << "WARNING: " << StepText(date) << "the " << (lower ? "lower" : "upper")
        << " limit of the section [" << input_ << "] replaces the values of " << cells << " cells "
        << LimitText(lower) << " (after the scaling factor), the "
        << (lower ? "lowest " : "highest ") << extreme
        << "; later steps are counted at the end of the run"
        << "[end-entry]";
    // The first step's extreme replaces the initial 0. Otherwise a lowest value of 5 would lose to
    // that 0 in the minimum below.
    tally.extreme = extreme;
  }
  // Steps are raised only after the test for 0 above, and only for steps with replacements, so
  // steps equal to 0 means that the limit has not yet acted.
  ++tally.steps;
  tally.cells += cells;
  tally.extreme = lower ? std::min(tally.extreme, extreme) : std::max(tally.extreme, extreme);
}

void StepReport::LimitsOfTheRun(DiagnosticsLog& log) const {
  if (below_.steps + above_.steps == 0) return;
  std::string text;
  for (bool lower : {true, false}) {
    const LimitTally& tally = lower ? below_ : above_;
    // A limit that never acted is left out; its extreme would be the initial 0 and not a replaced
    // value.
    if (tally.steps == 0) continue;
    std::ostringstream part;
    part << LimitText(lower) << " in " << tally.steps << (tally.steps == 1 ? " step, " : " steps, ")
         << tally.cells << (tally.cells == 1 ? " cell" : " cells") << ", the "
         << (lower ? "lowest " : "highest ") << tally.extreme;
    text += (text.empty() ? "" : "; ") + part.str();
  }
  log << "WARNING: " << input_ << ": the limits of the section [" << input_
      << "] replaced values in the run: " << text << " (after the scaling factor)"
      << "[end-entry]";
}
