#pragma once
// The model-wide values that the control-file reader hands to the
// application once its set-up is done; the application passes them on to
// every interpolator and sub-model. Tables and lists are lent: the reader
// keeps them until it is finalised.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/grid_domain.h"
#include "framework/model_types.h"
#include "tables/irrigation_record.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse_record.h"
#include "tables/soil_type_record.h"

// [output_interval] (its first four values), [coordinates],
// [meteo_data_count] and [meteo_names], read once. The keyword lines after
// [output_interval] and [output_list] go to the reader's model-object fields.
struct OutputSettings {
  int outputInterval = 0;
  int searchRadiusWarning = 0;  // 0 or 1
  int thirdOutputSwitch = 0;    // 0 or 1
  StepEndShift minToIntEnd;     // never negative
  // In degrees; the time shift of data time to local time in hours.
  double latitude = 0, longitude = 0, referenceMeridian = 0, timeShift = 0;
  int meteoInputCount = 0;
  std::vector<std::string> meteoNames;  // 1..meteoInputCount
};

// [model_time]: the first and the last step of the run.
struct ModelTimeSettings {
  ModelDate start{0, 0, 0, 0};
  ModelDate end{0, 0, 0, 0};
};

struct ModelSettings {
  std::string compiledName;  // the expanded copy of the control file

  // [output_interval]: the output interval, the search-radius warning
  // switch, the third switch and min_to_int_end.
  int outputInterval = 0;
  int searchRadiusWarning = 0;
  int thirdOutputSwitch = 0;
  StepEndShift minToIntEnd;

  int meteoInputCount = 0;
  // [coordinates], in degrees; the time shift of data time to local time.
  double latitude = 0, longitude = 0, referenceMeridian = 0, timeShift = 0;
  const std::vector<std::string>* meteoNames = nullptr;  // 1..meteoInputCount

  int listedZoneCount = 0;
  const std::vector<int>* listedZones = nullptr;  // 1..listedZoneCount

  int standardGridCount = 0;

  const std::vector<int>* regionCodeMap = nullptr;
  int nregions = 0;

  // The grid's geometry, this process's strip, the zones (table 0..nzones)
  // and the MPI division: the reader's own domain, lent to every object.
  GridDomain domain;

  ModelDate start, end;

  const LanduseTable* landuseTable = nullptr;
  const SoilTypeTable* soilTypeTable = nullptr;
  // Only the Richards variant with irrigation switched on has one.
  const IrrigationTable* irrigationTable = nullptr;
  // Null without [multilayer_landuse].
  const MultilayerLanduseTable* multilayerLanduseTable = nullptr;

  bool asciiGrids = true, doubleGrids = true;
  // Null when the control file names none.
  const std::string* inputDirectory = nullptr;
  const std::string* outputDirectory = nullptr;
};
