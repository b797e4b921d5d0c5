// The soil-column step over the grids of a switched-on unsaturated zone:
// a month of hourly steps whose water balance closes cell by cell, with the
// same grids for 1 and 4 threads and every run-time schedule.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

// Every character is the zone code of one cell, so the 2 by 4 grid has eight zones of a single
// cell.
const std::vector<std::string> kSubbasins = {"1234", "5678"};

std::string ControlText(const std::string& method) {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n"
    << method << " method\n0 surface\n0 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini\n";
  // A grid takes two lines, its name and its code, hence the step of 2: the numbers run from 26 to
  // 72, and the code is the last digit.
  for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n" << k % 10 << " code\n";
  // Grid rows and columns count from 1, so 0 0 selects no cell.
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
  t << "1 8 codes\n2 3 row\n20 30 row\n0.5 0.6 row\n4 5 row\n0.9 0.8 row\n0.1 0.2 row\n";
  t << "0 read mode\nstate.txt state file\n";
  // Method 3 needs these further lines after the common part, so they must stay last.
  if (method == "3") t << "30 minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";
  return t.str();
}

// What a month leaves in the grids and stacks.
struct MonthResult {
  // Sixteen values per cell, row by row: theta of layers 1 to 10 at offsets 0 to 9, then
  // directflow, interflow, baseflow, groundwater_distance, real_transpiration1 and
  // groundwater_recharge at 10 to 15. The checks index by these offsets, so a change in Month must
  // be followed there.
  std::vector<double> values;
  WaterBalanceTrace trace;
};

// Holds the inputs of one small basin and at most one model. The model gets pointers to the tables
// through setting.args, so the tables are declared before it and are destroyed after it.
class SoilColumnStepGrids : public ::testing::Test {
 protected:
  SoilColumnStepGrids() : setting(kSubbasins) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    // The callback counts rows and columns from 1, the strings from 0.
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(kSubbasins[r - 1][c - 1] - '0');
    });
    setting.reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(setting.reader, "", 0.5);
    setting.args.soilTypeTable = &soils;
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.landuseTable = &landuse;
  }
  ~SoilColumnStepGrids() override { Drop(); }
  // Cleanup has to run while the model still exists. Without a model this does nothing, so it can
  // be called before the first run and again from the destructor.
  void Drop() {
    if (model) model->Cleanup();
    model.reset();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  // Returns null for a name that is not registered as a stack; the callers index the result
  // without a check.
  Stack GetStack(const std::string& name) {
    const int e = RegistryIndex(*setting.reader.d, name, true);
    return e > 0 ? setting.reader.table[e].stack : nullptr;
  }

  // Builds a fresh model for every call, so that runs with different threads or schedules start
  // alike and their values can be compared.
  MonthResult Month(const std::string& method, int threads, omp_sched_t schedule) {
    Drop();
    setting.WriteControlFile(ControlText(method));
    // Starts at -1 so that a 0 afterwards can come only from the constructor.
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    EXPECT_EQ(errorWord, 0) << setting.Console();
    omp_set_num_threads(threads);
    // Chunks of one iteration spread the few cells over the threads. The setting acts on loops
    // that leave their schedule to run time.
    omp_set_schedule(schedule, 1);
    Grid rain = Get("precipitation");
    Grid pet = Get("pot_transpiration1");
    Grid evaporation = Get("potential_evaporation");
    Grid coverage = Get("vegetation_coverage_degree1");
    // The accumulated grids of the reader start every month at 0.
    for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) Get(name)[r][c] = 0;
    MonthResult result;
    for (int hour = 0; hour < 24 * 30; ++hour) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
          // Six wet hours in every 48 make 15 showers a month. Column 1 gets 135 in total and
          // column 4 gets 540, so neighbouring cells differ in wetness.
          rain[r][c] = hour % 48 < 6 ? 1.5 * c : 0.0;
          // Ten daytime hours of 0.15 add up to a potential of 45 over the month.
          pet[r][c] = hour % 24 >= 8 && hour % 24 < 18 ? 0.15 : 0.0;
          evaporation[r][c] = pet[r][c] / 3;
          coverage[r][c] = 0.8;
        }
      // The same trace goes into every step, so it covers the whole month.
      model->SolveSoilColumns(&result.trace);
    }
    Stack theta = GetStack("theta");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        for (int j = 1; j <= 10; ++j) result.values.push_back(theta[r][c][j]);
        for (const char* name : {"directflow", "interflow", "baseflow", "groundwater_distance",
                                 "real_transpiration1", "groundwater_recharge"})
          result.values.push_back(Get(name)[r][c]);
      }
    omp_set_num_threads(1);
    return result;
  }

  // One soil type with ten layers of 0.2 m, matching the ten theta values stored per cell.
  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse;
  kalmo_test::SubModelSetting setting;
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace

TEST_F(SoilColumnStepGrids, AMonthClosesItsBalanceWithTheSameGridsForAnyThreads) {
  for (const std::string method : {"2", "3"}) {
    const MonthResult one = Month(method, 1, omp_sched_static);
    EXPECT_LT(one.trace.worst, 1e-9) << method;
    EXPECT_EQ(one.trace.clippedWater, 0) << method;
    // At least one sub-step for each of the 8 cells in each of the 720 hours.
    EXPECT_GE(one.trace.subSteps, 8 * 24 * 30) << method;
    // The month moved water: every cell transpired and drained its deeper
    // layers to field capacity.
    for (std::size_t cell = 0; cell < 8; ++cell) {
      // Offset 14 is real_transpiration1, offset 9 the theta of layer 10.
      EXPECT_GT(one.values[cell * 16 + 14], 10) << method << " " << cell;
      EXPECT_LT(one.values[cell * 16 + 9], 0.2) << method << " " << cell;
    }
    for (omp_sched_t schedule : {omp_sched_static, omp_sched_dynamic, omp_sched_guided}) {
      const MonthResult four = Month(method, 4, schedule);
      // Compared exactly, without a tolerance: a cell's result may not depend on the order in
      // which threads take the cells, not even by round-off.
      EXPECT_EQ(four.values, one.values) << method << " " << schedule;
    }
  }
}

TEST_F(SoilColumnStepGrids, FullyGlacierizedCellsAreZeroedAndOthersComputed) {
  // Cell 1,1 is covered completely and cell 1,2 just short of it, so a limit that rounds 0.9999999
  // up to 1 would fail below.
  setting.reader.Give("GlacierizedCells", "glacier.asc", [](int r, int c) {
    if (r == 1 && c == 1) return 1.0;
    return r == 1 && c == 2 ? 0.9999999 : 0.0;
  });
  setting.WriteControlFile(ControlText("2"));
  int errorWord = -1;
  model = std::make_unique<unsatzonmodellklasse>(errorWord, UnsatzonArgs{setting.args, nullptr, 0},
                                                 nullptr);
  ASSERT_EQ(errorWord, 0) << setting.Console();
  Stack theta = GetStack("theta");
  const double glacierTop = theta[1][1][1], nearlyTop = theta[1][2][1];
  // Filled with 5 first, so that the zeros expected later must have been written by the step and
  // were not simply left over.
  for (const char* name : {"directflow", "real_evaporation", "baseflow", "groundwater_recharge"})
    Get(name)[1][1] = 5;
  // Rain on every cell gives the nearly covered one a reason to change its top layer.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) Get("precipitation")[r][c] = 3;
  model->SolveSoilColumns();
  for (const char* name : {"directflow", "real_evaporation", "baseflow", "groundwater_recharge"})
    EXPECT_EQ(Get(name)[1][1], 0) << name;
  // The outputs of the glacier cell are zeroed but its soil water must stay exactly as it was,
  // although rain was given there too.
  EXPECT_EQ(theta[1][1][1], glacierTop);
  EXPECT_NE(theta[1][2][1], nearlyTop);
}
