// Evapotranspiration switched off: it reads [lake_model] itself whenever a
// grid "lake_codes" exists; with lakes on it takes the set-up's ponding, and
// the soil's once the soil hands it over, and stops a lake without either.
#include "vertical/etpetr.h"

#include <gtest/gtest.h>

#include <string>

#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

TEST(EvapotranspirationOff, ReadsTheLakeSectionWheneverThereIsALakeGrid) {
  struct Case {
    bool lakeGrid;
    bool soilPonding;  // the soil hands its ponding over (else null)
    bool pondingTop;   // the set-up holds "ponding_storage_top"
    int hru;
    const char* lakeSection;  // null: no [lake_model]
    int code;                 // of the construction
    int pondingCode;          // when the soil's hand-over arrives
    int lakeSwitch;
    const char* message;
  };
  const Case cases[] = {
      {false, false, false, 0, nullptr, 0, 0, 0,
       "no LAKE-grid was found in evapotranspiration\nLake modelling is switched off for "
       "evapotranspiration.\n"},
      {true, false, true, 0, "1\n2 method\n0.08 albedo\n0.001 z0\n", 0, 0, 1, ""},
      {true, true, true, 0, "1\n1\n0.08\n0.001\n", 0, 0, 1, ""},
      // Lakes off, or hydrologic response units: nothing after line 1 is read.
      {true, false, false, 0, "0\nnot read\n", 0, 0, 0, ""},
      {true, true, false, 1, "1\nnot read\n", 0, 0, 0, ""},
      {true, false, false, 0, "1\n1\n0.08\n0.001\n", 0, 28, 1,
       "LAKE-grid was found, but no POND-Grid. For using lakes,"},
      {true, true, false, 0, "1\n3\n0.08\n0.001\n", 211, 0, 1,
       "Error in initialization method for [lake_model].\nAllowed values are 1"},
      // The user's file holds a "$set" line above the copy's lines.
      {true, true, false, 0, "1\n0 method\n0.08\n0.001\n", 211, 0, 1,
       "run.ctl, line 7, [lake_model], initialization method: \"0\" read, expected 1 or 2"},
      {true, true, false, 0, "1\n1\nbright\n0.001\n", 17, 0, 1, "Albedo_OpenWater for "},
      {true, true, false, 0, nullptr, 17, 0, 0, "[lake_model]"},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    std::string text = "[evapotranspiration]\n0\n60\n";
    if (k.lakeSection) text += std::string("[lake_model]\n") + k.lakeSection;
    s.ControlWithSymbol(text);
    s.args.base.hruSwitch = k.hru;
    if (k.lakeGrid) s.reader.Give("lake_codes", "lakes", [](int, int) { return 1; });
    if (k.soilPonding) s.reader.Give("ponding_storage", "pond", [](int, int) { return 0; });
    if (k.pondingTop) s.reader.Give("ponding_storage_top", "top", [](int, int) { return 0; });
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, s.args);
    const std::string label = k.lakeSection ? k.lakeSection : "(none)";
    EXPECT_EQ(errorWord, k.code) << label;
    if (k.code == 0) {
      const Grid soil = k.soilPonding ? s.Get("ponding_storage") : nullptr;
      EXPECT_EQ(ThrownCode([&] { module.TakeSoilPonding(soil); }), k.pondingCode) << label;
    }
    EXPECT_EQ(module.LakeSwitch(), k.lakeSwitch) << label;
    EXPECT_NE(s.Console().find(k.message), std::string::npos) << s.Console();
    if (k.code != 0 || k.pondingCode != 0) continue;
    EXPECT_FALSE(module.controlFile.IsOpen());
    if (k.lakeSwitch == 0) {
      EXPECT_EQ(module.LakeCodes(), nullptr);
      continue;
    }
    EXPECT_EQ(module.LakeCodes(), s.Get("lake_codes"));
    // The soil's ponding replaces the set-up's.
    EXPECT_EQ(module.PondingGrid(),
              s.Get(k.soilPonding ? "ponding_storage" : "ponding_storage_top"));
    EXPECT_EQ(module.OpenWaterAlbedo(), 0.08);
    EXPECT_EQ(module.OpenWaterRoughnessLength(), 0.001);
    EXPECT_EQ(module.OpenWaterLeafAreaIndex(), 0);
  }
}

}  // namespace
