// The set-up of soil heat and layered snow in the unsaturated zone: the
// completed soil and snow tables, the snow-layer stacks, and the
// temperature pre-spin-up: degree days from the
// air temperature of every step, and the soil temperatures they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hand_over_probe.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::Offered;
using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

std::string UnsatzonSection() {
  std::string t = "[unsatzon_model]\n1 switch\n60 interval\n2 method\n0 surface\n0 pond\n";
  t += "0 drainage\n0 clay\n1e-8 ksat clay\n2 ini_gw_level\n";
  for (int k = 10; k <= 25; ++k) t += "stat" + std::to_string(k) + ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t += "grid" + std::to_string(k) + ".asc name\n0 code\n";
  t += "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t += "point" + std::to_string(k) + ".txt point\n";
  t += "1 2 codes\n2 3\n20 30\n0.5 0.6\n4 5\n0.9 0.8\n0.1 0.2\n0 read mode\nstate.txt state\n";
  return t;
}

std::string HeatSection(bool on) {
  std::string heat = std::string("[heat_transfer]\n") + (on ? "1" : "0") + " on\n11 method\n0\n0\n";
  heat += "12\n-0.007\n800\n1500\n2.5\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n";
  heat += "1.22\n0.5\n60\n1800\n1\n1\n";
  return heat + "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n0 code\nthaw.asc\n0 code\n";
}

class HeatLayeredSnowSetUp : public ::testing::Test {
 protected:
  HeatLayeredSnowSetUp() : setting({"12"}) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500.0; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc",
                        [](int, int c) { return static_cast<double>(c); });
    kalmo_test::GiveUnsatzonGrids(setting.reader);
    setting.reader.Give("temperature", "t.asc", [](int, int) { return 0.0; });
    for (int l = 0; l <= 10; ++l) soils[1].DryThermalConduct[static_cast<std::size_t>(l)] = 2.5;
    setting.args.soilTypeTable = &soils;
  }
  ~HeatLayeredSnowSetUp() override {
    if (model) model->Cleanup();
  }
  // heatHead: the head the heat section is written under.
  int Make(bool heat, const std::string& extra = "",
           const std::string& heatHead = "[heat_transfer]") {
    if (model) model->Cleanup();
    model.reset();
    std::string heatSection = HeatSection(heat);
    heatSection.replace(0, std::string("[heat_transfer]").size(), heatHead);
    setting.WriteControlFile(UnsatzonSection() + heatSection + extra);
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    return errorWord;
  }
  // One day of steps of the given length at the air temperature T.
  void Day(int hours, double T) {
    Grid air = setting.reader.Get("temperature");
    air[1][1] = air[1][2] = T;
    const double shift = model->GetMinToIntEndHours();
    for (int h = hours; h <= 24; h += hours)
      model->AccumulateDegreeDays(static_cast<std::int64_t>(h - shift), 1, 1, 2000);
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }

  SoilTypeTable soils = kalmo_test::LoamTable({10});
  SubModelSetting setting;
  std::unique_ptr<unsatzonmodellklasse> model;
};

TEST_F(HeatLayeredSnowSetUp, NeedsHeatTransfer) {
  ASSERT_EQ(Make(false), 0) << setting.Console();
  EXPECT_EQ(ThrownCode([&] { model->AccumulateDegreeDays(1, 1, 1, 2000); }), 1040);
  EXPECT_NE(setting.Console().find("heat transfer model not active in unsatzon_model"),
            std::string::npos);
}

TEST_F(HeatLayeredSnowSetUp, SixFourHourStepsMakeOneDailyMean) {
  ASSERT_EQ(Make(true), 0) << setting.Console();
  Day(4, -5);
  EXPECT_NEAR(Get("FreezingDegreeDays")[1][1], 5, 1e-12);
  EXPECT_EQ(Get("DailyTemperature")[1][1], 0);
  Day(4, 3);
  EXPECT_NEAR(Get("thawingDegreeDays")[1][2], 3, 1e-12);
  EXPECT_NEAR(Get("AnnualTemperature")[1][1], 6 * -5 + 6 * 3, 1e-12);
}

