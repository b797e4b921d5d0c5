// River cells in the soil-column step: exfiltration and infiltration close
// the water balance, the cells that take from one river never take more
// than it carries whatever the threads, and a river link without a
// subbasin ends the run with 199 and one FATAL entry.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hand_over_probe.h"
#include "registry_lookup.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/tracer_ini_class.h"
#include "submodel_setting.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

const std::vector<std::string> kSubbasins = {"11111", "11111", "88888", "88888"};
constexpr int kRows = 4, kColumns = 5;

std::string ControlText(int surfaceInteraction) {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n2 method\n"
    << surfaceInteraction << " surface\n0 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n0 code\n";
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
  t << "1 8 codes\n2 3 row\n20 30 row\n0.5 0.6 row\n4 5 row\n0.9 0.8 row\n0.1 0.2 row\n";
  t << "0 read mode\nstate.txt state file\n";
  return t.str();
}

// A cell's river: bed depth, link code.
struct RiverGrids {
  double depth = 0.5, width = 5, leakance = 1e-5;
  double link = 1;
};

class SoilColumnRivers : public ::testing::Test {
 protected:
  SoilColumnRivers() : setting(kSubbasins) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(kSubbasins[r - 1][c - 1] - '0');
    });
    setting.reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.5; });
    kalmo_test::GiveUnsatzonGrids(setting.reader, "", 0.5);
    for (const char* name : {"river_infiltration", "river_exfiltration"})
      setting.reader.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
    setting.args.soilTypeTable = &soils;
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.landuseTable = &landuse;
    table.resize(3);
  }
  ~SoilColumnRivers() override {
    if (model) model->Cleanup();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }

  // Given once; later calls overwrite the values.
  void GiveRivers(const RiverGrids& river) {
    const std::pair<const char*, double> values[] = {{"river_depth", river.depth},
                                                     {"river_width", river.width},
                                                     {"kolmation", river.leakance},
                                                     {"river_links", river.link}};
    for (const auto& [name, value] : values) {
      if (RegistryIndex(*setting.reader.d, name) == 0)
        setting.reader.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) Get(name)[r][c] = value;
    }
  }

  // The zone with its groundwater model on, its tracers when given, and the
  // table at distance (m).
  void Build(int surfaceInteraction, double distance, TracerTable* tracers = nullptr) {
    setting.WriteControlFile(ControlText(surfaceInteraction));
    // The model before goes first: the new one's tables take its files.
    if (model) model->Cleanup();
    model.reset();
    int errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    ASSERT_EQ(errorWord, 0) << setting.Console();
    kalmo_test::HandOver(*model, "groundwater_flow_active", true);
    if (tracers) {
      model->InitTracers(errorWord, static_cast<int>(tracers->size()) - 1, tracers, nullptr, 0);
      ASSERT_EQ(errorWord, 0) << setting.Console();
    }
    model->SetRiverflowTable(table.data());
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        Get("groundwater_distance")[r][c] = distance;
        Get("baseflow")[r][c] = 0;
      }
  }

  // Every cell's river results and soil water after one step.
  std::vector<double> Step(int threads, omp_sched_t schedule, WaterBalanceTrace& trace) {
    omp_set_num_threads(threads);
    omp_set_schedule(schedule, 1);
    model->SolveSoilColumns(&trace);
    omp_set_num_threads(1);
    std::vector<double> out;
    const int e = RegistryIndex(*setting.reader.d, "theta", true);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        out.push_back(Get("river_infiltration")[r][c]);
        out.push_back(Get("river_exfiltration")[r][c]);
        for (int j = 1; j <= 10; ++j) out.push_back(setting.reader.table[e].stack[r][c][j]);
      }
    out.push_back(table[1].exchange);
    return out;
  }

  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse;
  kalmo_test::SubModelSetting setting;
  std::vector<RiverflowEntry> table;
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace

TEST_F(SoilColumnRivers, ExchangeClosesTheBalanceOfEveryCell) {
  struct Case {
    const char* what;
    int surfaceInteraction;
    double distance;  // of the table, m
    bool exfiltrates, infiltrates;
  };
  const Case cases[] = {
      {"table above the bed", 1, -0.3, true, false},
      {"table above the bed, infiltration on", 2, -0.3, true, false},
      {"table below the bed, exfiltration only", 1, -1.5, false, false},
      {"table below the bed", 2, -1.5, false, true},
  };
  for (const Case& k : cases) {
    if (model) model->Cleanup();
    model.reset();
    GiveRivers({});
    Build(k.surfaceInteraction, k.distance);
    table[1].flowm3s = 10;
    table[1].speed = 1;
    table[1].exchange = 0;
    WaterBalanceTrace trace;
    Step(1, omp_sched_static, trace);
    EXPECT_LT(trace.worst, 1e-9) << k.what;
    EXPECT_EQ(trace.clippedWater, 0) << k.what;
    EXPECT_EQ(Get("river_exfiltration")[1][1] > 0, k.exfiltrates) << k.what;
    EXPECT_EQ(Get("river_infiltration")[1][1] > 0, k.infiltrates) << k.what;
    // Only infiltration is booked, as m3/s over the cell of 100 m.
    double booked = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        booked += Get("river_infiltration")[r][c] / 1000 / 3600 * 100 * 100;
    EXPECT_NEAR(table[1].exchange, booked, 1e-12 * (1 + booked)) << k.what;
  }
}

