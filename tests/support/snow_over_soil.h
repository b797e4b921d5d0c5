#pragma once
// The snow model over the soil columns with the layered snow pack, made and
// wired in the application's order from one control file.

#include <gtest/gtest.h>

#include <memory>

#include "hand_over_probe.h"
#include "snow/snowmod.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"

namespace kalmo_test {

struct SnowOverSoil {
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<unsatzonmodellklasse> soil;
};

// The snow model runs once a model step and takes its albedo without snow
// from its grid rather than from a land-use table; the soil alone dumps as
// soilDump says.
inline SnowOverSoil MakeSnowOverSoil(SubModelSetting& setting, const DumpOptions& soilDump = {}) {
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
  SubModelArgs soilArgs = setting.args;
  soilArgs.dump = soilDump;
  m.soil = std::make_unique<unsatzonmodellklasse>(errorWord, UnsatzonArgs{soilArgs, nullptr, 0},
                                                  nullptr);
  EXPECT_EQ(errorWord, 0) << setting.Console();
  m.snow->SetHeatTransferActive(Offered<bool>(*m.soil, "heat_transfer"));
  m.snow->AttachSnowLayerStacks(Offered<bool>(*m.soil, "layered_snow"),
                                Offered<const SoilTypeTable*>(*m.soil, "snow_type_table"),
                                Offered<double>(*m.soil, "fresh_snow_temperature_offset"));
  return m;
}

}  // namespace kalmo_test
