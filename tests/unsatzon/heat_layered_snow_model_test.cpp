// The snow model over a layered snow pack: every step's snowfall, melt,
// condensation and sublimation reach the cell's layers, so that the pack
// and its layers hold the same ice; the layers, not the pack, melt and warm
// under the energy balance; and a snow model with the unsaturated zone
// keeps the water of every cell and model step.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "heat_layered_snow_sections.h"
#include "registry_lookup.h"
#include "snow/glacier_state.h"
#include "snow/snow_pack_update.h"
#include "snow/snowmod.h"
#include "snow_over_soil.h"
#include "submodel_setting.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"
#include "vertical_module_fixture.h"

namespace {

constexpr double kNo = -9999;
constexpr int kN = 4;  // snow layers of the snow-only cases

using kalmo_test::SnowSection;

// The snow model's input grids on the serial reader.
void GiveSnowInputs(kalmo_test::SerialReader& reader, bool withUnsatzon) {
  std::vector<std::string> names = {
      "temperature",      "temperature_night", "precipitation", "wind_speed",
      "deposition_index", "cloudiness",        "air_humidity",  "AspectCorrectedGlobalRadiation",
      "snow_evaporation"};
  if (!withUnsatzon)
    for (const char* n : {"zonegrid_soilmodel", "albedo", "landuse1", "[elevation_model]"})
      names.push_back(n);
  for (const std::string& n : names)
    reader.Give(n, n + ".asc", [&reader, n](int r, int c) {
      if (!reader.Valid(r, c)) return kNo;
      if (n == "zonegrid_soilmodel") return 1.0;
      if (n == "[elevation_model]") return 800.0;
      if (n == "snow_evaporation") return 0.0;
      return n == "air_humidity" || n == "cloudiness" ? 0.7 : 0.5;
    });
}

// A slope falling to the south-east, steep enough everywhere for slides,
// its shares towards the neighbours varying by row.
void GiveSlope(kalmo_test::SerialReader& reader) {
  Grid elevation = reader.Get("[elevation_model]");
  for (int r = 1; r <= reader.d->nrows; ++r)
    for (int c = 1; c <= reader.d->ncols; ++c)
      if (reader.Valid(r, c)) elevation[r][c] = 900 - 20 * r - 10 * c;
  reader.Give("slope_angle", "slope.asc", [](int, int) { return 40.0; });
  // The slides weigh the four shares of a cell against each other; a
  // quarter keeps each within 0..1 and changes no weight.
  const double share[4] = {0.1, 0.2, 0.5, 1};
  for (int k = 0; k < 4; ++k)
    reader.Give("slidefraction" + std::to_string(k + 1), "sf.asc",
                [&share, k](int r, int) { return share[k] * (1 + 0.3 * r) / 4; });
}

// Stand-ins for the unsaturated zone's snow-layer stacks: levels 0..kN of
// every cell, the upper index kN + 1 (no snow).
struct LayerStacks {
  static constexpr const char* kNames[5] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                                            "SnowLayerThickness", "SnowDensity",
                                            "Temperature_Stack_Snow"};
  LayerStacks(kalmo_test::SerialReader& reader, int rows, int columns)
      : values(5 * (rows + 1) * (columns + 1) * (kN + 1), 0.0),
        cells(5 * (rows + 1) * (columns + 1)),
        rowPointers(5 * (rows + 1)),
        upperValues((rows + 1) * (columns + 1), kN + 1),
        upperRows(rows + 1) {
    for (int s = 0; s < 5; ++s) {
      for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
          double* levels = &values[static_cast<std::size_t>(
              ((s * (rows + 1) + r) * (columns + 1) + c) * (kN + 1))];
          if (s >= 2) std::fill(levels, levels + kN + 1, kNo);
          cells[static_cast<std::size_t>((s * (rows + 1) + r) * (columns + 1) + c)] = levels;
        }
        rowPointers[static_cast<std::size_t>(s * (rows + 1) + r)] =
            &cells[static_cast<std::size_t>((s * (rows + 1) + r) * (columns + 1))];
      }
      stacks[s] = &rowPointers[static_cast<std::size_t>(s * (rows + 1))];
      Register(reader, kNames[s], nullptr, stacks[s]);
    }
    for (int r = 0; r <= rows; ++r)
      upperRows[static_cast<std::size_t>(r)] =
          &upperValues[static_cast<std::size_t>(r * (columns + 1))];
    upper = upperRows.data();
    Register(reader, "upperIndexSnow", upper, nullptr);
  }
  static void Register(kalmo_test::SerialReader& reader, const char* name, Grid grid, Stack stack) {
    GridEntry& e = reader.table[reader.d->FirstFreeGridEntry()];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = e.internalName = name;
    e.grid = grid;
    e.stack = stack;
    e.levels = stack ? kN + 1 : 1;
  }
  void Release(kalmo_test::SerialReader& reader) {
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = reader.table[i];
      if (e.stack == stacks[0] || e.stack == stacks[1] || e.stack == stacks[2] ||
          e.stack == stacks[3] || e.stack == stacks[4] || (e.grid == upper && upper))
        e = GridEntry();
    }
  }
  double Ice(int r, int c) const { return Sum(0, r, c); }
  double Liquid(int r, int c) const { return Sum(1, r, c); }
  double Sum(int stack, int r, int c) const {
    double sum = 0;
    for (int k = 1; k <= kN; ++k) sum += stacks[stack][r][c][k];
    return sum;
  }

  std::vector<double> values;
  std::vector<double*> cells;
  std::vector<double**> rowPointers;
  std::vector<double> upperValues;
  std::vector<double*> upperRows;
  Stack stacks[5] = {};
  Grid upper = nullptr;
};