// A partly glacierized cell's column holds the water of its part without
// glacier, as its runoff and soil water count: the river gives that part's
// infiltration, not the whole cell's.
TEST_F(SoilColumnRivers, APartlyGlacierizedCellTakesItsSoilsShareFromTheRiver) {
  setting.reader.Give("GlacierizedCells", "glacier.asc",
                      [](int r, int c) { return r == 1 ? 0.25 * (c - 1) : 0.0; });
  GiveRivers({});
  Build(2, -1.5);
  table[1].flowm3s = 10;
  table[1].speed = 1;
  WaterBalanceTrace trace;
  Step(1, omp_sched_static, trace);
  EXPECT_LT(trace.worst, 1e-9);
  double booked = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      const double soil = 1 - Get("GlacierizedCells")[r][c];
      EXPECT_EQ(Get("river_infiltration")[r][c] > 0, soil > 0) << r << "," << c;
      booked += soil * Get("river_infiltration")[r][c] / 1000 / 3600 * 100 * 100;
    }
  EXPECT_GT(Get("river_infiltration")[1][2], 0);
  EXPECT_NEAR(table[1].exchange, booked, 1e-12 * booked);
}

TEST_F(SoilColumnRivers, CellsOnOneLinkTakeNoMoreThanTheFlowWithAnyThreads) {
  GiveRivers({});
  Build(2, -1.5);
  std::vector<double> first;
  for (int threads : {1, 4})
    for (omp_sched_t schedule : {omp_sched_static, omp_sched_dynamic, omp_sched_guided}) {
      Build(2, -1.5);
      table[1] = RiverflowEntry{};
      table[1].flowm3s = 2e-3;
      table[1].speed = 0.5;
      WaterBalanceTrace trace;
      const std::vector<double> out = Step(threads, schedule, trace);
      EXPECT_LE(table[1].exchange, table[1].flowm3s * (1 + 1e-12));
      // The river gave what it could: the first cells in row order took it.
      EXPECT_GT(table[1].exchange, 0.9 * table[1].flowm3s);
      EXPECT_GT(Get("river_infiltration")[1][1], 0);
      EXPECT_EQ(Get("river_infiltration")[kRows][kColumns], 0);
      EXPECT_LT(trace.worst, 1e-9);
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << threads << " " << schedule;
    }
}

// Each tracer of the river water enters the soil with the water the river
// gives, at that tracer's own value in the river's record (slot 0 holds the
// water). With no solute in the soil or its input, none allowed out
// (max_conc 0) and no aquifer below the column to mix with, a cell ends the
// step holding, of every tracer, its value in the river times the water it
// took from the river.
TEST_F(SoilColumnRivers, RiverWaterBringsEveryTracerAtItsOwnValue) {
  kalmo_test::TempDir dir;
  TracerTable tracers(3);
  for (int t = 1; t <= 2; ++t) {
    TracerRecord& r = tracers[static_cast<std::size_t>(t)];
    r.id = "river" + std::to_string(t);
    r.max_conc = 0;
    r.soilini = r.gwini = 0;
    r.path = dir.file("");
    r.statext = "sta";
    r.gridext = "grd";
    const std::string n = std::to_string(t);
    for (const std::string& name :
         {"concflux_tracer_" + n + "_input", "concstor_tracer_" + n + "_layer_1_groundwater_flow"})
      setting.reader.Give(name, name + ".asc", [](int, int) { return 0.0; });
  }
  // As deep as the soil column of ten layers of 0.2 m.
  setting.reader.Give("aquifer_thickness_1", "aquifer.asc", [](int, int) { return 2.0; });
  GiveRivers({});
  Build(2, -1.5, &tracers);
  table[1].flowm3s = 10;
  table[1].speed = 1;
  const double river[] = {7, 2, 5, 11};
  std::copy(std::begin(river), std::end(river), table[1].flow_mm);
  WaterBalanceTrace trace;
  Step(1, omp_sched_static, trace);
  ASSERT_GT(Get("river_infiltration")[1][1], 0);
  // The column's own balance of every tracer counts the river's load as come in.
  EXPECT_LT(trace.soluteWorst, 1e-12);
  for (int t = 1; t <= 2; ++t) {
    const Stack profile = model->Solutes().At(t).profile;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        double held = 0;
        for (int l = 0; l <= 10; ++l) held += profile[r][c][l];
        const double expected = river[t] * Get("river_infiltration")[r][c];
        EXPECT_NEAR(held, expected, 1e-9 * expected) << "tracer " << t << " cell " << r << "," << c;
      }
  }
}

TEST_F(SoilColumnRivers, ALinkWithoutSubbasinEndsTheRunWith199) {
  struct Case {
    double link;
    bool fails;
  };
  const Case cases[] = {{0.7, true}, {5, true}, {9, true}, {-3, false}, {8, false}};
  for (const Case& k : cases)
    for (int threads : {1, 4}) {
      if (model) model->Cleanup();
      model.reset();
      RiverGrids river;
      river.link = k.link;
      GiveRivers(river);
      Build(2, -1.5);
      const std::size_t before = setting.Console().size();
      WaterBalanceTrace trace;
      int code = 0;
      try {
        Step(threads, omp_sched_dynamic, trace);
      } catch (int thrown) {
        code = thrown;
      }
      EXPECT_EQ(code, k.fails ? 199 : 0) << k.link << " " << threads;
      const std::string console = setting.Console().substr(before);
      std::size_t entries = 0;
      for (std::size_t at = console.find("There is a river link"); at != std::string::npos;
           at = console.find("There is a river link", at + 1))
        ++entries;
      EXPECT_EQ(entries, k.fails ? 1u : 0u) << k.link << " " << threads << console;
      if (k.fails) {
        EXPECT_NE(console.find("-> there is no routing \ndescription for a river with code " +
                               std::to_string(static_cast<long>(k.link)) + "\n"),
                  std::string::npos)
            << console;
      }
    }
}