// A day's mean is taken on the step every module ends the day with: with
// min_to_int_end of 30 minutes the step stamped 24, where hour + 0.5 is no
// 24 and no day ended, so the period held no degree day; with 60 minutes
// the step stamped 23.
TEST_F(HeatLayeredSnowSetUp, DegreeDaysEndEachDayOnItsLastStep) {
  for (auto [minutes, first] : {std::pair{0.0, 1}, {30.0, 1}, {60.0, 0}}) {
    SCOPED_TRACE(minutes);
    setting.args.minToIntEnd = StepEndShift::FromMinutes(minutes);
    ASSERT_EQ(Make(true), 0) << setting.Console();
    Grid air = Get("temperature");
    // 1 January at -5 degC but its last hour at 19 degC, 2 January at 3 degC.
    for (int day = 1; day <= 2; ++day)
      for (int hour = first; hour < first + 24; ++hour) {
        air[1][1] = day == 2 ? 3 : hour == first + 23 ? 19 : -5;
        model->AccumulateDegreeDays(hour, day, 1, 2000);
      }
    EXPECT_NEAR(Get("FreezingDegreeDays")[1][1], 4, 1e-12);
    EXPECT_NEAR(Get("thawingDegreeDays")[1][1], 3, 1e-12);
    EXPECT_EQ(Get("DailyTemperature")[1][1], 0);
  }
}

TEST_F(HeatLayeredSnowSetUp, ASuppliedFreezingGridGetsTheOtherThree) {
  setting.reader.Give("FreezingDegreeDays", "fdd.asc", [](int, int) { return 0.0; });
  ASSERT_EQ(Make(true), 0) << setting.Console();
  Day(4, -2);
  EXPECT_NEAR(Get("FreezingDegreeDays")[1][1], 2, 1e-12);
  EXPECT_NE(Get("thawingDegreeDays"), nullptr);
  EXPECT_NE(Get("AnnualTemperature"), nullptr);
  model->SetPreSpinUpSoilTemperatures();
  // The supplied grid stays; the ones made for the period are gone.
  EXPECT_NE(Get("FreezingDegreeDays"), nullptr);
  EXPECT_EQ(RegistryIndex(*model, "DailyTemperature"), 0);
}

TEST_F(HeatLayeredSnowSetUp, AnEmptyPeriodStops) {
  ASSERT_EQ(Make(true), 0) << setting.Console();
  EXPECT_EQ(ThrownCode([&] { model->SetPreSpinUpSoilTemperatures(); }), 1040);
  EXPECT_NE(setting.Console().find("pre-SpinUp period holds no time step"), std::string::npos);
}

TEST_F(HeatLayeredSnowSetUp, ColdYearGivesPermafrost) {
  ASSERT_EQ(Make(true), 0) << setting.Console();
  for (int d = 0; d < 200; ++d) Day(1, -5);
  for (int d = 0; d < 165; ++d) Day(1, 5);
  model->SetPreSpinUpSoilTemperatures();
  EXPECT_FALSE(model->SoilHeat().InitPending());
  EXPECT_EQ(RegistryIndex(*model, "FreezingDegreeDays"), 0);
  const int e = RegistryIndex(*setting.reader.d, "Soil_Temperature_Stack", true);
  const double* T = setting.reader.table[e].stack[1][1];
  // Layer 5 reaches 1 m; the reference layer 5 div 3 = 1 gives the
  // conductivities of TTOP, the frozen layers 6..10 below it those of the
  // geothermal gradient. The reference's, away from saturation or at it,
  // where its mixture is the one of the pre-spin-up.
  const double* theta =
      setting.reader.table[RegistryIndex(*setting.reader.d, "theta", true)].stack[1][1];
  std::ostringstream args;
  args.precision(17);
  args << "conductivity 0.5562 2.33 2.5 0.43 " << theta[1] << " 1";
  for (int l = 1; l <= 10; ++l) {
    ASSERT_TRUE(theta[l] < 0.43 - 0.01 || theta[l] == 0.43) << l << " " << theta[l];
    args << " 2.5 0.43 " << theta[l] << " 0";
  }
  int status = -1;
  std::istringstream out(kalmo_test::RunPython("heat_conduction.py", args.str(), &status));
  ASSERT_EQ(status, 0);
  double lt = 0, lf[11] = {};
  ASSERT_TRUE(out >> lt);
  for (int l = 1; l <= 10; ++l) ASSERT_TRUE(out >> lf[l]);
  const double ttop = (lt * 825 - lf[1] * 1000) / (lf[1] * 365);
  EXPECT_LT(ttop, 0);
  EXPECT_NEAR(T[5], ttop, 1e-9);
  for (int l = 6; l <= 10; ++l) EXPECT_NEAR(T[l] - T[l - 1], 0.06 * 0.2 / lf[l], 1e-12) << l;
  const double mean = (200 * -5.0 + 165 * 5.0) / 365;
  EXPECT_NEAR(T[1], mean + (ttop - mean) * 0.2 / 1.0, 1e-9);
}

