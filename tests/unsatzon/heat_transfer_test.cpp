// The soil heat transfer of one column: conductivity, latent heat, the
// explicit and implicit schemes against analytical solutions and their
// energy balance, the upper boundary and the heat sub-steps.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "framework/cell_loop.h"
#include "test_support.h"
#include "unsatzon/conductivity_memo.h"
#include "unsatzon/heat_column.h"
#include "unsatzon/heat_transfer_boundary.h"
#include "unsatzon/heat_transfer_layers.h"
#include "unsatzon/heat_transfer_schemes.h"
#include "unsatzon/permafrost_profile.h"

namespace {

using namespace soil_heat;

constexpr double kLw = 0.5562, kLi = 2.33;

// Work arrays of a column of n layers, element 0 the surface.
struct Column {
  explicit Column(int n, double d = 0.1, double lambda = 1.5, double cv = 2e6, double t0 = 0)
      : n(n),
        d(n + 2, d),
        lambda(n + 2, lambda),
        cv(n + 2, cv),
        T(n + 2, t0),
        prev(n + 2, t0),
        a(n + 2),
        b(n + 2),
        c(n + 2),
        r(n + 2),
        W(n + 2, 0.0),
        q(n + 2, 0.0) {}
  TridiagonalWork Work() { return {a.data(), b.data(), c.data(), r.data()}; }
  void Solve(const ImplicitHeatStep& step) {
    prev = T;
    SolveHeatEquation(0, n, lambda.data(), cv.data(), d.data(), prev.data(), step, Work(), T.data(),
                      W.data(), q.data());
  }
  // Linear between the centres of the layers that enclose depth z.
  double At(double z) const {
    double top = 0;
    for (int j = 1; j < n; ++j) {
      const double mid = top + d[j] / 2, next = top + d[j] + d[j + 1] / 2;
      if (z <= next) return T[j] + (T[j + 1] - T[j]) * (z - mid) / (next - mid);
      top += d[j];
    }
    return T[n];
  }
  int n;
  std::vector<double> d, lambda, cv, T, prev, a, b, c, r, W, q;
};

ImplicitHeatStep Step(double dt, double air, double lower) {
  ImplicitHeatStep s;
  s.dt = dt;
  s.airTemperature = air;
  s.lower.value = lower;
  return s;
}

std::vector<double> Reference(const std::string& arguments) {
  int status = 1;
  std::istringstream out(kalmo_test::RunPython("heat_conduction.py", arguments, &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (double v; out >> v;) values.push_back(v);
  return values;
}

// The conductivity of saturated and unsaturated, thawed, partly and fully
// frozen soil against the reference's weighted geometric mean of solids,
// water and ice; the last soil is all air.
TEST(HeatLayeredSnow, ConductivityCases) {
  struct Case {
    double dry, thetaSat, theta, unfrozen;
  };
  const Case cases[] = {
      {2.5, 0.4, 0.4, 1.0},   {2.5, 0.4, 0.4, 0.0},   {2.5, 0.4, 0.395, 0.5},
      {2.5, 0.4, 0.2, 1.0},   {2.5, 0.4, 0.2, 0.3},   {2.5, 0.4, 0.2, 0.995},
      {2.5, 0.4, 0.4, 0.995}, {2.5, 0.4, 0.385, 0.7}, {1.2, 0.55, 0.05, 0.0},
      {0.3, 1.0, 0.0, 1.0},
  };
  std::ostringstream args;
  args << "conductivity " << kLw << " " << kLi;
  for (const Case& c : cases)
    args << " " << c.dry << " " << c.thetaSat << " " << c.theta << " " << c.unfrozen;
  const std::vector<double> ref = Reference(args.str());
  ASSERT_EQ(ref.size(), std::size(cases));
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const Case& c = cases[i];
    const ConductivityLayer layer = MakeConductivityLayer(c.dry, c.thetaSat, kLw);
    EXPECT_NEAR(LayerConductivity(layer, c.unfrozen, c.theta, kLw, kLi) / ref[i], 1, 1e-13)
        << c.dry << " " << c.thetaSat << " " << c.theta << " " << c.unfrozen;
  }
}

TEST(HeatLayeredSnow, ConductivityMarksAbsentSnowLayers) {
  // Two snow layer places above three soil layers, the upper one empty.
  std::vector<ConductivityLayer> layers(6, MakeConductivityLayer(2, 0.4, kLw));
  std::vector<double> lambda(6, 0), unfrozen(6, 1), theta(6, 0.4);
  const int m = 2;
  ComputeThermalConductivity(-m + 1, -1, 3, lambda.data() + m, layers.data() + m,
                             unfrozen.data() + m, theta.data() + m, kLw, kLi);
  EXPECT_EQ(lambda[0], 0);  // below the first index: untouched
  EXPECT_EQ(lambda[1], kAbsent);
  for (int i = 2; i < 6; ++i) EXPECT_NEAR(lambda[i], std::pow(2, 0.6) * std::pow(kLw, 0.4), 1e-12);
}

// The stored conductivities follow every change of a layer's inputs: a
// sequence of passes over the same elements, each layer changing its water,
// its unfrozen fraction, its soil or its top, gives what the plain
// computation gives, to the bit.
TEST(HeatConductivityMemo, FollowsEveryChangeOfTheInputs) {
  const int m = 2, n = 4, size = m + n + 2;
  ConductivityMemo memo(static_cast<std::size_t>(size));
  std::vector<ConductivityLayer> layers(size, MakeConductivityLayer(2, 0.4, kLw));
  std::vector<double> unfrozen(size, 1), theta(size, 0.3), lambda(size), plain(size);
  std::mt19937 random(52);
  std::uniform_int_distribution<int> pick(0, 5);
  const double waters[] = {0.0, 0.1, 0.3, 0.395, 0.4, 0.3};
  const double fractions[] = {1.0, 0.99, 0.5, 0.0, 1.0, 0.2};
  for (int pass = 0; pass < 200; ++pass) {
    const int top = pass % 3 == 0 ? -1 : 0;
    for (int i = 0; i < size; ++i) {
      switch (pick(random)) {
        case 0:
          theta[i] = waters[pick(random)];
          break;
        case 1:
          unfrozen[i] = fractions[pick(random)];
          break;
        case 2:
          layers[i] = MakeConductivityLayer(1 + pick(random), 0.35, kLw);
          break;
        default:
          break;  // unchanged
      }
    }
    memo.Compute(m, -m + 1, top, n, lambda.data() + m, layers.data() + m, unfrozen.data() + m,
                 theta.data() + m, kLw, kLi);
    ComputeThermalConductivity(-m + 1, top, n, plain.data() + m, layers.data() + m,
                               unfrozen.data() + m, theta.data() + m, kLw, kLi);
    for (int i = 1; i < size; ++i) ASSERT_EQ(lambda[i], plain[i]) << "pass " << pass << " at " << i;
  }
}

TEST(HeatLayeredSnow, LatentHeatOnlyAboveResidualWater) {
  const std::vector<double> theta{0, 0.3, 0.05, 0.04}, res{0, 0.05, 0.05, 0.05};
  std::vector<double> latent{9, 2.0, 2.0, 2.0};
  ComputeLatentHeat(0, 3, theta.data(), res.data(), latent.data(), 334000, 1000);
  EXPECT_EQ(latent[0], 9);
  EXPECT_NEAR(latent[1], 0.25 * 334000 * 1000 * 2.0, 1e-3);
  EXPECT_EQ(latent[2], 0);
  EXPECT_EQ(latent[3], 0);
}

TEST(HeatLayeredSnow, ExplicitFluxesPointFromWarmToCold) {
  Column col(3);
  col.T = {0, 5, 3, 1, 0};
  std::vector<double> F(5), dT(5);
  // T_surf given wins over the n-factor; -9999 takes n-factor times air.
  ComputeConductiveHeatFlux(0, 3, F.data(), col.lambda.data(), col.d.data(), col.T.data(), 2.0,
                            10.0, 0.5, kAbsent);
  EXPECT_NEAR(F[0], -2 * 1.5 / 0.1 * (5.0 - 5), 1e-12);
  EXPECT_NEAR(F[1], -(5 - 3) * 1.5 / 0.1, 1e-12);
  EXPECT_NEAR(F[3], -2 * 1.5 / 0.1 * (1 - 2.0), 1e-12);
  ComputeConductiveHeatFlux(0, 3, F.data(), col.lambda.data(), col.d.data(), col.T.data(), 2.0,
                            10.0, 0.5, 7.0);
  EXPECT_NEAR(F[0], -2 * 1.5 / 0.1 * (7.0 - 5), 1e-12);
  ComputeLayerHeatFluxes(0, 3, dT.data(), F.data(), col.d.data(), col.cv.data(), 600);
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(dT[j], (F[j] - F[j - 1]) * 600 / (2e6 * 0.1), 1e-15);
}

TEST(HeatLayeredSnow, ExplicitClippingStaysWithinNeighbours) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> temperature(-10, 10), conductivity(0.2, 3);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 6;
    Column col(n);
    for (int j = 1; j <= n; ++j) {
      col.T[j] = temperature(random);
      col.lambda[j] = conductivity(random);
    }
    const double lower = temperature(random), surface = temperature(random);
    col.prev = col.T;
    std::vector<double> F(n + 2), dT(n + 2);
    ComputeConductiveHeatFlux(0, n, F.data(), col.lambda.data(), col.d.data(), col.T.data(), lower,
                              0, 1, surface);
    // A day in one step: far beyond the stable step, so clipping must act.
    ComputeLayerHeatFluxes(0, n, dT.data(), F.data(), col.d.data(), col.cv.data(), 86400);
    ApplyTemperatureChange(0, n, col.T.data(), col.prev.data(), dT.data(), F.data(), lower, 0,
                           surface, true);
    for (int j = 1; j <= n; ++j) {
      const double above = j == 1 ? surface : col.prev[j - 1];
      const double below = j == n ? lower : col.prev[j + 1];
      const double lo = std::min({above, below, col.prev[j]});
      const double hi = std::max({above, below, col.prev[j]});
      EXPECT_GE(col.T[j], lo - 1e-12) << trial << " " << j;
      EXPECT_LE(col.T[j], hi + 1e-12) << trial << " " << j;
      if (F[j - 1] >= 0 && F[j] >= 0) {
        EXPECT_LE(col.T[j], below);
      }
    }
  }
}

