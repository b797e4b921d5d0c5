// The groundwater sub-step against analytical solutions of steady and
// transient flow, its water balance, and its iteration control.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "groundwater_model.h"

namespace {

using kalmo_test::GroundwaterModel;
using kalmo_test::GroundwaterSection;
using kalmo_test::RunPython;

std::vector<std::string> Block(int rows, int cols) {
  return std::vector<std::string>(static_cast<std::size_t>(rows), std::string(cols, '1'));
}

struct Solver {
  const char* method;
  const char* sorFactor;
};
const Solver kSolvers[] = {{"1", "1.5"}, {"2", "1"}};

// Layer 2 of two without leakage between fixed heads at both ends, with a
// uniform fixed flux: h = hL + (hR - hL) x / L + q x (L - x) / (2 T).
TEST(GroundwaterStep, ConfinedStripWithUniformRecharge) {
  for (const Solver& solver : kSolvers) {
    const int n = 21;
    GroundwaterModel m(Block(1, n));
    m.GiveSoil();
    m.GiveLayer(1);
    m.GiveLayer(2, 10, 1e-4, 1e-4);
    m.GiveKolmation(1, 0);
    const double hL = 95, hR = 97, q = 1e-8, T = 1e-3, L = (n - 1) * 100.0;
    Grid fixH = m.Get("gw_boundary_fix_h_2");
    fixH[1][1] = hL;
    fixH[1][n] = hR;
    Grid fixQ = m.Get("gw_boundary_fix_q_2");
    for (int c = 2; c < n; ++c) fixQ[1][c] = q;
    GroundwaterSection s;
    s.layers = 2;
    s.interval = "1440";
    s.method = solver.method;
    s.sorFactor = solver.sorFactor;
    s.maxIterations = "2000";
    s.maxChange = "1e-13";
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    m.Run(60);
    for (int c = 1; c <= n; ++c) {
      const double x = (c - 1) * 100.0;
      const double h = hL + (hR - hL) * x / L + q * x * (L - x) / (2 * T);
      EXPECT_NEAR(m.Layer(2).h[1][c], h, 1e-8) << solver.method << " " << c;
    }
  }
}

// Layer 1 under a table that follows its head: h^2 is linear in x.
TEST(GroundwaterStep, UnconfinedStripFollowsDupuit) {
  const int n = 11;
  GroundwaterModel m(Block(1, n));
  m.GiveSoil(100, -15);
  m.GiveLayer(1, 30, 1e-4, 0.01);
  Grid fixH = m.Get("gw_boundary_fix_h_1");
  fixH[1][1] = 90;
  fixH[1][n] = 80;
  GroundwaterSection s;
  s.interval = "1440";
  s.method = "2";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  m.Run(300);
  const double base = 70, hL = 20, hR = 10;
  for (int c = 1; c <= n; ++c) {
    const double x = (c - 1) / double(n - 1);
    const double h = std::sqrt(hL * hL + (hR * hR - hL * hL) * x);
    EXPECT_NEAR(m.Layer(1).h[1][c] - base, h, 0.01 * h) << c;
  }
}

// A well in a confined layer inside a ring of fixed heads: Thiem's
// drawdown Q / (2 pi T) ln(R / r).
TEST(GroundwaterStep, WellInsideARingFollowsThiem) {
  const int n = 31, centre = 16;
  const double ringRadius = 14, dx = 10, Q = 1e-3, T = 1e-3;
  GroundwaterModel m(Block(n, n), dx);
  m.GiveSoil();
  m.GiveLayer(1);
  m.GiveLayer(2, 10, 1e-4, 1e-5);
  m.GiveKolmation(1, 0);
  Grid fixH = m.Get("gw_boundary_fix_h_2");
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c)
      if (std::hypot(r - centre, c - centre) >= ringRadius) fixH[r][c] = 98;
  m.Get("gw_boundary_fix_q_2")[centre][centre] = -Q / (dx * dx);
  GroundwaterSection s;
  s.layers = 2;
  s.interval = "1440";
  s.sorFactor = "1.8";
  s.maxIterations = "5000";
  s.maxChange = "1e-11";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  m.Run(3);
  for (int r : {3, 5, 8}) {
    const double thiem = Q / (2 * std::numbers::pi * T) * std::log(ringRadius / r);
    EXPECT_NEAR(98 - m.Layer(2).h[centre][centre + r], thiem, 0.05 * thiem) << r;
    EXPECT_NEAR(98 - m.Layer(2).h[centre - r][centre], thiem, 0.05 * thiem) << r;
  }
}

