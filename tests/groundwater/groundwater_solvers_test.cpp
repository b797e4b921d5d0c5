// The two head solvers against numpy/scipy references and their edge cases.
#include "groundwater/groundwater_solvers.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include "groundwater_aquifer.h"

namespace {

using kalmo_test::ReadReferenceHeads;
using kalmo_test::RunPython;
using kalmo_test::TempDir;
using kalmo_test::TestAquifer;
using kalmo_test::Writable;

constexpr double kDt = 3600;

// Layer 2 of two with random transmissivities, start heads and fixed fluxes
// and a kolmation of 0: the solvers see no leakage.
struct RandomAquifer : TestAquifer {
  explicit RandomAquifer(unsigned seed, int rows = 5, int cols = 9)
      : TestAquifer(rows, cols, 2, 100, 80) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    GroundwaterLayer& y = Layer(2);
    Fill(Layer(1).s, [&](int, int) { return 0.2; });
    Fill(y.s, [&](int, int) { return 0.001 + 0.01 * u(random); });
    Fill(y.top, [&](int, int) { return 50.0; });
    Fill(y.o, [&](int, int) { return 55 + 3 * u(random); });
    Fill(y.h, [&](int r, int c) { return y.o[r][c]; });
    Fill(y.x, [&](int r, int c) { return y.o[r][c]; });
    Fill(y.tx, [&](int, int) { return 1e-3 * (0.1 + u(random)); });
    Fill(y.ty, [&](int, int) { return 1e-3 * (0.1 + u(random)); });
    Fill(y.fixQ, [&](int, int) { return u(random) < 0.3 ? 1e-7 * (u(random) - 0.5) : kNodata; });
    CloseEdges(2);
  }
  std::vector<std::vector<double>> Reference(const char* mode, double alpha) {
    const std::string json = WriteJson(dir.file("aquifer.json"), 2, kDt, alpha);
    int status = -1;
    const std::string out =
        RunPython("groundwater_reference.py", std::string(mode) + " " + json, &status);
    EXPECT_EQ(status, 0) << out;
    return ReadReferenceHeads(out, nrows, ncols);
  }
  TempDir dir;
};

TEST(GroundwaterSolvers, LineSolverEqualsBandedSolveOfEveryRow) {
  for (unsigned seed : {1u, 2u, 3u}) {
    RandomAquifer a(seed);
    const auto reference = a.Reference("line", 1);
    GroundwaterSolvers solvers(a.domain);
    const double change = solvers.LineSolverSweep(a.layers, 2, kDt);
    double largest = 0;
    for (int r = 1; r <= a.nrows; ++r)
      for (int c = 1; c <= a.ncols; ++c) {
        const double h = a.Layer(2).h[r][c];
        EXPECT_NEAR(h, reference[r][c], 1e-12) << seed << " " << r << " " << c;
        largest = std::max(largest, std::fabs(h - a.Layer(2).o[r][c]));
      }
    EXPECT_DOUBLE_EQ(change, largest);
  }
}

TEST(GroundwaterSolvers, ImplicitSorConvergesToTheSparseSolve) {
  struct Case {
    double alpha;
    bool adaptive;
  };
  for (const Case k : {Case{1, false}, Case{1, true}, Case{0.5, false}}) {
    RandomAquifer a(7);
    // Confined and unconfined cells, and two fixed heads.
    a.Layer(2).top[2][3] = 60;
    // A fixed head is the cell's start head as well.
    Writable(a.Layer(2).fixH)[1][1] = Writable(a.Layer(2).o)[1][1] = 57;
    Writable(a.Layer(2).fixH)[4][6] = Writable(a.Layer(2).o)[4][6] = 54;
    const auto reference = a.Reference("theta", k.alpha);
    GroundwaterSolvers solvers(a.domain);
    const SorSettings settings{k.alpha, 1.3, k.adaptive};
    int sweeps = 0;
    while (solvers.SorSweep(a.layers, 2, kDt, settings, nullptr).largestChange > 1e-12 &&
           ++sweeps < 20000) {
    }
    ASSERT_LT(sweeps, 20000);
    for (int r = 1; r <= a.nrows; ++r)
      for (int c = 1; c <= a.ncols; ++c)
        EXPECT_NEAR(a.Layer(2).h[r][c], reference[r][c], 1e-9) << k.alpha << " " << r << c;
    EXPECT_EQ(a.Layer(2).o[1][1], 57);
    EXPECT_EQ(a.Layer(2).p[4][6], 54);
  }
}

TEST(GroundwaterSolvers, ExplicitSorSweepIsTheExplicitUpdate) {
  RandomAquifer a(11);
  a.Layer(2).top[3][4] = 70;  // one unconfined cell takes layer 1's yield
  const auto reference = a.Reference("explicit", 0);
  GroundwaterSolvers solvers(a.domain);
  solvers.SorSweep(a.layers, 2, kDt, SorSettings{0, 1, false}, nullptr);
  for (int r = 1; r <= a.nrows; ++r)
    for (int c = 1; c <= a.ncols; ++c)
      EXPECT_NEAR(a.Layer(2).h[r][c], reference[r][c], 1e-14 * std::fabs(reference[r][c]));
}

