// The snow model over the layered snow pack of the unsaturated zone on a
// basin divided among processes, with and without slides: after two days
// of snow and a day of thaw every own cell holds the snow layers, soil
// water and temperatures that one process computes for the whole basin,
// whatever the threads, and its pack holds the ice of its layers.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/statistics_registry.h"
#include "hand_over_probe.h"
#include "heat_layered_snow_sections.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "snow/snowmod.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::Offered;
using kalmo_test::SetUpRun;

constexpr int kSnowLayers = 4, kSoilLayers = 10, kHours = 72;

double Air(int r, int c, int hour) { return (hour < 48 ? -10.0 : 3.0) + 0.5 * ((r * c) % 3); }
double Precipitation(int r, int c, int hour) {
  return hour % 12 < 4 ? 1.0 * (1 + (r + c) % 3) : 0.0;
}

// With slides the basin is steep and its snow slides to every neighbour.
void GiveInputs(SetUpRun& run, bool slides) {
  run.Give(
      "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 30 * r + 7 * c; }, true);
  const Grid zones = run.twin.table[1].grid;
  run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
  for (const char* name : {"temperature", "precipitation", "snow_evaporation"})
    run.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
  for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids) {
    auto value = [&name, slides](int, int) -> double {
      if (name == "soil_types" || name == "landuse1") return 1;
      if (name == "slope_angle") return slides ? 40 : 10;
      if (name == "root_depth1") return 0.3;
      if (name == "vegetation_coverage_degree1") return 0.8;
      if (name == "pot_transpiration1") return 0.05;
      if (name == "albedo") return 0.2;
      return 0;
    };
    run.Give(name, name + ".asc", value);
  }
  for (int k = 1; k <= 4 && slides; ++k)
    run.Give("slidefraction" + std::to_string(k), "sf.asc",
             [k](int r, int c) { return 0.2 * k + 0.1 * ((r + c) % 3); });
}

// A snow model and an unsaturated zone with layered snow on one registry,
// wired as the application wires them.
struct SnowOverSoil {
  StatisticsRegistry statistics;
  int firstDay = 1, month = 2;  // of the first step
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<unsatzonmodellklasse> soil;

  SnowOverSoil(defaultini& d, GridEntry* registry, DiagnosticsLog* log, const std::string& control,
               const std::string* output, SoilTypeTable& soils, LanduseTable& landuse) {
    SnowModelArgs a;
    a.base = kalmo_test::SubModelArgsOf(d, registry, log, control, output);
    a.base.latitude = 47;
    a.base.longitude = 11;
    a.base.referenceMeridian = 15;
    a.statisticsRegistry = statistics.data();
    a.statisticsCapacity = StatisticsRegistry::kCapacity;
    int error = -1;
    snow = std::make_unique<schneemodellklasse>(error, a);
    EXPECT_EQ(error, 0);
    snow->SelectPrecipitationGrid(false);
    UnsatzonArgs u;
    u.base = kalmo_test::SubModelArgsOf(d, registry, log, control, output);
    u.base.soilTypeTable = &soils;
    u.base.landuseTable = &landuse;
    error = -1;
    soil = std::make_unique<unsatzonmodellklasse>(error, u, nullptr);
    EXPECT_EQ(error, 0);
    snow->SetHeatTransferActive(Offered<bool>(*soil, "heat_transfer"));
    snow->AttachSnowLayerStacks(Offered<bool>(*soil, "layered_snow"),
                                Offered<const SoilTypeTable*>(*soil, "snow_type_table"),
                                Offered<double>(*soil, "fresh_snow_temperature_offset"));
    soil->InitSoilTemperatureProfile();
  }
  ~SnowOverSoil() {
    soil->Cleanup();
    snow->Cleanup();
  }
  void Step(int hour) {
    const ModelDate date{hour % 24 + 1, firstDay + hour / 24, month, 2001};
    snow->RunSnowStep(date);
    soil->SolveSoilColumns();
    snow->FinishSnowStep(date);
  }
};

// The sum of a grid over the process's own cells; 0 without the grid.
double OwnSum(SetUpRun& run, Grid grid) {
  double sum = 0;
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow && grid; ++r)
    for (int c = 1; c <= run.d.ncols; ++c)
      if (run.twin.Valid(r, c) && run.Own(r, c)) sum += grid[r][c];
  return sum;
}

// The ice in the layers of the process's own cells (mm, summed).
double OwnPack(SetUpRun& run) {
  const Stack solid =
      run.run.registry[RegistryIndex(run.d, "SnowWaterEquivalentSolid", true)].stack;
  double sum = 0;
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c)
      if (run.twin.Valid(r, c) && run.Own(r, c)) sum += solid[r][c][0];
  return sum;
}