TEST_F(HeatLayeredSnowSetUp, ASuppliedLowerBoundaryTemperatureStartsTheProfile) {
  setting.reader.Give("T_Lower_Boundary_Condition", "tlow.asc", [](int, int c) { return 4.0 + c; });
  ASSERT_EQ(Make(true), 0) << setting.Console();
  ASSERT_TRUE(model->SoilHeat().InitPending());
  model->InitSoilTemperatureProfile();
  EXPECT_FALSE(model->SoilHeat().InitPending());
  const Stack T =
      setting.reader.table[RegistryIndex(*setting.reader.d, "Soil_Temperature_Stack", true)].stack;
  // Ten layers of 0.2 m under air at 0 degC: linear in the depth of each
  // layer's middle, from the air to the supplied boundary at 2 m.
  for (int c = 1; c <= 2; ++c) {
    const double bottom = 4.0 + c;
    EXPECT_EQ(T[1][c][0], bottom);
    for (int k = 1; k <= 10; ++k)
      EXPECT_NEAR(T[1][c][k], bottom * (0.2 * k - 0.1) / 2.0, 1e-12) << c << " " << k;
  }
}

TEST_F(HeatLayeredSnowSetUp, HeatTransferCompletesTheSoilTable) {
  soils[1].DryThermalConduct[2] = -1;
  soils[1].DryDensity[3] = 1800;
  const SoilTypeTable asRead = soils;
  ASSERT_EQ(Make(true), 0) << setting.Console();
  const SoilTypeRecord& used = model->SoilTypes()[1];
  EXPECT_EQ(used.DryThermalConduct[2], 2.5);
  EXPECT_EQ(used.DryDensity[2], 1500);
  EXPECT_EQ(used.DryDensity[3], 1800);
  EXPECT_EQ(used.DryHeatCapacity[4], 800);
  EXPECT_EQ(used.KMinFrozenSoil, 1e-10);
  // The freezing curve exists: frozen below the freezing point.
  std::vector<double> U(11, 1), dU(11, 0), T(11, -3), theta(11, 0.3);
  used.UnfrozenFractions(0, U.data(), dU.data(), T.data(), theta.data());
  EXPECT_LT(U[1], 1);
  const soil_heat::ConductivityLayer& layer = model->SoilHeat().SoilConductivity().Layers(1)[2];
  EXPECT_NEAR(layer.solidFactor, std::pow(2.5, 1 - 0.43), 1e-12);
  // The run's shared table, which other models read too, stays as read.
  EXPECT_EQ(soils[1].DryThermalConduct, asRead[1].DryThermalConduct);
  EXPECT_EQ(soils[1].DryHeatCapacity, asRead[1].DryHeatCapacity);
  EXPECT_EQ(soils[1].DryDensity, asRead[1].DryDensity);
  EXPECT_EQ(soils[1].KMinFrozenSoil, -1);
  EXPECT_EQ(soils[1].temperatureShift, asRead[1].temperatureShift);
}

std::string SnowType(int layers) {
  return "1 snow {method = MultipleHorizons;\n layers = " + std::to_string(layers) +
         ";\n ksat = 1e-4;\n theta_sat = 0.9;\n theta_res = 0.02;\n alpha = 5;\n Par_n = 2;\n"
         " thickness = 0.05;\n DryDensity = 100;\n}\n";
}

std::string LayeredSnow(const std::string& switchLine, const std::string& properties) {
  std::string t = "[LayeredSnowModel]\n" + switchLine + "\n1 method\n0.4 max\n0.5 max\n-2 offset\n";
  t += "1 drainage\n0.1 holding\n1 effectiveness\n1 soil\n";
  for (const char* name : {"swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow",
                           "quSnow", "thickSnow", "densSnow"})
    t += std::string(name) + ".stk\n0 code\n";
  t += "upper.asc\n0 code\n";
  return t + "[LayeredSnowProperties]\n" + properties;
}

