// The length of a model step as the time loop hands it to the daily update
// of the vegetation: the run's own step, whichever module is on.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/modell_application.h"
#include "landuse_grids_fixture.h"
#include "submodel_base/teilmod.h"
#include "submodel_setting.h"

namespace {

using kalmo_test::LanduseGridsFixture;

struct Module {
  int active;
  double minutes;
};

// The step length the application chooses for sub-models given as
// evapotranspiration followed by the others of the list, each set up from a
// section of its own that gives its switch and interval.
int StepMinutesOf(const Module& evapotranspiration, const std::vector<Module>& others) {
  std::vector<Module> modules = {evapotranspiration};
  modules.insert(modules.end(), others.begin(), others.end());
  kalmo_test::SubModelSetting setting;
  std::ostringstream control;
  for (std::size_t i = 0; i < modules.size(); ++i)
    control << "[probe" << i << "]\n" << modules[i].active << "\n" << modules[i].minutes << "\n";
  setting.WriteControlFile(control.str());
  std::vector<std::unique_ptr<teilmodellklasse>> owned;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    setting.args.moduleName = "probe" + std::to_string(i);
    owned.push_back(std::make_unique<teilmodellklasse>(setting.args));
  }
  std::vector<teilmodellklasse*> list;
  for (const auto& m : owned) list.push_back(m.get());
  return ModellApplication::StepMinutes(list, *owned[0]);
}

// A dynamic-phenology land use, whose daily mean temperature is kept.
const std::string kDp1 =
    "20 use20 { method = DynamicPhenology_1; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 -1 40 366; LAI = 0.5 0.5 3 0.5; RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0; "
    "F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; maxStartJDforDP1 = 200; "
    "VCF = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; rsc = 50 50 50 50; Albedo = 0.2 0.2 0.2 0.2; }";

}  // namespace

TEST(ModelStep, TheRunsOwnStepWhicheverModuleIsOn) {
  struct Case {
    const char* name;
    Module evapotranspiration;
    std::vector<Module> others;
    int minutes;
  };
  for (const Case& k : {
           Case{"evapotranspiration on", {1, 60}, {{1, 60}}, 60},
           Case{"evapotranspiration off, snow on", {0, 60}, {{0, 60}, {1, 60}}, 60},
           Case{"every module off, hourly sections", {0, 60}, {{0, 60}, {0, 60}}, 60},
           Case{"every module off, daily sections", {0, 1440}, {{0, 1440}}, 1440},
           Case{"four-hourly steps, one module on", {0, 0}, {{1, 240}}, 240},
           Case{"no interval given anywhere", {0, 0}, {{0, 0}}, 1440},
           // A switched-off section's interval is not checked: one that is no
           // step of a run (its cut to an int was undefined beyond INT_MAX)
           // leaves the day.
           Case{"every module off, a step beyond a day", {0, 5000}, {{0, 60}}, 1440},
           Case{"every module off, a step beyond an int", {0, 3e9}, {{0, 60}}, 1440},
           Case{"every module off, a step of 1e300", {0, 1e300}, {{0, 60}}, 1440},
           Case{"a huge step of a switched-off module", {1, 60}, {{0, 1e300}}, 60},
       })
    EXPECT_EQ(StepMinutesOf(k.evapotranspiration, k.others), k.minutes) << k.name;
}

// Hourly steps with evapotranspiration off: the day's mean temperature is a
// mean, not the sum of the day's hours.
TEST(ModelStep, HourlyStepsGiveTheDailyMeanTemperature) {
  const int minutes = StepMinutesOf({0, 60}, {{0, 60}, {0, 60}});
  struct Case {
    const char* name;
    double (*temperature)(int hour);
    double mean;
  };
  for (const Case& k : {Case{"constant 10", [](int) { return 10.0; }, 10.0},
                        Case{"0 to 23", [](int hour) { return hour - 1.0; }, 11.5}}) {
    LanduseGridsFixture f({kDp1}, {{1, 1}}, {{400, 400}}, {{{1, 1}}});
    ASSERT_EQ(f.Generate(), 0);
    // min_to_int_end 0: the hours 1..24 end the steps of 2 January.
    for (int hour = 1; hour <= 24; ++hour) {
      f.SetTemperature(k.temperature(hour));
      f.Step(ModelDate{hour, 2, 1, 2001}, minutes);
    }
    EXPECT_NEAR(f.FindStack("TemperatureMOVAVG7")[1][2][1], k.mean, 1e-12) << k.name;
    EXPECT_NEAR(f.At("TemperatureMOVAVG7", 1, 2), k.mean, 1e-12) << k.name;
  }
}
