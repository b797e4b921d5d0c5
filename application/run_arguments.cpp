/*
 * Copies a run's settings into the argument structures its model objects are constructed from.
 * ObjectArgsOf makes the base part; the other three functions take such a base, store it first and
 * then lay their own values over it.
 */
#include "application/run_arguments.h"

ModelObjectArgs ObjectArgsOf(const ModelSettings& settings, DiagnosticsLog* log) {
  ModelObjectArgs a;
  a.log = log;
  a.controlFilePath = settings.compiledName;
  a.asciiGrids = settings.asciiGrids;
  a.doubleGrids = settings.doubleGrids;
  a.inputDirectory = settings.inputDirectory;
  a.outputDirectory = settings.outputDirectory;
  // Only the division is taken here; the functions below replace it with the whole domain of the
  // settings.
  a.domain = settings.domain.Division();
  return a;
}

SubModelArgs SubModelArgsOf(const ModelSettings& settings, const ModelObjectArgs& base,
                            GridEntry* grids, const std::string& moduleName) {
  SubModelArgs a;
  a.base = base;
  a.moduleName = moduleName;
  a.announceInterval = settings.outputInterval;
  a.latitude = settings.latitude;
  a.longitude = settings.longitude;
  a.referenceMeridian = settings.referenceMeridian;
  a.minToIntEnd = settings.minToIntEnd;
  a.listedZoneCount = settings.listedZoneCount;
  // A null pointer means no list, and a.listedZones then keeps its default.
  if (settings.listedZones) a.listedZones = *settings.listedZones;
  // Must stay after the copy of base, which would otherwise bring its smaller domain back.
  a.base.domain = settings.domain;
  a.SetRegistry(grids);
  a.end = settings.end;
  a.timeShift = settings.timeShift;
  a.landuseTable = settings.landuseTable;
  a.soilTypeTable = settings.soilTypeTable;
  a.multilayerLanduseTable = settings.multilayerLanduseTable;
  return a;
}

MeteoInterpolatorArgs InterpolatorArgsOf(const ModelSettings& settings, const ModelObjectArgs& base,
                                         GridEntry* grids, StatisticsEntry* registry, int capacity,
                                         int k, int entry) {
  MeteoInterpolatorArgs a;
  a.base = base;
  a.statisticsRegistry = registry;
  a.statisticsCapacity = capacity;
  // meteoNames must be set and k must be a position in it, since neither is tested here.
  a.inputName = (*settings.meteoNames)[static_cast<std::size_t>(k)];
  a.resultEntry = entry;
  a.base.domain = settings.domain;
  // The interpolators mark missing cells with the standard nodata value,
  // whatever the elevation model's header says (see known behaviours).
  a.base.domain.nodata = kNodata;
  a.registry = grids;
  if (settings.listedZones) a.listedZones = *settings.listedZones;
  a.start = settings.start;
  a.end = settings.end;
  a.logInterval = settings.outputInterval;
  a.minToIntEnd = settings.minToIntEnd;
  return a;
}

PrecipitationCorrectionArgs PrecipitationCorrectionArgsOf(
    const ModelSettings& settings, const ModelObjectArgs& base, GridEntry* grids,
    const std::vector<meteointerpol*>& interpolators) {
  PrecipitationCorrectionArgs p;
  p.base = base;
  p.interpolators = interpolators;
  // Names and interpolators share their positions: with a vector of size 4, names 1 to 3 are
  // filled and name 0 stays empty. An empty vector gives no names.
  p.inputNames.assign(interpolators.size(), std::string());
  for (std::size_t k = 1; k < interpolators.size(); ++k)
    p.inputNames[k] = (*settings.meteoNames)[k];
  p.regionCount = settings.nregions;
  p.base.domain = settings.domain;
  p.registry = grids;
  return p;
}
