#pragma once
// The snow model over the soil columns with the layered snow pack, made and
// wired in the application's order from one control file.

#include <gtest/gtest.h>

#include <memory>

#include "snow/snowmod.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"

namespace kalmo_test {

struct SnowOverSoil {
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<unsatzonmodellklasse> soil;
};

// The snow model runs once a model step and takes its albedo without snow
// from its grid rather than from a land-use table.
inline SnowOverSoil MakeSnowOverSoil(SubModelSetting& setting) {
  SnowOverSoil m;
  SnowModelArgs a;
  a.base = setting.args;
  a.base.subStepCount = 1;
  a.base.landuseTable = nullptr;
  int errorWord = 0;
  m.snow = std::make_unique<schneemodellklasse>(errorWord, a);
  EXPECT_EQ(errorWord, 0) << setting.Console();
  m.snow->SelectPrecipitationGrid(false);
  errorWord = -1;
  m.soil = std::make_unique<unsatzonmodellklasse>(errorWord, UnsatzonArgs{setting.args, nullptr, 0},
                                                  nullptr);
  EXPECT_EQ(errorWord, 0) << setting.Console();
  m.snow->SetHeatTransferActive(m.soil->IsHeatTransferActive());
  m.snow->AttachSnowLayerStacks(m.soil->IsLayeredSnowActive(), m.soil->GetSnowTypeTable(),
                                m.soil->GetFreshSnowTemperatureOffset());
  return m;
}

}  // namespace kalmo_test
