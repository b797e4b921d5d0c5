// Lake cells of the unsaturated zone: [lake_model], the saturated soil, the
// elevation model lowered by method 2 and the terms of a lake's pond.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "submodel_setting.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SubModelSetting;

std::string UnsatzonSection(int pond, int readMode) {
  std::string t = "[unsatzon_model]\n1 switch\n60 interval\n2 method\n0 surface\n" +
                  std::to_string(pond) + " pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t += "stat" + std::to_string(k) + ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t += "grid" + std::to_string(k) + ".asc name\n0 code\n";
  t += "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t += "point" + std::to_string(k) + ".txt point\n";
  t += "1 2 codes\n2 3\n20 30\n0.5 0.6\n4 5\n0.9 0.8\n0.1 0.2\n" + std::to_string(readMode) +
       " read mode\nstate.txt state\n";
  return t;
}

std::string LakeSection(int method) {
  return "[lake_model]\n1 flow control parameter for\n" + std::to_string(method) +
         " initialization method for\n";
}

// Two cells: (1, 1) a lake, (1, 2) land.
class HeatLayeredSnowLakes : public ::testing::Test {
 protected:
  HeatLayeredSnowLakes() : setting({"12"}) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500.0; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc",
                        [](int, int c) { return static_cast<double>(c); });
    kalmo_test::GiveUnsatzonGrids(setting.reader);
    setting.reader.Give("lake_codes", "lakes.asc", [](int, int c) { return c == 1 ? 3 : kNodata; });
    setting.reader.Give("max_ponding_storage", "maxpond.asc", [](int, int) { return 0.5; });
    setting.args.soilTypeTable = &soils;
  }
  ~HeatLayeredSnowLakes() override { Drop(); }
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  int Make(const std::string& text) {
    Drop();
    setting.WriteControlFile(text);
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    return errorWord;
  }
  Stack GetStack(const std::string& name) {
    return setting.reader.table[RegistryIndex(*setting.reader.d, name, true)].stack;
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  // The model's state written where a warm start of the section reads it.
  void StoreState() {
    model->WriteStack("grid32.asc", GetStack("theta"), 10, true, true);
    model->WriteStack("grid34.asc", GetStack("hydraulic_heads"), 10, true, true);
    model->WriteStack("grid36.asc", GetStack("geodetic_heads"), 10, true, true);
    const std::pair<const char*, const char*> stored[] = {{"groundwater_distance", "grid40.asc"},
                                                          {"Theta_in_GWLEVEL", "grid42.asc"},
                                                          {"groundwater_level", "grid46.asc"},
                                                          {"baseflow", "grid58.asc"},
                                                          {"ponding_storage", "grid64.asc"}};
    for (const auto& [name, file] : stored) model->WriteGridAsIs(file, Get(name), true, true);
  }
  bool Logged(const std::string& text) const {
    return setting.Console().find(text) != std::string::npos;
  }

  SoilTypeTable soils = kalmo_test::LoamTable({10});
  SubModelSetting setting;
  std::unique_ptr<unsatzonmodellklasse> model;
};