void SetStepInputs(Grid air, Grid precipitation, Grid evaporation, int first, int last, int ncols,
                   int hour) {
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      air[r][c] = Air(r, c, hour);
      precipitation[r][c] = Precipitation(r, c, hour);
      evaporation[r][c] = 0;
    }
}

// Dynamic glaciers in the upper rows, 3 in subbasin 1 and 4 in subbasin
// 2, and the energy balance's inputs.
void GiveGlacierInputs(SetUpRun& run) {
  const Grid zones = run.twin.table[1].grid;
  run.Give("GlacierizedCells", "gc.asc", [](int r, int c) {
    if (r > 3) return 0.0;
    return (c + r) % 3 == 0 ? 0.6 : (c + r) % 3 == 1 ? 0.3 : 1.0;
  });
  run.Give("GlacierCodes", "codes.asc", [zones](int r, int c) {
    if (r > 3) return kNodata;
    return zones[r][c] == 1 ? 3.0 : 4.0;
  });
  for (auto [name, value] : {std::pair{"wind_speed", 2.0},
                             {"cloudiness", 0.5},
                             {"air_humidity", 0.7},
                             {"AspectCorrectedGlobalRadiation", 150.0},
                             {"global_radiation", 150.0}})
    run.Give(name, std::string(name) + ".asc", [value](int, int) { return value; });
}

// Steps both models through the hours, the divided one with the threads;
// the ice of the own cells' layers after two days of snow and the snow that
// started to slide from the own cells.
struct Stepped {
  double coldPack = 0, slid = 0;
};
Stepped StepBoth(SetUpRun& run, SnowOverSoil& divided, SnowOverSoil& whole, int threads) {
  const int before = omp_get_max_threads();
  Stepped s;
  for (int hour = 0; hour < kHours; ++hour) {
    SetStepInputs(run.Get("temperature"), run.Get("precipitation"), run.Get("snow_evaporation"),
                  run.run.lo(), run.run.hi(), run.d.ncols, hour);
    SetStepInputs(run.twin.Get("temperature"), run.twin.Get("precipitation"),
                  run.twin.Get("snow_evaporation"), 1, run.d.nrows, run.d.ncols, hour);
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    divided.Step(hour);
    omp_set_num_threads(1);
    whole.Step(hour);
    if (hour == 47) s.coldPack = OwnPack(run);
    s.slid += OwnSum(run, divided.snow->InputMass());
  }
  omp_set_num_threads(before);
  return s;
}

// Every own cell's snow layers, soil water and temperatures equal the
// whole basin's, and its pack holds the ice of its layers; the number of
// cells compared.
int ExpectLayersLikeTwin(SetUpRun& run, const schneemodellklasse& divided, int threads) {
  auto stack = [](GridEntry* registry, defaultini& d, const char* name) {
    return registry[RegistryIndex(d, name, true)].stack;
  };
  const struct {
    const char* name;
    int levels;
  } stacks[] = {{"SnowWaterEquivalentSolid", kSnowLayers},
                {"SnowWaterEquivalentLiquid", kSnowLayers},
                {"SnowLayerThickness", kSnowLayers},
                {"Temperature_Stack_Snow", kSnowLayers},
                {"theta", kSoilLayers},
                {"Soil_Temperature_Stack", kSoilLayers}};
  const Stack solid = stack(run.run.registry.data(), run.d, "SnowWaterEquivalentSolid");
  int cells = 0;
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c) {
      if (!run.twin.Valid(r, c) || !run.Own(r, c)) continue;
      ++cells;
      for (const auto& s : stacks) {
        const Stack mine = stack(run.run.registry.data(), run.d, s.name);
        const Stack single = stack(run.twin.table.data(), *run.twin.d, s.name);
        for (int k = 0; k <= s.levels; ++k)
          EXPECT_EQ(mine[r][c][k], single[r][c][k])
              << s.name << " level " << k << " at " << r << "," << c << " threads " << threads;
      }
      EXPECT_EQ(run.Get("upperIndexSnow")[r][c], run.twin.Get("upperIndexSnow")[r][c]);
      EXPECT_NEAR(divided.Solid()[r][c], solid[r][c][0], 1e-9) << r << "," << c;
    }
  return cells;
}

}  // namespace