using GlacierGrids = std::function<void(kalmo_test::SerialReader&)>;

// A snow model switched on over the stand-in layers of four 5 cm layers at
// 100 kg/m3, fresh snow 2 K below the air.
struct LayeredSnowRun {
  kalmo_test::ModuleSettings s;
  LayerStacks layers{s.reader, s.args.base.domain.nrows, s.args.base.domain.ncols};
  SoilTypeTable types{SoilTypeRecord(1), SoilTypeRecord(1)};
  std::unique_ptr<schneemodellklasse> snow;

  // more: sections after [snow_model]; grids: the glacier grids, if any.
  LayeredSnowRun(int method, int minutes, const std::string& more = "",
                 const GlacierGrids& grids = nullptr) {
    types[0].layerCount = kN;
    SoilTypeRecord& t = types[1];
    t.layerCount = kN;
    t.thickness.assign(kN + 1, 0.05);
    t.DryDensity.assign(kN + 1, 100);
    GiveSnowInputs(s.reader, false);
    if (method == 8) GiveSlope(s.reader);
    if (grids) grids(s.reader);
    s.Control(SnowSection(method, minutes) + more);
    SnowModelArgs a;
    a.base = s.args;
    a.base.latitude = 47;
    a.base.longitude = 11;
    a.base.referenceMeridian = 15;
    int errorWord = 0;
    snow = std::make_unique<schneemodellklasse>(errorWord, a);
    EXPECT_EQ(errorWord, 0) << s.Console();
    snow->SelectPrecipitationGrid(false);
    snow->SetHeatTransferActive(1);
    snow->AttachSnowLayerStacks(1, &types, -2);
  }
  ~LayeredSnowRun() {
    snow->Cleanup();
    layers.Release(s.reader);
  }
  Stack Solid() const { return layers.stacks[0]; }
  Stack Liquid() const { return layers.stacks[1]; }

  // Step k with air temperatures about 0 degC and showers varying by cell;
  // returns the worst imbalance of a cell's layers (change of the ice plus
  // the water handed to level 0 = snowfall - evaporation) and the worst
  // difference between the pack's ice and the layers'.
  std::pair<double, double> Step(int k, int minutes) {
    const ModelDate date{minutes >= 1440 ? 24 : k % 24 + 1, 1 + k / 24 % 28, 1, 2001};
    Grid T = s.Get("temperature"), Tn = s.Get("temperature_night"), P = s.Get("precipitation");
    Grid evaporation = s.Get("snow_evaporation");
    std::vector<double> before;
    for (int r = 1; r <= s.args.base.domain.nrows; ++r)
      for (int c = 1; c <= s.args.base.domain.ncols; ++c) {
        if (!s.reader.Valid(r, c)) continue;
        T[r][c] = 3 * std::sin(0.3 * k + r + 0.7 * c) + (k < 20 ? -2 : 1);
        Tn[r][c] = T[r][c] - 4;
        P[r][c] = (k + r + c) % 3 == 0 ? 0 : 1.5 + 0.1 * c;
        evaporation[r][c] = 0;  // as potential evapotranspiration leaves it
        before.push_back(layers.Ice(r, c));
      }
    snow->RunSnowStep(date);
    double worstBalance = 0, worstPack = 0;
    std::size_t i = 0;
    for (int r = 1; r <= s.args.base.domain.nrows; ++r)
      for (int c = 1; c <= s.args.base.domain.ncols; ++c) {
        if (!s.reader.Valid(r, c)) continue;
        const double change = layers.Ice(r, c) - before[i++] + Liquid()[r][c][0];
        const double in = snow->SnowFraction()[r][c] - evaporation[r][c];
        worstBalance = std::max(worstBalance, std::fabs(change - in));
        worstPack = std::max(worstPack, std::fabs(snow->Solid()[r][c] - Solid()[r][c][0]));
        EXPECT_EQ(Solid()[r][c][0], layers.Ice(r, c));
      }
    snow->FinishSnowStep(date);
    return {worstBalance, worstPack};
  }
  std::vector<double> AllLevels() const {
    std::vector<double> v = layers.values;
    v.insert(v.end(), layers.upperValues.begin(), layers.upperValues.end());
    return v;
  }
};

}  // namespace

TEST(HeatLayeredSnowModel, EveryStepsSnowMeltAndVapourReachTheLayers) {
  struct Case {
    int method, minutes;
  };
  for (const Case k : {Case{1, 60}, Case{1, 1440}, Case{5, 60}, Case{5, 1440}, Case{10, 60}}) {
    std::vector<double> results[2];
    for (int t = 0; t < 2; ++t) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      omp_set_schedule(omp_sched_dynamic, 1);
      LayeredSnowRun run(k.method, k.minutes);
      double worstBalance = 0, worstPack = 0, stored = 0, handed = 0;
      for (int step = 0; step < 40; ++step) {
        const auto [balance, pack] = run.Step(step, k.minutes);
        worstBalance = std::max(worstBalance, balance);
        worstPack = std::max(worstPack, pack);
        handed += run.Liquid()[2][2][0];
        stored = std::max(stored, run.Solid()[2][2][0]);
      }
      EXPECT_LT(worstBalance, 1e-9) << k.method << " " << k.minutes;
      EXPECT_LT(worstPack, 1e-9) << k.method << " " << k.minutes;
      EXPECT_GT(stored, 5) << k.method << " " << k.minutes;
      // Only the index methods melt here; the energy balance leaves the
      // melt to the layers.
      if (k.method == 5)
        EXPECT_EQ(handed, 0);
      else
        EXPECT_GT(handed, 0) << k.method << " " << k.minutes;
      results[t] = run.AllLevels();
    }
    EXPECT_EQ(results[0], results[1]) << k.method << " " << k.minutes;
  }
  omp_set_num_threads(2);
}

