// Solutes carried with the water of the soil column: the layer balance
// against a numpy re-implementation, conservation, caps, decay, and whole
// columns run hour by hour.
#include "unsatzon/solute_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "soil_column_cases.h"
#include "test_support.h"
#include "unsatzon/column_solutes.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/solute_surface.h"

namespace {

// A column's water of one sub-step held in vectors, levels 0..n.
struct Water {
  // The vectors below take their length from q, so q has to stay declared ahead of them: members
  // are initialised in the order of declaration, not in that of the initialiser list.
  int n;
  std::vector<double> q, theta, theta0, thetaSat, d, z, interflow, baseflow, rising, riverIn,
      riverOut;
  // Holds bare pointers into the vectors above. They are valid only after Bind and only as long as
  // the vectors are neither reallocated nor copied with the struct.
  SoluteWater w;
  explicit Water(int layers)
      : n(layers),
        q(static_cast<std::size_t>(layers) + 2, 0.0),
        theta(q.size(), 0.3),
        theta0(q.size(), 0.3),
        thetaSat(q.size(), 0.45),
        d(q.size(), 0.2),
        z(q.size(), 0.0),
        interflow(q.size(), 0.0),
        baseflow(q.size(), 0.0),
        rising(q.size(), 0.0),
        riverIn(q.size(), 0.0),
        riverOut(q.size(), 0.0) {
    // The factor f turns a flux in m/s into mm of water in one sub-step: with dt = 600 s it is
    // 6e5, so 1e-6 m/s gives 0.6 mm.
    w.n = n;
    w.dt = 600;
    w.f = 1000 * w.dt;
  }
  // Sets every pointer anew, so it has to run after the last change to the vectors. A test may
  // assign whole vectors or receive the struct by value, and both can leave older pointers aimed
  // at other storage. It also fills z, which is zero until then.
  const SoluteWater& Bind() {
    for (int l = 0; l <= n; ++l) z[l] = 100 - 0.2 * l;
    w.q = q.data();
    w.theta = theta.data();
    w.theta0 = theta0.data();
    w.thetaSat = thetaSat.data();
    w.d = d.data();
    w.z = z.data();
    w.interflow = interflow.data();
    w.baseflow = baseflow.data();
    w.rising = rising.data();
    w.riverIn = riverIn.data();
    w.riverOut = riverOut.data();
    return w;
  }
};

// Profile, loads and groundwater value after one sub-step. The groundwater value is 0 when the run
// had none.
struct Outcome {
  std::vector<double> x;
  SoluteLoads loads;
  double groundwater = 0;
};

// Runs one sub-step of one solute. The profile comes in by value, so the caller keeps its start
// values for comparison. The groundwater pointer may be null.
Outcome Transport(Water& water, int g, const SoluteKind& kind, double river, std::vector<double> x,
                  double* groundwater) {
  const SoluteWater& w = water.Bind();
  // The scaling depends on the water and on the table layer, so it has to be prepared from the
  // bound water before the transport uses it.
  SoluteScaling s(w.n);
  s.Prepare(w, g);
  std::vector<double> start(x.size());
  Outcome o;
  o.loads = TransportSolute(w, s, g, kind, river, groundwater, x.data(), start.data());
  o.x = x;
  o.groundwater = groundwater ? *groundwater : 0.0;
  return o;
}

// Random fluxes of a column; some layers give more than they hold.
Water RandomWater(std::mt19937& rng, int layers, bool lateral) {
  // Fluxes between layers run from -2.8e-4 to 1.2e-4 m/s, negative meaning downward, which is up
  // to 168 mm in a sub-step. A layer holds at most 100 mm, and about one in ten starts almost dry
  // at 0.0005, so the limit on what a layer can give is reached often.
  std::uniform_real_distribution<double> u(0, 1);
  Water water(layers);
  for (int l = 0; l <= layers; ++l) {
    water.theta[l] = 0.05 + 0.35 * u(rng);
    water.theta0[l] = u(rng) < 0.1 ? 0.0005 : 0.05 + 0.35 * u(rng);
    water.d[l] = 0.05 + 0.2 * u(rng);
    water.q[l] = (u(rng) - 0.7) * 4e-4;
    // Level 0 is the surface and takes no part in interflow, baseflow or river exchange.
    if (!lateral || l == 0) continue;
    water.interflow[l] = u(rng) * 5e-5;
    water.baseflow[l] = u(rng) < 0.5 ? u(rng) * 5e-5 : 0.0;
    water.riverOut[l] = u(rng) < 0.3 ? u(rng) * 5e-5 : 0.0;
    water.riverIn[l] = u(rng) < 0.3 ? u(rng) * 5e-5 : 0.0;
  }
  // The direct flow holds what rises through the surface.
  water.w.direct = std::max(0.0, water.q[0]) + u(rng) * 1e-4;
  water.w.interflowSum = 1e-5;
  water.w.baseflowRate = 1e-5;
  return water;
}

// Builds amounts from the water at the start of the sub-step, in mm, times a concentration between
// 0.5 and 1.5. The surface gets up to 3 more, so it has solute even when its water is small.
std::vector<double> RandomProfile(std::mt19937& rng, const Water& water) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x(static_cast<std::size_t>(water.n) + 2, 0.0);
  for (int l = 0; l <= water.n; ++l)
    x[l] = 1000 * water.theta0[l] * water.d[l] * (0.5 + u(rng)) + (l == 0 ? 3 * u(rng) : 0.0);
  return x;
}