TEST(HeatLayeredSnow, TrialPassIsNotClipped) {
  Column col(2);
  col.T = {0, 0, 0, 0};
  col.prev = col.T;
  const std::vector<double> F{0, 0, 5, 0}, dT{0, 0, 3, 0};
  ApplyTemperatureChange(0, 2, col.T.data(), col.prev.data(), dT.data(), F.data(), 0, 0, kAbsent,
                         false);
  EXPECT_EQ(col.T[2], 3);
  col.T = {0, 0, 0, 0};
  ApplyTemperatureChange(0, 2, col.T.data(), col.prev.data(), dT.data(), F.data(), 0, 0, kAbsent,
                         true);
  EXPECT_EQ(col.T[2], 0);  // heated from below: not warmer than below
}

// A 10 K surface step in a homogeneous unfrozen column against the
// error-function solution at 0.5 m after 10 days: the model's temperature
// less the solution's.
double ErfcError(double layer, double dt) {
  const double lambda = 1.5, cv = 2e6, days = 10;
  const int n = static_cast<int>(std::lround(5.0 / layer));
  Column col(n, layer, lambda, cv, 0);
  const int steps = static_cast<int>(std::lround(days * 86400 / dt));
  for (int s = 0; s < steps; ++s) col.Solve(Step(dt, 10, 0));
  std::ostringstream args;
  args << "erfc 0 10 " << lambda / cv << " " << days * 86400 << " 0.5";
  return col.At(0.5) - Reference(args.str()).at(0);
}

