// The land-use, soil and irrigation tables and the per-layer vegetation
// parameter grids of the reader: kept by their own classes, which read and
// register through the reader as their model object.

#include "application/defltuzr.h"

// The variant is ignored and not passed on, unlike in the other table readers that take one.
void defaultini::ReadMultilayerLanduse(int /*variant*/) { tables_.ReadMultilayerLanduse(*this); }

void defaultini::ReadLanduseTable(int variant) { tables_.ReadLanduseTable(*this, variant); }

void defaultini::ReadSoilTable(int variant) { tables_.ReadSoilTable(*this, variant); }

void defaultini::ReadIrrigationTablesIfNeeded(int variant) {
  tables_.ReadIrrigationTablesIfNeeded(*this, variant);
}

void defaultini::ReadIrrigationTables() { tables_.ReadIrrigationTables(*this); }

// Generate receives the start date held in modelTime_, so ReadModelTime must have stored it before
// this call. The grids it returns are then added to standardGrids_.
void defaultini::generateMultiLayerParameterGrids(int layerCount) {
  standardGrids_.AddReaderGrids(landuseGrids_.Generate(layerCount, modelTime_.start));
}

// Passes false and no storage grids, where the Topmodel overloads pass true and, if complete, the
// four soil grids.
void defaultini::UpdateLanduseParameters(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year, int stepMinutes) {
  landuseGrids_.Update(ModelDate{hour, day, month, year}, stepMinutes, output_.minToIntEnd, false,
                       nullptr);
}

void defaultini::UpdateLanduseParametersTopmodel(std::int64_t hour, std::int64_t day,
                                                 std::int64_t month, std::int64_t year,
                                                 int stepMinutes, Grid oldStorage,
                                                 Grid saturatedPartition, Grid inactiveCapacity,
                                                 Grid inactiveMoisture) {
  // This struct lives on the stack and its address goes to Update, so the pointer is good only
  // during that call.
  const LanduseParameterGrids::SoilStorageGrids storages{oldStorage, saturatedPartition,
                                                         inactiveCapacity, inactiveMoisture};
  // All four grids or none: if three are given and inactiveMoisture is null, Update gets a null
  // pointer instead of a partly filled set.
  const bool adapt = oldStorage && saturatedPartition && inactiveCapacity && inactiveMoisture;
  landuseGrids_.Update(ModelDate{hour, day, month, year}, stepMinutes, output_.minToIntEnd, true,
                       adapt ? &storages : nullptr);
}

void defaultini::UpdateLanduseParametersTopmodel(std::int64_t hour, std::int64_t day,
                                                 std::int64_t month, std::int64_t year,
                                                 int stepMinutes) {
  // The grids are looked up by name on each call. All four share the type Grid, so the compiler
  // would not notice two swapped arguments below.
  const auto soilGrid = [this](const char* gridName) { return FindRegistered(gridName).Data(); };
  UpdateLanduseParametersTopmodel(hour, day, month, year, stepMinutes, soilGrid("soil_storage_old"),
                                  soilGrid("saturated_soil_partition"),
                                  soilGrid("inaktive_field_capacity"),
                                  soilGrid("inaktive_soil_moisture"));
}

// Gives null as soon as one of the four storage grids is not registered. The names, including the
// spelling "inaktive", must stay the same as in the Topmodel update above.
Grid defaultini::AdaptedFieldCapacity() const {
  for (const char* storage : {"soil_storage_old", "saturated_soil_partition",
                              "inaktive_field_capacity", "inaktive_soil_moisture"})
    if (!FindRegistered(storage)) return nullptr;
  return FindRegistered("available_soil_moisture").Data();
}

// Works on the same landuseGrids_ object that Generate and Update use.
void defaultini::AccumulateForcingUnits(int julianDay, int layerCount) {
  landuseGrids_.AccumulateForcingUnits(julianDay, layerCount);
}