// Includes level 0, so solute that moves between the surface and the first layer does not change
// the sum.
double Sum(const std::vector<double>& x, int n) {
  double s = 0;
  for (int l = 0; l <= n; ++l) s += x[l];
  return s;
}

}  // namespace

// Each case is solved by the C++ code and by a Python script from the same numbers, and all four
// levels, four loads and the groundwater value are compared.
TEST(SlidesDumpsSolutes, SoluteMatchesNumpyReferenceOnThreeLayers) {
  struct Case {
    const char* what;
    bool evaporating;
    int g;
    bool groundwaterModel;
    double q0, q1, q2, q3;
    double qi1, b2, sout1, sin2, r3, direct, maxConc;
  };
  // Negative q is downward flow. In the limited cases q1 = -4e-4 m/s asks for 240 mm from layer 1,
  // which holds 1000 x 0.25 x 0.1 = 25 mm. Under the wet layer, layer 2 is asked for 72 mm
  // downward and 18 mm of baseflow but holds 60 mm.
  const Case cases[] = {
      {"amount, downward, unlimited", false, 3, false, -2e-5, -1e-5, -5e-6, -1e-6, 1e-6, 0, 0, 0, 0,
       1e-5, 1e9},
      {"amount, limited layers", false, 3, false, -2e-4, -4e-4, -3e-4, -1e-4, 2e-4, 1e-4, 1e-4, 0,
       0, 3e-5, 1e9},
      // Layer 2 must give more water than it holds, and layer 1 keeps solute:
      // the part cut off carries layer 1's concentration at its end water.
      {"amount, limited layer under a wet one", false, 3, false, -1e-5, -3e-5, -1.2e-4, -2e-5, 0,
       3e-5, 0, 0, 0, 1e-5, 1e9},
      {"amount, rising water and a cap", false, 2, false, 1e-5, 2e-5, 3e-5, 0, 1e-6, 2e-6, 0, 3e-6,
       0, 0, 0.4},
      {"amount, groundwater model", false, 2, true, -3e-5, -2e-5, -1e-5, -1e-5, 2e-6, 4e-6, 0, 1e-6,
       2e-6, 1e-5, 1e9},
      {"amount, table at the top", false, 1, false, -5e-5, -5e-5, 0, 0, 0, 0, 1e-6, 0, 0, 2e-5,
       1e9},
      {"concentration, downward", true, 3, false, -2e-5, -1e-5, -5e-6, -1e-6, 1e-6, 0, 0, 0, 0,
       1e-5, 0},
      {"concentration, limited layers", true, 3, false, -2e-4, -4e-4, -3e-4, -1e-4, 2e-4, 1e-4,
       1e-4, 0, 0, 3e-5, 0},
      {"concentration, rising, groundwater model", true, 2, true, 1e-5, 2e-5, 3e-5, 1e-5, 1e-6,
       2e-6, 0, 3e-6, 2e-6, 0, 0},
  };
  int index = 0;
  for (const Case& t : cases) {
    Water water(3);
    water.q = {t.q0, t.q1, t.q2, t.q3, 0};
    // The contents are the same in all cases and do not follow from the fluxes. The case tests the
    // solute formulas for given water, not a closed water balance.
    water.theta = {0.1, 0.28, 0.33, 0.4, 0};
    water.theta0 = {0.1, 0.25, 0.3, 0.41, 0};
    water.thetaSat = {0.45, 0.45, 0.44, 0.43, 0};
    water.d = {0.1, 0.1, 0.2, 0.3, 0};
    water.interflow[1] = t.qi1;
    water.baseflow[2] = t.b2;
    water.riverOut[1] = t.sout1;
    water.riverIn[2] = t.sin2;
    water.rising[3] = t.r3;
    water.w.direct = t.direct;
    water.w.interflowSum = t.qi1;
    water.w.baseflowRate = t.b2;
    water.w.riverOutSum = t.sout1;
    water.w.groundwaterModel = t.groundwaterModel;
    water.w.aquiferThickness = 5;
    const SoluteKind kind{t.evaporating, t.maxConc};
    // The evaporating kind is stored as a concentration and the other as an amount. For layer 1
    // the amount of 30 in 25 mm of water is a concentration of 1.2.
    std::vector<double> x = t.evaporating ? std::vector<double>{2, 1.5, 1.2, 0.8, 0}
                                          : std::vector<double>{9, 30, 70, 100, 0};
    // This start value, the aquifer thickness of 5 and the river concentration of 1.3 are written
    // again as plain numbers into the input of the reference, so a change is needed in both
    // places.
    double groundwater = 0.7;
    const Outcome o =
        Transport(water, t.g, kind, 1.3, x, t.groundwaterModel ? &groundwater : nullptr);

    // Written only after the transport has run, because Bind fills z during that call. The profile
    // x still holds the start values, since Transport worked on a copy.
    const std::string path = testing::TempDir() + "solute_case_" + std::to_string(index++) + ".txt";
    std::ofstream out(path);
    // 17 significant digits bring a double back unchanged. With fewer, the reference would start
    // from other numbers and the tolerance of 1e-12 could not hold.
    out.precision(17);
    // The script reads the values by position, so their order here and that of the arrays below
    // are part of its input format.
    out << 3 << ' ' << t.g << ' ' << water.w.dt << ' ' << t.direct << ' ' << t.qi1 << ' ' << t.sout1
        << ' ' << t.b2 << ' ' << (t.groundwaterModel ? 1 : 0) << ' ' << 5 << ' ' << 0.7 << ' '
        << (t.evaporating ? 1 : 0) << ' ' << t.maxConc << ' ' << 1.3 << ' ' << 0 << '\n';
    for (const std::vector<double>* a :
         {&water.q, &water.theta, &water.theta0, &water.thetaSat, &water.d, &water.z,
          &water.interflow, &water.baseflow, &water.rising, &water.riverIn, &water.riverOut, &x}) {
      for (int l = 0; l <= 3; ++l) out << (*a)[l] << ' ';
      out << '\n';
    }
    // Flushes the file before the script opens it.
    out.close();
    int status = 0;
    std::istringstream ref(kalmo_test::RunPython("solute_transport.py", path, &status));
    ASSERT_EQ(status, 0) << t.what;
    std::vector<double> expected;
    for (double v; ref >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), 9u) << t.what;
    // The order must be that of the script's output: levels 0 to 3, then interflow, baseflow,
    // river and bottom loads, then groundwater.
    const double got[9] = {
        o.x[0],           o.x[1],           o.x[2],         o.x[3],       o.loads.interflow,
        o.loads.baseflow, o.loads.riverOut, o.loads.bottom, o.groundwater};
    // The tolerance is relative for values above 1 and absolute below, so an expected zero does
    // not demand an exact match.
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(got[i], expected[static_cast<std::size_t>(i)],
                  1e-12 * std::max(1.0, std::fabs(expected[static_cast<std::size_t>(i)])))
          << t.what << " value " << i;
  }
}