TEST(HeatLayeredSnowModel, MeltBeyondTheLayersHandsOnlyTheirIce) {
  LayeredSnowRun run(1, 1440);
  // The pack holds 10 mm, its layers only 4 mm; a warm day melts 30 mm.
  run.snow->Solid()[2][2] = 10;
  run.snow->AddSnowToLayers(2, 2, false, 1, 4, -1);
  run.s.Get("temperature")[2][2] = run.s.Get("temperature_night")[2][2] = 10;
  run.s.Get("precipitation")[2][2] = 0;
  run.snow->RunSnowStep(ModelDate{24, 5, 1, 2001});
  EXPECT_EQ(run.snow->Solid()[2][2], 0);
  EXPECT_NEAR(run.Liquid()[2][2][0], 4, 1e-12);
  EXPECT_EQ(run.Solid()[2][2][0], 0);
  EXPECT_EQ(run.layers.upper[2][2], kN + 1);
}

TEST(HeatLayeredSnowModel, SnowEvaporationLeavesTheLayersAtTheStartOfACell) {
  LayeredSnowRun run(1, 60);
  run.snow->AddSnowToLayers(2, 2, false, 1, 8, -1);
  run.s.Get("temperature")[2][2] = -5;
  run.s.Get("precipitation")[2][2] = 0;
  run.Liquid()[2][2][0] = 3;  // what the soil took last step
  run.s.Get("snow_evaporation")[2][2] = 1.5;
  run.snow->RunSnowStep(ModelDate{1, 5, 1, 2001});
  EXPECT_NEAR(run.Solid()[2][2][0], 6.5, 1e-12);
  EXPECT_EQ(run.Liquid()[2][2][0], 0);
}

TEST(HeatLayeredSnowModel, GlacierCellsHandTheSnowOfTheirIceFreePartToTheLayers) {
  const std::string iceFirn =
      "[ice_firn]\n1\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
      "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
      "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\n";
  // Ice on (1, 1), firn on (1, 2).
  LayeredSnowRun run(1, 60, iceFirn, [](kalmo_test::SerialReader& reader) {
    reader.Give("ice_firn", "ice.asc", [](int r, int c) { return r == 1 && c <= 2 ? c : kNo; });
  });
  ASSERT_TRUE(run.snow->Glaciers().On()) << run.s.Console();
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  // A snowy hour, then a warm one melting 3 x 6 / 24 = 0.75 mm of the 1 mm.
  struct Hour {
    double T, P, layers, handed;
  };
  int hour = 1;
  for (const Hour h : {Hour{-5, 1, 1, 0}, Hour{6, 0, 0.25, 0.75}}) {
    for (int c = 1; c <= 2; ++c) {
      T[1][c] = h.T;
      P[1][c] = h.P;
    }
    const ModelDate date{hour++, 1, 7, 2001};
    run.snow->RunSnowStep(date);
    for (int c = 1; c <= 2; ++c) {
      EXPECT_NEAR(run.Solid()[1][c][0], h.layers, 1e-12) << c;
      EXPECT_NEAR(run.snow->Solid()[1][c], h.layers, 1e-12) << c;
      EXPECT_NEAR(run.Liquid()[1][c][0], h.handed, 1e-12) << c;
      // Without rain the cell passes on what its layers gave.
      EXPECT_NEAR(run.snow->Outflow()[1][c], h.handed, 1e-12) << c;
    }
    run.snow->FinishSnowStep(date);
  }
}

TEST(HeatLayeredSnowModel, LayersFollowAPackThatSnowMovedInto) {
  LayeredSnowRun run(1, 60);
  // Layers 3 and 4 hold 5 mm each at -4 and -1 degC.
  run.snow->AddSnowToLayers(1, 2, false, 1, 10, -2);
  Stack T = run.layers.stacks[4];
  T[1][2][3] = -4;
  T[1][2][4] = -1;
  ASSERT_EQ(run.layers.upper[1][2], 3);
  EXPECT_EQ(run.snow->MidPackSnowTemperature(1, 2, 7), -4);  // level (4 + 3) / 2
  EXPECT_EQ(run.snow->MidPackSnowTemperature(2, 2, 7), 7);   // no snow
  struct Case {
    double ice, liquid;  // the change of the pack
    double layerIce, layerLiquid;
    int upper;
  };
  // However small, a change enters the layers; ice comes on top of the full
  // layer 3, a loss empties the top first and a layer's liquid passes to
  // the layer below it; the liquid of the last layer leaves with it.
  const Case cases[] = {{0.0004, 0, 10.0004, 0, 2},
                        {2, 1.5, 12.0004, 1.5, 2},
                        {-8.0004, -0.5, 4, 1, 4},
                        {-4, -1, 0, 0, kN + 1},
                        {0, 0.3, 0.3, 0, kN}};
  for (const Case& k : cases) {
    run.snow->FollowSlideInLayers(1, 2, k.ice, k.liquid);
    EXPECT_NEAR(run.Solid()[1][2][0], k.layerIce, 1e-12) << k.ice;
    EXPECT_NEAR(run.layers.Ice(1, 2), k.layerIce, 1e-12) << k.ice;
    EXPECT_NEAR(run.layers.Liquid(1, 2), k.layerLiquid, 1e-12) << k.ice;
    EXPECT_EQ(run.layers.upper[1][2], k.upper) << k.ice;
  }
  EXPECT_EQ(run.Liquid()[1][2][0], 0);  // nothing reaches the soil
  EXPECT_EQ(run.Solid()[2][2][0], 0);
}

