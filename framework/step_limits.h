#pragma once
// How long a model step may be and how finely its sub-models may split it.
// The model steps from a minute up to a day: the sun of a step is that of
// its day, and the daily parts (the vegetation's renewal, dated irrigation,
// the glaciers' day, the snow's night and day) take at most one day a step.
// Sub-steps last a second or more, and no step is split into more than
// kMostSubSteps: every count of them is held in an int, and a step split
// further would not end in any useful time either.

#include <string_view>

#include "framework/control_file_place.h"
#include "framework/value_check.h"

class DiagnosticsLog;

inline constexpr double kShortestStepMinutes = 1;
inline constexpr double kLongestStepMinutes = 1440;
inline constexpr double kMostSubSteps = 1e9;

inline constexpr ValueCheck kStepMinutesCheck =
    ValueCheck::Between(kShortestStepMinutes, kLongestStepMinutes)
        .Expecting("a step of 1 to 1440 minutes (from a minute up to a day)");

// The shortest sub-step, in seconds, that a step of stepSeconds may be split
// into.
inline constexpr double ShortestSubStepSeconds(double stepSeconds) {
  return stepSeconds / kMostSubSteps;
}

// Refuses a count of [soil_surface_groundwater_substeps] that splits a step
// of stepMinutes into sub-steps shorter than a second; module names the
// section whose step it is, or is empty for the longest step of any; the
// count stood at the given line.
void RequireSubStepCount(DiagnosticsLog& log, int count, double stepMinutes,
                         std::string_view module, const ControlFileLine& at);