TEST(SlidesDumpsSolutes, SoluteAmountKeptByTheLayers) {
  // Without the groundwater model the column and its surface change by the
  // river's load less the loads that leave, to round-off, whatever the flows.
  std::mt19937 rng(7);
  // The fixed seed gives the same 200 columns in each run, so a failing trial number can be
  // repeated.
  for (int trial = 0; trial < 200; ++trial) {
    Water water = RandomWater(rng, 6, true);
    const std::vector<double> x = RandomProfile(rng, water);
    // Runs through 1 to 6, so each layer serves as the table layer.
    const int g = 1 + trial % 6;
    // The cap is far above any concentration here and cannot hide an error in the balance.
    const Outcome o = Transport(water, g, SoluteKind{false, 1e12}, 0.8, x, nullptr);
    const double change = Sum(o.x, 6) - Sum(x, 6);
    // Loads that leave count as positive, the one at the bottom included, and the river's supply
    // is taken off. A column that loses 5 and gains 2 from the river has loads of 3 and a change
    // of -3.
    const double loads =
        o.loads.interflow + o.loads.baseflow + o.loads.riverOut + o.loads.bottom - o.loads.riverIn;
    EXPECT_NEAR(change + loads, 0, 1e-12 * Sum(x, 6)) << "trial " << trial;
  }
}

