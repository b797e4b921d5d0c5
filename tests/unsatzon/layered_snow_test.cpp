// The layered snow pack of one cell: new snow and melt on the snow side,
// and the layer update after a solution of the column (drainage, removal,
// compaction, merging) with its water balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "snow/snow_layer_distribution.h"
#include "snow/snow_layer_stacks.h"
#include "snow/snowmod.h"
#include "unsatzon/layered_snow_column.h"
#include "unsatzon/layered_snow_update.h"
#include "vertical_module_fixture.h"

namespace {

constexpr double kNo = -9999;

// A snow type of N layers of the given nominal thickness and density.
SoilTypeRecord SnowType(int n, double thickness, double density) {
  SoilTypeRecord t(1);
  t.layerCount = n;
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  t.thickness.assign(size, thickness);
  t.DryDensity.assign(size, density);
  t.alpha.assign(size, 5.0);
  t.Par_n.assign(size, 2.0);
  t.Par_m.assign(size, 0.5);
  t.theta_sat.assign(size, 0.9);
  t.theta_res.assign(size, 0.02);
  return t;
}

struct Levels {
  explicit Levels(int n)
      : solid(n + 1, 0), liquid(n + 1, 0), thick(n + 1, kNo), dens(n + 1, kNo), temp(n + 1, kNo) {}
  snow_layers::SnowLayerLevels View(bool heat = true) {
    return {solid.data(), liquid.data(), thick.data(), dens.data(), heat ? temp.data() : nullptr};
  }
  std::vector<double> solid, liquid, thick, dens, temp;
};

TEST(HeatLayeredSnow, NewSnowFillsFromTheBottomLayerUp) {
  const int n = 4;
  const SoilTypeRecord type = SnowType(n, 0.05, 100);
  Levels cell(n);
  const int upper = snow_layers::DistributeSnowInLayers(type, n, -2, cell.View(), n + 1, 1, 10, -5);
  EXPECT_EQ(upper, n - 1);
  EXPECT_NEAR(cell.solid[n], 5, 1e-12);
  EXPECT_NEAR(cell.solid[n - 1], 5, 1e-12);
  EXPECT_NEAR(cell.thick[n], 0.05, 1e-12);
  EXPECT_NEAR(cell.solid[0], 10, 1e-12);
  EXPECT_NEAR(cell.temp[n], -7, 1e-12);  // air -5, offset -2
  EXPECT_EQ(cell.thick[n - 2], kNo);
  // Warm air gives new snow at 0 degC.
  Levels warm(n);
  snow_layers::DistributeSnowInLayers(type, n, -2, warm.View(), n + 1, 1, 1, 3);
  EXPECT_EQ(warm.temp[n], 0);
  // The top place takes any rest without limit.
  Levels deep(2);
  EXPECT_EQ(snow_layers::DistributeSnowInLayers(SnowType(2, 0.05, 100), 2, 0, deep.View(false), 3,
                                                1, 100, -5),
            1);
  EXPECT_NEAR(deep.solid[1], 95, 1e-12);
}

TEST(HeatLayeredSnow, MeltEmptiesTopLayersFirst) {
  const int n = 3;
  const SoilTypeRecord type = SnowType(n, 0.05, 100);
  Levels cell(n);
  cell.solid = {15, 0, 5, 10};
  cell.liquid = {0, 0, 0.4, 0.2};
  cell.thick = {kNo, kNo, 0.054, 0.102};
  cell.dens = {kNo, kNo, 5.4 / 54, 10.2 / 102};
  const int upper = snow_layers::DistributeSnowInLayers(type, n, 0, cell.View(), 2, 1, -8, 0);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(cell.solid[2], 0);
  EXPECT_NEAR(cell.liquid[0], 0.4, 1e-12);  // the emptied layer's liquid
  EXPECT_EQ(cell.thick[2], kNo);
  EXPECT_EQ(cell.temp[2], kNo);
  EXPECT_NEAR(cell.solid[3], 7, 1e-12);
  EXPECT_NEAR(cell.thick[3], 7.2 / 0.1 / 1000, 1e-12);
  EXPECT_NEAR(cell.solid[0], 7, 1e-12);
}

// One cell's update arrays: N snow layers, the column's element 0 the
// bottom snow layer.
struct Pack {
  explicit Pack(int n, double thickness = 0.05, double density = 100)
      : type(SnowType(n, thickness, density)),
        solid(n + 1, 0),
        liquid(n + 1, 0),
        dens(n + 1, kNo),
        theta(n + 1, kNo),
        sat(n + 1, 0.9),
        thick(n + 1, kNo),
        f(n + 1, 0),
        temp(n + 1, kNo) {
    params.layers = n;
    params.type = &type;
  }
  // Layer k holding ice and liquid (mm) over the given thickness.
  void Set(int k, double ice, double water, double thickness, double temperature = -1) {
    solid[k] = ice;
    liquid[k] = water;
    thick[k] = thickness;
    theta[k] = (ice + water) / (thickness * 1000);
    dens[k] = theta[k];
    f[k] = ice + water > 0 ? water / (ice + water) : 0;
    temp[k] = temperature;
  }
  double Update() {
    const int n = params.layers;
    const layered_snow::SnowLayerArrays a{solid.data(),     liquid.data(),  dens.data(),
                                          theta.data() + n, sat.data() + n, thick.data() + n,
                                          f.data() + n,     temp.data() + n};
    return layered_snow::UpdateSnowLayers(params, a);
  }
  double Held() const {
    double w = 0;
    for (std::size_t k = 1; k < solid.size(); ++k) w += solid[k] + liquid[k];
    return w;
  }
  SoilTypeRecord type;
  layered_snow::SnowLayerParameters params;
  std::vector<double> solid, liquid, dens, theta, sat, thick, f, temp;
};

TEST(HeatLayeredSnow, LiquidAboveHoldingCapacityDrains) {
  Pack p(1, 0.2);
  p.Set(1, 10, 3, 0.1);
  const double released = p.Update();
  EXPECT_NEAR(released, 2, 1e-12);
  EXPECT_NEAR(p.liquid[1], 1, 1e-12);
  EXPECT_NEAR(p.f[1], 1.0 / 11, 1e-12);
  const double f = 1.0 / 11, m = 0.5, n = 2, alpha = 5;
  EXPECT_NEAR(p.temp[1],
              -std::pow(std::pow(1 - f, 1 / m), 1 / n) / (1.22 * alpha * std::pow(f, 1 / (m * n))),
              1e-12);
  EXPECT_NEAR(p.thick[1], 0.1 * 11 / 13, 1e-12);
  // Without holding capacity all liquid leaves and the layer cools by 2 K.
  Pack dry(1, 0.2);
  dry.params.holdingCapacity = 0;
  dry.Set(1, 10, 3, 0.1, -1);
  EXPECT_NEAR(dry.Update(), 3, 1e-12);
  EXPECT_EQ(dry.liquid[1], 0);
  EXPECT_NEAR(dry.temp[1], -3, 1e-12);
}

TEST(HeatLayeredSnow, LayerWithoutIceIsRemovedWithItsWater) {
  Pack p(3, 0.05);
  p.Set(1, 0, 0, 0.01);
  p.theta[1] = kNo;  // empty top place
  p.Set(2, 4, 0.1, 0.04, -3);
  p.Set(3, 0.04, 0.0, 0.001, -1);
  const double before = p.Held();
  const double released = p.Update();
  // The 0.04 mm of ice go with the released water; the layer above moves
  // down into the place on the ground.
  EXPECT_NEAR(released + p.Held(), before, 1e-12);
  EXPECT_GE(released, 0.04 - 1e-12);
  EXPECT_NEAR(p.solid[3], 4, 1e-12);
  EXPECT_EQ(p.temp[3], -3);
  EXPECT_EQ(p.solid[2], 0);
  EXPECT_EQ(p.theta[2], kNo);
}

TEST(HeatLayeredSnow, SplitOfTheTopLayerKeepsTheThickness) {
  // The ground layer empties; the layers above move down and the top
  // layer (0.08 m, thicker than the nominal 0.05 m) splits in two.
  Pack p(3, 0.05);
  p.params.holdingCapacity = 1;
  p.Set(1, 8, 0.8, 0.08, -2);
  p.Set(2, 5, 0, 0.05, -1);
  p.Set(3, 0.01, 0, 0.001);
  p.Update();
  EXPECT_NEAR(p.thick[1] + p.thick[2], 0.08, 1e-12);
  EXPECT_NEAR(p.thick[2], 0.05, 1e-12);
  EXPECT_NEAR(p.solid[1] + p.solid[2], 8, 1e-12);
  EXPECT_NEAR(p.liquid[1] + p.liquid[2], 0.8, 1e-12);
  EXPECT_NEAR(p.theta[1], p.theta[2], 1e-12);
  EXPECT_NEAR(p.solid[3], 5, 1e-12);
}

TEST(HeatLayeredSnow, CompactionMergesThinLayersByHeatCapacity) {
  // Light snow on the ground compacts to a quarter of its nominal
  // thickness or less and takes in the layer above.
  Pack p(3, 0.1, 400);
  p.params.holdingCapacity = 1;
  p.Set(2, 20, 0, 0.2, -10);
  p.Set(3, 2, 1, 0.1, -1);  // density 0.03, nominal 0.4: 0.0075 m thick
  p.theta[1] = kNo;
  const double released = p.Update();
  EXPECT_EQ(released, 0);
  const double ci = 2090, cw = 4187;
  EXPECT_NEAR(p.temp[3], ((2 * ci + 1 * cw) * -1 + 20 * ci * -10) / (22 * ci + cw), 1e-9);
  EXPECT_NEAR(p.solid[3] + p.solid[2], 22, 1e-12);
  EXPECT_NEAR(p.Held(), 23, 1e-12);
  // One layer never merges.
  Pack one(1, 0.1, 400);
  one.params.holdingCapacity = 1;
  one.Set(1, 2, 1, 0.1);
  one.Update();
  EXPECT_NEAR(one.thick[1], 0.1, 1e-12);
}

TEST(HeatLayeredSnow, UpdateKeepsTheWaterOfThePack) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + trial % 5;
    Pack p(n, 0.05 + 0.1 * u(random), 100 + 300 * u(random));
    p.params.holdingCapacity = 0.2 * u(random);
    const int top = 1 + static_cast<int>(u(random) * n);
    for (int k = 1; k <= n; ++k) {
      p.theta[k] = kNo;
      if (k < top) continue;
      const double ice = u(random) < 0.2 ? 0.04 * u(random) : 30 * u(random);
      const double water = 5 * u(random);
      p.Set(k, ice, water, (ice + water) / (1000 * (0.05 + 0.8 * u(random))) + 1e-4,
            -5 * u(random));
    }
    double before = 0;
    for (int k = 1; k <= n; ++k)
      if (p.theta[k] >= 0) before += p.theta[k] * p.thick[k] * 1000;
    const double released = p.Update();
    EXPECT_GE(released, -1e-12) << trial;
    EXPECT_NEAR(released + p.Held(), before, 1e-9 * (before + 1)) << trial;
    for (int k = 1; k <= n; ++k) {
      if (p.theta[k] >= 0) {
        EXPECT_NEAR(p.theta[k] * p.thick[k] * 1000, p.solid[k] + p.liquid[k], 1e-9);
      }
    }
  }
}

