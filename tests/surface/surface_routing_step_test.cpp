// One sub-step of the surface routing cell by cell, and the time-step
// control of a call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surface/cell_updates.h"
#include "surface/substep_clock.h"
#include "surface_cells_fixture.h"

namespace {

namespace sr = surface_routing;
using kalmo_test::SurfaceCellGrids;

// A tilted plane with water on it, run serially sub-step by sub-step the way
// the module's regions do: fluxes, outflow limit, transfer.
struct Plane {
  // A river grid value of -9999 leaves a cell without a river. The heads are derived from the
  // storages, so SyncHeads comes after the storage fill.
  Plane(int nrows, int ncols, int method) : g(nrows, ncols) {
    g.s.method = method;
    g.Plane(0.2, 0.05);
    g.Fill(g.s.riverDepth, [](int, int) { return -9999.0; });
    g.Fill(g.s.riverWidth, [](int, int) { return -9999.0; });
    g.Fill(g.s.surfaceStorage, [](int r, int c) { return 5.0 + r + 0.5 * c; });
    direct = g.NewGrid();
    g.Fill(direct, [](int, int) { return 0.0; });
    SyncHeads();
  }
  void SyncHeads() {
    // Storage is in mm and head in m: cell (1,1) holds 6.5 mm, a head of 0.0065.
    g.Fill(g.s.head, [this](int r, int c) { return g.s.surfaceStorage[r][c] / 1000; });
  }
  // To be called after construction, since the constructor fills both grids with -9999. A river
  // cell needs a value in both of them.
  void Rivers(int column) {
    for (int r = 1; r <= g.s.nrows; ++r)
      kalmo_test::Writable(g.s.riverDepth)[r][column] =
          kalmo_test::Writable(g.s.riverWidth)[r][column] = 1;
  }
  // The outflow limit is worked out for this dt, so Collect must follow with the same one; a
  // longer dt there could draw more water than a cell holds.
  void Fluxes(int k, int refresh, double dt) {
    for (int r = 1; r <= g.s.nrows; ++r)
      for (int c = 1; c <= g.s.ncols; ++c) sr::ExplicitCell(g.s, r, c, k, refresh);
    for (int r = 1; r <= g.s.nrows; ++r)
      for (int c = 1; c <= g.s.ncols; ++c) sr::LimitOutflow(g.s, r, c, dt);
  }
  // The empty last argument means that no tracers are carried along.
  void Collect(double dt) {
    for (int r = 1; r <= g.s.nrows; ++r)
      for (int c = 1; c <= g.s.ncols; ++c) sr::CollectCell(g.s, r, c, dt, direct, {});
  }
  // Includes direct, because river cells hand their water over to that grid and it would otherwise
  // seem lost.
  double Water() const {
    double sum = 0;
    for (int r = 1; r <= g.s.nrows; ++r)
      for (int c = 1; c <= g.s.ncols; ++c) sum += g.s.surfaceStorage[r][c] + direct[r][c];
    return sum;
  }

  SurfaceCellGrids g;
  Grid direct = nullptr;
};

TEST(SurfaceRoutingStep, EveryCellBalancesInflowOutflowAndStorage) {
  for (int method = 1; method <= 5; ++method) {
    Plane p(6, 8, method);
    p.Rivers(1);
    for (int k = 0; k < 5; ++k) {
      // Filled row by row; the index i below walks the cells in the same order, so the two loops
      // have to stay alike.
      std::vector<double> before;
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 8; ++c) before.push_back(p.g.s.surfaceStorage[r][c] + p.direct[r][c]);
      const double dt = 30;
      p.Fluxes(k, 0, dt);
      p.Collect(dt);
      std::size_t i = 0;
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 8; ++c, ++i) {
          const double change = p.g.s.surfaceStorage[r][c] + p.direct[r][c] - before[i];
          // Inflow, outflow and storage change are all depths in mm, so they can be set against
          // each other directly. The tolerance grows with the water involved in the cell.
          const double balance = p.g.s.qIn[r][c] - p.g.s.qOut[r][c] - change;
          EXPECT_NEAR(balance, 0, 1e-12 * (before[i] + p.g.s.qIn[r][c])) << method << r << c;
          EXPECT_GE(p.g.s.surfaceStorage[r][c], 0);
          // A river cell passes all its water to direct in every sub-step and is left with no
          // storage and no head. The other cells keep direct at 0 and their head in step with the
          // storage.
          if (c == 1) {
            EXPECT_EQ(p.g.s.surfaceStorage[r][c], 0);
            EXPECT_EQ(p.g.s.head[r][c], 0);
          } else {
            EXPECT_EQ(p.direct[r][c], 0);
            EXPECT_EQ(p.g.s.head[r][c], p.g.s.surfaceStorage[r][c] / 1000);
          }
        }
    }
  }
}

