#pragma once
// The land-use, multilayer land-use, soil and irrigation tables of a run,
// read from the expanded control file during set-up. The sub-models index
// their records by table position and only read them.

#include <utility>

#include "tables/irrigation_record.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse_record.h"
#include "tables/soil_type_record.h"

class modelobject;

class ParameterTables {
 public:
  // Soil-model variants of the builds: 1 TOPMODEL, 2 Richards.
  static constexpr int kTopmodelVariant = 1;
  static constexpr int kRichardsVariant = 2;

  // Each reader positions reader's control file at its section and reads
  // it through reader's value readers and log. [multilayer_landuse] is
  // optional (the table stays empty without it); the others are required.
  void ReadMultilayerLanduse(modelobject& reader);
  void ReadLanduseTable(modelobject& reader, int variant);
  void ReadSoilTable(modelobject& reader, int variant);
  // The Richards variant reads [irrigation] and, with its switch on,
  // [irrigation_table]; the TOPMODEL variant runs without irrigation.
  void ReadIrrigationTablesIfNeeded(modelobject& reader, int variant);
  void ReadIrrigationTables(modelobject& reader);
  // Without irrigation the table is dropped; the switch stays as read.
  void DropIrrigationTable() { irrigation_.clear(); }
  void Clear();

  // Entry 0 of each table carries its number of entries in its code.
  const LanduseTable& Landuse() const { return landuse_; }
  const SoilTypeTable& Soil() const { return soil_; }
  const IrrigationTable& Irrigation() const { return irrigation_; }
  // Empty when the control file has no [multilayer_landuse].
  const MultilayerLanduseTable& Multilayer() const { return multilayer_; }
  int IrrigationSwitch() const { return irrigationSwitch_; }

  // The dynamic phenology keeps per-land-use state in the records (the
  // forcing start, the start day and the links to its grids).
  LanduseTable& LanduseForPhenology() { return landuse_; }
  // The set-up replaces the layer codes of the multilayer table by land-use
  // positions.
  MultilayerLanduseTable& MultilayerForRenumbering() { return multilayer_; }

  // Tables made elsewhere than from a control file.
  void Replace(LanduseTable table) { landuse_ = std::move(table); }
  void Replace(SoilTypeTable table) { soil_ = std::move(table); }
  void Replace(IrrigationTable table) { irrigation_ = std::move(table); }
  void Replace(MultilayerLanduseTable table) { multilayer_ = std::move(table); }

 private:
  MultilayerLanduseTable multilayer_;
  LanduseTable landuse_;
  SoilTypeTable soil_;
  IrrigationTable irrigation_;
  int irrigationSwitch_ = 0;
};