TEST(SlidesDumpsSolutes, SoluteMaxConcCapsEveryFace) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    Water water = RandomWater(rng, 5, true);
    const std::vector<double> x = RandomProfile(rng, water);
    // Half of the trials forbid transport with the water altogether. The other half allow 0.05,
    // far below the start concentrations of 0.5 to 1.5, so the cap takes effect.
    const double cap = trial % 2 == 0 ? 0.0 : 0.05;
    const Outcome o = Transport(water, 5, SoluteKind{false, cap}, 0.8, x, nullptr);
    const double f = water.w.f;
    double qi = 0, b = 0, out = 0, in = 0;
    // Adds up the water of each outflow, since the cap limits a load to its water in mm times the
    // highest concentration.
    for (int l = 1; l <= 5; ++l) {
      qi += water.interflow[l];
      b += water.baseflow[l];
      out += water.riverOut[l];
      in += water.riverIn[l] * 0.8 * f;
    }
    const double tol = 1e-12 * Sum(x, 5);
    EXPECT_LE(o.loads.interflow, qi * f * cap + tol);
    EXPECT_LE(o.loads.baseflow, b * f * cap + tol);
    EXPECT_LE(o.loads.riverOut, out * f * cap + tol);
    // The bottom flux can run in either direction, so both sides are taken without their sign.
    EXPECT_LE(std::fabs(o.loads.bottom), std::fabs(water.q[5]) * f * cap + tol);
    EXPECT_LE(std::fabs(o.x[0] - x[0]), std::fabs(water.q[0]) * f * cap + tol);
    // The river's supply is not capped: it arrives in full at the river's concentration of 0.8
    // even with a cap of 0.
    EXPECT_NEAR(o.loads.riverIn, in, 1e-12 * in);
    // Only the trials with a cap of 0 go on. There no solute crosses a face, so a layer above the
    // table layer can change only by what the river brings.
    if (cap > 0) continue;
    // Only the river brings solute, and the table layer mixes what it has.
    for (int l = 0; l < 5; ++l)
      EXPECT_NEAR(o.x[l], x[l] + (water.riverIn[l] > 0 ? water.riverIn[l] * 0.8 * f : 0.0),
                  1e-12 * x[l])
          << "trial " << trial << " layer " << l;
  }
}

