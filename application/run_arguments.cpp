#include "application/run_arguments.h"

ModelObjectArgs ObjectArgsOf(const ModelSettings& settings, DiagnosticsLog* log) {
  ModelObjectArgs a;
  a.log = log;
  a.controlFilePath = settings.compiledName;
  a.asciiGrids = settings.asciiGrids;
  a.doubleGrids = settings.doubleGrids;
  a.inputDirectory = settings.inputDirectory;
  a.outputDirectory = settings.outputDirectory;
  a.domain.cellCounts = settings.cellCounts;
  a.domain.haloSend = settings.haloSend;
  a.domain.haloReceive = settings.haloReceive;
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
  a.xllcorner = settings.xllcorner;
  a.yllcorner = settings.yllcorner;
  a.cellsize = settings.cellsize;
  a.nodata = settings.nodata;
  a.listedZoneCount = settings.listedZoneCount;
  if (settings.listedZones) a.listedZones = *settings.listedZones;
  a.grids = grids;
  a.zoneCodeMap = settings.zoneCodeMap;
  a.zoneTable = settings.zoneTable;
  a.rowExtent = settings.rowExtent;
  a.nzones = settings.nzones;
  a.maxZoneCode = settings.maxZoneCode;
  a.ncols = settings.ncols;
  a.nrows = settings.nrows;
  a.firstOwnRow = settings.firstOwnRow;
  a.lastOwnRow = settings.lastOwnRow;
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
  a.inputName = (*settings.meteoNames)[static_cast<std::size_t>(k)];
  a.resultEntry = entry;
  a.grids = grids;
  a.ncols = settings.ncols;
  a.nrows = settings.nrows;
  a.firstOwnRow = settings.firstOwnRow;
  a.lastOwnRow = settings.lastOwnRow;
  a.xllcorner = settings.xllcorner;
  a.yllcorner = settings.yllcorner;
  a.cellsize = settings.cellsize;
  a.rowExtent = settings.rowExtent;
  a.zoneTable = settings.zoneTable;
  a.zoneCodeMap = settings.zoneCodeMap;
  a.nzones = settings.nzones;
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
  p.inputNames.assign(interpolators.size(), std::string());
  for (std::size_t k = 1; k < interpolators.size(); ++k)
    p.inputNames[k] = (*settings.meteoNames)[k];
  p.xllcorner = settings.xllcorner;
  p.yllcorner = settings.yllcorner;
  p.cellsize = settings.cellsize;
  p.nodata = settings.nodata;
  p.regionCount = settings.nregions;
  p.grids = grids;
  p.rowExtent = settings.rowExtent;
  p.ncols = settings.ncols;
  p.nrows = settings.nrows;
  p.firstOwnRow = settings.firstOwnRow;
  p.lastOwnRow = settings.lastOwnRow;
  return p;
}