TEST(HeatLayeredSnow, LayerDenserThanItsSaturationKeepsItsWaterUntilItVanishes) {
  // The thin ground layer of a pack that melts away: mostly ice, a tenth
  // of it liquid by the heat transfer's freezing curve. Draining shrinks
  // the layer with its water until its ice alone fills more than its
  // volume.
  constexpr int kLayers = 5;
  struct Case {
    double theta, thick, ice;
  };
  for (const Case& t :
       {Case{0.998690507, 0.000209075733, 0.208801949}, Case{0.9, 0.000186486822, 0.188022779}}) {
    Pack p(kLayers, 0.1, 150);
    p.theta[kLayers] = p.dens[kLayers] = t.theta;
    p.thick[kLayers] = t.thick;
    p.solid[kLayers] = t.ice;
    p.f[kLayers] = 0.0995161726;
    p.temp[kLayers] = -0.1;
    const double before = t.theta * t.thick * 1000;
    const double released = p.Update();
    EXPECT_NEAR(released + p.Held(), before, 1e-15) << t.theta;
    EXPECT_LE(p.theta[kLayers], 1) << t.theta;
    EXPECT_NEAR(p.theta[kLayers] * p.thick[kLayers] * 1000, p.Held(), 1e-15) << t.theta;
  }
  // Solutions that take the layer's water above saturation out at its top
  // and updates that drain it, until the layer is gone: every mm is in the
  // layer, has left at the top or was released.
  Pack p(kLayers, 0.1, 150);
  p.theta[kLayers] = p.dens[kLayers] = 0.9;
  p.thick[kLayers] = 0.002;
  p.solid[kLayers] = 1.8;
  p.temp[kLayers] = -0.1;
  const double start = 1.8;
  double left = 0, released = 0;
  int updates = 0;
  for (; p.theta[kLayers] >= 0 && updates < 200; ++updates) {
    const double above = std::max(0.0, p.theta[kLayers] - 0.9) * p.thick[kLayers] * 1000;
    left += above;
    p.theta[kLayers] -= above / (p.thick[kLayers] * 1000);
    p.f[kLayers] = 0.0995161726;
    released += p.Update();
    EXPECT_LE(p.theta[kLayers], 1) << updates;
    EXPECT_NEAR(left + released + p.Held(), start, 1e-13) << updates;
  }
  EXPECT_LT(p.theta[kLayers], 0);
  EXPECT_GT(updates, 10);
}