TEST(HeatLayeredSnow, ImplicitSchemeFollowsErrorFunction) {
  // The backward steps lag behind the warming: 0.0055 K at 0.1 m and an
  // hour, 0.0008 K at 0.02 m and ten minutes, most of it from the time
  // step (an hour at 0.02 m still lags 0.0047 K). 1 % of heat capacity or
  // conductivity moves the temperature there by 0.016 K; the bounds lie
  // 0.002 and 0.0005 K on either side of the measured errors.
  const double coarse = ErfcError(0.1, 3600);
  EXPECT_NEAR(coarse, -0.0055, 0.002);
  const double fine = ErfcError(0.02, 600);
  EXPECT_NEAR(fine, -0.0008, 0.0005);
  RecordProperty("erfc_error_0.1m_3600s", std::to_string(coarse));
  RecordProperty("erfc_error_0.02m_600s", std::to_string(fine));
}

TEST(HeatLayeredSnow, ImplicitSteadyStates) {
  // Fixed lower temperature: the straight line between the boundaries.
  Column col(20, 0.25, 1.2, 2e6, 0);
  for (int s = 0; s < 400; ++s) col.Solve(Step(86400 * 5, 4, -6));
  for (int j = 1; j <= 20; ++j)
    EXPECT_NEAR(col.T[j], 4 + (-6 - 4) * (j - 0.5) * 0.25 / 5.0, 1e-6) << j;
  // A heat flux G from below: the gradient G / lambda.
  ImplicitHeatStep flux = Step(86400 * 5, 4, 0);
  flux.lower = {true, 0.06};
  Column g(20, 0.25, 1.2, 2e6, 0);
  for (int s = 0; s < 2000; ++s) g.Solve(flux);
  for (int j = 1; j <= 20; ++j) EXPECT_NEAR(g.T[j], 4 + 0.06 / 1.2 * (j - 0.5) * 0.25, 1e-6) << j;
}

