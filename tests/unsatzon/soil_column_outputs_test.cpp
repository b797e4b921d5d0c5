// Outputs of the soil-column step beside the water: the ratio of real to
// potential transpiration under irrigation, the cells the flux stack holds
// by its readers, and a permafrost thaw depth that holds
// the water above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

const std::vector<std::string> kSubbasins = {"1.88", "1188"};

std::string ControlText() {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n2 method\n0 surface\n0 pond\n0 drainage\n"
    << "0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n0 code\n";
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
  t << "1 8 codes\n2 3 row\n20 30 row\n0.5 0.6 row\n4 5 row\n0.9 0.8 row\n0.1 0.2 row\n";
  t << "0 read mode\nstate.txt state file\n";
  return t.str();
}

class SoilColumnOutputs : public ::testing::Test {
 protected:
  SoilColumnOutputs() : setting(kSubbasins) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      const char code = kSubbasins[r - 1][c - 1];
      return code == '.' ? kNodata : static_cast<double>(code - '0');
    });
    setting.reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(setting.reader, "", 0.5);
    // Irrigated cells in the first row.
    setting.reader.Give("irrigation_codes", "irrigation_codes.asc", [](int r, int c) {
      return r == 1 && kSubbasins[0][c - 1] != '.' ? 1.0 : kNodata;
    });
    setting.args.soilTypeTable = &soils;
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.landuseTable = &landuse;
    irrigation.resize(2);
    irrigation[0].code = 1;
    irrigation[1].code = 1;
    irrigation[1].method = IrrigationRecord::kSuctionDemand;
    irrigation[1].psi_dry = 3;
    irrigation[1].psi_wet = 0.01;
    Make();
  }
  ~SoilColumnOutputs() override { Drop(); }
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  void Make(const std::string& extra = "") {
    Drop();
    setting.WriteControlFile(ControlText() + extra);
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        errorWord, UnsatzonArgs{setting.args, nullptr, 0}, &irrigation);
    EXPECT_EQ(errorWord, 0) << setting.Console();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }

  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse;
  IrrigationTable irrigation;
  kalmo_test::SubModelSetting setting;
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace

TEST_F(SoilColumnOutputs, TranspirationRatioOnIrrigatedCellsBelowTheirUpperBound) {
  ASSERT_TRUE(model);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      Get("pot_transpiration1")[r][c] = 0.4;
      Get("vegetation_coverage_degree1")[r][c] = 0.8;
      Get("real_transpiration1")[r][c] = 0;
    }
  model->SolveSoilColumns();
  const Grid ratio = Get("ETR2ETP");
  for (int c : {1, 3, 4}) {
    // The root zone is drier than the upper bound near saturation.
    ASSERT_GT(Get("SBHIGH_grid")[1][c], Get("SB_1_grid")[1][c]);
    EXPECT_GT(Get("real_transpiration1")[1][c], 0) << c;
    EXPECT_DOUBLE_EQ(ratio[1][c], Get("real_transpiration1")[1][c] / 0.4) << c;
    // Cells without irrigation keep the ratio 1.
    EXPECT_EQ(ratio[2][c], 1) << c;
  }
}

// The layer fluxes are one step's: the stack holds every own cell only where
// something reads it across the basin (its write code, a sampler at points),
// else only the control cell, or none; the control cell's fluxes are the
// same either way.
TEST_F(SoilColumnOutputs, TheFluxStackHoldsItsCellsWhereTheyAreRead) {
  struct Case {
    const char* reader;
    std::string from, to;
    bool sampled;
    std::vector<int> heldRows;
  };
  const Case cases[] = {
      {"none", "", "", false, {}},
      {"write code", "grid38.asc name\n0 code", "grid38.asc name\n3 code", false, {1, 2}},
      {"special output", "", "", true, {1, 2}},
      {"control point", "0 0 control point", "2 3 control point", false, {2}},
  };
  std::vector<double> atControl[2];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reader);
    std::string text = ControlText();
    if (!k.from.empty()) text.replace(text.find(k.from), k.from.size(), k.to);
    Drop();
    setting.WriteControlFile(text);
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        errorWord, UnsatzonArgs{setting.args, nullptr, 0}, &irrigation);
    ASSERT_EQ(errorWord, 0) << setting.Console();
    const int e = RegistryIndex(*setting.reader.d, "q_down", true);
    setting.reader.table[e].sampledAtPoints = k.sampled;
    for (int step = 0; step < 6; ++step) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) Get("precipitation")[r][c] = 4;
      model->SolveSoilColumns();
    }
    const Stack q = setting.reader.table[e].stack;
    ASSERT_NE(q, nullptr);
    for (int r = 1; r <= 2; ++r) {
      const bool held = std::ranges::find(k.heldRows, r) != k.heldRows.end();
      EXPECT_EQ(q[r] != nullptr, held) << "row " << r;
    }
    if (!q[2]) continue;
    EXPECT_EQ(q[2][3][0], 0);
    std::vector<double> layers(q[2][3] + 1, q[2][3] + 11);
    atControl[k.heldRows.size() == 1 ? 1 : 0] = layers;
  }
  EXPECT_EQ(atControl[1], atControl[0]);
}

TEST_F(SoilColumnOutputs, PermafrostBelowItsThawDepthHoldsBackTheRain) {
  // The same rain with the frozen ground 0.1 m and 5 m deep.
  std::vector<double> topWater;
  for (double thaw : {5.0, 0.1}) {
    // Given ahead of the zone's own entries, which a dropped model frees.
    Drop();
    for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"})
      if (RegistryIndex(*setting.reader.d, name) == 0)
        setting.reader.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) Get("PermafrostThawDepth")[r][c] = thaw;
    Make("[permafrost]\n1\n0.5\n0.2\npf.txt 1001\n1e-11 reduced k_sat\n");
    ASSERT_DOUBLE_EQ(model->Settings().reducedKsat, 1e-11);
    for (int hour = 0; hour < 6; ++hour) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) Get("precipitation")[r][c] = 4;
      model->SolveSoilColumns();
    }
    const Stack theta = setting.reader.table[RegistryIndex(*setting.reader.d, "theta", true)].stack;
    topWater.push_back(theta[2][2][1]);
  }
  // The first layer reaches below 0.1 m and conducts almost nothing: it
  // stays drier than where the ground thaws deep.
  EXPECT_LT(topWater[1], topWater[0] - 0.01);
}