// A slope of layered packs, one cell bare, through the slides of some
// steps: what leaves a pack leaves its layers and what arrives enters them,
// ice and liquid alike, so the layers of the slope hold the same water and
// every cell's layers hold its pack. One cell is like a glacier's, without
// soil: its pack keeps liquid that its layers do not hold, and its layers
// follow only the pack's ice.
TEST(HeatLayeredSnowModel, SlidesMoveTheIceAndLiquidOfTheLayersWithThePacks) {
  std::vector<double> results[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    omp_set_schedule(omp_sched_dynamic, 1);
    LayeredSnowRun run(8, 60);
    ASSERT_TRUE(run.snow->Slides()) << run.s.Console();
    const int rows = run.s.args.base.domain.nrows, columns = run.s.args.base.domain.ncols;
    auto valid = [&run](int r, int c) { return run.s.reader.Valid(r, c); };
    auto glacier = [](int r, int c) { return r == 3 && c == 3; };
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c)
        if (valid(r, c) && !(r == 2 && c == 3))
          run.snow->AddSnowToLayers(r, c, false, 1, 4 + 2 * r + c, -3);
    double moved = 0;
    for (int step = 0; step < 6; ++step) {
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
          if (!valid(r, c)) continue;
          run.s.Get("temperature")[r][c] = run.s.Get("temperature_night")[r][c] = -8;
          run.s.Get("precipitation")[r][c] = 0;
        }
      const ModelDate date{step + 1, 3, 1, 2001};
      run.snow->RunSnowStep(date);
      // As the soil step leaves them: some liquid in the layers, their
      // totals in the pack.
      double before = 0;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
          if (!valid(r, c)) continue;
          for (int k = 1; k <= kN; ++k)
            run.Liquid()[r][c][k] =
                glacier(r, c) ? 0 : run.Solid()[r][c][k] * 0.02 * (r + c + step % 2);
          run.snow->Solid()[r][c] = run.layers.Ice(r, c);
          run.snow->Liquid()[r][c] = glacier(r, c) ? 1 : run.layers.Liquid(r, c);
          run.snow->Total()[r][c] = run.snow->Solid()[r][c] + run.snow->Liquid()[r][c];
          run.Liquid()[r][c][0] = run.snow->Liquid()[r][c];
          before += run.layers.Ice(r, c) + run.layers.Liquid(r, c);
        }
      run.snow->FinishSnowStep(date);
      double after = 0;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
          if (!valid(r, c)) continue;
          after += run.layers.Ice(r, c) + run.layers.Liquid(r, c);
          EXPECT_NEAR(run.snow->Solid()[r][c], run.layers.Ice(r, c), 1e-9) << r << "," << c;
          EXPECT_NEAR(glacier(r, c) ? 0 : run.snow->Liquid()[r][c], run.layers.Liquid(r, c), 1e-9)
              << r << "," << c;
          EXPECT_NEAR(run.Solid()[r][c][0], run.layers.Ice(r, c), 1e-12) << r << "," << c;
          moved += run.snow->InputMass()[r][c];
        }
      // What the glacier pack's liquid gained left the other layers.
      const double gained = run.snow->Liquid()[3][3] - 1;
      EXPECT_GT(gained, 0.005);
      EXPECT_NEAR(after, before - gained, 1e-9) << step;
    }
    EXPECT_GT(moved, 0.5);
    EXPECT_GT(run.layers.Ice(2, 3), 0);  // the bare cell took snow
    results[t] = run.AllLevels();
  }
  EXPECT_EQ(results[0], results[1]);
  omp_set_num_threads(2);
}

TEST(HeatLayeredSnowModel, UnderTheLayersTheEnergyBalanceNeitherMeltsNorRefreezes) {
  SnowSettings p;
  p.method = 5;
  p.T0R = 1;
  p.transzone = 1;
  for (bool layered : {false, true}) {
    SnowStepConstants k = SnowStepConstants::For(60, 1, kNo);
    k.layered = layered;
    const SnowPackUpdate u(p, k);
    // Warm, wet and sunny: the pack warms above 0 degC and melts.
    SnowCellInput warm;
    warm.T = 8;
    warm.humidity = 0.9;
    warm.radiation = 600;
    warm.albedo = 0.5;
    SnowCellState st;
    st.solid = 30;
    st.snowTemperature = 273.16;
    SnowCallFluxes f;
    const double melt = u.Update(warm, st, f);
    if (layered) {
      EXPECT_EQ(melt, 0);
      EXPECT_EQ(st.snowTemperature, 273.16);
    } else {
      EXPECT_GT(melt, 0);
    }
    EXPECT_GT(st.energyBalance, 0) << layered;
    // Cold and clear with liquid water: the bucket refreezes, the layers
    // do that themselves.
    SnowCellInput cold;
    cold.T = -8;
    cold.humidity = 0.5;
    SnowCellState c;
    c.solid = 30;
    c.liquid = 2;
    c.snowTemperature = 265;
    SnowCallFluxes g;
    u.Update(cold, c, g);
    EXPECT_EQ(c.liquid == 2, layered);
    EXPECT_EQ(c.snowTemperature == 265, layered);
    EXPECT_NEAR(c.solid + c.liquid, 32 + g.vapour, 1e-12);
    EXPECT_EQ(c.evaporation, -g.vapour);
  }
}

