// Heat transfer, frozen soil and macropores in the soil-column step: the
// thaw depth of a column, and months of cold and warm weather over a test
// basin whose water balance closes cell by cell with the same grids and
// stacks for 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "heat_layered_snow_sections.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/thaw_depth.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

const std::vector<std::string> kSubbasins = {"1234", "5678"};

using kalmo_test::ControlText;
using kalmo_test::LayeredSnow;

struct HeatRun {
  std::vector<double> values;
  WaterBalanceTrace trace;
  double coldestTop = 1e9, deepestThaw = 0, macropore = 0;
  // Layered snow: the pack's water after the cold days and at the end, and
  // the worst closure of a model step's balance.
  double packCold = 0, packEnd = 0, worstStep = 0;
};

class HeatLayeredSnowStep : public ::testing::Test {
 protected:
  HeatLayeredSnowStep() : setting(kSubbasins) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(kSubbasins[r - 1][c - 1] - '0');
    });
    setting.reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    setting.reader.Give("temperature", "t.asc", [](int, int) { return 0.0; });
    for (const char* name : {"rain_fraction", "surftemp", "EnergyBalance"})
      setting.reader.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(setting.reader, "", 0.5);
    SoilTypeRecord& soil = soils[1];
    for (int l = 0; l <= 10; ++l) soil.DryThermalConduct[static_cast<std::size_t>(l)] = 2.5;
    // Macropores down to 0.6 m from an input of 0.36 mm/h on.
    soil.PMacroThresh = 1e-7;
    soil.MacroCapacity = 2e-6;
    soil.MacroDepth = 0.6;
    soil.CapacityRedu = 0.8;
    setting.args.soilTypeTable = &soils;
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.landuseTable = &landuse;
  }
  ~HeatLayeredSnowStep() override { Drop(); }
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  Stack GetStack(const std::string& name) {
    const int e = RegistryIndex(*setting.reader.d, name, true);
    return e > 0 ? setting.reader.table[e].stack : nullptr;
  }

  // Ten cold days at -8 degC, then ten days at +6 degC, with rain showers.
  HeatRun Days(int method, int threads, omp_sched_t schedule) {
    Drop();
    setting.WriteControlFile(ControlText(method));
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    EXPECT_EQ(errorWord, 0) << setting.Console();
    omp_set_num_threads(threads);
    omp_set_schedule(schedule, 1);
    Grid rain = Get("precipitation");
    Grid air = Get("temperature");
    Grid pet = Get("pot_transpiration1");
    Grid coverage = Get("vegetation_coverage_degree1");
    HeatRun run;
    Stack T = GetStack("Soil_Temperature_Stack");
    for (int hour = 0; hour < 24 * 20; ++hour) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          rain[r][c] = hour % 48 < 6 ? 1.5 * c : 0.0;
          air[r][c] = hour < 240 ? -8.0 : 6.0;
          pet[r][c] = hour % 24 >= 8 && hour % 24 < 18 ? 0.1 : 0.0;
          coverage[r][c] = 0.8;
        }
      model->SolveSoilColumns(&run.trace);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          run.coldestTop = std::min(run.coldestTop, T[r][c][1]);
          run.deepestThaw = std::min(run.deepestThaw, Get("ThawDepthTMod")[r][c]);
          run.macropore += Get("macropore_infiltration")[r][c];
        }
    }
    Stack theta = GetStack("theta");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        for (int j = 1; j <= 10; ++j) {
          run.values.push_back(theta[r][c][j]);
          run.values.push_back(T[r][c][j]);
        }
        for (const char* name : {"directflow", "interflow", "baseflow", "ThawDepthTMod",
                                 "number_of_substeps", "macropore_infiltration"})
          run.values.push_back(Get(name)[r][c]);
      }
    omp_set_num_threads(1);
    return run;
  }

  // The water of a cell: snow layers, soil and pond (mm).
  double CellWater(int r, int c) {
    double water = 0;
    for (int k = 1; k <= 5; ++k)
      water += GetStack("SnowWaterEquivalentSolid")[r][c][k] +
               GetStack("SnowWaterEquivalentLiquid")[r][c][k];
    for (int j = 1; j <= 10; ++j) water += GetStack("theta")[r][c][j] * 200;
    return water;
  }

  // The columns with [heat_transfer] and a layered snow pack.
  void StartLayeredSnow(int subSteps) {
    Drop();
    setting.WriteControlFile(ControlText(11) + LayeredSnow());
    setting.args.subStepCount = subSteps;
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    EXPECT_EQ(errorWord, 0) << setting.Console();
  }

  // Four days under a pack of two layers that the snow model feeds with
  // melt water and rain; the worst closure over the model steps of
  // change of water = input - outputs, and the end state.
  HeatRun SnowDays(int subSteps, int threads) {
    StartLayeredSnow(subSteps);
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    Stack solid = GetStack("SnowWaterEquivalentSolid");
    Stack liquid = GetStack("SnowWaterEquivalentLiquid");
    Stack thick = GetStack("SnowLayerThickness");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int k : {4, 5}) {
          solid[r][c][k] = 5.0 * c;
          thick[r][c][k] = 0.05 * c;
        }
    HeatRun run;
    for (int hour = 0; hour < 96; ++hour) {
      std::vector<double> before;
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          Get("temperature")[r][c] = hour < 48 ? -6.0 : 3.0 + c;
          Get("rain_fraction")[r][c] = hour % 12 < 2 ? 0.8 : 0.0;
          // The snow surface: cold at first, then taking in energy.
          Get("surftemp")[r][c] = hour < 48 ? 268 : 273.16;
          Get("EnergyBalance")[r][c] = hour < 48 ? 0.0 : 5.0 * c;
          liquid[r][c][0] = hour >= 48 && hour % 6 == 0 ? 1.5 : 0.0;
          // What the snow model passes on to the soil.
          Get("precipitation")[r][c] = liquid[r][c][0] + Get("rain_fraction")[r][c];
          Get("pot_transpiration1")[r][c] = 0.05;
          Get("vegetation_coverage_degree1")[r][c] = 0.8;
          before.push_back(CellWater(r, c) + Get("real_transpiration0")[r][c]);
          before.push_back(liquid[r][c][0] + Get("rain_fraction")[r][c]);
        }
      std::vector<double> outflow(8, 0.0);
      for (int k = 0; k < subSteps; ++k) {
        model->SolveSoilColumns(&run.trace);
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 4; ++c)
            for (const char* name : {"directflow", "interflow", "baseflow"})
              outflow[static_cast<std::size_t>((r - 1) * 4 + c - 1)] += Get(name)[r][c];
      }
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          const std::size_t i = static_cast<std::size_t>((r - 1) * 4 + c - 1);
          const double after = CellWater(r, c) + Get("real_transpiration0")[r][c];
          const double closure = after - before[2 * i] - before[2 * i + 1] + outflow[i];
          run.worstStep = std::max(run.worstStep, std::fabs(closure));
          for (int k = 1; k <= 5; ++k)
            (hour == 47 ? run.packCold : run.packEnd) +=
                hour == 47 || hour == 95 ? solid[r][c][k] + liquid[r][c][k] : 0.0;
        }
    }
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        run.values.push_back(CellWater(r, c));
        run.values.push_back(Get("upperIndexSnow")[r][c]);
        run.values.push_back(GetStack("Soil_Temperature_Stack")[r][c][1]);
      }
    omp_set_num_threads(1);
    setting.args.subStepCount = 1;
    return run;
  }

  // A thin layer of ice nearly as dense as water on every cell, just below the
  // melting point and melting away under a snow surface that takes in
  // energy, without rain or melt water from above.
  HeatRun VanishingLayer(int subSteps) {
    StartLayeredSnow(subSteps);
    Stack solid = GetStack("SnowWaterEquivalentSolid");
    Stack liquid = GetStack("SnowWaterEquivalentLiquid");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        solid[r][c][5] = 0.2 * c;
        GetStack("SnowLayerThickness")[r][c][5] = 0.000201 * c;
        Get("temperature")[r][c] = -1.6;
        Get("surftemp")[r][c] = 273.16;
        Get("EnergyBalance")[r][c] = 5;
      }
    HeatRun run;
    for (int hour = 0; hour < 12; ++hour)
      for (int k = 0; k < subSteps; ++k) {
        // The snow model passes nothing on to the soil.
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 4; ++c) Get("precipitation")[r][c] = 0;
        std::vector<double> before;
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 4; ++c)
            before.push_back(CellWater(r, c) + Get("real_transpiration0")[r][c]);
        model->SolveSoilColumns(&run.trace);
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 4; ++c) {
            double closure = CellWater(r, c) + Get("real_transpiration0")[r][c] -
                             before[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
            for (const char* name : {"directflow", "interflow", "baseflow"})
              closure += Get(name)[r][c];
            run.worstStep = std::max(run.worstStep, std::fabs(closure));
          }
      }
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) run.packEnd += solid[r][c][5] + liquid[r][c][5];
    setting.args.subStepCount = 1;
    return run;
  }

  // Hours whose air stands at the top layer's temperature over a column
  // warmer below (explicit method 1, the shortest heat step a millisecond):
  // the trial pass asks for as many heat sub-steps as the step may take.
  // The temperatures of every layer at the end.
  std::vector<double> AirAtTheTop(int subSteps) {
    Drop();
    std::string text = ControlText(1);
    text.replace(text.find("\n60\n1800\n"), 9, "\n0.001\n1800\n");
    setting.WriteControlFile(text);
    setting.args.subStepCount = subSteps;
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    EXPECT_EQ(errorWord, 0) << setting.Console();
    Stack T = GetStack("Soil_Temperature_Stack");
    for (int hour = 0; hour < 4; ++hour) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          Get("precipitation")[r][c] = 0;
          Get("pot_transpiration1")[r][c] = 0;
          Get("temperature")[r][c] = T[r][c][1];
        }
      // The first sub-step sets the cold-start profile; the column then
      // starts at 0 degC on top of 5 degC.
      for (int k = 0; k < (hour == 0 ? 1 : subSteps); ++k) model->SolveSoilColumns(nullptr);
      if (hour > 0) continue;
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
          for (int j = 1; j <= 10; ++j) T[r][c][j] = j == 1 ? 0.0 : 5.0;
    }
    std::vector<double> temperatures;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int j = 1; j <= 10; ++j) temperatures.push_back(T[r][c][j]);
    setting.args.subStepCount = 1;
    return temperatures;
  }

  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse;
  kalmo_test::SubModelSetting setting;
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace

