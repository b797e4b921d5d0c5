// Velocities and fluxes of the explicit methods: the Strickler coefficient of
// every land-use type against a Python implementation, the fluxes of a cell
// in their edge cases, a wet cell on a plane against Manning-Strickler, the
// outflow bound, the inflows gathered from the neighbours, and extreme
// inputs that must stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "surface/cell_fluxes.h"
#include "surface/flow_directions.h"
#include "surface_cells_fixture.h"

namespace {

namespace sr = surface_routing;
using kalmo_test::SurfaceCellGrids;
using kalmo_test::Writable;

struct ResistanceCase {
  const char* name;
  sr::CellResistance cell;
  double v, h, s;
  double wakeError = 1e-6;
  int wakeSteps = 50;
  double cropDepth = 0.005;
};

sr::CellResistance Cultivated() {
  sr::CellResistance c;
  c.type = 1;
  c.kst = 20;
  c.residue = 0.3;
  c.high[0] = 0.05;
  c.high[1] = 0.5;
  c.high[2] = 0.3;
  return c;
}

sr::CellResistance Stems(double stem = 0.0625) {
  sr::CellResistance c;
  c.type = 2;
  c.kst = 15;
  c.stem = stem;
  c.distX = 0.4;
  c.distY = 0.5;
  c.cwr = 0.9;
  return c;
}

std::vector<double> PythonStrickler(const std::vector<ResistanceCase>& cases) {
  kalmo_test::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  for (const ResistanceCase& k : cases) {
    const sr::CellResistance& c = k.cell;
    text << c.type << ' ' << c.kst;
    for (double x : {c.low[0], c.low[1], c.low[2], c.high[0], c.high[1], c.high[2]})
      text << ' ' << x;
    text << ' ' << c.residue << ' ' << c.stem << ' ' << c.distX << ' ' << c.distY << ' ' << c.cwr
         << ' ' << k.v << ' ' << k.h << ' ' << k.s << ' ' << k.wakeError << ' ' << k.wakeSteps
         << ' ' << k.cropDepth << '\n';
  }
  kalmo_test::WriteTextFile(dir.file("cases.txt"), text.str());
  int status = -1;
  std::istringstream out(
      kalmo_test::RunPython("surface_routing.py", "resistance " + dir.file("cases.txt"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (double x = 0; out >> x;) values.push_back(x);
  return values;
}

TEST(FlowResistance, StricklerCoefficientOfEachLanduseType) {
  sr::CellResistance other;
  other.kst = 33;
  std::vector<ResistanceCase> cases = {
      {"type 3", other, 0.3, 0.02, 0.1},
      {"type 1 just below Re 20000", Cultivated(), 0.4999999, 0.01, 0.1},
      {"type 1 at Re 20000", Cultivated(), 0.5, 0.01, 0.1},
      {"type 1 slow", Cultivated(), 0.01, 0.001, 0.1},
  };
  // Stem Reynolds numbers 1e6 v d_s at the bounds of the drag coefficient.
  for (double re : {799.0, 800.0, 7999.0, 8000.0, 9999.0, 10000.0}) {
    const double v = re / 62500;
    if (re == 800 || re == 8000 || re == 10000) {
      ASSERT_EQ(1000000 * v * 0.0625, re);
    }
    cases.push_back({"stems", Stems(), v, 0.05, 0.02});
  }
  cases.push_back({"thin stems", Stems(0.0009), 0.1, 0.05, 0.02});
  cases.push_back({"below the crop depth", Stems(), 0.1, 0.004, 0.02});
  cases.push_back({"no wake iteration", Stems(), 0.1, 0.05, 0.02, 1e-6, 0});
  cases.push_back({"a steep slope", Stems(0.003), 0.02, 0.03, 0.5});
  cases.push_back({"Froude capped", Stems(0.003), 3, 0.01, 0.5});
  const std::vector<double> expected = PythonStrickler(cases);
  ASSERT_EQ(expected.size(), cases.size());
  SurfaceCellGrids g(1, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ResistanceCase& k = cases[i];
    g.s.wakeError = k.wakeError;
    g.s.wakeSteps = k.wakeSteps;
    g.s.cropDepth = k.cropDepth;
    const double got = sr::FlowResistance(g.s, k.cell, k.v, k.h, k.s);
    EXPECT_NEAR(got, expected[i], 1e-12 * expected[i]) << k.name << " " << k.v;
  }
  // The coefficient triple switches at Re 20000; no stem drag where none
  // applies.
  EXPECT_GT(std::fabs(expected[1] - expected[2]), 1);
  EXPECT_EQ(expected[10], 15);
  EXPECT_EQ(expected[11], 15);
  EXPECT_EQ(sr::FlowResistance(g.s, Stems(0.0009), 0.1, 0.05, 0.02), 15);
}

TEST(FlowResistance, NonPositiveResultTakesTheFloor) {
  // Stems ahead of the flow at negative distance have no finite drag.
  SurfaceCellGrids g(1, 1);
  sr::CellResistance c = Stems(0.003);
  c.distX = -0.3;
  EXPECT_EQ(sr::FlowResistance(g.s, c, 0.1, 0.05, 0.1), 0.001);
}

TEST(FlowResistance, ExtremeInputsStayFinite) {
  SurfaceCellGrids g(1, 1);
  const sr::CellResistance kinds[] = {sr::CellResistance{}, Cultivated(), Stems(), Stems(0.003)};
  for (const sr::CellResistance& c : kinds)
    for (double v : {0.0, 1e-300, 1e-12, 1e-6, 0.1, 50.0})
      for (double h : {0.0, 1e-300, 1e-12, 1e-4, 0.1, 10.0})
        for (double s : {0.0, 1e-8, 0.3, 3.0}) {
          const double k = sr::FlowResistance(g.s, c, v, h, s);
          EXPECT_TRUE(std::isfinite(k) && k >= 0) << c.type << " " << v << " " << h << " " << s;
        }
}

// A wet interior cell (2, 2) of a plane falling to the left with slope s0.
struct WetPlane {
  SurfaceCellGrids g{3, 3, 10};
  int type = 0;
  WetPlane(double s0, double depth, int method) {
    g.Plane(s0 * 10, 0);
    g.s.method = method;
    g.Fill(g.s.head, [depth](int, int) { return depth; });
  }
  void Run(int k = 0, int refresh = 0) {
    const sr::SlopeAspectResult a = sr::SlopeAspect(g.s, 2, 2);
    type = a.type;
    sr::FlowWeights(g.s, 2, 2, type, k, a.slope, a.aspect);
    sr::CellFluxes(g.s, 2, 2, k, refresh, type);
  }
  double Flux(int d) const { return g.s.flux[2][2][d]; }
};

TEST(FlowResistance, WetCellOnAPlaneAgainstManningStrickler) {
  struct Case {
    double s0, h, dtMax;
  };
  // The first two flow by Manning-Strickler, the last two are bound by the
  // cell's water per longest sub-step.
  const Case cases[] = {{0.01, 0.01, 1}, {0.05, 0.2, 2}, {0.01, 0.01, 600}, {0.3, 0.05, 300}};
  for (const Case& k : cases) {
    WetPlane p(k.s0, k.h, 2);
    p.g.s.dtMax = k.dtMax;
    p.Run();
    int status = -1;
    std::ostringstream args;
    args.precision(17);
    args << "plane 10 20 " << k.h << ' ' << k.s0 << ' ' << k.dtMax;
    std::istringstream out(kalmo_test::RunPython("surface_routing.py", args.str(), &status));
    ASSERT_EQ(status, 0);
    double manning = 0, water = 0;
    ASSERT_TRUE(out >> manning >> water);
    const double expected = std::min(manning, water);
    EXPECT_NEAR(p.Flux(7), expected, 1e-4 * expected) << k.s0 << " " << k.dtMax;
    EXPECT_EQ(p.Flux(0), p.Flux(7));
    EXPECT_EQ(p.g.s.fluxGrid[2][2], p.Flux(7));
    for (int d = 1; d <= 6; ++d) EXPECT_EQ(p.Flux(d), 0);
  }
}

TEST(FlowResistance, CellFluxEdgeCases) {
  // No water: nothing moves whatever the weights.
  WetPlane dry(0.1, 0, 1);
  dry.Run();
  for (int d = 1; d <= 8; ++d) {
    EXPECT_EQ(dry.Flux(d), 0);
    EXPECT_EQ(dry.g.s.velocity[2][2][d], 0);
  }
  EXPECT_GT(dry.g.s.weights[2][2][7], 0);

  // A flow depth below 1e-4 m stops the flow in that direction.
  WetPlane thin(0.1, 5e-5, 2);
  thin.g.s.dtMax = 1;
  thin.Run();
  EXPECT_EQ(thin.Flux(7), 0);
  EXPECT_EQ(thin.g.s.velocity[2][2][7], 0);

  // Method 5 on a steep cell: at most 50 m / (20 x 10 s) = 0.25 m/s.
  WetPlane steep(0.5, 0.3, 5);
  steep.g.s.w = 50;
  steep.Run();
  EXPECT_EQ(steep.g.s.velocity[2][2][7], 0.25);
  EXPECT_EQ(steep.Flux(7), 0.25 * 50 * 0.3);
}

TEST(FlowResistance, UnchangedWeightsKeepTheFluxesBetweenRefreshes) {
  WetPlane p(0.02, 0.05, 1);
  p.Run(0, 0);
  double kept[10];
  for (int d = 0; d <= 9; ++d) kept[d] = p.Flux(d);
  // The water changes, the weights do not: sub-step 3 of refresh index 5
  // keeps every flux and takes the main direction's as level 0.
  p.g.Fill(p.g.s.head, [](int, int) { return 0.4; });
  p.g.s.flux[2][2][0] = 123;
  p.Run(3, 5);
  EXPECT_EQ(p.g.s.weights[2][2][0], 8);
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(p.Flux(d), kept[d]) << d;
  EXPECT_EQ(p.Flux(0), kept[7]);
  EXPECT_EQ(p.g.s.fluxGrid[2][2], kept[7]);
  // The refresh sub-step recomputes.
  p.Run(5, 5);
  EXPECT_GT(p.Flux(7), kept[7]);
  // So does method 5 in every sub-step.
  p.g.s.method = 5;
  p.Run(3, 5);
  EXPECT_NE(p.Flux(7), kept[7]);
}

TEST(FlowResistance, OutflowBoundOverTwoFlowingDirections) {
  // Method 1 on a cell whose drops go left and down: the bound is the smaller
  // of the cell's water per longest sub-step and the head differences of
  // both flowing directions. One velocity step from 0.1 m/s leaves fluxes
  // above the bound: the shallow cell is bound by its water, the deep one by
  // the head differences.
  for (double depth : {0.02, 2.0}) {
    SurfaceCellGrids g(3, 3, 10);
    g.Fill(g.s.z, [](int r, int c) { return r == 2 && c == 2 ? 100.0 : 100.5; });
    Writable(g.s.z)[2][1] = 99.9;
    Writable(g.s.z)[3][2] = 99.95;
    g.s.method = 1;
    g.s.dtMax = 600;
    g.s.velocitySteps = 1;
    g.table[1].SR_K_ST = 100;
    g.s.head[2][2] = depth;
    int type = sr::kOtherCell;
    sr::FlowWeights(g.s, 2, 2, type, 0, 0, 0);
    sr::CellFluxes(g.s, 2, 2, 0, 0, type);
    const double* weight = g.s.weights[2][2];
    const double* flux = g.s.flux[2][2];
    const double w2 = 100;
    const double water = w2 * depth / 600;
    const double equalising = 2 * w2 * (weight[7] * 0.1 + weight[5] * 0.05) / 600;
    EXPECT_EQ(water < equalising, depth < 1);
    EXPECT_GT(flux[5], 0);
    EXPECT_GT(flux[7], 0);
    EXPECT_NEAR(flux[5] + flux[7], std::min(water, equalising), 1e-12) << depth;
    EXPECT_EQ(flux[0], flux[7]);
  }
}

TEST(FlowResistance, GatherInflowsTakesTheOppositeLevelOfEveryNeighbour) {
  SurfaceCellGrids g(3, 3);
  Grid concentration = g.NewGrid();
  // Neighbour d sends 10 d to every direction of its stack, and 1000 d to
  // the cell through the level opposite to d.
  for (int d = 1; d <= 8; ++d) {
    const int r = 2 + sr::kRowStep[d], c = 2 + sr::kColumnStep[d];
    for (int level = 1; level <= 8; ++level) g.s.flux[r][c][level] = 10 * d;
    g.s.flux[r][c][sr::Opposite(d)] = 1000 * d;
    concentration[r][c] = 0.5 * d;
  }
  const int expectedLevel[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(sr::Opposite(d), expectedLevel[d]);
  g.s.flux[2][2][3] = 4;
  g.s.flux[2][2][6] = 2;
  g.s.flux[2][2][1] = -7;
  // A neighbour outside the zone grid sends nothing.
  Writable(g.s.zone)[1][1] = kNodata;
  std::vector<Grid> grids = {nullptr, concentration};
  std::vector<double> mass(2, -1);
  sr::GatherInflows(g.s, 2, 2, 30, grids, mass);
  double in = 0, carried = 0;
  for (int d = 1; d <= 7; ++d) {
    in += 1000 * d;
    carried += 0.5 * d * 1000 * d;
  }
  EXPECT_EQ(g.s.qIn[2][2], in * 30);
  EXPECT_EQ(g.s.qOut[2][2], 30 * 6);
  EXPECT_EQ(mass[1], 1000 * 30 * carried);
}

TEST(FlowResistance, ExtremeCellsGiveFiniteVelocitiesAndFluxes) {
  for (int method : {1, 2, 3, 5})
    for (double depth : {1e-300, 1e-12, 1e-5, 0.3, 30.0})
      for (double s0 : {1e-9, 0.01, 2.0})
        for (int type : {1, 2, 3}) {
          WetPlane p(s0, depth, method);
          LanduseRecord& r = p.g.table[1];
          r.SR_cultivation = type;
          r.ParseBlock(*p.g.s.log,
                       "1 crop { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry "
                       "= 1; JulDays = 1 366; Albedo = 1 1; rsc = 1 1; LAI = 1 1; Z0 = 1 1; VCF = "
                       "1 1; RootDepth = 1 1; AltDep = 0 0; SR_StemDiameter = 0.004 0.004; "
                       "SR_ResidCovrg = 0.2 0.2; }",
                       "VariableDayCount");
          r.SR_cultivation = type;
          r.SR_K_ST = 12;
          p.g.s.velocity[2][2][7] = 0;
          p.Run();
          p.Run(1, 4);
          for (int d = 0; d <= 8; ++d) {
            EXPECT_TRUE(std::isfinite(p.Flux(d)) && std::isfinite(p.g.s.velocity[2][2][d]))
                << method << " " << depth << " " << s0 << " " << type << " " << d;
          }
        }
}

}  // namespace