TEST(SlidesDumpsSolutes, SoluteUniformStaysUniformUnderUniformFlow) {
  for (bool evaporating : {false, true}) {
    Water water(8);
    // The same flux through each face leaves the water contents unchanged, so any drift in
    // concentration would come from the transport itself.
    for (int l = 0; l <= 8; ++l) water.q[l] = -3e-6;
    water.w.direct = 0;
    const double c = 0.25;
    std::vector<double> x(10, 0.0);
    for (int step = 0; step < 20; ++step) {
      // 3e-6 m/s x 6e5 = 1.8 mm enter the column in each sub-step.
      const double input = -water.q[0] * water.w.f;
      if (evaporating) {
        // For the evaporating kind the surface holds the concentration itself and is set again in
        // each sub-step. The layers get it once and then keep their computed values.
        x[0] = c;
        for (int l = 1; l <= 8; ++l) x[l] = step == 0 ? c : x[l];
      } else {
        // As an amount the surface holds what the inflow takes down, 0.25 x 1.8 = 0.45. A layer
        // starts with 0.25 in each of its 60 mm, which is 15.
        x[0] = c * input;
        for (int l = 1; l <= 8; ++l)
          x[l] = step == 0 ? c * 1000 * water.theta[l] * water.d[l] : x[l];
      }
      // The result becomes the next start, so small errors would add up over the 20 sub-steps.
      x = Transport(water, 8, SoluteKind{evaporating, 1e9}, 0, x, nullptr).x;
    }
    for (int l = 1; l <= 8; ++l) {
      // The amount is divided by the layer's water so that both kinds are compared as
      // concentrations.
      const double conc = evaporating ? x[l] : x[l] / (1000 * water.theta[l] * water.d[l]);
      EXPECT_NEAR(conc, c, 1e-14) << "layer " << l << (evaporating ? " evaporating" : " amount");
    }
  }
}

TEST(SlidesDumpsSolutes, SoluteHalfLifeWhateverTheWaterSubSteps) {
  // A module sub-step of 1 h; 24 of them are the half-life of one day.
  const double factor = std::exp(-(60.0 / 1 / 60 / 24) / (1.442695041111 * 1.0));
  // BeginCell has to spread the hourly factor of about 0.9715 over the water sub-steps. Applying
  // it whole at each of them would make the decay depend on their number.
  for (double waterSteps : {1.0, 3.0, 7.0, 50.0}) {
    // Solutes are numbered from 1. Only the first gets a decay factor, and the second has to stay
    // at exactly 1.
    ColumnSolutes solutes(2, 4);
    solutes.kinds[1] = {false, 1e9};
    solutes.kinds[2] = {true, 0};
    solutes.decay[1] = factor;
    // The solutes hold only pointers to these vectors. Their six entries are level 0, the four
    // layers and one level below.
    std::vector<double> a(6, 1.0), b(6, 1.0);
    solutes.profile[1] = a.data();
    solutes.profile[2] = b.data();
    for (int hour = 0; hour < 24; ++hour) {
      solutes.BeginCell(4, waterSteps);
      for (int s = 0; s < waterSteps; ++s) solutes.Decay();
    }
    // Level 0 is checked too, because solute on the surface decays like that in the layers.
    for (int l = 0; l <= 4; ++l) {
      EXPECT_NEAR(a[l], 0.5, 1e-9) << waterSteps << " water sub-steps, level " << l;
      EXPECT_EQ(b[l], 1.0);
    }
  }
}