// The same well without the ring, early on: Theis' Q / (4 pi T) E1(u).
TEST(GroundwaterStep, WellInAnOpenLayerFollowsTheis) {
  const int n = 81, centre = 41, steps = 60;
  const double dx = 10, Q = 1e-2, T = 1e-2, S = 1e-4;
  GroundwaterModel m(Block(n, n), dx);
  m.setting.args.subStepCount = 12;
  m.GiveSoil();
  m.GiveLayer(1);
  m.GiveLayer(2, 10, 1e-3, S);
  m.GiveKolmation(1, 0);
  m.Get("gw_boundary_fix_q_2")[centre][centre] = -Q / (dx * dx);
  GroundwaterSection s;
  s.layers = 2;
  s.interval = "1";
  s.sorFactor = "1.5";
  s.maxIterations = "2000";
  s.maxChange = "1e-12";
  ASSERT_EQ(m.Build(s), 0) << m.Console();
  m.Run(steps);
  const double t = steps * 5.0;
  std::ostringstream us;
  us.precision(17);
  // The model's drawdown lies 0.44 % above Theis three cells from the well
  // (the well's cell stands for a point), 0.02 and 0.04 % at six and nine:
  // these bounds fail a storage coefficient or transmissivity 2 % off.
  struct Radius {
    int cells;
    double tolerance;
  };
  const Radius radii[] = {{3, 0.01}, {6, 0.002}, {9, 0.002}};
  for (const Radius& r : radii) us << " " << r.cells * dx * r.cells * dx * S / (4 * T * t);
  int status = -1;
  std::istringstream e1(RunPython("groundwater_reference.py", "exp1" + us.str(), &status));
  ASSERT_EQ(status, 0);
  for (const Radius& r : radii) {
    double w = 0;
    e1 >> w;
    const double theis = Q / (4 * std::numbers::pi * T) * w;
    const double drawdown = 98 - m.Layer(2).h[centre][centre + r.cells];
    EXPECT_NEAR(drawdown, theis, r.tolerance * theis) << r.cells;
    RecordProperty("theis_error_" + std::to_string(r.cells), std::to_string(drawdown / theis - 1));
  }
}

// One cell of two layers: the table holds layer 1 at 98 m, and the confined
// layer 2 standing d0 above or below leaks towards it, d(t) = d0 exp(-k t /
// S2) while |d| stays within 1 m. Layer 1's soil column takes what rises
// (a baseflow of -k d, negative) and gives what sinks.
TEST(GroundwaterStep, LeakageDrawsTheLowerLayerTowardsTheTable) {
  const double s2 = 1e-3, k = s2 / 36000, dt = 180;
  for (const double d0 : {0.8, -0.8}) {
    GroundwaterModel m(Block(1, 1));
    m.setting.args.subStepCount = 20;
    m.GiveSoil(100, -2);
    m.GiveLayer(1);
    m.GiveLayer(2, 10, 1e-4, s2);
    m.GiveKolmation(1, k);
    GroundwaterSection s;
    s.layers = 2;
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    m.Layer(2).h[1][1] = 98 + d0;
    for (int hour = 1; hour <= 10; ++hour) {
      const double before = m.Layer(2).h[1][1] - 98;
      m.Run(20, false);
      const double d = m.Layer(2).h[1][1] - 98;
      const double expected = d0 * std::exp(-k * hour * 20 * dt / s2);
      EXPECT_NEAR(d, expected, 0.01 * std::fabs(expected)) << d0 << ", hour " << hour;
      EXPECT_NEAR(m.Get("baseflow")[1][1], -k * d, 0.02 * k * std::fabs(d)) << d0;
      EXPECT_LT(std::fabs(d), std::fabs(before)) << d0 << ", hour " << hour;
    }
  }
}

// Closed layers: the storage change of every sub-step is the fixed fluxes'
// water, with the leakage between the layers cancelling.
TEST(GroundwaterStep, ClosedLayersKeepTheirWater) {
  for (const Solver& solver : kSolvers) {
    GroundwaterModel m(Block(6, 7));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(0, 1);
    m.GiveSoil(100, -3);
    Grid distance = m.Get("groundwater_distance");
    m.GiveLayer(1, 30, 1e-4, 0.1);
    m.GiveLayer(2, 10, 3e-4, 1e-2);
    m.GiveKolmation(1, 1e-7);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) distance[r][c] = -1 - 4 * u(random);
    Grid fixQ = m.Get("gw_boundary_fix_q_2");
    fixQ[2][3] = 1e-6;
    fixQ[5][6] = -4e-7;
    GroundwaterSection s;
    s.layers = 2;
    s.method = solver.method;
    s.sorFactor = solver.sorFactor;
    s.maxIterations = "1000";
    s.maxChange = "1e-12";
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    // Layer 2 starts apart from the table so that leakage flows.
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) m.Layer(2).h[r][c] = 97 + u(random);
    const double area = 100 * 100, dt = 3600;
    const double fluxes = (1e-6 - 4e-7) * area * dt;
    for (int k = 0; k < 10; ++k) {
      m.Run(1);
      double change[3] = {0, 0, 0};
      for (int l = 1; l <= 2; ++l)
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 7; ++c) {
            const GroundwaterLayer& y = m.Layer(l);
            const double storage = y.o[r][c] >= y.top[r][c] ? y.s[r][c] : m.Layer(1).s[r][c];
            change[l] += storage * area * (y.h[r][c] - y.o[r][c]);
          }
      if (solver.method[0] == '2') {
        // Along rows without leakage: each layer to round-off.
        EXPECT_NEAR(change[1], 0, 1e-9) << k;
        EXPECT_NEAR(change[2], fluxes, 1e-9) << k;
      } else {
        EXPECT_NEAR(change[1] + change[2], fluxes, 1e-6) << k;
        EXPECT_GT(std::fabs(change[1]), 1e-3) << "leakage flows";
      }
    }
  }
}

