/*
 * Reads the surface routing's section of the control file into a settings struct and later fits
 * its sub-step bounds to the model's inner time step. The reading goes line by line in a fixed
 * order, and values out of range are reported with their place in the file. The fitting needs the
 * inner step, so it is a separate call on the struct already read. It relies on the line numbers
 * stored during reading to point back at the two bounds.
 */
#include "surface/surfrout_settings.h"

#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/optional_statistics_line.h"
#include "framework/state_file.h"
#include "framework/step_limits.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"

namespace {

void ReadOutput(modelobject& m, SurfaceRoutingOutput& out, const char* label) {
  m.ReadParameterPair(m.controlFile, out.fileName, out.code, label);
}

void ReadMethod(modelobject& m, int& method) {
  // The position is taken before the read moves on, so that the error can point at the word that
  // was read.
  const std::size_t start = m.controlFile.Tell();
  m.ReadParameterLine(m.controlFile, method, "method for flowpath-calculation ");
  // Both ends are valid: 1 and 6 pass, 0 and 7 stop the run.
  if (method >= 1 && method <= 6) return;
  Fatal(*m.log, error_code::kSurfaceRoutingMethod,
        "\n-----------------error------------\ninvalid method (", method, ") read for ", m.name,
        ValueFacts(m.controlFile, m.controlFile.WordStart(start), m.CurrentSection(),
                   "method for flowpath-calculation", std::to_string(method), "1 to 6"),
        "\n");
}

// The name the reference gives the last line, which has no label.
constexpr const char* kLastLineLabel = "(last line, no label)";

// The last line is optional: an empty line, the end of the file or the next
// section's head leaves the table off.
void ReadStorageOutput(modelobject& m, SurfaceRoutingOutput& out) {
  ReadOptionalStatisticsLine(
      m, {kLastLineLabel, "surface storage output code", error_code::kControlFile}, out.fileName,
      out.code);
}

}  // namespace

// The reads follow the order of the lines in the section, so moving, adding or dropping one shifts
// every value after it. The optional storage output has to stay last, because its absence is
// recognised by what follows.
SurfaceRoutingSettings ReadSurfaceRoutingSettings(modelobject& m) {
  SurfaceRoutingSettings s;
  ControlFile& f = m.controlFile;
  ReadMethod(m, s.method);
  ReadOutput(m, s.directRunoff,
             "name of the statistics for direct runoff from surface routing (QDSR) ");
  ReadOutput(m, s.interflow, "name of the statistics for interflow from surface routing (QISR) ");
  ReadOutput(m, s.baseflow, "name of the statistics for baseflow from surface routing (QBSR) ");
  ReadOutput(m, s.totalRunoff,
             "name of the statistics for total runoff from surface routing (QGSR) ");
  m.ReadParameterLine(f, s.velocityStack.fileName, "name of the surface-routing-velocity-stack, ");
  m.ReadParameterLine(f, s.velocityStack.code, "Writegrid for surface-routing-velocity-stack, ",
                      ValueCheck::WriteCode());
  m.ReadParameterLine(f, s.fluxStack.fileName, "name of the surface-routing-fluxes-stack, ");
  m.ReadParameterLine(f, s.fluxStack.code, "Writegrid for surface-routing-fluxes-stack, ",
                      ValueCheck::WriteCode());
  m.ReadParameterLine(f, s.wakeError, "maximum iteration error for A_NL [m] in ");
  m.ReadParameterLine(f, s.wakeSteps, "maximum iteration steps for A_NL in ");
  m.ReadParameterLine(f, s.velocityError, "maximum iteration error [m/s] for velocity in ");
  m.ReadParameterLine(f, s.velocitySteps, "maximum iteration steps for velocity in ");
  // A sub-step of no time never ends the step, and no sub-step can be
  // shorter than the shortest and longer than the longest.
  s.shortestStepLine = ValueLineOf(f, f.Tell());
  m.ReadParameterLine(f, s.shortestStep, "minimum sub time step [s] in ", ValueCheck::Above(0));
  // Built only after the shortest step has been read, as it takes that value as its limit. With a
  // shortest step of 5 a longest step of 5 is accepted and 4 is refused.
  const ValueCheck notShorter = ValueCheck::AtLeast(s.shortestStep);
  const std::string expected =
      notShorter.ExpectedText() + " (not shorter than the minimum sub time step)";
  // Taken before the read, while the file still stands ahead of the value; FitSubStepBounds uses
  // it for its message.
  s.longestStepLine = ValueLineOf(f, f.Tell());
  m.ReadParameterLine(f, s.longestStep, "maximum sub time step [s] in ",
                      notShorter.Expecting(expected));
  m.ReadParameterLine(f, s.cropDepth,
                      "minimum flow depth to take into account the roughness of the crops [m] in ");
  m.ReadParameterLine(f, s.concentration, "Concentration factor [1/1] in ");
  m.ReadParameterLine(f, s.readMode, "read control parameter for storage grids for ",
                      state_file::kReadModeCheck);
  ReadStorageOutput(m, s.surfaceStorage);
  return s;
}

// Returns the inner step divided by the whole number of times the bound fits into it. For 3600 and
// 1000 the quotient 3.6 is cut to 3, giving 1200, so a bound within the step is kept or raised,
// not lowered. A bound of 7200 fits 0 times and gives the inner step itself. The bound must be
// above 0.
double WholeFractionOf(double innerStep, double bound) {
  const auto k = static_cast<long long>(innerStep / bound);
  return k > 0 ? innerStep / static_cast<double>(k) : innerStep;
}

void FitSubStepBounds(modelobject& m, double innerStep, SurfaceRoutingSettings& s) {
  // Sub-steps are counted in ints, and the step's clock would stand still
  // under sub-steps too short for its seconds.
  const double shortest = ShortestSubStepSeconds(innerStep);
  const std::string expected = "a number >= " + ValueText(shortest) + ": the inner step of " +
                               ValueText(innerStep) + " s split into at most 1e9 sub-steps";
  const ValueCheck bound = ValueCheck::AtLeast(shortest).Expecting(expected);
  // Returns a callable that builds the place only when it is called. The line is captured by value
  // because the parameter is gone by then.
  const auto where = [&](int line) {
    return [&m, line] {
      return ControlFileValuePlace({m.controlFilePath, line}, "[" + m.name + "]");
    };
  };
  RequireValue(*m.log, s.shortestStep, bound, where(s.shortestStepLine),
               "minimum sub time step [s]");
  RequireValue(*m.log, s.longestStep, bound, where(s.longestStepLine), "maximum sub time step [s]");
  // Fitted only after both checks, which keep the divisor from being so small that the count of
  // sub-steps grows beyond its limit.
  const double longest = WholeFractionOf(innerStep, s.longestStep);
  // A bound that already divides the step comes back unchanged, as 900 does for 3600, and is not
  // logged.
  if (longest != s.longestStep)
    *m.log << "INFO: longest allowed subtimestep changed from " << s.longestStep << " to "
           << longest << ". Must be integer fraction of time step in seconds.[end-entry]";
  s.longestStep = longest;
  // Fitting both bounds the same way keeps their order, since a larger bound never gives a smaller
  // result. For 3600, bounds of 7 and 1000 become about 7.004 and 1200.
  const double fitted = WholeFractionOf(innerStep, s.shortestStep);
  if (fitted != s.shortestStep)
    *m.log << "WARNING: shortest allowed subtimestep changed from " << s.shortestStep << " to "
           << fitted << ". Must be integer fraction of time step in seconds.[end-entry]";
  s.shortestStep = fitted;
}
