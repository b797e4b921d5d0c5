#pragma once
// The damped fixed-point iteration of one water sub-step: heads, fluxes,
// top-layer balance and new contents until the largest change falls below
// the tolerance (five times it from the 21st pass on) or the pass limit is
// reached; and the water sub-step of a column without grids around it.

#include <string>

#include "framework/diagnostics_log.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_tuning.h"

struct IterationResult {
  int passes = 0;
  double change = 0;  // the last largest change of water content
};

// Runs from the contents in c.theta, which become the start and the first
// iterate. inputRate is in m/s, positive downwards.
IterationResult IterateRichards(SoilColumn& c, const SoilColumnCell& cell,
                                const SoilColumnSettings& settings, const UnsatzonTuning& tuning,
                                double& inputRate, double dt, ExchangeSums& sums);

// Clears the sub-step's rates and sums and the deepest active layer.
void BeginWaterSubStep(SoilColumn& c, SoilColumnCell& cell, ExchangeSums& sums);

// The passes above which a sub-step appends a line to the text log.
inline constexpr int kLoggedPasses = 100;
// The text log of process 0 that slow sub-steps append to.
inline const char* const kIterationLogName = "modell_0.log";

// Appends the line of a sub-step that needed more than kLoggedPasses passes
// (nothing for fewer) to the text log at path, one thread at a time; a log that cannot be
// opened is a FATAL entry and error 5.
void LogSlowSubStep(DiagnosticsLog& log, const std::string& path, int day, int month, int hour,
                    int row, int column, const IterationResult& result);