TEST(SlidesDumpsSolutes, SoluteSurfaceInputAndOutflows) {
  const SoluteKind amount{false, 0.5}, conc{true, 0};
  // A plain amount grows by water times concentration: 2 + 4 x 0.3 = 3.2.
  double s = 2;
  AddSoluteInput(s, false, false, 0, 4, 0.3);
  EXPECT_DOUBLE_EQ(s, 3.2);
  s = 2;
  AddSoluteInput(s, true, true, 6, 2, 0.5);  // (2 x 6 + 0.5 x 2) / 8
  EXPECT_DOUBLE_EQ(s, 13.0 / 8);
  // With the third argument false the stored concentration is not mixed with the input but
  // replaced by it, although the same 6 of water is passed.
  s = 2;
  AddSoluteInput(s, true, false, 6, 2, 0.5);
  EXPECT_DOUBLE_EQ(s, 0.5);
  // The direct flow carries at most its water times max_conc.
  s = 10;
  // 1e-6 m/s over 600 s is 0.6 mm, and at a cap of 0.5 it can carry 0.3 of the 10 that are there.
  EXPECT_DOUBLE_EQ(DirectFlowSolute(s, amount, 1e-6, 1000.0 * 600), 0.3);
  EXPECT_DOUBLE_EQ(s, 9.7);
  // With less on the surface than the cap would allow, everything leaves and exactly 0 remains.
  s = 0.1;
  EXPECT_DOUBLE_EQ(DirectFlowSolute(s, amount, 1e-6, 1000.0 * 600), 0.1);
  EXPECT_DOUBLE_EQ(s, 0);
  s = 0.7;
  // For the evaporating kind the returned value is the concentration itself, whatever the water.
  EXPECT_DOUBLE_EQ(DirectFlowSolute(s, conc, 1e-6, 1000.0 * 600), 0.7);
  // An amount adds what the silting-up water brings, 0.3 + 2 x 0.25 = 0.8, and does not use the
  // water already there. A concentration is mixed by water: (2 x 0.3 + 2 x 0.5) / 4 = 0.4.
  EXPECT_DOUBLE_EQ(AddSiltingUpSolute(0.3, amount, 0.6, 2, 0.25), 0.8);
  EXPECT_DOUBLE_EQ(AddSiltingUpSolute(0.3, conc, 2, 2, 0.5), 0.4);
  // The pond's overflow takes its share of the pond's amount.
  s = 4;
  // 2 of the pond's 8 overflow and take a quarter of the 4. With the cap of 0.1 below they carry
  // only 2 x 0.1 = 0.2, and without overflow the pond keeps all.
  EXPECT_DOUBLE_EQ(PondOverflowSolute(s, SoluteKind{false, 1e9}, 8, 2), 1);
  EXPECT_DOUBLE_EQ(s, 3);
  s = 4;
  EXPECT_DOUBLE_EQ(PondOverflowSolute(s, SoluteKind{false, 0.1}, 8, 2), 0.2);
  s = 4;
  EXPECT_DOUBLE_EQ(PondOverflowSolute(s, SoluteKind{false, 1e9}, 8, 0), 0);
  EXPECT_DOUBLE_EQ(s, 4);
}

namespace {

using soil_column_test::kLoam;
using soil_column_test::kTestSoil;
using soil_column_test::MakeSoil;
using soil_column_test::Soil;

constexpr int kLayers = 10;

// One cell with one amount and one evaporating solute, run hour by hour.
struct SoluteCell {
  SoilTypeRecord soil;
  SoilColumnWork w;
  SoilColumnCell cell;
  SoilColumnSettings settings;
  UnsatzonTuning tuning;
  CellStepOptions options;
  CellStepValues v;
  WaterBalanceTrace trace;
  // Storage of the two profiles. The work area's solutes point into these vectors, so a copied
  // cell would still write to the profiles of the first one.
  std::vector<double> amount, conc;

  // Sets up a column of ten layers of 0.1 m with uniform water content, the table at its lowest
  // layer and no solute. Method 2 is the solver with fixed sub-steps, method 3 the one with
  // dynamic sub-steps.
  SoluteCell(const Soil& p, double theta, int method, double potential)
      : soil(MakeSoil(p, kLayers, 0.1)),
        w(kLayers, 1),
        amount(kLayers + 2, 0.0),
        conc(kLayers + 2, 0.0) {
    w.column.LoadSoilType(soil, 100);
    for (int j = 0; j <= kLayers + 1; ++j) w.column.theta[j] = theta;
    v.table.level = kLayers;
    v.table.distance = -kLayers * 0.1;
    cell.channelDensity = 2;
    cell.tanBeta = 0.1;
    settings.cellSize = 1000;
    options.timing.solverMethod = method;
    CellVegetation& veg = w.vegetation[1];
    veg.valid = true;
    veg.potential = potential;
    veg.layer.rootDistribution = 1;
    veg.layer.dryHead = 3.45;
    veg.layer.wetFraction = 0.95;
    veg.layer.coverage = 0.8;
    veg.layer.rootDepth = 0.5;
    v.potentialEvaporation = potential / 2;
    v.baseflowFactor = 0.05;
    v.kelsqlatReciprocal = 1 / 2.0;
    // The solutes must exist before their kinds and profiles can be set. Number 1 is an amount
    // without an effective cap, number 2 an evaporating solute held as a concentration.
    w.solutes.emplace(2, kLayers);
    ColumnSolutes& s = *w.solutes;
    s.kinds[1] = {false, 1e9};
    s.kinds[2] = {true, 0};
    s.profile[1] = amount.data();
    s.profile[2] = conc.data();
  }