TEST(HeatLayeredSnow, ImplicitEnergyBalance) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 50; ++trial) {
    const int n = 1 + trial % 12;
    Column col(n);
    for (int j = 1; j <= n; ++j) {
      col.d[j] = 0.02 + 0.3 * u(random);
      col.lambda[j] = 0.2 + 2.5 * u(random);
      col.cv[j] = 1e6 + 2e6 * u(random);
      col.T[j] = -5 + 10 * u(random);
    }
    const double dt = 60 + 7200 * u(random), Ts = -8 + 16 * u(random), Tb = -3 + 6 * u(random);
    col.Solve(Step(dt, Ts, Tb));
    double stored = 0, scale = 0;
    for (int j = 1; j <= n; ++j) {
      stored += col.cv[j] * col.d[j] * (col.T[j] - col.prev[j]);
      scale += col.cv[j] * col.d[j] * std::fabs(col.T[j] - col.prev[j]);
    }
    const double in = 2 * col.lambda[1] / col.d[1] * (Ts - col.T[1]);
    const double out = 2 * col.lambda[n] / col.d[n] * (col.T[n] - Tb);
    EXPECT_NEAR(stored, (in - out) * dt, 1e-10 * (scale + 1)) << trial;
  }
}

TEST(HeatLayeredSnow, OneLayerColumnRelaxesBetweenBothBoundaries) {
  Column col(1, 0.3, 1.0, 2e6, 0);
  for (int s = 0; s < 200; ++s) col.Solve(Step(86400, 6, -2));
  // v and h are equal for one layer: the mean of both boundaries.
  EXPECT_NEAR(col.T[1], 2.0, 1e-9);
  // The first step against its closed form.
  Column one(1, 0.3, 1.0, 2e6, 1);
  one.Solve(Step(3600, 6, -2));
  const double v = 2 * 3600 * 1.0 / (0.09 * 2e6);
  EXPECT_NEAR(one.T[1], (1 + v * 6 + v * -2) / (1 + 2 * v), 1e-12);
}

TEST(HeatLayeredSnow, WaterCarriesHeatOnlyWithMethodTwelve) {
  // Warm infiltration into a cold column, with macropore water in layer 3.
  const int n = 10;
  Column conduction(n, 0.1, 1.2, 2.5e6, 0), carried(n, 0.1, 1.2, 2.5e6, 0);
  for (Column* c : {&conduction, &carried}) {
    std::fill(c->q.begin(), c->q.end(), -2e-6);
    c->W[3] = 1e-6;
  }
  ImplicitHeatStep off = Step(3600, 0, 0);
  off.waterTemperature = 15;
  ImplicitHeatStep on = off;
  on.carryWater = true;
  conduction.Solve(off);
  carried.Solve(on);
  for (int j = 1; j <= n; ++j) EXPECT_EQ(conduction.T[j], 0) << j;
  for (int j = 1; j <= 4; ++j) EXPECT_GT(carried.T[j], 0.01) << j;
  // The heat the water brought: into layer 1 from the surface and the
  // macropore water of layer 3, advected downwards upwind.
  double stored = 0;
  for (int j = 1; j <= n; ++j) stored += 2.5e6 * 0.1 * (carried.T[j] - carried.prev[j]);
  const double surface = (2 * 1.2 / 0.1 + 2e-6 * kWaterVolumetricHeat) * (15 - carried.T[1]);
  const double macropore = 1e-6 * kWaterVolumetricHeat * (15 - carried.T[3]);
  double advected = 0;
  for (int j = 2; j <= n; ++j)
    advected += 2e-6 * kWaterVolumetricHeat * (carried.T[j - 1] - carried.T[j]);
  const double out = 2 * 1.2 / 0.1 * (carried.T[n] - 0);
  EXPECT_NEAR(stored, (surface + macropore + advected - out) * 3600, 1e-9 * std::fabs(stored));
}

