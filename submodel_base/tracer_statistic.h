#pragma once
// What every module that carries tracers names and opens alike: a tracer's
// file names and the zonal-statistic table of its concentrations.

#include <memory>
#include <string>

#include "framework/model_types.h"
#include "framework/zonalstatistic.h"
#include "submodel_base/tracer_ini_class.h"

class teilmodellklasse;

// "<path><id, 3><name, 5>.<extension, 3>"
std::string TracerFileName(const TracerRecord& r, const std::string& name,
                           const std::string& extension);

// The label of tracer i's concentrations in its table's header, which the
// point file of the soil's control cell takes too.
std::string TracerConcentrationLabel(int i, const TracerRecord& r);

// Opens tracer i's table of the host's concentrations over zones
// 0..zoneCount into table, named after the host, and writes its header; a
// failure is thrown as its code, the table as made left to its holder.
void OpenTracerStatistic(std::unique_ptr<zonalstatistic>& table, const teilmodellklasse& host,
                         int i, const TracerRecord& r, ZoneRecord* zones, int zoneCount,
                         StatisticsEntry* registry, int capacity);