TEST(SurfaceRoutingStep, ClosedPlaneKeepsItsWaterWithLongSubSteps) {
  // Method 5 has no outflow bound of its own; sub-steps 60 times the
  // shortest would empty cells below zero without the limit.
  for (int method : {1, 2, 5}) {
    Plane p(5, 7, method);
    p.g.s.dtMin = 10;
    p.g.s.dtMax = 600;
    // No river is set on this plane and nothing leaves at its edges, so the total has to stay the
    // same up to rounding over all 50 sub-steps.
    const double start = p.Water();
    for (int k = 0; k < 50; ++k) {
      p.Fluxes(k, 0, 600);
      p.Collect(600);
      for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 7; ++c) ASSERT_GE(p.g.s.surfaceStorage[r][c], 0);
    }
    EXPECT_NEAR(p.Water(), start, 1e-12 * start) << method;
  }
}

TEST(SurfaceRoutingStep, OutflowLimitScalesOnlyWhatExceedsTheStorage) {
  SurfaceCellGrids g(3, 3);
  g.s.surfaceStorage[2][2] = 2;  // mm: 0.2 m3 on 10 m cells
  for (int d = 0; d <= 8; ++d) g.s.flux[2][2][d] = 0;
  g.s.flux[2][2][3] = 0.01;
  g.s.flux[2][2][5] = 0.03;
  g.s.flux[2][2][7] = -0.5;  // inflow side: untouched
  // Directions 3 and 5 give off 0.04 m3/s together. Index 0 and fluxGrid hold 0.03, the larger of
  // the two, and have to be scaled by the same factor as the directions.
  g.s.flux[2][2][0] = g.s.fluxGrid[2][2] = 0.03;
  sr::LimitOutflow(g.s, 2, 2, 1);  // 0.04 m3 < 0.2 m3
  EXPECT_EQ(g.s.flux[2][2][5], 0.03);
  // The factor is 0.2 / 0.4 = 0.5. The call before left the fluxes as they were, so this one
  // starts from the full values.
  sr::LimitOutflow(g.s, 2, 2, 10);  // 0.4 m3 > 0.2 m3: halved
  EXPECT_DOUBLE_EQ(g.s.flux[2][2][3], 0.005);
  EXPECT_DOUBLE_EQ(g.s.flux[2][2][5], 0.015);
  EXPECT_DOUBLE_EQ(g.s.flux[2][2][0], 0.015);
  EXPECT_DOUBLE_EQ(g.s.fluxGrid[2][2], 0.015);
  EXPECT_EQ(g.s.flux[2][2][7], -0.5);
}

TEST(SurfaceRoutingStep, TracerMassMovesWithTheWater) {
  Plane p(4, 5, 2);
  Grid start = p.g.NewGrid(), phi = p.g.NewGrid(), conc = p.g.NewGrid();
  p.g.Fill(start, [](int r, int c) { return 0.1 * r + 0.01 * c; });
  p.g.Fill(conc, [](int, int) { return 0.0; });
  // Concentration times storage, summed over the cells; cell (1,1) starts with 0.11 * 6.5 = 0.715.
  // It reads the current storage, so start must hold the concentrations that belong to that
  // storage.
  const auto mass = [&] {
    double m = 0;
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) m += start[r][c] * p.g.s.surfaceStorage[r][c];
    return m;
  };
  for (int k = 0; k < 10; ++k) {
    const double before = mass();
    p.Fluxes(k, 0, 60);
    // Tracers count from 1 in these arrays, so slot 0 stays null and the single tracer sits in
    // slot 1.
    Grid starts[2] = {nullptr, start}, surfaces[2] = {nullptr, phi}, directs[2] = {nullptr, conc};
    double scratch[2] = {};
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        sr::CollectCell(p.g.s, r, c, 60, p.direct, {starts, surfaces, directs, scratch});
    // The new concentrations become the start values of the next sub-step. This has to happen
    // before mass() is called again, since the storages have already moved on.
    p.g.Fill(start, [&](int r, int c) { return phi[r][c]; });
    EXPECT_NEAR(mass(), before, 1e-12 * before) << k;
  }
}

// --- the implicit method ----------------------------------------------------------