// A wet column frozen from the surface; its water freezes linearly between
// 0 and -0.5 degC, half of it at -0.25 degC, where the front is taken. The
// reference solves the same problem, freezing zone included, as a
// similarity solution, with conductivities of its own from the soil's dry
// conductivity and water content.
TEST(HeatLayeredSnow, FreezingFrontFollowsSimilaritySolution) {
  const double ls = 2.5, ts = 0.4, tr = 0.05, solids = 1.2e6, width = 0.5;
  const double L = 334000, rho = 1000, cw = 4187, ci = 2090, days = 60;
  // Layers fine enough for the front to cross them smoothly.
  const double layer = 0.025, dt = 300;
  const int n = static_cast<int>(std::lround(8.0 / layer));
  Column col(n, layer, 0, 0, 2.0);
  const std::vector<ConductivityLayer> layers(n + 2, MakeConductivityLayer(ls, ts, kLw));
  std::vector<double> U(n + 2), dU(n + 2), theta(n + 2, ts), res(n + 2, tr);
  const ImplicitHeatStep step = Step(dt, -10, 2);
  std::ostringstream args;
  args << "freeze -10 2 " << width << " " << ls << " " << ts << " " << tr << " " << solids << " "
       << L << " " << rho << " " << cw << " " << ci << " " << kLw << " " << kLi << " "
       << days * 86400 << " " << -width / 2;
  const std::vector<double> ref = Reference(args.str());
  ASSERT_EQ(ref.size(), 1u);
  const int steps = static_cast<int>(days * 86400 / dt), checks = 12;
  for (int s = 1; s <= steps; ++s) {
    for (int j = 1; j <= n; ++j) {
      const double T = col.T[j];
      U[j] = T >= 0 ? 1 : (T <= -width ? 0 : 1 + T / width);
      dU[j] = (T < 0 && T > -width) ? 1 / width : 0;
    }
    ComputeThermalConductivity(1, 0, n, col.lambda.data(), layers.data(), U.data(), theta.data(),
                               kLw, kLi);
    ComputeLatentHeat(0, n, theta.data(), res.data(), dU.data(), L, rho);
    for (int j = 1; j <= n; ++j)
      col.cv[j] = solids + (U[j] * cw + (1 - U[j]) * ci) * ts * rho + dU[j];
    col.Solve(step);
    // Every five days from day 30 on; the front grows with the square root
    // of time. The model lies 0.29 to 0.49 % beyond it, falling with time
    // and with the step: the heat capacity of a step is that of its start,
    // and the first steps, whose front crosses layers within a step, miss
    // part of the latent heat (at 600 s 0.48 to 0.79 %; at 0.05 m the
    // front's few layers add 0.2 % of noise). 1 % of latent heat moves
    // the front by 0.44 %, 5 % of conductivity by 2.4 %: the bounds lie
    // 0.25 % on either side of 0.39 %.
    if (s % (steps / checks) != 0 || s < steps / 2) continue;
    double front = 0;
    for (int j = 1; j < n; ++j)
      if (col.T[j] <= -width / 2 && col.T[j + 1] > -width / 2)
        front = (j - 0.5 + (-width / 2 - col.T[j]) / (col.T[j + 1] - col.T[j])) * layer;
    const double error = front / (ref[0] * std::sqrt(static_cast<double>(s) / steps)) - 1;
    EXPECT_NEAR(error, 0.0039, 0.0025) << s * dt / 86400 << " days";
    RecordProperty("freezing_front_error_day_" + std::to_string(int(s * dt / 86400)),
                   std::to_string(error));
  }
}

TEST(HeatLayeredSnow, HeatSubStepCounts) {
  struct Case {
    double step, change, air, top, shortest, longest;
    int expected;
  };
  const Case cases[] = {
      {3600, 0, 5, 5, 60, 1800, 2},     // only the longest step
      {3600, 0.1, 5, 4, 60, 3600, 1},   // small change
      {3600, 2.0, 5, 4, 60, 3600, 8},   // |2| > 0.25 n until n = 8
      {3600, 100, 5, 4, 900, 3600, 4},  // the shortest step stops it
      {86400, 5, 1, 1, 0, 1e9, 86400},  // never below one second
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeatSubStepCount(c.step, c.change, c.air, c.top, c.shortest, c.longest, c.step),
              c.expected)
        << c.step << " " << c.change;
  // The sub-steps divide each module sub-step: a step of 3600 s in 24
  // module sub-steps of 150 s takes at most 150 of a second each (3600 made
  // sub-steps of 1/24 s, which the explicit scheme cut to 0 s).
  EXPECT_EQ(HeatSubStepCount(3600, 5, 1, 1, 0.001, 1e9, 150), 150);
  EXPECT_EQ(HeatSubStepCount(86400, 5, 1, 1, 0, 1e9, 86400.0 / 7), 12342);
  EXPECT_EQ(HeatSubStepCount(3600, 2.0, 5, 4, 60, 3600, 150), 8);
}

// The count as the trial pass defines it, one sub-step more at a time:
// the reference for counts small enough to walk.
int WalkedHeatSubSteps(double step, double change, double air, double top, double shortest,
                       double longest) {
  const double most = std::max(1.0, std::floor(step));
  const double gap = std::fabs(0.25 * (air - top));
  int n = 1;
  while (n < most && (step / n > longest || (std::fabs(change) > gap * n && step / n > shortest)))
    ++n;
  return n;
}

