// Exchange of a soil column with a river and through macropores.
#include <gtest/gtest.h>

#include <vector>

#include "unsatzon/macropore_infiltration.h"
#include "unsatzon/river_exchange.h"

namespace {

using namespace soil_exchange;

// A soil of n layers of 0.2 m, saturated at 0.4, with its retention tables.
SoilTypeRecord Soil(int n) {
  SoilTypeRecord s(1);
  s.layerCount = n;
  s.CreateLayerArrays();
  for (int l = 0; l <= n; ++l) {
    const std::size_t i = static_cast<std::size_t>(l);
    s.thickness[i] = 0.2;
    s.theta_sat[i] = 0.4;
    s.theta_res[i] = 0.05;
    s.alpha[i] = 2.0;
    s.Par_n[i] = 1.5;
    s.Par_m[i] = 1 - 1 / 1.5;
    s.ksat[i] = 1e-5;
  }
  s.BuildAllLayerTables();
  return s;
}

struct Column {
  explicit Column(int n, double theta = 0.35)
      : soil(Soil(n)),
        z(n + 1),
        head(n + 1),
        d(n + 1, 0.2),
        sat(n + 1, 0.4),
        t0(n + 1, theta),
        ti(n + 1, theta),
        in(n + 1, 9),
        out(n + 1, 9) {
    z[0] = 100;
    for (int l = 1; l <= n; ++l) z[l] = z[l - 1] - 0.2;
    for (int l = 1; l <= n; ++l) head[l] = 98;  // a table low in the column
  }
  RiverColumn View(int g) {
    return {soil.layerCount, g,         &soil,     z.data(),  head.data(), d.data(),
            sat.data(),      t0.data(), ti.data(), in.data(), out.data()};
  }
  SoilTypeRecord soil;
  std::vector<double> z, head, d, sat, t0, ti, in, out;
};

TEST(HeatLayeredSnow, RiverExfiltration) {
  Column c(10);
  RiverCell cell{1.0, 5.0, 1e-6, -0.5, false};  // table 0.5 m above the bed
  const double dt = 3600;
  const RiverExchange e = ExchangeWithRiver(cell, {}, c.View(3), dt, 100);
  // 2.5e-8 m/s wanted; the layers 3..5 hold enough drainable water.
  EXPECT_NEAR(e.exfiltration, 2.5e-8, 1e-20);
  EXPECT_EQ(e.infiltration, 0);
  double sum = 0;
  for (int l = 1; l <= 10; ++l) sum += c.out[l];
  EXPECT_NEAR(sum, 2.5e-8, 1e-20);
  EXPECT_GT(c.out[3], 0);
  // No bed depth or width: nothing, and the layer rates are cleared.
  for (RiverCell none : {RiverCell{0, 5, 1e-6, -0.5, false}, RiverCell{1, 0, 1e-6, -0.5, false}}) {
    const RiverExchange n = ExchangeWithRiver(none, {}, c.View(3), dt, 100);
    EXPECT_EQ(n.exfiltration, 0);
    EXPECT_EQ(c.out[3], 0);
  }
  // A groundwater layer at field capacity has nothing to give.
  const double fc = c.soil.ThetaFromSuction(3, 3.45);
  c.t0.assign(11, fc);
  c.ti.assign(11, fc);
  EXPECT_EQ(ExchangeWithRiver(cell, {}, c.View(3), dt, 100).exfiltration, 0);
}

TEST(HeatLayeredSnow, RiverInfiltrationOnlyWhenSwitchedOnAndWithFreeFlow) {
  Column c(10, 0.2);
  RiverCell cell{0.5, 5.0, 1e-6, -1.5, true};  // table 1 m below the bed
  RiverState river{2.0, 1.0, 2.0};
  const RiverExchange e = ExchangeWithRiver(cell, river, c.View(8), 3600, 100);
  EXPECT_GT(e.infiltration, 0);
  EXPECT_EQ(e.exfiltration, 0);
  double sum = 0;
  for (int l = 1; l <= 10; ++l) sum += c.in[l];
  EXPECT_NEAR(sum, e.infiltration, 1e-18);
  // Exfiltration only (no infiltration switch or no river link).
  cell.infiltrates = false;
  EXPECT_EQ(ExchangeWithRiver(cell, river, c.View(8), 3600, 100).infiltration, 0);
  // A river whose flow is all booked gives nothing.
  cell.infiltrates = true;
  river.freeFlow = 0;
  EXPECT_EQ(ExchangeWithRiver(cell, river, c.View(8), 3600, 100).infiltration, 0);
}

TEST(HeatLayeredSnow, RiverInfiltrationFillsTheLayersBelowTheWaterWorkedByHand) {
  // Bed 1.3 m deep (bed layer 7, R = 98.7 m), 0.8 m of water in the 5 m wide
  // river (4 m3/s at 1 m/s: level 99.5 m, surface 0.5 m deep in layer 3, so
  // the layers from 5 down take water). Every layer has room for
  // (0.4 - 0.35) 0.2 m / 3600 s. Head at the bed 98.9 m, at the table 98.5 m.
  const double room = 0.05 * 0.2 / 3600;
  struct Case {
    const char* what;
    int g;
    double leakance;
    double wanted;               // (level - soil level) K W dx / dx^2
    std::vector<double> inflow;  // layers 1..10
  };
  const Case cases[] = {
      {"table below the bed: from the bed's head, the bed layer first",
       9,
       1e-4,
       3e-6,
       {0, 0, 0, 0, 0, 0, room, 3e-6 - room, 0, 0}},
      {"table below the bed: bed to table, then upwards to below the water",
       9,
       1e-3,
       5 * room,
       {0, 0, 0, 0, room, room, room, room, room, 0}},
      {"table above the bed layer: from the table, upwards from the bed",
       5,
       1e-4,
       5e-6,
       {0, 0, 0, 0, 5e-6 - room, room, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    Column c(10);
    c.head[7] = 98.9;
    c.head[9] = 98.5;
    const RiverCell cell{1.3, 5.0, k.leakance, -1.5, true};  // table at 98.5 m
    const RiverExchange e = ExchangeWithRiver(cell, {4.0, 1.0, 4.0}, c.View(k.g), 3600, 100);
    EXPECT_NEAR(e.infiltration, k.wanted, 1e-9 * k.wanted) << k.what;
    for (int l = 1; l <= 10; ++l)
      EXPECT_NEAR(c.in[l], k.inflow[l - 1], 1e-9 * room) << k.what << ", layer " << l;
  }
}

TEST(HeatLayeredSnow, RiverCellsBookedInRowOrderNeverExceedTheFlow) {
  // 20 cells of one link with little flow: each books before the next
  // reads the free flow.
  const double flow = 1e-4, cellSize = 100;
  double booked = 0;
  for (int cellIndex = 0; cellIndex < 20; ++cellIndex) {
    Column c(10, 0.2);
    const RiverCell cell{0.5, 5.0, 1e-5, -1.5, true};
    const RiverState river{flow, 0.5, flow - booked};
    const RiverExchange e = ExchangeWithRiver(cell, river, c.View(8), 3600, cellSize);
    booked += cellSize * (cellSize * e.infiltration);
  }
  EXPECT_LE(booked, flow * (1 + 1e-12));
  EXPECT_GT(booked, 0.5 * flow);
}

TEST(HeatLayeredSnow, MacroporesTakeTheExcessDeepestFirst) {
  SoilTypeRecord soil = Soil(5);
  soil.PMacroThresh = 1e-6;
  soil.MacroCapacity = 1e-6;
  soil.MacroDepth = 0.5;  // centres at 0.1 and 0.3 m lie above it
  soil.CapacityRedu = 1.0;
  std::vector<double> d(6, 0.2), sat(6, 0.4), theta(6, 0.2), cap(6, 0), W(6, 9);
  const double fw = 1000 * 600;
  double rate = 1e-6;  // at the threshold: nothing
  EXPECT_EQ(InfiltrateMacropores(rate, soil, d.data(), cap.data(), sat.data(), fw, theta.data(),
                                 W.data()),
            0);
  EXPECT_EQ(rate, 1e-6);
  EXPECT_EQ(W[2], 0);
  rate = 1.2e-6;  // 0.2e-6 above: all into layer 2
  const double taken = InfiltrateMacropores(rate, soil, d.data(), cap.data(), sat.data(), fw,
                                            theta.data(), W.data());
  EXPECT_NEAR(taken, 0.2e-6 * fw, 1e-15);
  EXPECT_NEAR(W[2], 0.2e-6, 1e-18);
  EXPECT_EQ(W[1], 0);
  EXPECT_EQ(W[3], 0);
  EXPECT_NEAR(theta[2], 0.2 + 0.2e-6 * fw / 200, 1e-15);
  EXPECT_NEAR(rate, 1e-6, 1e-18);
  // A macropore depth above half the first layer: none.
  soil.MacroDepth = 0.09;
  rate = 5e-6;
  EXPECT_EQ(InfiltrateMacropores(rate, soil, d.data(), cap.data(), sat.data(), fw, theta.data(),
                                 W.data()),
            0);
  EXPECT_EQ(rate, 5e-6);
}

// Five layers of 0.5 m, centres at 0.25, 0.75 and 1.25 m; a capacity of
// 8e-6 m/s reduced by 1/16 a metre is 4e-6, 1e-6 and 0.25e-6 m/s at those
// centres. The excess above the threshold (at most the capacity) fills the
// deepest layer whose centre lies above the macropore depth first, each
// layer up to its capacity or its room, and what is left stays on top.
TEST(HeatLayeredSnow, MacroporeCapacityShrinksWithTheDepthOfEachLayersCentre) {
  struct Case {
    const char* what;
    double macroDepth, fw, rate, theta3;
    std::vector<double> inflow;  // layers 1..5
    double rateLeft;
  };
  const double room3 = 0.001 * 0.5 * 1000 / 3.6e6;  // 0.5 mm left in layer 3
  const Case cases[] = {
      {"excess below the capacities", 1.3, 6e5, 3e-6, 0.2, {1.75e-6, 1e-6, 0.25e-6, 0, 0}, 0},
      {"excess above them: each layer its capacity",
       1.3,
       6e5,
       9e-6,
       0.2,
       {4e-6, 1e-6, 0.25e-6, 0, 0},
       9e-6 - 5.25e-6},
      {"a centre on the macropore depth is not reached",
       1.25,
       6e5,
       9e-6,
       0.2,
       {4e-6, 1e-6, 0, 0, 0},
       4e-6},
      {"a nearly saturated layer takes its room",
       1.3,
       3.6e6,
       3e-6,
       0.399,
       {3e-6 - 1e-6 - room3, 1e-6, room3, 0, 0},
       0},
  };
  for (const Case& k : cases) {
    SoilTypeRecord soil = Soil(5);
    soil.PMacroThresh = 0;
    soil.MacroCapacity = 8e-6;
    soil.MacroDepth = k.macroDepth;
    soil.CapacityRedu = 1.0 / 16;
    std::vector<double> d(6, 0.5), sat(6, 0.4), theta(6, 0.2), cap(6, 0), W(6, 9);
    theta[3] = k.theta3;
    const std::vector<double> before = theta;
    double rate = k.rate;
    const double taken = InfiltrateMacropores(rate, soil, d.data(), cap.data(), sat.data(), k.fw,
                                              theta.data(), W.data());
    const double capacity[] = {4e-6, 1e-6, 0.25e-6};
    const int deepest = k.macroDepth > 1.25 ? 3 : 2;
    for (int l = 1; l <= deepest; ++l)
      EXPECT_NEAR(cap[l], capacity[l - 1], 1e-18) << k.what << ", layer " << l;
    double stored = 0, flowed = 0;
    for (int l = 1; l <= 5; ++l) {
      EXPECT_NEAR(W[l], k.inflow[l - 1], 1e-18) << k.what << ", layer " << l;
      stored += (theta[l] - before[l]) * d[l] * 1000;
      flowed += W[l];
    }
    // What the layers gained is what left the input.
    EXPECT_NEAR(rate, k.rateLeft, 1e-18) << k.what;
    EXPECT_NEAR(taken, (k.rate - k.rateLeft) * k.fw, 1e-12) << k.what;
    EXPECT_NEAR(stored, taken, 1e-12) << k.what;
    EXPECT_NEAR(flowed * k.fw, taken, 1e-12) << k.what;
    EXPECT_LE(theta[3], 0.4) << k.what;
  }
}

}  // namespace
