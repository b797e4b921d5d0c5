// The soil-column step with heat transfer, and with a layered snow pack, on
// a basin divided among processes: after two days of hourly steps around
// the freezing point every own cell holds the water, temperatures and snow
// its column gives when it is computed alone, whatever the division and
// the threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SetUpRun;

// The 48 hours split into a day of air below zero and a day above it, so Air and Melt both switch
// at hour 24. A shorter run would leave out the melt.
constexpr int kLayers = 10, kHours = 48;

double Elevation(int r, int c) { return 400.0 + 30 * r + 7 * c; }
// Rain falls in the first four hours of each day, from 0 to 1.5 by cell. Where r + c is a multiple
// of 4 the cell stays dry, so neighbouring columns differ.
double Rain(int r, int c, int hour) { return hour % 24 < 4 ? 0.5 * ((r + c) % 4) : 0.0; }
// At row 1, column 2 the remainder is 2, which gives -5 on the first day and 5 on the second.
double Air(int r, int c, int hour) { return (hour < 24 ? -6.0 : 4.0) + 0.5 * ((r * c) % 3); }

// Melt comes only at hours 24, 30, 36 and 42, with 0.5, 1 or 1.5 by cell.
double Melt(int r, int c, int hour) {
  return hour >= 24 && hour % 6 == 0 ? 0.5 * (1 + (r + c) % 3) : 0.0;
}

// Goes behind the heat section in the control file when a variant has snow. The snow type's
// "layers = 4" has to agree with kSnowLayers, which sizes the copies and loops of the test.
std::string LayeredSnow() {
  std::string t = "[LayeredSnowModel]\n1 on\n1 method\n0.4 max\n0.5 max\n-2 offset\n";
  t += "1 drainage\n0.1 holding\n1 effectiveness\n1 soil\n";
  for (const char* name : {"swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow",
                           "quSnow", "thickSnow", "densSnow"})
    t += std::string(name) + ".stk\n0 code\n";
  t += "upper.asc\n0 code\n[LayeredSnowProperties]\n1\n";
  return t +
         "1 snow {method = MultipleHorizons;\n layers = 4;\n ksat = 1e-4;\n theta_sat = 0.9;\n" +
         " theta_res = 0.02;\n alpha = 5;\n Par_n = 2;\n thickness = 0.05;\n DryDensity = "
         "100;\n}\n";
}

std::string HeatSection(int method) {
  std::string t = "[heat_transfer]\n1 on\n" + std::to_string(method) + " method\n0\n0\n";
  t += "3\n-0.001\n800\n1500\n2.5\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n";
  t += "1.22\n0.5\n60\n1800\n1\n1\n";
  return t + "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n0 code\nthaw.asc\n0 code\n";
}

// The start of an own cell and its column computed alone.
struct CellStart {
  // Everything the lone column starts from is copied here, because the divided run overwrites the
  // grids and stacks. The soil vectors keep index 0, so layer j sits at position j.
  int r = 0, c = 0;
  std::vector<double> theta, temperature;
  GroundwaterTable table;
  // The snow stacks' levels with layered snow.
  std::vector<double> solid, liquid, thickness, density, snowTemperature;
};

constexpr int kSnowLayers = 4;

// Copies levels 0 to kSnowLayers, five values: level 0 carries the melt water, and levels 1 to 4
// are the snow layers.
std::vector<double> Levels(Stack s, int r, int c) {
  return std::vector<double>(s[r][c], s[r][c] + kSnowLayers + 1);
}