TEST(HeatLayeredSnow, HeatSubStepCountsAreThoseOfTheWalk) {
  std::mt19937 random(63);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 20000; ++k) {
    const double step = std::floor(60 + unit(random) * 86340);
    const double shortest = unit(random) < 0.1 ? 0 : 1 + unit(random) * 900;
    const double longest = shortest + unit(random) * 3600;
    const double change = (unit(random) - 0.5) * std::pow(10, 4 * unit(random));
    const double air = (unit(random) - 0.5) * 40, top = (unit(random) - 0.5) * 20;
    ASSERT_EQ(HeatSubStepCount(step, change, air, top, shortest, longest, step),
              WalkedHeatSubSteps(step, change, air, top, shortest, longest))
        << step << " " << change << " " << air << " " << top << " " << shortest << " " << longest;
  }
}

// A step of 1e9 minutes or more, or numbers that are not finite, used to
// count for hours or for ever (past the int's end); the count ends at once,
// at no more than one sub-step a second and 1e9 in all.
TEST(HeatLayeredSnow, HeatSubStepCountEndsForAnyNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double step, change, air, top, shortest, longest;
    int expected;
  };
  const Case cases[] = {
      {6e10, 0, 5, 5, 60, 1800, 33333334},      // 1e9 minutes: only the longest step
      {6e10, 1e9, 5, 4, 60, 1800, 1000000000},  // the shortest: one a minute
      {1e20, 0, 5, 5, 60, 1800, 1000000000},
      {inf, 0, 5, 5, 60, 1800, 1000000000},
      {nan, 0, 5, 5, 60, 1800, 1},
      {3600, nan, 5, 4, 60, 1800, 2},
      {3600, inf, 5, 4, 60, 1800, 60},
      {3600, 1e300, 5, 5, 0, 1800, 3600},  // no distance to the air: never settled
      {3600, 0, 5, 5, 60, 0, 3600},        // a longest step of 0: one a second
      {3600, 0, 5, 5, 60, -1, 3600},
      {3600, 2, nan, 4, 60, 3600, 1},
      {3600, 0, 5, 5, nan, nan, 1},
      {0.5, 100, 5, 4, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeatSubStepCount(c.step, c.change, c.air, c.top, c.shortest, c.longest, c.step),
              c.expected)
        << c.step << " " << c.change << " " << c.shortest << " " << c.longest;
}

TEST(HeatLayeredSnow, NFactorFallsBackInOrder) {
  EXPECT_EQ(ResolveNFactor(0.7, 0.5, 0.9, -3, 1, 1), 0.7);
  EXPECT_EQ(ResolveNFactor(-10000, 0.5, 0.9, -3, 1, 1), 0.5);
  EXPECT_EQ(ResolveNFactor(-10000, 0.5, 0.9, 3, 1, 1), 0.9);
  EXPECT_EQ(ResolveNFactor(-10000, -10000, -10000, -3, 0.3, 0.8), 0.3);
  EXPECT_EQ(ResolveNFactor(-10000, -10000, -10000, 0, 0.3, 0.8), 0.8);
}

TEST(HeatLayeredSnow, UpperBoundaryCases) {
  UpperBoundaryInput in;
  in.airTemperature = -20;
  in.landuseNFactor = 0.6;
  in.nFactorFreezing = 0.4;
  in.nFactorThawing = 0.9;
  in.stepSeconds = 3600;
  // No snow: the air temperature and the land use's n-factor.
  UpperBoundary b = ComputeUpperBoundary(in);
  EXPECT_EQ(b.temperature, -20);
  EXPECT_EQ(b.nFactor, 0.6);
  // Snow, no energy, cold surface: bounded 13 K below the air.
  in.snowLayers = 2;
  in.surfaceTemperature = 273.16 - 40;
  b = ComputeUpperBoundary(in);
  EXPECT_NEAR(b.temperature, -33, 1e-12);
  EXPECT_EQ(b.nFactor, 0.4);
  // Energy into one layer: limited to what melts it within the step.
  in.snowLayers = 1;
  in.energyBalance = 1e6;
  in.airTemperature = 1;
  in.top[0] = {-2.0, 0.1, 0.3, 0.2, 0.25};
  b = ComputeUpperBoundary(in);
  const double m = 1000 * 0.1 * 0.3;
  const double limit = (m * 0.8 * 337500 - (m * 0.8 * 2100 + 0.2 * m * 4187) * -2.0) / 3600;
  EXPECT_NEAR(b.energyBalance, limit, 1e-9);
  EXPECT_NEAR(b.temperature, 1 + 13, 1e-12);
  EXPECT_EQ(b.nFactor, 0.9);
  // A small energy gives a temperature below 0: cut to 0.
  in.energyBalance = 1;
  EXPECT_EQ(ComputeUpperBoundary(in).temperature, 0);
  // Negative energy: the top layer's temperature with n-factor 1.
  in.energyBalance = -5;
  b = ComputeUpperBoundary(in);
  EXPECT_EQ(b.temperature, -2.0);
  EXPECT_EQ(b.nFactor, 1);
}

