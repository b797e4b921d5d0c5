// Heat transfer, frozen soil and macropores in the soil-column step: the
// thaw depth of a column, and months of cold and warm weather over a test
// basin whose water balance closes cell by cell with the same grids and
// stacks for 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "submodel_setting.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/thaw_depth.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

// One digit per cell makes the eight cells eight subbasins; the fixture turns a character into its
// code by subtracting '0', so codes stay below 10.
const std::vector<std::string> kSubbasins = {"1234", "5678"};

// The argument goes to the [heat_transfer] section alone; the soil method above it stays 3. Values
// carry no keys, just trailing labels, so their order has to be kept.
std::string ControlText(int method) {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n3 method\n0 surface\n0 pond\n0 drainage\n"
    << "0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
  // A grid takes two lines, name and code, so k goes up by 2: 26 to 72 gives 24 grids.
  for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n0 code\n";
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
  t << "1 8 codes\n2 3 row\n20 30 row\n0.5 0.6 row\n4 5 row\n0.9 0.8 row\n0.1 0.2 row\n";
  t << "0 read mode\nstate.txt state file\n30 minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";
  t << "[heat_transfer]\n1 on\n" << method << " method\n0\n0\n";
  t << "2\n-0.0\n800\n1500\n2.5\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n";
  t << "1.22\n0.5\n60\n1800\n1\n1\n";
  t << "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n0 code\nthaw.asc\n0 code\n";
  return t.str();
}

// Two runs are compared through values; the other fields show that the weather had its effect.
// coldestTop starts far above any temperature so that the first reading replaces it, and
// deepestThaw starts at 0 because depths below the surface are negative.
struct HeatRun {
  std::vector<double> values;
  WaterBalanceTrace trace;
  double coldestTop = 1e9, deepestThaw = 0, macropore = 0;
};

// The setting holds pointers to soils and landuse, so both must live as long as the model. Days()
// builds a new model on the same setting and leaves it in place until the next Drop().
class HeatLayeredSnowStep : public ::testing::Test {
 protected:
  HeatLayeredSnowStep() : setting(kSubbasins) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(kSubbasins[r - 1][c - 1] - '0');
    });
    setting.reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    setting.reader.Give("temperature", "t.asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(setting.reader, "", 0.5);
    SoilTypeRecord& soil = soils[1];
    for (int l = 0; l <= 10; ++l) soil.DryThermalConduct[static_cast<std::size_t>(l)] = 2.5;
    // Macropores down to 0.6 m from an input of 0.36 mm/h on.
    soil.PMacroThresh = 1e-7;
    soil.MacroCapacity = 2e-6;
    soil.MacroDepth = 0.6;
    soil.CapacityRedu = 0.8;
    setting.args.soilTypeTable = &soils;
    landuse.resize(2);
    landuse[1].RootDist = 1;
    landuse[1].HReduDry = 3.45;
    landuse[1].TReduWet = 0.95;
    landuse[1].LimitReduWet = 0.5;
    setting.args.landuseTable = &landuse;
  }
  ~HeatLayeredSnowStep() override { Drop(); }
  // Cleanup() needs the object, so it comes before reset(). The null test allows a call before the
  // first run, and a second call in a row.
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  Stack GetStack(const std::string& name) {
    const int e = setting.reader.d->FindGrid(name, true);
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
    // This setting reaches loops declared schedule(runtime); chunk size 1 deals out iterations
    // singly, which mixes the cells among the threads.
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
          // Six wet hours open each 48, so ten showers fall, five in the cold days and five in the
          // warm ones. The amount grows with the column from 1.5 to 6 mm in an hour, so the
          // columns differ and all lie above the macropore threshold.
          rain[r][c] = hour % 48 < 6 ? 1.5 * c : 0.0;
          air[r][c] = hour < 240 ? -8.0 : 6.0;
          pet[r][c] = hour % 24 >= 8 && hour % 24 < 18 ? 0.1 : 0.0;
          coverage[r][c] = 0.8;
        }
      model->SolveSoilColumns(&run.trace);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          // The extremes are gathered after every step, because the state after ten warm days need
          // not show the frost any more.
          run.coldestTop = std::min(run.coldestTop, T[r][c][1]);
          run.deepestThaw = std::min(run.deepestThaw, Get("ThawDepthTMod")[r][c]);
          run.macropore += Get("macropore_infiltration")[r][c];
        }
    }
    Stack theta = GetStack("theta");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        // The end state has 8 cells x (10 layers x 2 + 6 grids) = 208 values, in a fixed order, so
        // that two runs can be compared element by element.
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

  // Members are destroyed in reverse order, so the two tables declared first outlive the setting
  // and the model that use them.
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
  // In the first case layer 2 has 0.9 at its mid-depth of -0.75 m and layer 3 has -1.1 at -1.25 m;
  // the threshold -0.1 lies halfway, at -1.0 m. With frost only below the column the thaw reaches
  // its bottom, -2.0 m. A depth of 0 stands both for a column frozen from the top and for one
  // without frost; the frozen thickness tells them apart.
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
    // Entry k stands for -k / (N / 10) degC, so the last one is -10; with N = 100, for example, k
    // = 25 would be -2.5. The bound k < N makes the last entry the answer when no earlier one is
    // low enough.
    int k = 1;
    while (k < N && curve[static_cast<std::size_t>(k)] > share) ++k;
    EXPECT_EQ(FrozenThreshold(soil, 1, share), -k / (N / 10.0)) << share;
    EXPECT_LE(curve[static_cast<std::size_t>(k)], share);
    EXPECT_GT(curve[static_cast<std::size_t>(k - 1)], share);
  }
  // A share no entry reaches gives the coldest entry.
  EXPECT_EQ(FrozenThreshold(soil, 1, -1), -10.0);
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
      // The comparison has no tolerance: a sum whose order depended on the threads could differ in
      // its last bits and fail here.
      const HeatRun four = Days(method, 4, schedule);
      EXPECT_EQ(four.values, one.values) << method << " " << schedule;
    }
  }
}