TEST(GroundwaterSolvers, SorResultDoesNotDependOnThreadsOrSchedule) {
  std::vector<double> first;
  for (int threads : {1, 4})
    for (omp_sched_t schedule : {omp_sched_static, omp_sched_dynamic, omp_sched_guided}) {
      omp_set_num_threads(threads);
      omp_set_schedule(schedule, schedule == omp_sched_dynamic ? 1 : 0);
      RandomAquifer a(5, 40, 13);
      GroundwaterSolvers solvers(a.domain);
      for (int k = 0; k < 3; ++k) solvers.SorSweep(a.layers, 2, kDt, {1, 0, true}, nullptr);
      for (int k = 0; k < 1; ++k) solvers.LineSolverSweep(a.layers, 2, kDt);
      std::vector<double> heads;
      for (int r = 1; r <= a.nrows; ++r)
        for (int c = 1; c <= a.ncols; ++c) heads.push_back(a.Layer(2).h[r][c]);
      if (first.empty()) first = heads;
      EXPECT_EQ(heads, first) << threads << " " << schedule;
    }
  omp_set_num_threads(2);
  omp_set_schedule(omp_sched_static, 0);
}

TEST(GroundwaterSolvers, AdaptiveFactorStartsAtOneAndStaysWithinItsBounds) {
  // One isolated confined cell: the new value is O + q dt / S, so the change
  // of a sweep is known and the factor follows from H - X.
  struct Case {
    double h, x, expectedFactor;
  };
  const double q = 1e-6, s = 0.01, o = 10;
  const double target = o + q * kDt / s;  // 10.36
  for (const Case k : {Case{o, o, 1},
                       // delta = 0.36 and H - X = -0.36: 0 is replaced by 1
                       Case{o, o + 0.36, 1},
                       // a ratio of 3 gives 4, cut to 2
                       Case{o, o - 0.12, 2},
                       // ratio 0.5 gives 1.5
                       Case{o, o - 0.72, 1.5}}) {
    TestAquifer a(1, 1, 1);
    GroundwaterLayer& y = a.Layer(1);
    Writable(y.s)[1][1] = s;
    y.o[1][1] = o;
    y.h[1][1] = k.h;
    y.x[1][1] = k.x;
    Writable(y.fixQ)[1][1] = q;
    GroundwaterSolvers solvers(a.domain);
    const SweepResult r = solvers.SorSweep(a.layers, 1, kDt, {1, 0, true}, nullptr);
    EXPECT_NEAR(r.factorSum, k.expectedFactor, 1e-12) << k.x;
    EXPECT_EQ(r.factorCount, 1);
    EXPECT_NEAR(y.h[1][1], k.h + k.expectedFactor * (target - k.h), 1e-12);
    EXPECT_EQ(y.x[1][1], k.h);
    // Confined (O >= top of 0): a fifth of the change is reported.
    EXPECT_NEAR(r.largestChange, std::fabs(target - k.h) / 5, 1e-12);
  }
}

TEST(GroundwaterSolvers, IsolatedCellTakesItsFixedFlux) {
  TestAquifer a(3, 3, 1);
  GroundwaterLayer& y = a.Layer(1);
  a.Fill(y.s, [](int, int) { return 0.05; });
  a.Fill(y.top, [](int, int) { return 100.0; });  // unconfined: full change reported
  a.Fill(y.o, [](int, int) { return 20.0; });
  a.Fill(y.h, [](int, int) { return 20.0; });
  Writable(y.fixQ)[2][2] = 2e-6;
  GroundwaterSolvers solvers(a.domain);
  // Only segment cells count in the line solver's change.
  EXPECT_EQ(solvers.LineSolverSweep(a.layers, 1, kDt), 0);
  EXPECT_NEAR(y.h[2][2], 20 + 2e-6 * kDt / 0.05, 1e-12);
  EXPECT_EQ(y.h[1][1], 20);
  a.Fill(y.h, [](int, int) { return 20.0; });
  EXPECT_NEAR(solvers.SorSweep(a.layers, 1, kDt, {1, 1, false}, nullptr).largestChange,
              2e-6 * kDt / 0.05, 1e-12);
  EXPECT_NEAR(y.h[2][2], 20 + 2e-6 * kDt / 0.05, 1e-12);
}

TEST(GroundwaterSolvers, EveryCellFixedChangesNothingButSetsTheHeads) {
  TestAquifer a(3, 4, 1);
  GroundwaterLayer& y = a.Layer(1);
  a.Fill(y.s, [](int, int) { return 0.1; });
  a.Fill(y.tx, [](int, int) { return 1e-3; });
  a.Fill(y.ty, [](int, int) { return 1e-3; });
  a.Fill(y.fixH, [](int r, int c) { return 10.0 + r + 0.1 * c; });
  GroundwaterSolvers solvers(a.domain);
  EXPECT_EQ(solvers.SorSweep(a.layers, 1, kDt, {1, 1, false}, nullptr).largestChange, 0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(y.h[r][c], y.fixH[r][c]);
      EXPECT_EQ(y.o[r][c], y.fixH[r][c]);
      EXPECT_EQ(y.p[r][c], y.fixH[r][c]);
    }
  a.Fill(y.h, [](int, int) { return 0.0; });
  EXPECT_EQ(solvers.LineSolverSweep(a.layers, 1, kDt), 0);
  EXPECT_EQ(y.h[2][3], y.fixH[2][3]);
}