TEST(HeatLayeredSnow, ColdStartProfileIsLinearInDepth) {
  // Surface 100 m, bottom 98 m; the layer 99.5..99 m has its centre at
  // 0.75 m, three eighths of the depth.
  EXPECT_NEAR(ColdStartTemperature(100, 98, 99.5, 99, 10, 2), 10 + (2 - 10) * 0.375, 1e-12);
  EXPECT_NEAR(ColdStartTemperature(100, 98, 98.5, 98, 10, 2), 10 + (2 - 10) * 0.875, 1e-12);
}

TEST(HeatLayeredSnow, PreSpinUpPermafrostProfile) {
  // 200 days at -5 degC and 165 at +5 degC, equal conductivities frozen
  // and thawed: TTOP = (825 - 1000) / 365, permafrost from 1 m down.
  const int n = 8;
  std::vector<double> d(n + 1, 0.25), sat(n + 1, 0.4), theta(n + 1, 0.3), dry(n + 1, 2), z(n + 1),
      T(n + 1, 99);
  for (int l = 0; l <= n; ++l) z[l] = 50 - 0.25 * l;
  DegreeDayClimate climate;
  climate.annualMean = (200 * -5.0 + 165 * 5.0) / 365;
  climate.freezingDays = 1000;
  climate.thawingDays = 825;
  climate.years = 1;
  const PermafrostColumn column{n, d.data(), sat.data(), theta.data(), dry.data(), z.data()};
  const double ttop = PreSpinUpProfile(climate, column, 1.0, 1.0, T.data());
  EXPECT_NEAR(ttop, (825.0 - 1000.0) / 365, 1e-12);
  EXPECT_NEAR(T[4], ttop, 1e-12);  // the layer whose bottom reaches 1 m
  // Water and ice conduct alike here: one conductivity, the reference's.
  const double lambda = Reference("conductivity 1 1 2 0.4 0.3 1").at(0);
  for (int l = 5; l <= n; ++l) EXPECT_NEAR(T[l], T[l - 1] + 0.06 * 0.25 / lambda, 1e-12);
  for (int l = 1; l < 4; ++l)
    EXPECT_NEAR(T[l], climate.annualMean + (ttop - climate.annualMean) * (0.25 * l) / 1.0, 1e-12);
  // A warm climate: the mean at the top, the geothermal gradient below.
  climate.thawingDays = 2000;
  EXPECT_GE(PreSpinUpProfile(climate, column, 1.0, 1.0, T.data()), 0);
  EXPECT_EQ(T[1], climate.annualMean);
  EXPECT_NEAR(T[2], T[1] + 0.06 * 0.25 / lambda, 1e-12);
}

// A loam of ten 0.2 m layers with its freezing curves.
SoilTypeRecord FreezingLoam() {
  SoilTypeRecord r(1);
  r.layerCount = 10;
  r.CreateLayerArrays();
  for (std::size_t l = 0; l <= 10; ++l) {
    r.theta_sat[l] = 0.43;
    r.theta_res[l] = 0.078;
    r.alpha[l] = 3.6;
    r.Par_n[l] = 1.56;
    r.Par_m[l] = 1 - 1 / 1.56;
    r.thickness[l] = 0.2;
    r.DryHeatCapacity[l] = 800;
    r.DryDensity[l] = 1500;
    r.DryThermalConduct[l] = 2.5;
  }
  r.BuildAllLayerTables();
  for (int l = 1; l <= 10; ++l) r.BuildFreezingCurve(l, 1.22);
  return r;
}

// Ten layers of 0.2 m of freezing loam at 1.3 to 4 degC under air of -10
// degC, the lower boundary at 4 degC.
struct LoamColumn {
  LoamColumn() {
    for (int j = 1; j <= 10; ++j) T[static_cast<std::size_t>(j)] = 1 + 0.3 * j;
    cell.bottom = 10;
    cell.soil = &soil;
    cell.layers = layers.data();
    cell.theta = theta.data();
    cell.thetaRes = res.data();
    cell.thickness = d.data();
    cell.temperature = T.data();
    cell.q = q.data();
    cell.macropore = W.data();
    cell.airTemperature = -10;
    cell.waterTemperature = -10;  // method 12 takes the surface from the water
    cell.lower = {false, 4};
  }
  // The cell points into the column's own arrays.
  LoamColumn(const LoamColumn&) = delete;
  LoamColumn& operator=(const LoamColumn&) = delete;
  SoilTypeRecord soil = FreezingLoam();
  std::vector<ConductivityLayer> layers =
      std::vector<ConductivityLayer>(11, MakeConductivityLayer(2.5, 0.43, kLw));
  std::vector<double> theta = std::vector<double>(11, 0.35), res = std::vector<double>(11, 0.078),
                      d = std::vector<double>(11, 0.2), T = std::vector<double>(11, 0.0),
                      q = std::vector<double>(11, 0.0), W = std::vector<double>(11, 0.0);
  HeatColumnCell cell;
};

