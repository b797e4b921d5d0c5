// The per-cell rules of the groundwater sub-step, case by case.
#include "groundwater/groundwater_cells.h"

#include <gtest/gtest.h>

#include <cmath>

#include "groundwater_aquifer.h"

namespace {

using kalmo_test::TestAquifer;
using kalmo_test::Writable;

// Expected leakage is k times h2 - h1, positive when water enters layer 1 from below: heads of 98
// and 98.5 give 0.5e-6. The downward fall counts as at most 1, so 97 over 90 gives -1e-6 and not
// -7e-6. With both heads under top2, as 69.5 and 60 under 70, or under a glacier, nothing flows.
TEST(GroundwaterStep, LeakageBetweenLayers) {
  struct Case {
    double h1, h2, top2;
    double glacier;
    double leakage;
  };
  const double k = 1e-6;
  for (const Case c :
       {Case{97, 98, 70, 0, 1e-6}, Case{98, 98.5, 70, 0, 0.5e-6}, Case{97, 90, 70, 0, -1e-6},
        Case{97, 60, 70, 0, -1e-6}, Case{69.5, 60, 70, 0, 0}, Case{97, 98, 70, 1, 0}}) {
    // TestAquifer gives kolmation only to layers above the last, so leakage from layer 1 needs a
    // second layer.
    TestAquifer a(1, 1, 2);
    a.domain.glacier = a.New(c.glacier);
    a.Layer(1).h[1][1] = c.h1;
    a.Layer(2).h[1][1] = c.h2;
    a.Layer(2).top[1][1] = c.top2;
    Writable(a.Layer(1).kolmation)[1][1] = k;
    GroundwaterCells cells(a.domain, a.layers);
    cells.Leakage(1);
    EXPECT_DOUBLE_EQ(a.Layer(1).leakage[1][1], c.leakage) << c.h1 << " " << c.h2;
  }
}

// The expected head is elevation plus distance, plus ponding or silting divided by 1000 when the
// table is near the surface: 100 - 0.0005 + 0.04 = 100.0395. The limit is exclusive, since at
// -0.001 the ponding of 40 no longer counts. With ponding 40 and silting 30 the result is 100.04,
// so the two are not added, and a negative silting adds nothing.
TEST(GroundwaterStep, HeadInitialisationFromTheTable) {
  struct Case {
    double distance, ponding, silting;
    bool ponds, silt;
    double head;
  };
  for (const Case c :
       {Case{-2, 40, 0, true, false, 98}, Case{-0.0005, 40, 0, true, false, 100.0395},
        Case{-0.001, 40, 0, true, false, 99.999}, Case{0, 40, 30, true, true, 100.04},
        Case{0, 0, 30, false, true, 100.03}, Case{0, 0, -5, false, true, 100},
        Case{0.0009, 0, 30, false, true, 100.0309}}) {
    TestAquifer a(1, 1, 2);
    SoilColumnGrids soil;
    soil.elevation = a.New(100);
    soil.distance = a.New(c.distance);
    // Without its flag a grid stays unset, which is a different input from a grid filled with
    // zeros.
    if (c.ponds) soil.ponding = a.New(c.ponding);
    if (c.silt) soil.silting = a.New(c.silting);
    a.Layer(1).o[1][1] = 50;
    a.Layer(2).o[1][1] = 60;
    a.Layer(2).h[1][1] = 61;
    GroundwaterCells cells(a.domain, a.layers);
    for (int l = 1; l <= 2; ++l) cells.HeadInit(l, soil, {});
    EXPECT_NEAR(a.Layer(1).h[1][1], c.head, 1e-12) << c.distance;
    EXPECT_EQ(a.Layer(1).o[1][1], a.Layer(1).h[1][1]);
    EXPECT_EQ(a.Layer(1).x[1][1], a.Layer(1).h[1][1]);
    // The earlier start head, 50, has to reach p before o is overwritten with the new head.
    EXPECT_EQ(a.Layer(1).p[1][1], 50);
    // Deeper layers keep their heads; the start of the sub-step moves on.
    EXPECT_EQ(a.Layer(2).h[1][1], 61);
    EXPECT_EQ(a.Layer(2).o[1][1], 61);
    EXPECT_EQ(a.Layer(2).x[1][1], 61);
    EXPECT_EQ(a.Layer(2).p[1][1], 60);
  }
}

// Two cells of a row: the transmissivity between them.
TEST(GroundwaterStep, TransmissivityBetweenTwoCells) {
  // Each cell's thickness is its head above the base at 90, and two wet cells combine as a
  // harmonic mean: 6 and 3 give 2 * 6 * 3 / 9 = 4. A single dry cell gives way to the wet
  // neighbour's thickness if that neighbour's head is higher, so 89 beside 95 yields 5.
  struct Case {
    const char* what;
    double h1, h2;          // heads; tops at 100, thickness 10, base 90
    double frozen1, thaw1;  // of cell 1; nodata none
    double glacier1, glacier2;
    int zone2;
    bool confine;
    double expected;  // in units of K
  };
  const double nd = kNodata;
  const Case cases[] = {
      {"confined both", 100.02, 100.5, nd, nd, 0, 0, 1, false, 10},
      {"less than 0.01 m above top is not confined", 100.005, 100.005, nd, nd, 0, 0, 1, false,
       10.005},
      {"unconfined harmonic", 96, 93, nd, nd, 0, 0, 1, false, 2 * 6.0 * 3 / 9},
      {"frozen depth scaled", 96, 96, 4, nd, 0, 0, 1, false, 2 * 4.0 * 6 / 10},
      {"thaw depth", 96, 96, nd, -5, 0, 0, 1, false, 2 * 1.0 * 6 / 7},
      {"dry cell below a wet neighbour", 89, 95, nd, nd, 0, 0, 1, false, 5},
      {"dry cell above its neighbour", 89, 80, nd, nd, 0, 0, 1, false, 0},
      {"dry neighbour below", 95, 89, nd, nd, 0, 0, 1, false, 5},
      {"two dry cells", 85, 89, nd, nd, 0, 0, 1, false, 0},
      {"zone border with switch 3", 96, 93, nd, nd, 0, 0, 2, true, 0},
      {"zone border without switch 3", 96, 96, nd, nd, 0, 0, 2, false, 6},
      {"glacier neighbour", 96, 96, nd, nd, 0, 1, 1, false, 0},
      {"partly glacier-covered cell", 96, 96, nd, nd, 0.5, 0, 1, false, 0},
  };
  for (const Case& c : cases) {
    TestAquifer a(1, 2, 1);
    GroundwaterLayer& y = a.Layer(1);
    const double k = 1e-4;
    a.Fill(y.kx, [&](int, int) { return k; });
    a.Fill(y.b, [](int, int) { return 10.0; });
    a.Fill(y.top, [](int, int) { return 100.0; });
    y.h[1][1] = c.h1;
    y.h[1][2] = c.h2;
    Writable(a.domain.zone)[1][2] = c.zone2;
    a.domain.confineToZones = c.confine;
    a.domain.glacier = a.New(0);
    Writable(a.domain.glacier)[1][1] = c.glacier1;
    Writable(a.domain.glacier)[1][2] = c.glacier2;
    FrozenGround frozen;
    // With this scaling a frozen depth of 4 takes 2 off the thickness of 6, which leaves the 4 in
    // the expected 2 * 4 * 6 / 10.
    frozen.scaling = 0.5;
    // The frozen and thaw grids are attached only for the cases that use them, so the other cases
    // also cover unset grids.
    if (c.frozen1 != nd) {
      frozen.frozenDepth = a.New(nd);
      Writable(frozen.frozenDepth)[1][1] = c.frozen1;
    }
    if (c.thaw1 != nd) {
      frozen.thawDepth = a.New(nd);
      Writable(frozen.thawDepth)[1][1] = c.thaw1;
    }
    GroundwaterCells cells(a.domain, a.layers);
    cells.Transmissivity(1, frozen);
    // Dividing by k turns the result back into a thickness, the unit of the expected column.
    EXPECT_NEAR(y.tx[1][1] / k, c.expected, 1e-9) << c.what;
    EXPECT_EQ(y.tx[1][2], 0) << "last column";
    EXPECT_EQ(y.ty[1][1], 0) << "last row";
  }
}

// Heads rise by 2 per column and 1 per row, and dx and dy differ, so a swapped axis or spacing
// would show. The invalid cell and the glacier cell are placed so that valid cells have them as
// east or south neighbours.
TEST(GroundwaterStep, FlowsAndBaseflow) {
  TestAquifer a(2, 3, 1, 100, 50);
  GroundwaterLayer& y = a.Layer(1);
  a.Fill(y.kx, [](int, int) { return 2e-4; });
  a.Fill(y.ky, [](int, int) { return 1e-4; });
  a.Fill(y.s, [](int, int) { return 0.2; });
  a.Fill(y.h, [](int r, int c) { return 90.0 + r + 2 * c; });
  a.Fill(y.o, [](int r, int c) { return 90.5 + r + 2 * c; });
  Writable(a.domain.zone)[1][3] = kNodata;
  a.domain.glacier = a.New(0);
  Writable(a.domain.glacier)[2][2] = 1;
  GroundwaterCells cells(a.domain, a.layers);
  cells.Flows(1);
  // Flow is the cell's own head minus its neighbour's, so it is positive towards the east or
  // south; here the east head is 2 higher and qx is -4e-6.
  EXPECT_DOUBLE_EQ(y.qx[1][1], 2e-4 * (-2) / 100);
  EXPECT_DOUBLE_EQ(y.qy[1][1], 1e-4 * (-1) / 50);
  EXPECT_EQ(y.qx[1][2], kNodata) << "invalid east neighbour";
  EXPECT_EQ(y.qy[1][2], 0) << "glacier south neighbour";
  EXPECT_EQ(y.qx[2][1], 0) << "glacier east neighbour";
  EXPECT_EQ(y.qy[2][1], 0) << "last row";
  EXPECT_EQ(y.qx[2][3], 0) << "last column";
  EXPECT_EQ(y.qx[2][2], 0) << "glacier cell";

  SoilColumnGrids soil;
  // The preset 7 tells cells that are written from cells that are skipped: the glacier cell must
  // become 0, the invalid one must keep 7.
  soil.baseflow = a.New(7);
  cells.Baseflow(soil, 600);
  // The start head lies 0.5 above the present head in every cell, so the drop of 0.5 times the
  // storage 0.2 is spread over 600.
  EXPECT_DOUBLE_EQ(soil.baseflow[1][1], 0.5 * 0.2 / 600);
  EXPECT_EQ(soil.baseflow[2][2], 0);
  EXPECT_EQ(soil.baseflow[1][3], 7) << "invalid cell untouched";
}

TEST(GroundwaterStep, OscillatingCellsAreCounted) {
  TestAquifer a(1, 4, 1);
  GroundwaterLayer& y = a.Layer(1);
  // changes (previous, now): up-down, down-up, up-up, small down-up
  const double p[] = {0, 10, 10, 10, 10}, o[] = {0, 10.5, 9.5, 10.5, 9.95},
               h[] = {0, 10.2, 9.8, 10.9, 10.2};
  for (int c = 1; c <= 4; ++c) {
    y.p[1][c] = p[c];
    y.o[1][c] = o[c];
    y.h[1][c] = h[c];
  }
  GroundwaterCells cells(a.domain, a.layers);
  const OscillationCount n = cells.Oscillations(1, 0.1);
  // A cell counts when its two changes have opposite signs and both exceed 0.1. Cells 1 and 2
  // qualify with latest changes of 0.3 each, which gives the sum 0.6; cell 4 turns round too, but
  // its first change is only 0.05.
  EXPECT_EQ(n.count, 2);
  EXPECT_NEAR(n.sum, 0.6, 1e-12);
  EXPECT_NEAR(n.maximum, 0.3, 1e-12);
}

// Three cells of a row, water moving from west to east: the balance of the
// middle cell and its tracer taken from upstream.
TEST(GroundwaterStep, BalanceAndUpwindTracer) {
  TestAquifer a(1, 3, 1);
  GroundwaterLayer& y = a.Layer(1);
  const double dt = 100, T = 1e-3, S = 0.2, area = 100 * 100;
  a.Fill(y.b, [](int, int) { return 10.0; });
  a.Fill(y.top, [](int, int) { return 100.0; });
  a.Fill(y.s, [&](int, int) { return S; });
  a.Fill(y.tx, [&](int, int) { return T; });
  // Fill has also set T on the last column and row, where there is no neighbour to exchange water
  // with.
  a.CloseEdges(1);
  const double h[] = {0, 98, 97, 95};
  for (int c = 1; c <= 3; ++c) {
    y.h[1][c] = h[c];
    y.o[1][c] = h[c] - 0.1 * c;
    // The expected values below hold no 1e-6: the amounts follow from T and the heads, while the
    // positive sign marks water moving east.
    y.qx[1][c] = c < 3 ? 1e-6 : 0;
  }
  TracerGrids tracer;
  // Entry 0 is a null placeholder, so that the layer number indexes storage directly.
  tracer.storage = {nullptr, a.New(0)};
  tracer.flux = a.New(0);
  const double v[] = {0, 8, 2, 1};
  for (int c = 1; c <= 3; ++c) tracer.storage[1][1][c] = v[c];
  std::vector<TracerGrids> tracers{tracer};
  Grid volume = a.New(0);
  GroundwaterCells cells(a.domain, a.layers);
  cells.Balance(1, dt, tracers, volume);
  // Both terms count as gains of the middle cell: in is 0.1 from the west, out is -0.2 to the
  // east, a net loss of 0.1.
  const double in = (98 - 97) * T * dt, out = (95 - 97) * T * dt;  // dy / dx = 1
  // The volume starts from the old head 96.8, which lies 3.2 below the top and leaves 6.8 of the
  // thickness 10: 0.2 * 10000 * 6.8 = 13600.
  const double V = S * area * (10 + 96.8 - 100);
  EXPECT_NEAR(y.balance[1][2], 1000 * (0.2 * S - (in + out) / area), 1e-12);
  EXPECT_NEAR(volume[1][2], V + in + out, 1e-9);
  // Inflow carries the west cell's 8 and outflow the cell's own 2; the east cell's 1 must not
  // enter the mix.
  EXPECT_NEAR(tracer.flux[1][2], (2 * V + in * 8 + out * 2) / (V + in + out), 1e-12);
  // The west cell loses water at its own concentration.
  EXPECT_NEAR(tracer.flux[1][1], 8, 1e-12);
}

}  // namespace