namespace {

const std::vector<std::string> kSubbasins = {"1234", "5678"};

// A degree-day snow model feeding five snow layers over the soil columns of
// the heat basin, hourly steps with the given module sub-steps.
struct SnowAndSoil {
  kalmo_test::SubModelSetting setting{kSubbasins};
  SoilTypeTable soils = kalmo_test::LoamTable({10}, 0.2);
  LanduseTable landuse;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<unsatzonmodellklasse> soil;

  // units: with response units, row r is unit r with its master in column 1.
  explicit SnowAndSoil(int subSteps, const std::vector<HRURecord>* units = nullptr,
                       const DumpOptions& soilDump = {}) {
    kalmo_test::SerialReader& reader = setting.reader;
    if (units) {
      setting.args.base.hruSwitch = 1;
      setting.args.base.hruList = units;
      reader.Give("HydrologicResponseUnits", "hru.asc",
                  [](int r, int) { return static_cast<double>(r); });
      reader.Give("MasterHydrologicResponseUnits", "master.asc",
                  [](int, int c) { return c == 1 ? 1.0 : kNo; });
    }
    reader.Give("[elevation_model]", "dem.asc", [](int, int c) { return 500.0 + c; });
    reader.Give("zonegrid_soilmodel", "subbasins.asc", [](int r, int c) {
      return static_cast<double>(
          kSubbasins[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] - '0');
    });
    GiveSnowInputs(reader, true);
    kalmo_test::GiveUnsatzonGrids(reader, "", 0.5);
    for (int l = 0; l <= 10; ++l) soils[1].DryThermalConduct[static_cast<std::size_t>(l)] = 2.5;
    setting.args.soilTypeTable = &soils;
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.landuseTable = &landuse;
    setting.args.subStepCount = subSteps;
    setting.WriteControlFile(SnowSection(1, 60) + kalmo_test::ControlText(11) +
                             kalmo_test::LayeredSnow());
    kalmo_test::SnowOverSoil models = kalmo_test::MakeSnowOverSoil(setting, soilDump);
    snow = std::move(models.snow);
    soil = std::move(models.soil);
  }
  ~SnowAndSoil() {
    soil->Cleanup();
    snow->Cleanup();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  Stack GetStack(const std::string& name) {
    const int e = RegistryIndex(*setting.reader.d, name, true);
    return e > 0 ? setting.reader.table[e].stack : nullptr;
  }
  // Every layer holding snow keeps its water in a thinner layer.
  void Press(double density) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int k = 1; k <= 5; ++k) {
          const double water = GetStack("SnowWaterEquivalentSolid")[r][c][k] +
                               GetStack("SnowWaterEquivalentLiquid")[r][c][k];
          if (GetStack("SnowWaterEquivalentSolid")[r][c][k] <= 0) continue;
          GetStack("SnowLayerThickness")[r][c][k] = water / (density * 1000);
          GetStack("SnowDensity")[r][c][k] = density;
        }
  }
  // Snow layers, soil and the step's transpiration (mm).
  double CellWater(int r, int c) {
    double water = Get("real_transpiration0")[r][c];
    for (int k = 1; k <= 5; ++k)
      water += GetStack("SnowWaterEquivalentSolid")[r][c][k] +
               GetStack("SnowWaterEquivalentLiquid")[r][c][k];
    for (int j = 1; j <= 10; ++j) water += GetStack("theta")[r][c][j] * 200;
    return water;
  }
};

struct SnowAndSoilRun {
  double worstStep = 0, worstPack = 0, peakPack = 0, endPack = 0;
  WaterBalanceTrace trace;  // the soil columns' own sub-step balance
  std::vector<double> values;
};