TEST(HeatLayeredSnow, SnowModelPutsSnowIntoTheCellsLayers) {
  kalmo_test::ModuleSettings s;
  s.Control("[snow_model]\n0 switch\n60 interval\n");
  int errorWord = 1;
  SnowModelArgs a;
  a.base = s.args;
  schneemodellklasse snow(errorWord, a);
  ASSERT_EQ(errorWord, 0);
  const int n = 4;
  SoilTypeTable types{SoilTypeRecord(1), SnowType(n, 0.05, 100)};
  types[0].layerCount = n;
  // One cell (2, 3) of stand-in stacks.
  Levels cell(n);
  std::vector<double*> levels[5];
  std::vector<double**> rows[5];
  Stack stacks[5];
  double* arrays[5] = {cell.solid.data(), cell.liquid.data(), cell.thick.data(), cell.dens.data(),
                       cell.temp.data()};
  for (int k = 0; k < 5; ++k) {
    levels[k].assign(4, nullptr);
    levels[k][3] = arrays[k];
    rows[k].assign(3, nullptr);
    rows[k][2] = levels[k].data();
    stacks[k] = rows[k].data();
  }
  std::vector<double> upperRow(4, n + 1);
  std::vector<double*> upper(3, nullptr);
  upper[2] = upperRow.data();
  // The glacier part of a cell has no layers: the model, with no stacks
  // attached, must not reach for them.
  snow.AddSnowToLayers(2, 3, true, 1, 10, -5);
  SnowLayerStacks layers;
  SnowLayerStacks::Links links;
  links.types = &types;
  links.freshSnowTemperatureOffset = -2;
  links.solid = stacks[0];
  links.liquid = stacks[1];
  links.thickness = stacks[2];
  links.density = stacks[3];
  links.temperature = stacks[4];
  links.upperIndex = upper.data();
  layers.Attach(links);
  layers.Distribute(2, 3, 0.5, 20, -5);
  EXPECT_EQ(upperRow[3], n - 1);
  EXPECT_NEAR(cell.solid[n], 5, 1e-12);
  EXPECT_NEAR(cell.solid[0], 10, 1e-12);
  EXPECT_NEAR(cell.temp[n], -7, 1e-12);
}