std::string HoldingCapacity(std::string text, const std::string& value) {
  return text.replace(text.find("0.1 holding"), 3, value);
}

TEST_F(HeatLayeredSnowSetUp, LayeredSnowOffWithoutItsSection) {
  ASSERT_EQ(Make(true), 0) << setting.Console();
  EXPECT_FALSE(Offered<bool>(*model, "layered_snow"));
  EXPECT_EQ(Offered<const SoilTypeTable*>(*model, "snow_type_table"), nullptr);
  EXPECT_EQ(RegistryIndex(*model, "upperIndexSnow"), 0);
  ASSERT_EQ(Make(true, LayeredSnow("0 off", "")), 0) << setting.Console();
  EXPECT_FALSE(Offered<bool>(*model, "layered_snow"));
}

TEST_F(HeatLayeredSnowSetUp, LayeredSnowSectionErrors) {
  struct Case {
    bool heat;
    std::string text, message;
    int code;
  };
  const Case cases[] = {
      {false, LayeredSnow("1 on", "1\n" + SnowType(5)),
       "when using [LayeredSnowModel], [heat_transfer] must be used as well.", 1041},
      {true, LayeredSnow("1 on", "2\n" + SnowType(5) + SnowType(6)),
       "(here: snow type 2: 6 layers, but snow type 1: 5 layers)", 30},
      {true, LayeredSnow("1 on", "0\n"), "needs at least one snow type", 30},
      {true, LayeredSnow("1 on", "1\n1 snow 0.5 0.02\n"), "must use the MultipleHorizons syntax",
       30},
      {true, LayeredSnow("1 on", "1\n1 snow {method = MultipleHorizons;\n layers = 5;\n"),
       "ends inside the block of snow type 1", 103},
      // A block whose '}' is missing stopped at the next section's head, yet
      // was told as one the end of the file cut short.
      {true,
       LayeredSnow("1 on", "1\n1 snow {method = MultipleHorizons;\n layers = 5;\n[other]\n1\n"),
       "line 153, [LayeredSnowProperties], snow type 1: the entry ended at line 155 before its "
       "closing '}': line 155 reads \"[other]\", the head of the next section",
       103},
      // The count's refusal, and that of the count's line left out (its
      // block's head taken for the count), name the line and the key.
      {true, LayeredSnow("1 on", "0\n"),
       "line 152, [LayeredSnowProperties], number of snow types: \"0\" read, expected a whole "
       "number of 1 or more",
       30},
      {true, LayeredSnow("1 on", SnowType(5)),
       "line 153, [LayeredSnowProperties], snow type 1: \"layers = 5;\" read, expected the head "
       "of its block",
       30},
      // A snow layer that no soil layer could be ran as one: theta_sat below
      // theta_res made water from nothing.
      {true,
       LayeredSnow("1 on",
                   "1\n1 snow {method = MultipleHorizons;\n layers = 5;\n ksat = 1e-4;\n"
                   " theta_sat = 0.01;\n theta_res = 0.02;\n alpha = 5;\n Par_n = 2;\n"
                   " thickness = 0.05;\n DryDensity = 100;\n}\n"),
       "[LayeredSnowProperties], snow type 1, theta_sat of layer 1: 0.01 read", 29},
      {true,
       LayeredSnow("1 on",
                   "1\n1 snow {method = MultipleHorizons;\n layers = 5;\n ksat = 1e-4;\n"
                   " theta_sat = 0.9;\n theta_res = 0.02;\n alpha = 5;\n Par_n = 1;\n"
                   " thickness = 0.05;\n DryDensity = 100;\n}\n"),
       "[LayeredSnowProperties], snow type 1, Par_n of layer 1: 1 read", 29},
      {true, "[LayeredSnowModel]\n1 on\n1 method\nx\n", "dLayeredSnowMaxDensity", 17},
      // A negative holding capacity released more than a layer's liquid
      // water, water from nothing.
      {true, HoldingCapacity(LayeredSnow("1 on", "1\n" + SnowType(5)), "-0.1"),
       "dWaterHoldingCapacity: -0.1 read, expected a number >= 0", 17},
      // A number is read whole: the density was 1 kg/m3.
      {true,
       LayeredSnow("1 on",
                   "1\n1 snow {method = MultipleHorizons;\n layers = 5;\n ksat = 1e-4;\n"
                   " theta_sat = 0.9;\n theta_res = 0.02;\n alpha = 5;\n Par_n = 2;\n"
                   " thickness = 0.05;\n DryDensity = 1,5e2;\n}\n"),
       "unreadable value in [LayeredSnowProperties], snow type 1, DryDensity: 1,5e2 read, "
       "expected a number",
       29},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.heat, c.text), c.code) << c.text;
    EXPECT_NE(setting.Console().find(c.message), std::string::npos) << setting.Console();
  }
}