// Two days of snow at -6 degC, then two days of thaw with rain; the worst
// closure of a cell's water over a model step (change = snowfall +
// rainfall - outflows) and of the pack against its layers. A thaw density
// above 0 presses every layer to it when the thaw begins (1: as dense as
// water, as a state file may give or the layer update leaves a layer that
// holds more ice than its volume).
SnowAndSoilRun SnowAndSoilDays(int subSteps, int threads, double thawDensity = 0) {
  SnowAndSoil m(subSteps);
  omp_set_num_threads(threads);
  omp_set_schedule(omp_sched_dynamic, 1);
  SnowAndSoilRun run;
  for (int hour = 0; hour < 96; ++hour) {
    std::vector<double> before;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        m.Get("temperature")[r][c] = hour < 48 ? -6.0 : 2.0 + c;
        m.Get("precipitation")[r][c] = hour % 12 < 3 ? 0.6 * c : 0.0;
        m.Get("pot_transpiration1")[r][c] = 0.05;
        m.Get("vegetation_coverage_degree1")[r][c] = 0.8;
        m.Get("snow_evaporation")[r][c] = 0;
        before.push_back(m.CellWater(r, c));
      }
    const ModelDate date{hour % 24 + 1, 1 + hour / 24, 3, 2001};
    if (hour == 48 && thawDensity > 0) m.Press(thawDensity);
    m.snow->RunSnowStep(date);
    std::vector<double> outflow(8, 0.0);
    for (int k = 0; k < subSteps; ++k) {
      m.soil->SolveSoilColumns(&run.trace);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
          for (const char* name : {"directflow", "interflow", "baseflow"})
            outflow[static_cast<std::size_t>((r - 1) * 4 + c - 1)] += m.Get(name)[r][c];
    }
    m.snow->FinishSnowStep(date);
    double pack = 0;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        const std::size_t i = static_cast<std::size_t>((r - 1) * 4 + c - 1);
        const double input = m.Get("snow_fraction")[r][c] + m.Get("rain_fraction")[r][c];
        const double closure = m.CellWater(r, c) - before[i] - input + outflow[i];
        run.worstStep = std::max(run.worstStep, std::fabs(closure));
        double layers = 0;
        for (int k = 1; k <= 5; ++k) layers += m.GetStack("SnowWaterEquivalentSolid")[r][c][k];
        run.worstPack = std::max(run.worstPack, std::fabs(layers - m.snow->Solid()[r][c]));
        pack += layers;
      }
    run.peakPack = std::max(run.peakPack, pack);
    run.endPack = pack;
  }
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      run.values.push_back(m.CellWater(r, c));
      run.values.push_back(m.Get("upperIndexSnow")[r][c]);
      run.values.push_back(m.snow->Solid()[r][c]);
      run.values.push_back(m.GetStack("Soil_Temperature_Stack")[r][c][1]);
    }
  omp_set_num_threads(2);
  return run;
}

}  // namespace

TEST(HeatLayeredSnowModel, SnowModelAndSoilColumnsCloseTheWaterOfEveryModelStep) {
  for (int subSteps : {1, 2}) {
    const SnowAndSoilRun one = SnowAndSoilDays(subSteps, 1);
    EXPECT_LT(one.worstStep, 1e-8) << subSteps;
    EXPECT_LT(one.worstPack, 1e-9) << subSteps;
    EXPECT_LT(one.trace.worst, 1e-8) << subSteps;
    // The cold days built a pack in the layers; the thaw melted some of it.
    EXPECT_GT(one.peakPack, 20) << subSteps;
    EXPECT_LT(one.endPack, one.peakPack) << subSteps;
    const SnowAndSoilRun four = SnowAndSoilDays(subSteps, 4);
    EXPECT_EQ(four.values, one.values) << subSteps;
  }
  // Layers as dense as water take the thaw's water: what their pores cannot
  // hold leaves the pack, none is cut off at a content of 1.
  for (double density : {0.95, 1.0}) {
    const SnowAndSoilRun dense = SnowAndSoilDays(1, 1, density);
    EXPECT_LT(dense.worstStep, 1e-8) << density;
    EXPECT_LT(dense.trace.worst, 1e-8) << density;
    EXPECT_EQ(dense.trace.clippedWater, 0) << density;
    EXPECT_LT(dense.endPack, dense.peakPack) << density;
  }
}

namespace {

// Glacier 5 covers (1, 1) whole, (2, 2) to 0.6 and (2, 3) to 0.3.
double GlacierFraction(int r, int c) {
  if (r == 1 && c == 1) return 1;
  if (r == 2 && c == 2) return 0.6;
  return r == 2 && c == 3 ? 0.3 : 0;
}

void DynamicGlacierGrids(kalmo_test::SerialReader& reader) {
  reader.Give("GlacierizedCells", "gc.asc",
              [&reader](int r, int c) { return reader.Valid(r, c) ? GlacierFraction(r, c) : kNo; });
  reader.Give("GlacierCodes", "codes.asc",
              [](int r, int c) { return GlacierFraction(r, c) > 0 ? 5.0 : kNo; });
  reader.Give("global_radiation", "radiation.asc",
              [&reader](int r, int c) { return reader.Valid(r, c) ? 150.0 : kNo; });
}

}  // namespace

TEST(HeatLayeredSnowModel, TheIceFreePartOfGlacierMethod13FeedsTheLayers) {
  // The energy balance of the ice-free part condenses and sublimates; the
  // layers take that as they take its snowfall and melt.
  for (const int minutes : {60, 1440}) {
    std::vector<double> results[2];
    for (int t = 0; t < 2; ++t) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      omp_set_schedule(omp_sched_dynamic, 1);
      LayeredSnowRun run(5, minutes, kalmo_test::DynamicIceFirn(13), DynamicGlacierGrids);
      ASSERT_TRUE(run.snow->Glaciers().On()) << run.s.Console();
      double worstBalance = 0, worstPack = 0, vapour = 0, stored = 0, onGlacier = 0;
      for (int step = 0; step < 40; ++step) {
        const auto [balance, pack] = run.Step(step, minutes);
        worstBalance = std::max(worstBalance, balance);
        worstPack = std::max(worstPack, pack);
        for (int c = 2; c <= 3; ++c) vapour += std::fabs(run.s.Get("snow_evaporation")[2][c]);
        stored = std::max(stored, run.Solid()[2][2][0]);
        onGlacier = std::max(onGlacier, run.snow->Glaciers().State()->solid[2][2]);
      }
      EXPECT_LT(worstBalance, 1e-9) << minutes;
      EXPECT_LT(worstPack, 1e-9) << minutes;
      EXPECT_GT(vapour, 0.01) << minutes;
      EXPECT_GT(stored, 5) << minutes;
      EXPECT_GT(onGlacier, 5) << minutes;  // the glacier part keeps its own pack
      results[t] = run.AllLevels();
    }
    EXPECT_EQ(results[0], results[1]) << minutes;
  }
  omp_set_num_threads(2);
}