TEST(HeatLayeredSnowMpi, SnowModelAndLayersOfADividedBasinMatchTheWholeBasin) {
  SoilTypeTable soils = kalmo_test::LoamTable({kSoilLayers});
  for (double& lambda : soils[1].DryThermalConduct) lambda = 2.5;
  LanduseTable landuse = kalmo_test::UnsatzonLanduse();
  struct Case {
    int method, threads;  // method 8 with slides
  };
  for (const Case k : {Case{1, 1}, Case{1, 4}, Case{8, 1}, Case{8, 4}}) {
    const int threads = k.threads;
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    GiveInputs(run, k.method == 8);
    kalmo_test::TempDir dir;
    const std::string control = dir.file("run.ctl");
    kalmo_test::WriteTextFile(
        control, kalmo_test::SnowSection(k.method, 60) + kalmo_test::TwoSubbasinUnsatzonSection() +
                     kalmo_test::HeatSection(11) + kalmo_test::LayeredSnow(kSnowLayers));
    kalmo_test::CapturedLog twinLog;
    SnowOverSoil divided(run.d, run.run.registry.data(), run.run.log, control, &run.outputDirectory,
                         soils, landuse);
    SnowOverSoil whole(*run.twin.d, run.twin.table.data(), &twinLog.log(), control,
                       &run.twin.outputDirectory, soils, landuse);
    ASSERT_TRUE(divided.snow->IsLayeredSnowActive()) << run.run.captured.console();
    ASSERT_TRUE(whole.snow->IsLayeredSnowActive()) << twinLog.console();
    const auto [coldPack, slid] = StepBoth(run, divided, whole, threads);

    const int cells = ExpectLayersLikeTwin(run, *divided.snow, threads);
    EXPECT_GT(cells, 0);
    // Two days of snow left a pack in the layers of every process's cells.
    EXPECT_GT(coldPack, cells * 2.0) << threads;
    EXPECT_EQ(slid > 0, k.method == 8) << threads;
    for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "melt_from_snowcover"})
      run.ExpectLikeTwin(name, run.d.firstOwnRow, run.d.lastOwnRow,
                         [&](int r, int c) { return run.twin.Valid(r, c) && run.Own(r, c); });
  }
}

TEST(HeatLayeredSnowMpi, GlacierCellsOfADividedBasinKeepTheirLayersWithTheirPack) {
  // Glacier method 13 over the energy balance through three July days; the
  // yearly evaluation at the last step moves packs above 25 mm onto the
  // glaciers, old and new.
  SoilTypeTable soils = kalmo_test::LoamTable({kSoilLayers});
  for (double& lambda : soils[1].DryThermalConduct) lambda = 2.5;
  LanduseTable landuse = kalmo_test::UnsatzonLanduse();
  for (int threads : {1, 4}) {
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    GiveInputs(run, false);
    GiveGlacierInputs(run);
    kalmo_test::TempDir dir;
    const std::string control = dir.file("run.ctl");
    kalmo_test::WriteTextFile(
        control, kalmo_test::SnowSection(5, 60) + kalmo_test::DynamicIceFirn(13, 25) +
                     kalmo_test::TwoSubbasinUnsatzonSection() + kalmo_test::HeatSection(11) +
                     kalmo_test::LayeredSnow(kSnowLayers));
    kalmo_test::CapturedLog twinLog;
    SnowOverSoil divided(run.d, run.run.registry.data(), run.run.log, control, &run.outputDirectory,
                         soils, landuse);
    SnowOverSoil whole(*run.twin.d, run.twin.table.data(), &twinLog.log(), control,
                       &run.twin.outputDirectory, soils, landuse);
    ASSERT_TRUE(divided.snow->Glaciers().On()) << run.run.captured.console();
    ASSERT_TRUE(whole.snow->Glaciers().On()) << twinLog.console();
    for (SnowOverSoil* m : {&divided, &whole}) {
      m->firstDay = 8;
      m->month = 7;
    }
    StepBoth(run, divided, whole, threads);

    EXPECT_NE(twinLog.console().find("glaciers changed"), std::string::npos);
    EXPECT_GT(ExpectLayersLikeTwin(run, *divided.snow, threads), 0);
    const std::string context = std::to_string(threads) + " threads";
    for (const char* name :
         {"GlacierizedCells", "GlacierCodes", "firn_WE_stack", "GlacierMassBalance"})
      run.ExpectGatheredLikeTwin(name, context);
    // Deep packs below the glaciers founded new glacier cells (the twin
    // updates its glaciers where it is process 0).
    const Grid fraction = run.twin.Get("GlacierizedCells");
    int founded = 0;
    for (int r = 4; r <= run.d.nrows; ++r)
      for (int c = 1; c <= run.d.ncols; ++c)
        if (run.twin.Valid(r, c) && fraction[r][c] > 0) ++founded;
    if (run.rank == 0) {
      EXPECT_GT(founded, 0) << context;
    }
  }
}
