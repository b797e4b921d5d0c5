/*
 * Refuses a sub-step count that would make sub-steps shorter than one second, giving the control
 * file line it came from.
 */
#include "framework/step_limits.h"

#include <string>

void RequireSubStepCount(DiagnosticsLog& log, int count, double stepMinutes,
                         std::string_view module, const ControlFileLine& at) {
  // Minutes times 60 are seconds: a 60 minute step allows 3600 sub-steps, and 3601 is refused.
  const double most = 60 * stepMinutes;
  if (count <= most) return;
  const std::string step =
      module.empty()
          ? "a step of " + ValueText(stepMinutes) + " minutes, the longest"
          : "the step of " + ValueText(stepMinutes) + " minutes of [" + std::string(module) + "]";
  const std::string expected =
      "at most " + ValueText(most) + ": sub-steps of at least one second in " + step;
  RefuseValue(log, ControlFileValuePlace(at, "[soil_surface_groundwater_substeps]"),
              "sub step counter", std::to_string(count),
              ValueCheck::AtMost(most).Expecting(expected));
}