TEST(HeatLayeredSnow, ThawDepthBetweenTheMidDepthsOfAThawedAndAFrozenLayer) {
  // Layers of 0.5 m below a surface at 10 m; thresholds -0.1 degC.
  const double z[] = {10, 9.5, 9, 8.5, 8};
  const double d[] = {0, 0.5, 0.5, 0.5, 0.5};
  const double Tf[] = {0, -0.1, -0.1, -0.1, -0.1};
  struct Case {
    const char* what;
    double T[5];
    double lower;
    double thaw;  // m, negative below the surface
    double frozen;
  };
  const Case cases[] = {
      {"thawed over frozen", {0, 2, 0.9, -1.1, -2}, -3, -1.0, 0.5},
      {"all thawed, cold below", {0, 3, 2, 1, 0.5}, -1, -2.0, 0.0},
      {"all frozen", {0, -2, -2, -2, -2}, -2, 0.0, 1.5},
      {"all thawed, warm below", {0, 3, 2, 1, 0.5}, 1, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    const ThawColumn column{4, z, d, k.T, Tf, k.lower};
    const double thaw = ThawDepth(column);
    EXPECT_NEAR(thaw, k.thaw, 1e-12) << k.what;
    // Groundwater layer 2: layers 2..4 count when frozen and below the thaw.
    EXPECT_NEAR(FrozenThicknessBelowTable(column, thaw, 2), k.frozen, 1e-12) << k.what;
  }
}

TEST(HeatLayeredSnow, FrozenThresholdIsTheFirstCurveEntryAtTheShare) {
  SoilTypeTable soils = kalmo_test::LoamTable({2}, 0.2);
  SoilTypeRecord& soil = soils[1];
  for (int l = 1; l <= 2; ++l) soil.BuildFreezingCurve(l, 1.22);
  const std::vector<double>& curve = soil.unfrozenSaturation[1];
  const int N = static_cast<int>(curve.size()) - 1;
  for (double share : {0.99, 0.5, 0.2}) {
    int k = 1;
    while (k < N && curve[static_cast<std::size_t>(k)] > share) ++k;
    EXPECT_EQ(FrozenThreshold(soil, 1, share), -k / (N / 10.0)) << share;
    EXPECT_LE(curve[static_cast<std::size_t>(k)], share);
    EXPECT_GT(curve[static_cast<std::size_t>(k - 1)], share);
  }
  // A share no entry reaches gives the coldest entry.
  EXPECT_EQ(FrozenThreshold(soil, 1, -1), -10.0);
}

TEST(HeatLayeredSnow, FrozenThresholdTableHoldsEveryTypesLayers) {
  // Two types of 2 and 3 layers with freezing curves of different widths.
  SoilTypeTable soils = kalmo_test::LoamTable({2, 3}, 0.2);
  for (int l = 1; l <= 2; ++l) soils[1].BuildFreezingCurve(l, 1.22);
  for (int l = 1; l <= 3; ++l) soils[2].BuildFreezingCurve(l, 0.3);
  const FrozenThresholdTable table(soils, 0.5);
  for (int type = 1; type <= 2; ++type)
    for (int l = 1; l <= soils[static_cast<std::size_t>(type)].layerCount; ++l)
      EXPECT_EQ(table.Layers(type)[l],
                FrozenThreshold(soils[static_cast<std::size_t>(type)], l, 0.5))
          << type << " " << l;
  EXPECT_NE(table.Layers(1)[1], table.Layers(2)[1]);
}

TEST_F(HeatLayeredSnowStep, FreezingAndThawingDaysCloseTheBalanceWithAnyThreads) {
  for (int method : {1, 11, 12}) {
    const HeatRun one = Days(method, 1, omp_sched_static);
    EXPECT_LT(one.trace.worst, 1e-9) << method;
    EXPECT_EQ(one.trace.clippedWater, 0) << method;
    // The cold days froze the top layer; the warm days thawed it over
    // frozen soil, and the showers reached the macropores.
    EXPECT_LT(one.coldestTop, -1) << method;
    EXPECT_LT(one.deepestThaw, 0) << method;
    EXPECT_GT(one.macropore, 0) << method;
    const std::vector<omp_sched_t> schedules =
        method == 11
            ? std::vector<omp_sched_t>{omp_sched_static, omp_sched_dynamic, omp_sched_guided}
            : std::vector<omp_sched_t>{omp_sched_dynamic};
    for (omp_sched_t schedule : schedules) {
      const HeatRun four = Days(method, 4, schedule);
      EXPECT_EQ(four.values, one.values) << method << " " << schedule;
    }
  }
}

// Heat sub-steps as many as the step's seconds were shorter than a second
// (one pass more per water sub-step, or module sub-steps dividing them
// again), and the explicit scheme cut them to 0 s: the column conducted no
// heat at all. They now last a second or more, and module sub-steps change
// the temperatures only by round-off of the passes' order.
TEST_F(HeatLayeredSnowStep, HeatSubStepsAsFineAsTheyMayStillConductHeat) {
  const std::vector<double> whole = AirAtTheTop(1);
  for (int subSteps : {1, 4, 60}) {
    const std::vector<double> split = subSteps == 1 ? whole : AirAtTheTop(subSteps);
    ASSERT_EQ(split.size(), 80u);
    for (std::size_t cell = 0; cell < 8; ++cell) {
      // The top layer warmed from below, the second gave its heat up.
      EXPECT_GT(split[10 * cell], 0.5) << subSteps << " " << cell;
      EXPECT_LT(split[10 * cell + 1], 4.9) << subSteps << " " << cell;
      for (std::size_t j = 0; j < 10; ++j)
        EXPECT_NEAR(split[10 * cell + j], whole[10 * cell + j], 0.05) << subSteps << " " << j;
    }
  }
}

TEST_F(HeatLayeredSnowStep, SnowLayersOverTheSoilCloseTheBalanceOfEveryModelStep) {
  for (int subSteps : {1, 2}) {
    const HeatRun one = SnowDays(subSteps, 1);
    EXPECT_LT(one.worstStep, 1e-8) << subSteps;
    EXPECT_LT(one.trace.worst, 1e-8) << subSteps;
    // The cold days kept a pack; the energy of the warm days melted it.
    EXPECT_GT(one.packCold, 50) << subSteps;
    EXPECT_LT(one.packEnd, one.packCold) << subSteps;
    const HeatRun four = SnowDays(subSteps, 4);
    EXPECT_EQ(four.values, one.values) << subSteps;
  }
}

TEST_F(HeatLayeredSnowStep, VanishingDenseLayerKeepsTheWaterOfEverySubStep) {
  for (int subSteps : {1, 2}) {
    const HeatRun run = VanishingLayer(subSteps);
    EXPECT_LT(run.trace.worst, 1e-9) << subSteps;
    EXPECT_LT(run.worstStep, 1e-9) << subSteps;
    EXPECT_EQ(run.packEnd, 0) << subSteps;
  }
}