struct Implicit {
  // Heads and ground are left to the tests, which set them before calling Conductances.
  Implicit(int nrows, int ncols) : g(nrows, ncols) {
    g.s.method = 6;
    for (Grid* x : {&grids.headOld, &grids.kx, &grids.ky}) *x = g.NewGrid();
    g.Fill(g.s.manning, [](int, int) { return 10.0; });
    g.Fill(g.s.riverDepth, [](int, int) { return -9999.0; });
    g.Fill(g.s.riverWidth, [](int, int) { return -9999.0; });
  }
  // Works from the heads as they stand at the call; a later change of head does not reach kx and
  // ky until it is called again.
  void Conductances() {
    for (int r = 1; r <= g.s.nrows; ++r)
      for (int c = 1; c <= g.s.ncols; ++c) sr::Conductances(g.s, grids, r, c);
  }
  SurfaceCellGrids g;
  sr::ImplicitGrids grids;
};

TEST(SurfaceRoutingStep, ConductanceUpwinding) {
  struct Case {
    const char* what;
    double z1, d1, z2, d2;  // left cell and right cell: ground and depth
    bool zone3;             // switch 3 with different subbasins
    double kx;
  };
  // The wet values match the manning grid's 10 times the depth: 2.0 for 0.2 and 1.0 for 0.1. With
  // both cells wet the face gets their harmonic mean, 2 * 2.0 * 1.0 / 3.0 = 1.33; with a dry lower
  // cell it gets the upper cell's 2.0 alone. A dry upper cell gives 0, whatever lies below it.
  const Case cases[] = {
      {"both wet", 1, 0.2, 0, 0.1, false, 2 * 2.0 * 1.0 / 3.0},
      {"wet above dry lower cell: flow", 1, 0.2, 0, 0, false, 2.0},
      {"dry cell above a lower wet one: none", 1, 0, 0, 0.1, false, 0},
      {"dry lower cell below a wet one: flow", 0, 0, 1, 0.2, false, 2.0},
      {"both dry", 1, 0, 0, 0, false, 0},
      {"switch 3 across a subbasin border: none", 1, 0.2, 0, 0.1, true, 0},
  };
  for (const Case& k : cases) {
    Implicit m(1, 2);
    kalmo_test::Writable(m.g.s.z)[1][1] = k.z1;
    kalmo_test::Writable(m.g.s.z)[1][2] = k.z2;
    // Heads are elevations, ground plus depth, not depths.
    m.g.s.head[1][1] = k.z1 + k.d1;
    m.g.s.head[1][2] = k.z2 + k.d2;
    if (k.zone3) {
      m.grids.sameSubbasinOnly = true;
      kalmo_test::Writable(m.g.s.zone)[1][2] = 2;
    }
    m.Conductances();
    // kx[1][1] belongs to the face between columns 1 and 2, so the one value covers both cells of
    // the case.
    EXPECT_NEAR(m.grids.kx[1][1], k.kx, 1e-15) << k.what;
    EXPECT_EQ(m.grids.kx[1][2], 0) << k.what;  // last column
    EXPECT_EQ(m.grids.ky[1][1], 0) << k.what;  // last row
  }
}

TEST(SurfaceRoutingStep, ImplicitWaterAtRestStaysAtRest) {
  // A level water surface at 2 m over an uneven bed.
  Implicit m(4, 4);
  // The bed lies between 1.0 and 1.4, so every cell is wet with 0.6 to 1.0 m of water and the
  // conductances are not 0. The fluxes have to vanish because the heads are equal, not because the
  // faces are closed.
  m.g.Fill(m.g.s.z, [](int r, int c) { return 1.0 + 0.1 * ((r * 7 + c * 3) % 5); });
  m.g.Fill(m.g.s.head, [](int, int) { return 2.0; });
  m.g.Fill(m.grids.headOld, [](int, int) { return 2.0; });
  m.Conductances();
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(sr::IterateCell(m.g.s, m.grids, r, c, 60), 0);
      sr::FaceFluxes(m.g.s, m.grids, r, c);
    }
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(m.g.s.head[r][c], 2.0);
      for (int l = 0; l <= 8; ++l) EXPECT_EQ(m.g.s.flux[r][c][l], 0);
    }
}