  // Both solutes get the same input concentration. Water, table, ponding and profiles stay in the
  // cell, so consecutive calls continue one run, and the trace collects the balance of all hours.
  void Hour(double input, double c) {
    v.waterInput = input;
    w.solutes->input[1] = w.solutes->input[2] = c;
    RunCellModuleStep(w, cell, settings, tuning, options, v, &trace);
  }
};

}  // namespace

TEST(SlidesDumpsSolutes, SoluteColumnConservesAmountEveryWaterSubStep) {
  struct Case {
    const char* what;
    Soil soil;
    int method;
    double maxPonding, ponding, silting;
    SiltingUpKind kind;
  };
  // The cases cover both solvers and the ways in which solute reaches or leaves the surface: rain,
  // pond overflow and the two targets of silting-up water.
  const Case cases[] = {
      {"loam, fixed sub-steps", kLoam, 2, 0, 0, 0, SiltingUpKind::kNone},
      {"sand, dynamic sub-steps", kTestSoil, 3, 0, 0, 0, SiltingUpKind::kNone},
      {"pond that overflows", kLoam, 3, 0.5, 0.5, 0, SiltingUpKind::kNone},
      {"silting-up to direct flow", kLoam, 2, 0, 0, 1, SiltingUpKind::kDirectRunoff},
      {"silting-up to the surface", kLoam, 2, 0, 0, 1, SiltingUpKind::kSurfaceStorage},
  };
  for (const Case& t : cases) {
    SoluteCell run(t.soil, 0.3, t.method, 0.2);
    run.v.maxPonding = t.maxPonding;
    run.v.ponding = t.ponding;
    run.v.siltingUp = t.silting;
    run.options.siltingUp = t.kind;
    // Only the amount gets silting-up solute. It matters just in the last two cases, as the water
    // for it is 0 in the others.
    run.w.solutes->siltingUpGrids[1] = 1;
    run.w.solutes->siltingUp[1] = 0.4;
    // Three wet hours in every twelve, so the balance is tested while the column fills and while
    // it drains.
    for (int hour = 0; hour < 48; ++hour) run.Hour(hour % 12 < 3 ? 15.0 : 0.0, 0.2);
    // The trace keeps the worst error over all water sub-steps, so one bad sub-step cannot be made
    // up for by a later one.
    EXPECT_LT(run.trace.soluteWorst, 1e-12) << t.what;
    // At least one sub-step for each of the 48 hours. Without it the worst error could be small
    // just because nothing was traced.
    EXPECT_GT(run.trace.subSteps, 47) << t.what;
    // Solute must be left in the column, as a run without any would keep its balance trivially.
    double total = 0;
    for (int l = 0; l <= kLayers; ++l) total += run.amount[l];
    EXPECT_GT(total, 0) << t.what;
  }
}

TEST(SlidesDumpsSolutes, SoluteConstantInputReachesTheRunoff) {
  // Without evapotranspiration the runoff's concentration tends to the
  // input's once the column's water has been replaced many times.
  SoluteCell run(kTestSoil, 0.2, 2, 0);
  run.v.baseflowFactor = 5;  // the table drains what falls
  // 1500 hours of 3 mm bring 4500 mm. The column is 1 m deep and holds a few hundred at most, so
  // its water is replaced many times over.
  for (int hour = 0; hour < 1500; ++hour) run.Hour(3.0, 0.2);
  ColumnSolutes& s = *run.w.solutes;
  // The baseflow carries the table layer's concentration.
  ASSERT_GT(run.v.baseflow, 0);
  // The table level is a floating-point value that may lie outside the column, so it is cut to a
  // layer number before it is used as an index.
  const int g = std::clamp(static_cast<int>(run.v.table.level), 1, kLayers);
  // The amount is divided by the layer's water in mm, 1000 x theta x 0.1 m, to give a
  // concentration.
  EXPECT_NEAR(run.amount[g] / (1000 * run.w.column.theta[g] * 0.1), 0.2, 2e-4);
  // Checked only where water flows, which also avoids a division by zero. Solute 1 reports a load
  // that has to be divided by the water, solute 2 already a concentration.
  if (run.v.interflow > 0) {
    EXPECT_NEAR(s.InterflowValue(1) / run.v.interflow, 0.2, 2e-4);
    EXPECT_NEAR(s.InterflowValue(2), 0.2, 2e-4);
  }
  if (run.v.directflow > 0) {
    EXPECT_NEAR(s.DirectValue(1) / run.v.directflow, 0.2, 2e-4);
    EXPECT_NEAR(s.DirectValue(2), 0.2, 2e-4);
  }
  EXPECT_NEAR(run.conc[g], 0.2, 2e-4);
}

