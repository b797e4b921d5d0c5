/*
 * Sets up one unsaturated zone model on a three-row basin and drives it through whole model steps.
 * The constructor only provides the grids, tables and arguments; Build then writes the control
 * file and makes the model, and must return 0 before Step is called. Step, File and GetStack all
 * work on the one setting, whose output directory and grid table the model shares.
 */
#pragma once
// A switched-on unsaturated zone over a small basin of 4-layer loam with
// its runoff set up, stepped through its inner sub-steps like the time
// loop does; its control cell at row 2, column 3 unless given otherwise.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace kalmo_test {

// The loop numbers count the lines below the section header: nine single values, 10 to 25 tables,
// 26 to 73 pairs of grid name and code, 74 the control point and 75 to 80 the point files.
inline std::string PointBasinSection(const std::string& controlPoint) {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n2 method\n0 surface\n0 pond\n0 drainage\n"
       "0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "u" << k << ".stat 0 table\n";
  for (int k = 26; k <= 73; k += 2) t << "u" << k << ".asc name\n0 code\n";
  t << controlPoint << " control point\n";
  for (int k = 75; k <= 80; ++k) t << "p" << k << ".txt point\n";
  t << "1 2 3 codes\n2 3 4\n20 30 40\n0.5 0.5 0.5 density\n4 5 6 kelsqlat\n0.9 0.8 0.7 qb\n"
    << "0.1 0.1 0.1 snow\n0 read mode\nstate.txt state file\n";
  return t.str();
}

// A small basin of 4-layer loam with its control cell at row 2, column 3.
struct PointBasin {
  explicit PointBasin(int subSteps) : setting({"1122", "1123", "3333"}) {
    SerialReader& reader = setting.reader;
    reader.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 500.0 + r + c; });
    reader.Give("zonegrid_soilmodel", "subbasins.asc", ZonesDrawn({"1122", "1123", "3333"}));
    reader.Give("precipitation", "precipitation.asc", [](int, int) { return 2.0; });
    GiveUnsatzonGrids(reader);
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.soilTypeTable = &soils;
    setting.args.landuseTable = &landuse;
    // Replaces the single sub-step that SubModelSetting enters.
    setting.args.subStepCount = subSteps;
  }
  ~PointBasin() {
    if (model) model->Cleanup();
  }
  int Build(const std::string& controlPoint = "2 3") {
    setting.WriteControlFile(PointBasinSection(controlPoint));
    // Starts at -1 so that a constructor that never sets the code counts as failed. The tracers
    // are set up only on a model that was built without error.
    int error = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        error, UnsatzonArgs{setting.args, registry.data(), 200}, nullptr);
    if (error != 0) return error;
    model->InitTracers(error, 0, nullptr, registry.data(), 200);
    return error;
  }
  void Step(int hour) {
    model->BeginStep(hour, 1, 1, 2020);
    for (int k = 1; k <= model->GetSubSteps(); ++k) model->RunStep(hour, 1, 1, 2020);
    model->EndStep(hour, 1, 1, 2020);
  }
  // k is 75 to 80, the point files that PointBasinSection names.
  std::string File(int k) {
    return setting.reader.outputDirectory + "p" + std::to_string(k) + ".txt";
  }
  Stack GetStack(const std::string& name) {
    return setting.reader.table[RegistryIndex(*setting.reader.d, name, true)].stack;
  }
  SubModelSetting setting;
  SoilTypeTable soils = LoamTable({4}, 0.25);
  LanduseTable landuse;
  // 201 entries make index 200, the number passed along with the pointer, still valid.
  std::vector<StatisticsEntry> registry = std::vector<StatisticsEntry>(201);
  // Declared last and so destroyed first, while the tables and settings its arguments point to
  // still exist.
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace kalmo_test