TEST(SurfaceRoutingStep, ImplicitFacesRiversAndDryCells) {
  // A dry flat area: every cell skipped, nothing changes.
  Implicit dry(3, 3);
  dry.Conductances();
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(sr::IterateCell(dry.g.s, dry.grids, r, c, 60), 0);

  // Water on the left cell runs east into a river cell on the right.
  Implicit m(1, 3);
  // Ground falls 2, 1, 0 from west to east, with heads of 2.1 and 1.05 in the first two cells.
  m.g.Fill(m.g.s.z, [](int, int c) { return 3.0 - c; });
  m.g.Fill(m.g.s.head, [&](int, int c) { return m.g.s.z[1][c] + (c == 1 ? 0.1 : 0.05); });
  kalmo_test::Writable(m.g.s.riverDepth)[1][3] = kalmo_test::Writable(m.g.s.riverWidth)[1][3] = 1;
  m.g.s.head[1][3] = m.g.s.z[1][3];
  // Copied after the river cell's head was put on its ground, so the old heads start out equal to
  // the current ones.
  m.g.Fill(m.grids.headOld, [&](int, int c) { return m.g.s.head[1][c]; });
  m.Conductances();
  // Changed only after Conductances, so the faces are still those of the river cell at its ground
  // level.
  m.g.s.head[1][3] = 5;  // set back to its ground by every sweep
  for (int c = 1; c <= 3; ++c) EXPECT_GE(sr::IterateCell(m.g.s, m.grids, 1, c, 60), 0);
  EXPECT_EQ(m.g.s.head[1][3], m.g.s.z[1][3]);
  EXPECT_EQ(m.grids.headOld[1][3], m.g.s.z[1][3]);
  EXPECT_LT(m.g.s.head[1][1], 2.1);
  for (int c = 1; c <= 3; ++c) sr::FaceFluxes(m.g.s, m.grids, 1, c);
  // A pass of its own after FaceFluxes, because a river cell takes over the flux its neighbour has
  // already worked out.
  for (int c = 1; c <= 3; ++c) sr::RiverFaces(m.g.s, m.grids, 1, c);
  // East is positive toward increasing column; the river takes the east
  // flux of its left neighbour as its west face.
  EXPECT_GT(m.g.s.flux[1][1][3], 0);
  EXPECT_GT(m.g.s.flux[1][2][3], 0);
  EXPECT_EQ(m.g.s.flux[1][3][7], m.g.s.flux[1][2][3]);
  EXPECT_EQ(m.g.s.flux[1][3][3], 0);
  EXPECT_EQ(m.g.s.flux[1][3][0], std::fabs(m.g.s.flux[1][2][3]));
  for (int l : {2, 4, 6, 8}) EXPECT_EQ(m.g.s.flux[1][2][l], 0);
}

// --- the time-step control --------------------------------------------------------

TEST(SurfaceRoutingStep, TimeStepControl) {
  struct Case {
    double tau;
    bool implicit;
    double dt;
    int intervals, refresh, subSteps;
    double last;  // length of the last sub-step
  };
  // 3600 / 45 gives 80 sub-steps; the control takes one more, 81 of 44.44 s, which stay below the
  // tau of 45.
  const double d = 3600.0 / 81;
  // A huge tau is held at the longest step, 600, and a tau of 5 is raised to the shortest, 10. In
  // the explicit rows the sub-steps times dt make 3600. The implicit row starts with one of 10 s,
  // then 80 of 44.44 s, and the last takes the 34.44 s that remain. The refresh values agree with
  // the intervals divided by 6, rounded down: 82 gives 13.
  const Case cases[] = {
      {45, false, d, 82, 13, 81, d},
      {45, true, d, 82, 13, 82, 3600 - 10 - 80 * d},
      {1e36, false, 600, 7, 1, 6, 600},
      {5, false, 10, 361, 60, 360, 10},
  };
  for (const Case& k : cases) {
    sr::SubStepClock clock(3600, 10, 600, k.implicit);
    int count = 0;
    double length = 0;
    while (clock.Running()) {
      // Control is called once, in the first sub-step, where the clock still stands at its
      // shortest length. UpdateRefresh is called in every sub-step, in the first one after
      // Control.
      if (clock.Counter() == 0) {
        EXPECT_EQ(clock.Length(), 10);
        clock.Control(k.tau);
        EXPECT_EQ(clock.Step(), k.dt) << k.tau;
        EXPECT_EQ(clock.Intervals(), k.intervals) << k.tau;
        clock.UpdateRefresh();
        EXPECT_EQ(clock.Refresh(), k.refresh) << k.tau;
      } else {
        clock.UpdateRefresh();
      }
      // Read before Advance, so that after the loop it holds the length of the last sub-step that
      // was run.
      length = clock.Length();
      clock.Advance();
      ++count;
    }
    EXPECT_EQ(count, k.subSteps) << k.tau;
    EXPECT_NEAR(length, k.last, 1e-9) << k.tau;
    // The implicit run ends on a shortened sub-step, so its elapsed time has to meet the 3600 s of
    // the call.
    if (k.implicit) {
      EXPECT_DOUBLE_EQ(clock.Elapsed(), 3600);
    }
  }
}

}  // namespace