// Each refusal keeps the model's text and names the line, the key and the
// word read, and what would do.
TEST_F(HeatLayeredSnowLakes, SettingsAreChecked) {
  const std::string unsatzon = UnsatzonSection(1, 0);
  // Lines of the file: the pond parameter is the sixth, the lake method the
  // third of the section after the unsaturated zone's.
  const std::string methodLine =
      ", line " + std::to_string(std::count(unsatzon.begin(), unsatzon.end(), '\n') + 3);
  const struct {
    std::string text;
    std::vector<std::string> logged;
  } cases[] = {
      {unsatzon + LakeSection(3),
       {"Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).",
        "run.ctl" + methodLine +
            ", [lake_model], initialization method for: \"3\" read, expected 1 or 2"}},
      {unsatzon + "[lake_model]\n1 flow control parameter for\n03 initialization method for\n",
       {"run.ctl" + methodLine + ", [lake_model], initialization method for: \"03\" read"}},
      {UnsatzonSection(0, 0) + LakeSection(1),
       {"pond_use must be set in unsatzon_model",
        "run.ctl, line 6, [unsatzon_model], pond parameter of: \"0\" read, expected 1 while "
        "[lake_model] is on"}},
      // Any other pond parameter ponds nothing either.
      {UnsatzonSection(2, 0) + LakeSection(1),
       {"pond_use must be set in unsatzon_model",
        "run.ctl, line 6, [unsatzon_model], pond parameter of: \"2\" read"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = setting.Console().size();  // this case's entries only
    EXPECT_EQ(Make(c.text), 215) << c.text;
    const std::string entries = setting.Console().substr(before);
    for (const std::string& text : c.logged)
      EXPECT_NE(entries.find(text), std::string::npos) << text << "\n" << entries;
  }
  EXPECT_EQ(Make(UnsatzonSection(1, 0)), 17);  // no [lake_model]
  EXPECT_EQ(Make(UnsatzonSection(1, 0) + "[lake_model]\n0 off\n"), 0) << setting.Console();
  EXPECT_EQ(model->Settings().lakeModelSwitch, 0);
}

TEST_F(HeatLayeredSnowLakes, MethodTwoLowersTheElevationAfterTheSoilColumns) {
  ASSERT_EQ(Make(UnsatzonSection(1, 0) + LakeSection(2)), 0) << setting.Console();
  EXPECT_EQ(model->Settings().lakeInitMethod, 2);
  // The soil columns keep the surface they were built on; the elevation
  // model that later readers see is lowered by the storage (0.5 m).
  EXPECT_EQ(GetStack("geodetic_heads")[1][1][0], 500);
  EXPECT_NEAR(Get("[elevation_model]")[1][1], 499.5, 1e-12);
  EXPECT_EQ(Get("[elevation_model]")[1][2], 500);
  EXPECT_EQ(Get("groundwater_distance")[1][1], 0);
  EXPECT_EQ(Get("groundwater_level")[1][1], 1);
  EXPECT_EQ(GetStack("theta")[1][1][3], 0.43);
  EXPECT_LT(GetStack("theta")[1][2][3], 0.43);
  EXPECT_EQ(Get("slope_angle")[1][1], 0);
  EXPECT_EQ(Get("slope_angle")[1][2], 10);
}

// A hole of "max_ponding_storage" that the grid's reading left (nodata on a
// valid cell) holds no pond: it stays nodata, where it became -9999000 mm,
// and a lake cell of it keeps its elevation, which method 2 raised by
// 9999 m.
TEST_F(HeatLayeredSnowLakes, AHoleOfTheMaximumStorageHoldsNoPond) {
  Get("max_ponding_storage")[1][1] = kNodata;
  ASSERT_EQ(Make(UnsatzonSection(1, 0) + LakeSection(2)), 0) << setting.Console();
  EXPECT_EQ(Get("max_ponding_storage")[1][1], kNodata);
  EXPECT_EQ(Get("max_ponding_storage")[1][2], 500);
  EXPECT_EQ(Get("[elevation_model]")[1][1], 500);
  EXPECT_NEAR(Get("[elevation_model]")[1][2], 500, 1e-12);
  EXPECT_EQ(Get("groundwater_level")[1][1], 1);
}

TEST_F(HeatLayeredSnowLakes, AWarmStartTakesShallowLakesOnlyWithMethodTwo) {
  // The state of a cold start with 0.5 mm of ponding everywhere.
  ASSERT_EQ(Make(UnsatzonSection(1, 0) + "[lake_model]\n0 off\n"), 0) << setting.Console();
  Get("ponding_storage")[1][1] = Get("ponding_storage")[1][2] = 0.5;
  StoreState();
  const double before = GetStack("theta")[1][1][3];
  ASSERT_LT(before, 0.43);
  for (int method : {1, 2}) {
    ASSERT_EQ(Make(UnsatzonSection(1, 1) + LakeSection(method)), 0) << setting.Console();
    EXPECT_NEAR(GetStack("theta")[1][1][3], method == 1 ? before : 0.43, 1e-6) << method;
  }
}

TEST_F(HeatLayeredSnowLakes, AWarmStartContinuesTheLakeCellsItStoredAsLakes) {
  // The lake cell of an earlier run, its layer 1 below saturation as the
  // column's steps left it; with the table at the surface it was a lake.
  for (const double distance : {0.0, -0.5}) {
    ASSERT_EQ(Make(UnsatzonSection(1, 0) + "[lake_model]\n0 off\n"), 0) << setting.Console();
    GetStack("theta")[1][1][1] = 0.42;
    Get("groundwater_level")[1][1] = 1;
    Get("groundwater_distance")[1][1] = distance;
    Get("ponding_storage")[1][1] = 5;
    StoreState();
    ASSERT_EQ(Make(UnsatzonSection(1, 1) + LakeSection(1)), 0) << setting.Console();
    EXPECT_EQ(GetStack("theta")[1][1][1], distance == 0 ? 0.42 : 0.43) << distance;
    EXPECT_EQ(Get("groundwater_distance")[1][1], 0) << distance;
  }
}

// A lake cell's pond takes the step's water input and the surface water
// beside it, gives its evaporation to the air and passes on what its
// saturated column exchanges with the ground below. The step's sums that the
// routing's lakes read ("surface_water_taken", "q_downext", with the water
// input and the real evapotranspiration) close its balance every step,
// whatever the module sub-steps: the silting-up model's direct runoff comes
// in shares over them, the surface storage (which the surface routing leaves
// anew after each) whole in each. A lake at its top (500 mm) rises above
// it: the lake, not the soil, lets out what lies above its top, through its
// outlet (the soil ran it off as its direct runoff, outside these terms).
TEST(LakeCellTerms, ThePondsTermsCloseItsBalanceEveryStep) {
  struct Case {
    const char* silting;  // the silting-up grid given, if any
    int subSteps;
    double start = 100;  // the pond at the start, mm
  };
  const Case cases[] = {{"DirectRunoffSiltingUp", 1},
                        {"DirectRunoffSiltingUp", 3},
                        {"SurfStorSiltingUp", 1},
                        {"SurfStorSiltingUp", 3},
                        {"", 2},
                        {"DirectRunoffSiltingUp", 2, 500},
                        {"", 1, 500}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.silting) + ", sub-steps " + std::to_string(k.subSteps) + ", pond " +
                 std::to_string(k.start));
    SubModelSetting setting({"12"});
    kalmo_test::SerialReader& reader = setting.reader;
    reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500.0; });
    reader.Give("zonegrid_soilmodel", "subbasins.asc",
                [](int, int c) { return static_cast<double>(c); });
    reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(reader);
    reader.Give("lake_codes", "lakes.asc", [](int, int c) { return c == 1 ? 3 : kNodata; });
    reader.Give("max_ponding_storage", "maxpond.asc", [](int, int) { return 0.5; });
    if (*k.silting) reader.Give(k.silting, "silting.asc", [](int, int) { return 0.0; });
    SoilTypeTable soils = kalmo_test::LoamTable({10});
    LanduseTable landuse = kalmo_test::UnsatzonLanduse();
    setting.args.soilTypeTable = &soils;
    setting.args.landuseTable = &landuse;
    setting.args.subStepCount = k.subSteps;
    setting.WriteControlFile(UnsatzonSection(1, 0) + LakeSection(1));
    std::vector<StatisticsEntry> statistics(201);
    int error = -1;
    unsatzonmodellklasse model(error, UnsatzonArgs{setting.args, statistics.data(), 200}, nullptr);
    ASSERT_EQ(error, 0) << setting.Console();
    model.InitTracers(error, 0, nullptr, statistics.data(), 200);
    ASSERT_EQ(error, 0) << setting.Console();
    const auto grid = [&reader](const char* name) { return reader.Get(name); };
    const Grid pond = grid("ponding_storage"), rain = grid("precipitation");
    const Grid taken = grid("surface_water_taken"), ground = grid("q_downext");
    ASSERT_TRUE(taken && ground);
    pond[1][1] = k.start;
    for (int hour = 1; hour <= 4; ++hour) {
      const double before = pond[1][1];
      rain[1][1] = 2.0 * hour;
      grid("pot_transpiration1")[1][1] = 0.05 * hour;
      grid("potential_evaporation")[1][1] = 0.02;
      for (const char* name : {"real_transpiration0", "real_transpiration1"}) grid(name)[1][1] = 0;
      double surface = 0;
      if (std::string(k.silting) == "DirectRunoffSiltingUp") {
        surface = 1.5;
        grid(k.silting)[1][1] = surface;
      }
      model.BeginStep(hour, 1, 1, 2020);
      for (int s = 1; s <= k.subSteps; ++s) {
        if (std::string(k.silting) == "SurfStorSiltingUp") {
          grid(k.silting)[1][1] = 0.7 * s;
          surface += 0.7 * s;
        }
        model.RunStep(hour, 1, 1, 2020);
      }
      model.EndStep(hour, 1, 1, 2020);
      const double evaporated = grid("real_transpiration0")[1][1];
      EXPECT_NEAR(taken[1][1], surface, 1e-12) << "hour " << hour;
      // The column passes the baseflow on from the pond.
      EXPECT_LT(ground[1][1], -1e-3) << "hour " << hour;
      EXPECT_GT(evaporated, 0) << "hour " << hour;
      EXPECT_NEAR(pond[1][1] - before, rain[1][1] + taken[1][1] - evaporated + ground[1][1], 1e-9)
          << "hour " << hour;
    }
    if (k.start == 500) {
      EXPECT_GT(pond[1][1], 500);
    }
    model.Cleanup();
  }
}

}  // namespace