// A fixed head holds for the whole sub-step: its soil column gives no
// baseflow, its balance is the water that crossed the boundary, and on one
// row, where the line solver is implicit too, both solvers give the same
// heads, baseflow and balance.
TEST(GroundwaterStep, FixedHeadHoldsFromTheStartWithBothSolvers) {
  const int n = 8;
  std::vector<std::vector<double>> results;
  for (const Solver& solver : kSolvers) {
    GroundwaterModel m(Block(1, n));
    m.GiveSoil(100, -2);
    m.GiveLayer(1);
    m.Get("gw_boundary_fix_h_1")[1][1] = 95;
    GroundwaterSection s;
    s.method = solver.method;
    s.sorFactor = "1";
    s.maxIterations = "2000";
    s.maxChange = "1e-13";
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    m.Run(1, false);
    const GroundwaterLayer& y = m.Layer(1);
    const Grid baseflow = m.Get("baseflow");
    EXPECT_EQ(baseflow[1][1], 0) << solver.method;
    EXPECT_EQ(y.o[1][1], 95) << solver.method;
    EXPECT_EQ(y.p[1][1], 95) << solver.method;
    // What the columns gave left through the fixed head.
    double given = 0;
    for (int c = 2; c <= n; ++c) given += baseflow[1][c] * 3600 * 1000;
    EXPECT_GT(given, 1) << solver.method;
    EXPECT_NEAR(-y.balance[1][1], given, 1e-9 * given) << solver.method;
    std::vector<double> values;
    for (int c = 1; c <= n; ++c)
      for (double v : {y.h[1][c], baseflow[1][c] * 1e6, y.balance[1][c]}) values.push_back(v);
    results.push_back(values);
  }
  for (std::size_t k = 0; k < results[0].size(); ++k)
    EXPECT_NEAR(results[0][k], results[1][k], 1e-9) << k;
}

// With sub-steps the balance grid holds the step's sum: at the fixed head the
// water that the columns gave over all sub-steps of the step, not the last's.
TEST(GroundwaterStep, BalanceSumsTheSubStepsOfAStep) {
  const int n = 6;
  for (const int subSteps : {1, 3}) {
    GroundwaterModel m(Block(1, n));
    m.setting.args.subStepCount = subSteps;
    m.GiveSoil(100, -2);
    m.GiveLayer(1);
    m.Get("gw_boundary_fix_h_1")[1][1] = 95;
    GroundwaterSection s;
    s.maxIterations = "2000";
    s.maxChange = "1e-13";
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    const Grid baseflow = m.Get("baseflow");
    const double dt = 3600.0 / subSteps;
    for (int step = 0; step < 2; ++step) {
      m.model->BeginStep(step, 1, 1, 2000);
      double given = 0;
      for (int k = 0; k < subSteps; ++k) {
        m.model->RunSubStep();
        for (int c = 2; c <= n; ++c) given += baseflow[1][c] * dt * 1000;
      }
      EXPECT_GT(given, 1) << subSteps;
      EXPECT_NEAR(-m.Layer(1).balance[1][1], given, 1e-9 * given) << subSteps << " " << step;
    }
  }
}

TEST(GroundwaterStep, IterationControl) {
  struct Case {
    const char* method;
    const char* maxIterations;
    const char* maxChange;
    int sweeps;
  };
  for (const Case k :
       {Case{"1", "0", "0", 1}, Case{"1", "-3", "0", 1}, Case{"1", "5", "0", 5},
        Case{"1", "500", "1e30", 1}, Case{"2", "9", "0", 1}, Case{"3", "9", "0", 1}}) {
    GroundwaterModel m(Block(3, 4));
    m.GiveSoil();
    m.GiveLayer(1);
    m.Get("gw_boundary_fix_q_1")[2][2] = 1e-5;
    m.Get("gw_boundary_fix_h_1")[1][1] = 99;
    GroundwaterSection s;
    s.method = k.method;
    s.maxIterations = k.maxIterations;
    s.maxChange = k.maxChange;
    ASSERT_EQ(m.Build(s), 0) << m.Console();
    m.Run(1, false);
    EXPECT_EQ(m.model->Sweeps()[1], k.sweeps) << k.method << " " << k.maxIterations;
    // Another method solves nothing: the heads stay at the table.
    if (k.method[0] == '3') {
      EXPECT_EQ(m.Layer(1).h[1][1], 98);
    }
    // The progress entry belongs to SOR.
    EXPECT_EQ(m.Console().find("GWlevel 1, MPI-rank 0, Steps") != std::string::npos,
              k.method[0] == '1');
  }
}

}  // namespace