// A row split by a fixed head, and by a zone border under switch 3: the
// parts are solved apart, each with the known value on its side only.
TEST(GroundwaterSolvers, LineSolverSegmentsEndAtFixedHeadsAndZoneBorders) {
  struct Case {
    bool zoneBorder;
  };
  for (const Case k : {Case{false}, Case{true}}) {
    TestAquifer a(1, 7, 1);
    GroundwaterLayer& y = a.Layer(1);
    a.Fill(y.s, [](int, int) { return 0.1; });
    a.Fill(y.tx, [](int, int) { return 5e-3; });
    a.Fill(y.o, [](int, int) { return 10.0; });
    a.Fill(y.h, [](int, int) { return 10.0; });
    y.tx[1][7] = 0;
    if (k.zoneBorder) {
      a.domain.confineToZones = true;
      a.Fill(a.domain.zone, [](int, int c) { return c <= 4 ? 1.0 : 2.0; });
      y.h[1][2] = 12;
    } else {
      Writable(y.fixH)[1][4] = 14;
    }
    GroundwaterSolvers solvers(a.domain);
    solvers.LineSolverSweep(a.layers, 1, kDt);
    // Cells 5..7: with the fixed head they rise from the west; across the
    // zone border they keep their heads.
    if (k.zoneBorder) {
      for (int c = 5; c <= 7; ++c) EXPECT_NEAR(y.h[1][c], 10, 1e-12) << c;
      double volume = 0;
      for (int c = 1; c <= 4; ++c) volume += y.h[1][c] - 10;
      EXPECT_NEAR(volume, 2, 1e-12);  // the segment keeps its water
    } else {
      EXPECT_EQ(y.h[1][4], 14);
      EXPECT_GT(y.h[1][3], 10);
      EXPECT_GT(y.h[1][5], 10);
      EXPECT_GT(y.h[1][5], y.h[1][6]);
      EXPECT_NEAR(y.h[1][3], y.h[1][5], 1e-12);  // symmetric about the fixed head
    }
  }
}

// An irregular basin: the cells outside a row's extent keep the nodata that
// the set-up gives their heads and interface values. Neither solver may
// read them as conductances: the closed layer keeps its water and its heads
// stay between the start heads.
TEST(GroundwaterSolvers, CellsOutsideTheRowExtentsConductNothing) {
  TestAquifer a(4, 5, 1);
  a.rowExtent[1] = {2, 4};
  a.rowExtent[4] = {3, 5};
  const auto inside = [&](int r, int c) {
    const RowExtent& e = a.rowExtent[static_cast<std::size_t>(r)];
    return r >= 1 && r <= 4 && c >= e.first && c <= e.last;
  };
  GroundwaterLayer& y = a.Layer(1);
  a.Fill(a.domain.zone, [&](int r, int c) { return inside(r, c) ? 1.0 : kNodata; });
  a.Fill(y.s, [](int, int) { return 0.1; });
  a.Fill(y.top, [](int, int) { return 100.0; });
  a.Fill(y.o, [&](int r, int c) { return inside(r, c) ? 10.0 + r + 0.5 * c : kNodata; });
  a.Fill(y.h, [&](int r, int c) { return y.o[r][c]; });
  const auto between = [&](int r, int c, int rn, int cn) {
    if (!inside(r, c)) return kNodata;
    return inside(rn, cn) ? 1e-2 : 0.0;
  };
  a.Fill(y.tx, [&](int r, int c) { return between(r, c, r, c + 1); });
  a.Fill(y.ty, [&](int r, int c) { return between(r, c, r + 1, c); });
  const auto volume = [&] {
    double v = 0;
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        if (inside(r, c)) v += y.s[r][c] * (y.h[r][c] - y.o[r][c]);
    return v;
  };
  GroundwaterSolvers solvers(a.domain);
  for (int sweep = 0; sweep < 200; ++sweep)
    if (solvers.SorSweep(a.layers, 1, kDt, {1, 1, false}, nullptr).largestChange < 1e-13) break;
  EXPECT_NEAR(volume(), 0, 1e-10);
  a.Fill(y.h, [&](int r, int c) { return y.o[r][c]; });
  solvers.LineSolverSweep(a.layers, 1, kDt);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c)
      if (inside(r, c)) {
        EXPECT_GE(y.h[r][c], 11.5 - 1e-9) << r << " " << c;
        EXPECT_LE(y.h[r][c], 16.5 + 1e-9) << r << " " << c;
      }
}

}  // namespace