// Layered snow needs heat transfer: the refusal said so alone, while the
// file held the heat section under a misspelt head.
TEST_F(HeatLayeredSnowSetUp, LayeredSnowWithoutHeatTransferSaysWhyItIsOff) {
  const std::string layered = LayeredSnow("1 on", "1\n" + SnowType(5));
  const std::string& file = setting.args.base.controlFilePath;
  EXPECT_EQ(Make(true, layered, "[heat_transfers]"), 1041);
  EXPECT_NE(setting.Console().find("LayeredSnowModel off\n-----------------\n" + file +
                                   " has no line that begins with [heat_transfer]; did you mean "
                                   "[heat_transfers]?"),
            std::string::npos)
      << setting.Console();
  EXPECT_EQ(Make(false, layered), 1041);
  const std::string unsatzon = UnsatzonSection();
  const auto headLine = std::count(unsatzon.begin(), unsatzon.end(), '\n') + 1;
  EXPECT_NE(setting.Console().find("[heat_transfer] (" + file + ", line " +
                                   std::to_string(headLine) + ") switches it off"),
            std::string::npos)
      << setting.Console();
}

TEST_F(HeatLayeredSnowSetUp, LayeredSnowStacksStartCold) {
  ASSERT_EQ(Make(true, LayeredSnow("1 on", "1\n" + SnowType(5))), 0) << setting.Console();
  ASSERT_TRUE(Offered<bool>(*model, "layered_snow"));
  ASSERT_NE(Offered<const SoilTypeTable*>(*model, "snow_type_table"), nullptr);
  EXPECT_EQ(Offered<double>(*model, "fresh_snow_temperature_offset"), -2);
  EXPECT_EQ(model->SnowPack().MaxLayers(), 5);
  EXPECT_TRUE(model->SnowPack().TemperatureInitPending());
  EXPECT_EQ(Get("upperIndexSnow")[1][1], 5);
  const auto stack = [this](const char* name) {
    return setting.reader.table[RegistryIndex(*setting.reader.d, name, true)].stack;
  };
  const double* heights = stack("geodetic_height_Snow")[1][1];
  EXPECT_EQ(heights[5], 500);
  EXPECT_NEAR(heights[0], 500.25, 1e-12);
  EXPECT_EQ(stack("SnowLayerThickness")[1][2][3], -9999);
  EXPECT_EQ(stack("SnowDensity")[1][1][1], -9999);
  EXPECT_EQ(stack("SnowWaterEquivalentSolid")[1][1][4], 0);
  EXPECT_EQ(stack("theta_Snow")[1][1][2], 0.02);
  EXPECT_EQ(stack("Temperature_Stack_Snow")[1][1][5], -9999);
  // The layer fluxes are one step's: held at no cell until a reader asks.
  EXPECT_EQ(stack("q_down_Snow")[1], nullptr);
  // Snow in the two lowest places: temperatures between the air and soil
  // layer 1, never above 0, nodata above the pack.
  Stack solid = stack("SnowWaterEquivalentSolid");
  Stack thick = stack("SnowLayerThickness");
  solid[1][1][4] = solid[1][1][5] = 5;
  thick[1][1][4] = thick[1][1][5] = 0.05;
  Get("temperature")[1][1] = -8;
  stack("Soil_Temperature_Stack")[1][1][1] = 2;
  model->InitSnowLayerTemperatures();
  const double* T = stack("Temperature_Stack_Snow")[1][1];
  EXPECT_EQ(Get("upperIndexSnow")[1][1], 4);
  EXPECT_EQ(Get("upperIndexSnow")[1][2], 6);
  EXPECT_EQ(T[3], -9999);
  EXPECT_NEAR(T[4], 0.75 * -8 + 0.25 * 2, 1e-9);
  EXPECT_NEAR(T[5], 0.25 * -8 + 0.75 * 2, 1e-9);
  EXPECT_FALSE(model->SnowPack().TemperatureInitPending());
}

}  // namespace