// Each variant steps the divided model first and then replays every own cell through
// RunCellModuleStep with the same weather. The results are compared with EXPECT_EQ, so even a
// difference in rounding fails. Inputs that appear in both halves must therefore be changed
// together.
TEST(HeatLayeredSnowMpi, DividedHeatAndSnowColumnsMatchTheirColumnsAlone) {
  SoilTypeTable soils = kalmo_test::LoamTable({kLayers});
  for (double& lambda : soils[1].DryThermalConduct) lambda = 2.5;
  LanduseTable landuse = kalmo_test::UnsatzonLanduse();
  struct Variant {
    int method, threads;
    bool snow;
  };
  // Both heat methods run without snow, and snow runs with method 11 only. One and four threads
  // must give the same columns.
  for (const Variant& variant :
       {Variant{11, 1, false}, Variant{11, 4, false}, Variant{12, 4, false}, Variant{11, 1, true},
        Variant{11, 4, true}}) {
    const int method = variant.method, threads = variant.threads;
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    run.Give("[elevation_model]", "dem.asc", Elevation, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    run.Give("precipitation", "rain.asc", [](int, int) { return 0.0; });
    run.Give("temperature", "air.asc", [](int, int) { return 0.0; });
    if (variant.snow) run.Give("rain_fraction", "rain_fraction.asc", [](int, int) { return 0.0; });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids) {
      // One soil type and one land use cover the basin. The slope of 10, root depth 0.3, coverage
      // 0.8 and transpiration 0.1 are repeated by hand in the lone column's vegetation and tanBeta
      // below.
      auto value = [&name](int, int) -> double {
        if (name == "soil_types" || name == "landuse1") return 1;
        if (name == "slope_angle") return 10;
        if (name == "root_depth1") return 0.3;
        if (name == "vegetation_coverage_degree1") return 0.8;
        if (name == "pot_transpiration1") return 0.1;
        return 0;
      };
      run.Give(name, name + ".asc", value);
    }
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"),
                              kalmo_test::TwoSubbasinUnsatzonSection() + HeatSection(method) +
                                  (variant.snow ? LayeredSnow() : std::string()));
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    args.base.landuseTable = &landuse;
    int error = -1;
    unsatzonmodellklasse model(error, args, nullptr);
    ASSERT_EQ(error, 0) << run.run.captured.console();
    auto grid = [&](const char* name) { return run.run.registry[RegistryIndex(run.d, name)].grid; };
    const Stack theta = run.run.registry[RegistryIndex(run.d, "theta", true)].stack;
    const Stack T = run.run.registry[RegistryIndex(run.d, "Soil_Temperature_Stack", true)].stack;
    const Grid rain = grid("precipitation");
    const Grid air = grid("temperature");
    // The air grid was given as zeros, so the first hour's values go in before the initial
    // temperature profile is made.
    for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) air[r][c] = Air(r, c, 0);
    model.InitSoilTemperatureProfile();
    const auto stack = [&](const char* name) {
      return run.run.registry[RegistryIndex(run.d, name, true)].stack;
    };
    // Only layers 3 and 4 receive snow, 4 to 8 of solid water by cell; at row 2, column 5 it is 4
    // + 7 % 5 = 6. The snow has to be in place before the layer temperatures are initialised, and
    // both before the starts are copied.
    if (variant.snow) {
      for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
        for (int c = 1; c <= run.d.ncols; ++c)
          if (run.twin.Valid(r, c) && run.Own(r, c))
            for (int k : {3, 4}) {
              stack("SnowWaterEquivalentSolid")[r][c][k] = 4.0 + (r + c) % 5;
              stack("SnowLayerThickness")[r][c][k] = 0.05;
            }
      model.InitSnowLayerTemperatures();
    }

    // Taken after all initialisation and before the first SolveSoilColumns, so that the replay
    // begins from the same state as the model.
    std::vector<CellStart> starts;
    for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.twin.Valid(r, c) || !run.Own(r, c)) continue;
        CellStart s;
        s.r = r;
        s.c = c;
        s.theta.assign(theta[r][c], theta[r][c] + kLayers + 1);
        s.temperature.assign(T[r][c], T[r][c] + kLayers + 1);
        if (variant.snow) {
          s.solid = Levels(stack("SnowWaterEquivalentSolid"), r, c);
          s.liquid = Levels(stack("SnowWaterEquivalentLiquid"), r, c);
          s.thickness = Levels(stack("SnowLayerThickness"), r, c);
          s.density = Levels(stack("SnowDensity"), r, c);
          s.snowTemperature = Levels(stack("Temperature_Stack_Snow"), r, c);
        }
        s.table.level = grid("groundwater_level")[r][c];
        s.table.distance = grid("groundwater_distance")[r][c];
        s.table.thetaAtTable = grid("Theta_in_GWLEVEL")[r][c];
        starts.push_back(s);
      }
    omp_set_num_threads(threads);
    // Loops that use the runtime schedule hand out one iteration at a time, so which thread
    // computes which column can vary between runs.
    omp_set_schedule(omp_sched_dynamic, 1);
    for (int hour = 0; hour < kHours; ++hour) {
      for (const CellStart& s : starts) {
        rain[s.r][s.c] = Rain(s.r, s.c, hour);
        air[s.r][s.c] = Air(s.r, s.c, hour);
        if (!variant.snow) continue;
        grid("rain_fraction")[s.r][s.c] = Rain(s.r, s.c, hour);
        // At hour 24 the cell at row 1, column 1 has rain 1 and melt 1.5: rain_fraction holds 1,
        // level 0 of the liquid stack 1.5 and precipitation 2.5.
        stack("SnowWaterEquivalentLiquid")[s.r][s.c][0] = Melt(s.r, s.c, hour);
        // What the snow model passes on: the layers' melt and the rain.
        rain[s.r][s.c] += Melt(s.r, s.c, hour);
      }
      model.SolveSoilColumns();
    }
    omp_set_num_threads(1);

    const int snowLayers = variant.snow ? kSnowLayers : 0;
    // One work space serves all the replayed cells, so soil type, water contents and temperatures
    // are loaded anew for each cell.
    SoilColumnWork w(kLayers, 1, &model.SoilHeat().Settings(), snowLayers);
    const SoilTypeRecord* snowType = variant.snow ? &model.SnowPack().SnowTypes()[1] : nullptr;
    const HeatTransferSettings& heat = model.SoilHeat().Settings();
    const layered_snow::SnowLayerParameters parameters{
        kSnowLayers,      model.SnowPack().Settings().dWaterHoldingCapacity,
        heat.dTModFactor, heat.dTModCIce0,
        heat.dTModCWater, snowType};
    CellVegetation& veg = w.vegetation[1];
    veg.valid = true;
    veg.potential = 0.1;
    veg.layer.rootDistribution = 1;
    veg.layer.dryHead = 3.45;
    veg.layer.wetFraction = 0.95;
    veg.layer.wetLimit = 0.5;
    veg.layer.coverage = 0.8;
    veg.layer.rootDepth = 0.3;
    SoilColumnSettings settings;
    settings.reducedKsat = 1e-9;
    settings.ksatClay = 1e-8;
    settings.cellSize = run.d.cellsize;
    if (variant.snow) {
      settings.snowIceEffectiveness = model.SnowPack().Settings().dSEeffectiveness;
      settings.soilIceEffectiveness = model.SnowPack().Settings().dSEeffectivenessSoil;
      settings.snowDrainageDensity = model.SnowPack().Settings().dDrainageDensitiySnow;
      const soil_heat::ConductivityLayer* snowLayersOf =
          model.SnowPack().Conductivity().Layers(1).data();
      const soil_heat::ConductivityLayer* soilLayersOf =
          model.SoilHeat().SoilConductivity().Layers(1).data();
      // Snow layers lie at indices 0 and below, above soil layer 1: j = -3 takes snow layer 1 and
      // j = 0 takes snow layer 4. Soil layers keep their own numbers 1 to 10.
      for (int j = 1 - kSnowLayers; j <= 0; ++j)
        w.Conductivity()[j] = snowLayersOf[j + kSnowLayers];
      for (int j = 1; j <= kLayers; ++j) w.Conductivity()[j] = soilLayersOf[j];
    }
    CellStepOptions options;
    options.timing.moduleSeconds = 3600;
    options.heat = &model.SoilHeat().Settings();
    // The reference is not const because the snow vectors of s are the lone column's running snow
    // state, rewritten every hour.
    for (CellStart& s : starts) {
      // The subbasin number supplies several parameters at once: a cell of subbasin 2 gets
      // baseflow factor 2, reciprocal 0.5, runoff fraction 2 and channel density 2.
      const int p = static_cast<int>(zones[s.r][s.c]);
      w.column.LoadSoilType(model.SoilTypes()[1], Elevation(s.r, s.c));
      w.column.snow = snowType;
      for (int j = 0; j <= kLayers; ++j) {
        w.column.theta[j] = s.theta[static_cast<std::size_t>(j)];
        w.Temperature()[j] = s.temperature[static_cast<std::size_t>(j)];
      }
      SoilColumnCell cell;
      // Declared outside the hour loop so that the groundwater table carries over from hour to
      // hour, while the cell, heat and snow values are reset in each.
      CellStepValues v;
      v.table = s.table;
      v.baseflowFactor = p;
      v.kelsqlatReciprocal = 1.0 / p;
      v.snowRunoffFraction = p;
      for (int hour = 0; hour < kHours; ++hour) {
        cell = SoilColumnCell{};
        cell.channelDensity = p;
        cell.tanBeta = std::tan(10 * (3.141592653 / 180));  // as "tangens_beta" holds it
        v.waterInput = Rain(s.r, s.c, hour);
        v.heat = CellHeatValues{};
        v.heat.airTemperature = Air(s.r, s.c, hour);
        v.heat.waterTemperature = v.heat.airTemperature;
        v.heat.lower.value = grid("T_Lower_Boundary_Condition")[s.r][s.c];
        v.heat.layers =
            variant.snow ? w.Conductivity() : model.SoilHeat().SoilConductivity().Layers(1).data();
        v.heat.frozenThresholds = model.SoilHeat().FrozenThresholds().Layers(1);
        // These pointers lead into the vectors of s, so what StoreSnowColumn writes at the end of
        // an hour is what LoadSnowLayers reads in the next.
        const layered_snow::SnowLevels levels{s.solid.data(), s.liquid.data(), s.thickness.data(),
                                              s.density.data(), s.snowTemperature.data()};
        if (variant.snow) {
          s.liquid[0] = Melt(s.r, s.c, hour);
          v.waterInput = s.liquid[0] + Rain(s.r, s.c, hour);
          v.snow = CellSnowValues{};
          v.snow.levels = levels;
          v.snow.parameters = &parameters;
          v.snow.surfaceTemperature = 273.16;
          LoadSnowLayers(w.column, w.Temperature(), v.snow);
        }
        RunCellModuleStep(w, cell, settings, model.Settings().tuning, options, v);
        // Without this the next hour would load the old snow again. Soil water and temperatures
        // need no such step, as they stay in w between hours.
        if (variant.snow)
          layered_snow::StoreSnowColumn(kSnowLayers, levels,
                                        {w.column.thickness, w.column.thetaSat, w.column.thetaRes,
                                         w.column.theta, w.Temperature()},
                                        0);
      }
      for (int j = 1; j <= kLayers; ++j)
        EXPECT_EQ(theta[s.r][s.c][j], w.column.theta[j])
            << s.r << "," << s.c << " layer " << j << " threads " << threads;
      // The second day's air is 4 to 5, so the top soil layer must still be colder than the air
      // above it.
      EXPECT_LT(T[s.r][s.c][1], 4) << s.r << "," << s.c;
      for (int j = 1; j <= kLayers; ++j)
        EXPECT_EQ(T[s.r][s.c][j], w.Temperature()[j])
            << s.r << "," << s.c << " layer " << j << " method " << method;
      EXPECT_EQ(grid("ThawDepthTMod")[s.r][s.c], v.heat.thawDepth) << s.r << "," << s.c;
      // Without layered snow s.solid is empty and nothing is compared here.
      for (std::size_t k = 0; k < s.solid.size(); ++k)
        EXPECT_EQ(stack("SnowWaterEquivalentSolid")[s.r][s.c][k], s.solid[k])
            << s.r << "," << s.c << " snow level " << k;
      EXPECT_EQ(grid("directflow")[s.r][s.c], v.directflow + v.snow.surplus) << s.r << "," << s.c;
      EXPECT_EQ(grid("groundwater_distance")[s.r][s.c], v.table.distance) << s.r << "," << s.c;
    }
    // A process without cells of its own would otherwise pass with no comparison made.
    EXPECT_FALSE(starts.empty());
    model.Cleanup();
  }
}

}  // namespace
