#pragma once
// The arguments every model object, interpolator and sub-model of a run is
// constructed from, filled from the run's ModelSettings; shared by the
// drivers of both builds.

#include <string>

#include "application/model_settings.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "submodel_base/teilmod.h"

class DiagnosticsLog;

// The log, the expanded control file, formats, directories and MPI lists.
ModelObjectArgs ObjectArgsOf(const ModelSettings& settings, DiagnosticsLog* log);

// The settings every sub-model constructor takes.
SubModelArgs SubModelArgsOf(const ModelSettings& settings, const ModelObjectArgs& base,
                            GridEntry* grids, const std::string& moduleName);

// Input k of [meteo_names], its result grid at the registry entry given.
MeteoInterpolatorArgs InterpolatorArgsOf(const ModelSettings& settings, const ModelObjectArgs& base,
                                         GridEntry* grids, StatisticsEntry* registry, int capacity,
                                         int k, int entry);

// The precipitation correction over the interpolators 1..n (position 0
// stays empty).
PrecipitationCorrectionArgs PrecipitationCorrectionArgsOf(
    const ModelSettings& settings, const ModelObjectArgs& base, GridEntry* grids,
    const std::vector<meteointerpol*>& interpolators);