TEST(HeatLayeredSnow, SnowPartOfTheColumnAndThePackTotals) {
  const int n = 4;
  const SoilTypeRecord type = SnowType(n, 0.05, 200);
  Levels cell(n);
  cell.solid = {0, 0, 0, 6, 10};
  cell.liquid = {0, 0, 0, 0.5, 1};
  cell.thick[4] = 0.06;
  cell.temp[4] = -3;
  // Column elements -4..2: four snow places, the surface, soil layers 1, 2.
  std::vector<double> thick(7, 0), sat(7, 0), res(7, 0), theta(7, 0), T(7, 0);
  T[5] = 4;  // soil layer 1
  const layered_snow::SnowLevels levels{cell.solid.data(), cell.liquid.data(), cell.thick.data(),
                                        cell.dens.data(), cell.temp.data()};
  const layered_snow::SnowColumn column{thick.data() + 4, sat.data() + 4, res.data() + 4,
                                        theta.data() + 4, T.data() + 4};
  int top = 0;
  EXPECT_EQ(layered_snow::LoadSnowColumn(type, n, levels, column, top), 3);
  EXPECT_EQ(top, -2);  // layers 3 and 4 (elements -1 and 0) hold ice
  EXPECT_NEAR(theta[4], 11 / 60.0, 1e-12);
  EXPECT_NEAR(cell.dens[3], 0.2, 1e-12);  // the nominal density
  EXPECT_NEAR(thick[3], 6.5 / 0.2 / 1000, 1e-12);
  EXPECT_EQ(T[3], -3);  // no temperature yet: that of the layer below, at most 0
  EXPECT_EQ(T[4], -3);  // bottom snow layer
  EXPECT_EQ(theta[2], kNo);
  EXPECT_EQ(cell.thick[2], kNo);
  EXPECT_EQ(thick[1], 0.05);  // absent places keep the nominal thickness
  // The update removed the upper layer's ice; the totals follow.
  cell.solid[3] = 0;
  const layered_snow::PackTotals totals = layered_snow::StoreSnowColumn(n, levels, column, 17.5);
  EXPECT_EQ(totals.upperIndex, 4);
  EXPECT_NEAR(totals.solid, 10, 1e-12);
  EXPECT_NEAR(totals.liquid, 1.5, 1e-12);
  EXPECT_NEAR(totals.melt, 6, 1e-12);
  EXPECT_NEAR(cell.solid[0], 10, 1e-12);
  EXPECT_EQ(cell.thick[3], kNo);
}

}  // namespace