TEST(SlidesDumpsSolutes, EvaporatingSoluteOfOneConcentrationRunsOffAtIt) {
  // Soil water, ponding and rain all at 0.3: whatever the sub-steps and
  // however the water splits, direct flow and interflow carry 0.3, each
  // the mean over its own water.
  for (int method : {2, 3}) {
    SoluteCell run(kTestSoil, 0.35, method, 0);
    // Drains in layer 5 make sure that there is interflow to look at.
    run.cell.drainage = true;
    run.cell.drainageLevel = 5;
    run.cell.drainageDistance = 10;
    // Fills level 0 as well, so no water of another concentration is in the cell at the start.
    std::fill(run.conc.begin(), run.conc.end(), 0.3);
    ColumnSolutes& s = *run.w.solutes;
    bool direct = false, interflow = false;
    for (int hour = 0; hour < 6; ++hour) {
      // Three hours of 80 mm force direct flow, and three dry hours follow in which the column
      // drains.
      run.Hour(hour < 3 ? 80.0 : 0.0, 0.3);
      if (run.v.directflow > 0) {
        direct = true;
        EXPECT_NEAR(s.DirectValue(2), 0.3, 1e-12) << method << ", hour " << hour;
      }
      if (run.v.interflow > 0) {
        interflow = true;
        EXPECT_NEAR(s.InterflowValue(2), 0.3, 1e-12) << method << ", hour " << hour;
      }
    }
    // The checks above are skipped in hours without flow. These flags prove that each of them ran
    // at least once.
    EXPECT_TRUE(direct) << method;
    EXPECT_TRUE(interflow) << method;
  }
}

TEST(SlidesDumpsSolutes, DecayingSoluteLeavesAsTheStableOneTimesItsDecay) {
  // The transport is linear in the amounts, so a solute with a half-life of
  // one hour is the stable solute's breakthrough times exp(-ln 2 t): a
  // pulse that entered in hour 0 leaves in hour k decayed k times when the
  // decay closes each water sub-step (the fixed solver makes one an hour).
  // Decayed ahead of the transport, every hour's load would be halved once
  // more.
  SoluteCell run(kLoam, 0.35, 2, 0);
  // Tile drains at 0.5 m, 10 m apart, take what the layer holds above field
  // capacity.
  run.cell.drainage = true;
  run.cell.drainageLevel = 5;
  run.cell.drainageDistance = 10;
  ColumnSolutes& s = *run.w.solutes;
  // Turns the second solute into an amount like the first, so the two differ only in their decay
  // and one run yields both curves.
  s.kinds[2] = {false, 1e9};
  s.decay[1] = 0.5;
  double stable = 0;
  int hoursWithInterflow = 0;
  for (int hour = 0; hour < 30; ++hour) {
    // The pulse is 12 mm at 0.4 in the first hour, and the water after it carries no solute. All
    // that leaves later has the same age, so one factor fits each hour.
    run.Hour(hour < 6 ? 12.0 : 1.0, hour == 0 ? 0.4 : 0.0);
    // Halves the stable load once per hour passed, without rounding: a load of 0.08 in hour 3 must
    // be 0.01 for the decaying solute. In hour 0 both are equal.
    const double expected = std::ldexp(s.InterflowValue(2), -hour);
    // The tolerance follows the expected load, which shrinks by up to 2 to the power of 29. A
    // fixed one would soon accept anything.
    EXPECT_NEAR(s.InterflowValue(1), expected, 1e-12 * expected) << "hour " << hour;
    stable += s.InterflowValue(2);
    hoursWithInterflow += s.InterflowValue(2) > 0;
  }
  // Enough solute has to leave, and in enough hours, for the comparison to mean something. Loads
  // of zero would agree as well.
  EXPECT_GT(stable, 0.1);
  EXPECT_GT(hoursWithInterflow, 20);
}