TEST(HeatLayeredSnowModel, TheYearlyGlacierTransferTakesItsShareOfEveryLayer) {
  LayeredSnowRun run(1, 60, kalmo_test::DynamicIceFirn(11), DynamicGlacierGrids);
  ASSERT_TRUE(run.snow->Glaciers().On()) << run.s.Console();
  const GlacierState& g = *run.snow->Glaciers().State();
  schneemodellklasse& snow = *run.snow;
  Stack thickness = run.layers.stacks[2], density = run.layers.stacks[3];
  struct Cell {
    int r, c;
    double fraction;  // of the glacierized part at the transfer
    double ice, onGlacier;
    double moved;  // the pack's excess above 800 mm
  };
  // A whole glacier cell gives its pack to the ice; a part-glacier cell and
  // a cell founding a glacier move the excess; a shallow pack stays.
  const Cell cells[] = {{1, 1, 1, 900, 30, 0},
                        {2, 2, 0.6, 1000, 50, 204},
                        {1, 2, 0.25, 1200, 0, 404},
                        {2, 4, 0, 500, 0, 0}};
  auto water = [&run](int r, int c) {
    double sum = 0;
    for (int k = 1; k <= kN; ++k) sum += run.Solid()[r][c][k] + run.Liquid()[r][c][k];
    return sum;
  };
  for (const Cell& k : cells) {
    snow.AddSnowToLayers(k.r, k.c, false, 1, k.ice, -3);
    for (int l = 1; l <= kN; ++l) {
      run.Liquid()[k.r][k.c][l] = 1;
      density[k.r][k.c][l] = (run.Solid()[k.r][k.c][l] + 1) / (thickness[k.r][k.c][l] * 1000);
    }
    snow.Solid()[k.r][k.c] = k.ice;
    snow.Liquid()[k.r][k.c] = kN;
    snow.Total()[k.r][k.c] = k.ice + kN;
    g.solid[k.r][k.c] = g.total[k.r][k.c] = k.onGlacier;
  }
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      run.s.Get("temperature")[r][c] = run.s.Get("temperature_night")[r][c] = -5;
      run.s.Get("precipitation")[r][c] = 0;
    }
  const ModelDate evaluation{24, 10, 7, 2001};
  snow.RunSnowStep(evaluation);
  std::vector<double> before;
  for (const Cell& k : cells) before.push_back(water(k.r, k.c));
  snow.FinishSnowStep(evaluation);
  ASSERT_NE(run.s.Console().find("glaciers changed"), std::string::npos) << run.s.Console();
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    const Cell& k = cells[i];
    const int r = k.r, c = k.c;
    const double after = water(r, c);
    const double expected = k.fraction >= 1 ? 0 : before[i] - k.moved;
    EXPECT_NEAR(after, expected, 1e-9) << r << "," << c;
    EXPECT_NEAR(run.layers.Ice(r, c), snow.Solid()[r][c], 1e-9) << r << "," << c;
    EXPECT_EQ(run.Solid()[r][c][0], run.layers.Ice(r, c)) << r << "," << c;
    double liquid = 0;
    for (int l = 1; l <= kN; ++l) liquid += run.Liquid()[r][c][l];
    EXPECT_NEAR(liquid, snow.Liquid()[r][c], 1e-9) << r << "," << c;
    // Nothing reaches the soil after it took the step's input.
    EXPECT_EQ(run.Liquid()[r][c][0], 0) << r << "," << c;
    // The cell keeps its water: the part without glacier holds the layers,
    // the glacierized part the new firn level.
    if (k.fraction > 0) {
      const double f = k.fraction, old = GlacierFraction(r, c);
      const double now = (1 - f) * after + f * g.firn[r][c][1];
      EXPECT_NEAR(now, (1 - old) * before[i] + old * k.onGlacier, 1e-9) << r << "," << c;
    }
    // One unbroken run of layers from the upper index down to the ground,
    // each with its density.
    const int upper = static_cast<int>(run.layers.upper[r][c]);
    EXPECT_EQ(upper, k.fraction >= 1 ? kN + 1 : 1) << r << "," << c;
    for (int l = 1; l <= kN; ++l) {
      if (l < upper) {
        EXPECT_EQ(run.Solid()[r][c][l], 0) << r << "," << c << " " << l;
        EXPECT_EQ(thickness[r][c][l], kNo) << r << "," << c << " " << l;
        continue;
      }
      EXPECT_GT(run.Solid()[r][c][l], 0) << r << "," << c << " " << l;
      const double solidAndLiquid = run.Solid()[r][c][l] + run.Liquid()[r][c][l];
      EXPECT_NEAR(density[r][c][l], solidAndLiquid / (thickness[r][c][l] * 1000), 1e-12)
          << r << "," << c << " " << l;
    }
  }
}

