// The snow model switched off: no method and no snow storage for its
// neighbours, but it keeps what the unsaturated zone tells it, links the
// layered snow pack's stacks and reads [lake_model] whenever a grid
// "lake_codes" exists.
#include "snow/snowmod.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// A switched-off snow model; more follows its section.
std::unique_ptr<schneemodellklasse> MakeOff(ModuleSettings& s, const std::string& more = "",
                                            int code = 0) {
  s.Control("[snow_model]\n0 switch\n60 interval\n" + more);
  int errorWord = 1;
  SnowModelArgs a;
  a.base = s.args;
  auto module = std::make_unique<schneemodellklasse>(errorWord, a);
  EXPECT_EQ(errorWord, code);
  return module;
}

TEST(SnowModelOff, AnswersItsNeighboursAndKeepsTheStateFileOfItsReadModes) {
  ModuleSettings s;
  s.args.subStepCount = 5;
  auto snow = MakeOff(s);
  EXPECT_EQ(snow->GetSubSteps(), 1);
  EXPECT_EQ(snow->GetActiveMethod(), 0);
  EXPECT_EQ(snow->GetSolidSnowStorageGrid(), nullptr);

  // Read modes 2 and 4 keep no state-file name, so no block would follow.
  for (int mode : {2, 4, 0, 3}) {
    snow->ReadSnowState("state_" + std::to_string(mode) + ".txt", mode);
    const std::string kept = mode == 2 || mode == 4 ? "" : "state_" + std::to_string(mode) + ".txt";
    EXPECT_EQ(snow->StateFileName(), kept) << mode;
  }
}

TEST(SnowModelOff, LinksTheSnowLayerStacksOfTheLayeredSnowPack) {
  ModuleSettings s;
  auto snow = MakeOff(s);
  snow->AttachSnowLayerStacks(0, nullptr, 2.5);
  EXPECT_EQ(snow->IsLayeredSnowActive(), 0);
  EXPECT_EQ(snow->SnowLayers().FreshSnowTemperatureOffset(), 0);

  SoilTypeTable snowTypes;
  EXPECT_EQ(ThrownCode([&] { snow->AttachSnowLayerStacks(1, &snowTypes, 2.5); }), 33);
  EXPECT_NE(s.Console().find("SnowWaterEquivalentSolid not found in memory"), std::string::npos);
  const Stack solid = s.GiveStack("SnowWaterEquivalentSolid");
  const Stack liquid = s.GiveStack("SnowWaterEquivalentLiquid");
  const Stack thickness = s.GiveStack("SnowLayerThickness");
  const Stack density = s.GiveStack("SnowDensity");
  s.reader.Give("upperIndexSnow", "upper", [](int, int) { return 4; });
  snow->AttachSnowLayerStacks(1, &snowTypes, 2.5);
  EXPECT_EQ(snow->IsLayeredSnowActive(), 1);
  EXPECT_EQ(snow->SnowLayers().Types(), &snowTypes);
  EXPECT_EQ(snow->SnowLayers().FreshSnowTemperatureOffset(), 2.5);
  EXPECT_EQ(snow->SnowLayers().Solid(), solid);
  EXPECT_EQ(snow->SnowLayers().Liquid(), liquid);
  EXPECT_EQ(snow->SnowLayers().Thickness(), thickness);
  EXPECT_EQ(snow->SnowLayers().Density(), density);
  EXPECT_EQ(snow->SnowLayers().UpperIndex(), s.Get("upperIndexSnow"));
  EXPECT_EQ(snow->SnowLayers().Temperature(), nullptr);

  // With soil heat transfer the layers' temperatures are needed too.
  snow->SetHeatTransferActive(1);
  EXPECT_EQ(ThrownCode([&] { snow->AttachSnowLayerStacks(1, &snowTypes, 2.5); }), 33);
  const Stack temperature = s.GiveStack("Temperature_Stack_Snow");
  snow->AttachSnowLayerStacks(1, &snowTypes, 2.5);
  EXPECT_EQ(snow->SnowLayers().Temperature(), temperature);
}

// Snow reads [lake_model] itself whenever a grid "lake_codes" exists; with
// lakes on it takes the set-up's ponding, and the soil's once the soil
// hands it over, and stops a lake without either.
TEST(SnowModelOff, ReadsTheLakeSectionWheneverThereIsALakeGrid) {
  struct Case {
    bool lakeGrid;
    bool soilPonding;  // the soil hands its ponding over (else null)
    bool pondingTop;   // the set-up holds "ponding_storage_top"
    int hru;
    const char* lakeSection;
    int code;         // of the construction
    int pondingCode;  // when the soil's hand-over arrives
    int lakeSwitch;
    const char* message;
  };
  const Case cases[] = {
      {false, false, false, 0, nullptr, 0, 0, 0,
       "no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."},
      {true, false, true, 0, "1\n", 0, 0, 1, ""},
      {true, true, true, 0, "1\n", 0, 0, 1, ""},
      {true, true, false, 1, "1\n", 0, 0, 0, ""},
      {true, false, false, 0, "1\n", 0, 28, 1,
       "\n\n=======================================\n!!!! ERROR !!!! \n\n\nLAKE-grid was found"},
      {true, false, false, 0, "0\n", 0, 0, 0, ""},
      {true, false, false, 0, nullptr, 17, 0, 0, "[lake_model]"},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.args.base.hruSwitch = k.hru;
    if (k.lakeGrid) s.reader.Give("lake_codes", "lakes", [](int, int) { return 1; });
    if (k.soilPonding) s.reader.Give("ponding_storage", "pond", [](int, int) { return 0; });
    if (k.pondingTop) s.reader.Give("ponding_storage_top", "top", [](int, int) { return 0; });
    auto snow =
        MakeOff(s, k.lakeSection ? std::string("[lake_model]\n") + k.lakeSection : "", k.code);
    if (k.code == 0) {
      const ConstGrid soil = k.soilPonding ? s.Get("ponding_storage") : nullptr;
      EXPECT_EQ(ThrownCode([&] { snow->TakeSoilPonding(soil); }), k.pondingCode);
    }
    EXPECT_EQ(snow->LakeSwitch(), k.lakeSwitch);
    EXPECT_NE(s.Console().find(k.message), std::string::npos) << s.Console();
    if (k.code != 0 || k.pondingCode != 0 || k.lakeSwitch == 0) continue;
    EXPECT_EQ(snow->LakeCodes(), s.Get("lake_codes"));
    // The soil's ponding replaces the set-up's.
    EXPECT_EQ(snow->PondingGrid(),
              s.Get(k.soilPonding ? "ponding_storage" : "ponding_storage_top"));
  }
}

}  // namespace