HeatTransferSettings HeatMethod(int method) {
  HeatTransferSettings settings;
  settings.heatTransferSwitch = 1;
  settings.method = method;
  return settings;
}

TEST(HeatLayeredSnow, ColumnFreezesFromTheTopWithEveryMethod) {
  for (int method : {1, 11, 12}) {
    LoamColumn column;
    const std::vector<double>& T = column.T;
    const HeatTransferSettings settings = HeatMethod(method);  // the column keeps a reference
    HeatColumn heat(settings, 10, 0);
    int passes = 0;
    for (int step = 0; step < 24 * 20; ++step) passes += heat.AdvanceStep(column.cell, 3600);
    EXPECT_LT(T[1], -0.5) << method;
    EXPECT_LT(heat.Unfrozen()[1], 0.5) << method;
    EXPECT_GT(T[10], 0) << method;
    for (int j = 1; j < 10; ++j) EXPECT_LE(T[j], T[j + 1] + 1e-9) << method << " " << j;
    for (int j = 1; j <= 10; ++j) EXPECT_GE(T[j], -10 - 1e-9) << method << " " << j;
    EXPECT_GE(passes, 24 * 20) << method;
  }
}

// Water sub-steps shorter than a second (a fast layer under the dynamic
// solver) make heat sub-steps as short: the explicit scheme cut them to 0 s
// and conducted no heat. A second in halves conducts as a whole second does.
TEST(HeatLayeredSnow, ExplicitSubStepsShorterThanASecondConduct) {
  const auto after = [](double dt, int passes) {
    LoamColumn column;
    const HeatTransferSettings settings = HeatMethod(1);  // the column keeps a reference
    HeatColumn heat(settings, 10, 0);
    for (int k = 0; k < passes; ++k) heat.Pass(column.cell, dt);
    return column.T;
  };
  const std::vector<double> whole = after(1, 1), halves = after(0.5, 2), tenths = after(0.1, 10);
  const double cooling = 1.3 - whole[1];
  EXPECT_GT(cooling, 1e-6);
  for (std::size_t j = 1; j <= 10; ++j) {
    EXPECT_NEAR(halves[j], whole[j], 1e-2 * cooling) << j;
    EXPECT_NEAR(tenths[j], whole[j], 1e-2 * cooling) << j;
  }
}

// Columns of a 30 x 30 grid, each with its own air temperature, after a
// day of hourly steps.
std::vector<double> FrozenGrid(int threads, omp_sched_t schedule) {
  omp_set_num_threads(threads);
  omp_set_schedule(schedule, 1);
  const SoilTypeRecord soil = FreezingLoam();
  HeatTransferSettings settings;
  settings.heatTransferSwitch = 1;
  settings.method = 11;
  const int size = 30, n = 10;
  const std::vector<ConductivityLayer> layers(n + 1, MakeConductivityLayer(2.5, 0.43, kLw));
  const std::vector<double> theta(n + 1, 0.35), res(n + 1, 0.078), d(n + 1, 0.2);
  std::vector<double> T(static_cast<std::size_t>(size * size * (n + 1)), 2.0);
  PerThread<HeatColumn> heat(HeatColumn(settings, n, 0));
  for (int step = 0; step < 24; ++step)
    ForEachRow(nullptr, {1, size}, [&](int r) {
      for (int c = 0; c < size; ++c) {
        HeatColumnCell cell;
        cell.bottom = n;
        cell.soil = &soil;
        cell.layers = layers.data();
        cell.theta = theta.data();
        cell.thetaRes = res.data();
        cell.thickness = d.data();
        cell.temperature = &T[static_cast<std::size_t>(((r - 1) * size + c) * (n + 1))];
        cell.airTemperature = -15 + 0.03 * ((r * 7 + c) % 40);
        cell.lower = {false, 3};
        heat.Mine().AdvanceStep(cell, 3600);
      }
    });
  return T;
}

TEST(HeatLayeredSnow, ColumnsGiveTheSameTemperaturesWithOneAndFourThreads) {
  const std::vector<double> one = FrozenGrid(1, omp_sched_static);
  for (omp_sched_t schedule : {omp_sched_static, omp_sched_dynamic, omp_sched_guided})
    EXPECT_EQ(FrozenGrid(4, schedule), one) << schedule;
}

}  // namespace