TEST(HeatLayeredSnowModel, MembersOfResponseUnitsTakeTheLayersOfTheirMaster) {
  const std::vector<HRURecord> units = {{}, {1, "1", 1, 1}, {2, "2", 2, 1}};
  SnowAndSoil m(1, &units);
  const char* stacks[] = {"SnowWaterEquivalentSolid",
                          "SnowWaterEquivalentLiquid",
                          "Temperature_Stack_Snow",
                          "theta_Snow",
                          "hydraulic_heads_Snow",
                          "geodetic_height_Snow",
                          "q_down_Snow",
                          "SnowLayerThickness",
                          "SnowDensity"};
  // Read at points, the fluxes are held at every cell, members too.
  m.setting.reader.table[RegistryIndex(*m.setting.reader.d, "q_down_Snow", true)].sampledAtPoints =
      true;
  WaterBalanceTrace trace;
  double peak = 0;
  for (int hour = 0; hour < 72; ++hour) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        m.Get("temperature")[r][c] = hour < 48 ? -6.0 - r : 3.0;
        m.Get("precipitation")[r][c] = hour % 12 < 3 ? 0.6 * r : 0.0;
        m.Get("pot_transpiration1")[r][c] = 0.05;
        m.Get("vegetation_coverage_degree1")[r][c] = 0.8;
        m.Get("snow_evaporation")[r][c] = 0;
      }
    const ModelDate date{hour % 24 + 1, 1 + hour / 24, 3, 2001};
    m.snow->RunSnowStep(date);
    m.soil->SolveSoilColumns(&trace);
    m.soil->CopyMasterHRUResults();
    m.snow->FinishSnowStep(date);
    for (int r = 1; r <= 2; ++r) {
      peak = std::max(peak, m.GetStack("SnowWaterEquivalentSolid")[r][1][0]);
      for (int c = 2; c <= 4; ++c) {
        for (const char* name : stacks) {
          const Stack s = m.GetStack(name);
          ASSERT_NE(s, nullptr) << name;
          for (int l = 0; l <= 5; ++l)
            ASSERT_EQ(s[r][c][l], s[r][1][l])
                << name << " " << r << "," << c << " level " << l << " hour " << hour;
        }
        ASSERT_EQ(m.Get("upperIndexSnow")[r][c], m.Get("upperIndexSnow")[r][1]) << hour;
        double ice = 0;
        for (int l = 1; l <= 5; ++l) ice += m.GetStack("SnowWaterEquivalentSolid")[r][c][l];
        ASSERT_NEAR(ice, m.snow->Solid()[r][c], 1e-9) << r << "," << c << " hour " << hour;
      }
    }
  }
  EXPECT_GT(peak, 10);
}

// Above a cell's pack no layer holds a head, a height or a flux, and nothing
// of the cell its thread computed before reaches it: (1, 2) under one layer
// of snow gives the same stacks and the same dump files after a pack of
// five layers in (1, 1) as after bare ground there. Its stacks took the
// heads and heights of (1, 1)'s layers above its own, and the snapshot of
// its first water sub-step the start values of (1, 1)'s last one.
TEST(HeatLayeredSnowModel, LayersAboveAPackOweNothingToTheCellBefore) {
  const char* stacks[] = {"hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                          "theta_Snow"};
  const ModelDate date{5, 2, 3, 2001};
  std::vector<double> values[2];
  std::map<std::string, std::string> dumps[2];
  omp_set_num_threads(1);
  for (int before = 0; before < 2; ++before) {
    kalmo_test::TempDir dir;
    kalmo_test::InDirectory here(dir.path());
    // A baseflow far out of range dumps (1, 2).
    SnowAndSoil m(1, nullptr, DumpOptions{true, false, false, 0});
    m.setting.reader.table[RegistryIndex(*m.setting.reader.d, "q_down_Snow", true)]
        .sampledAtPoints = true;
    for (int k = 1; k <= 5; ++k) {
      m.GetStack("SnowWaterEquivalentSolid")[1][1][k] = before ? 12.0 : 0.0;
      m.GetStack("SnowWaterEquivalentSolid")[1][2][k] = k == 5 ? 8.0 : 0.0;
    }
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        m.Get("temperature")[r][c] = -6;
        m.Get("precipitation")[r][c] = 0;
        m.Get("snow_evaporation")[r][c] = 0;
      }
    m.Get("baseflow")[1][2] = 50;
    m.snow->RunSnowStep(date);
    m.soil->SolveSoilColumns();
    m.snow->FinishSnowStep(date);
    ASSERT_EQ(m.Get("upperIndexSnow")[1][1], before ? 1 : 6);
    ASSERT_EQ(m.Get("upperIndexSnow")[1][2], 5);
    for (const char* name : stacks)
      for (int k = 1; k <= 5; ++k) values[before].push_back(m.GetStack(name)[1][2][k]);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().string().find("_dump_row_1_col_2_") != std::string::npos)
        dumps[before][e.path().filename().string()] = kalmo_test::ReadTextFile(e.path().string());
    const double* heads = m.GetStack("hydraulic_heads_Snow")[1][2];
    const double* heights = m.GetStack("geodetic_height_Snow")[1][2];
    const double* flux = m.GetStack("q_down_Snow")[1][2];
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(heads[k], kNo) << k;
      EXPECT_EQ(heights[k], kNo) << k;
      EXPECT_EQ(flux[k], 0) << k;
    }
    // The pack's surface and its layer.
    EXPECT_NEAR(heights[4] - heights[5], m.GetStack("SnowLayerThickness")[1][2][5], 1e-12);
    EXPECT_NE(heads[5], kNo);
  }
  omp_set_num_threads(2);
  EXPECT_EQ(values[1], values[0]);
  // Each of the two water sub-steps writes the binary file and its text copy.
  ASSERT_EQ(dumps[0].size(), 4u);
  EXPECT_TRUE(dumps[1] == dumps[0]);
}
