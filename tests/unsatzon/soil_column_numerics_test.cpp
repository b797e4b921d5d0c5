// The operations of one soil column on their own: Darcy flux, interface
// conductivity, permafrost, interflow, flux limiter, top-layer balance,
// saturation update, water over depths and the exchange at the table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil_column_cases.h"
#include "unsatzon/darcy_flux.h"
#include "unsatzon/groundwater_table_exchange.h"
#include "unsatzon/hydraulic_heads.h"
#include "unsatzon/layer_flux_limiter.h"
#include "unsatzon/layer_fluxes.h"
#include "unsatzon/reduced_ksat.h"
#include "unsatzon/saturation_update.h"
#include "unsatzon/top_layer_balance.h"
#include "unsatzon/water_content_depths.h"

using soil_column_test::kLoam;
using soil_column_test::MakeColumn;
using soil_column_test::MakeSoil;

namespace {

// The water content at which the layer's relative conductivity is kr.
double ThetaOfConductivity(const SoilColumn& c, int j, double kr) {
  double dry = c.thetaRes[j], wet = c.thetaSat[j];
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (dry + wet);
    (c.RelativeK(j, mid, 1.0) < kr ? dry : wet) = mid;
  }
  return 0.5 * (dry + wet);
}

}  // namespace

TEST(SoilColumnNumerics, DarcyFluxFollowsTheHeads) {
  struct Case {
    double k, upper, lower, dUpper, dLower, expected;
  };
  const Case cases[] = {{1e-5, 2.0, 2.0, 0.1, 0.1, 0.0},
                        {1e-5, 1.0, 0.9, 0.1, 0.1, -1e-5},
                        {2e-6, 0.5, 0.8, 0.2, 0.4, 2e-6},
                        {0.0, 1.0, 0.0, 0.1, 0.1, 0.0}};
  for (const Case& t : cases)
    EXPECT_NEAR(DarcyFlux(t.k, t.upper, t.lower, t.dUpper, t.dLower), t.expected, 1e-18);
}

TEST(SoilColumnNumerics, InterfaceConductivityCutsRatiosAndFillsDryLayers) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 4, 0.1);
  SoilColumn c = MakeColumn(soil, 0.3);
  for (int j = 0; j <= c.n; ++j) c.conductivity[j] = kLoam.ksat;
  const SoilColumnSettings settings;
  const double kUpper = 0.2;
  c.thetaStart[1] = c.thetaIter[1] = ThetaOfConductivity(c, 1, kUpper);
  struct Case {
    const char* what;
    double lowerKr;     // relative conductivity of layer 2; 0: at theta_res
    int groundwater;    // g: 3 the harmonic mean at interface 1, 4 the larger
    double expectedKr;  // of the interface, relative to ksat
  };
  const double cut = kUpper / 1000;
  const Case cases[] = {
      {"ratio 5000 cut to 1000, harmonic", kUpper / 5000, 2, 2 * kUpper * cut / (kUpper + cut)},
      {"ratio 5000, the larger", kUpper / 5000, 4, kUpper},
      {"ratio 100 kept, harmonic", kUpper / 100, 2,
       2 * kUpper * (kUpper / 100) / (kUpper + kUpper / 100)},
      {"dry layer takes its neighbour's", 0, 2, kUpper},
      {"below the groundwater layer: saturated", kUpper / 5000, 0, 1}};
  for (const Case& t : cases) {
    SoilColumnCell cell;
    cell.groundwaterLayer = t.groundwater;
    c.thetaStart[2] = c.thetaIter[2] =
        t.lowerKr > 0 ? ThetaOfConductivity(c, 2, t.lowerKr) : kLoam.tr;
    EXPECT_NEAR(InterfaceConductivity(c, cell, settings, 1) / kLoam.ksat, t.expectedKr,
                1e-9 * t.expectedKr)
        << t.what;
  }
}

TEST(SoilColumnNumerics, ThawDepthReducesKsatAndInput) {
  struct Case {
    double thawDepth, input;
    int firstReduced;
    double inputAfter;
  };
  const Case cases[] = {{0.25, 1e-6, 3, 1e-6},
                        {0.05, 1e-6, 1, 1e-9},
                        {0.05, -1e-6, 1, -1e-9},
                        {0.5, 1e-6, 6, 1e-6},
                        {0.35, 1e-6, 4, 1e-6}};
  const std::vector<double> thickness(6, 0.1);
  for (const Case& t : cases) {
    std::vector<double> ksat(6, 1e-6);
    double input = t.input;
    ReducedKsat(t.thawDepth, 1e-9, thickness.data(), 5, ksat.data(), input);
    for (int j = 1; j <= 5; ++j)
      EXPECT_EQ(ksat[j], j >= t.firstReduced ? 1e-9 : 1e-6) << t.thawDepth << " layer " << j;
    EXPECT_EQ(input, t.inputAfter) << t.thawDepth;
  }
  // Through the flux computation: the top flux is the cut input.
  const SoilTypeRecord soil = MakeSoil(kLoam, 5, 0.1);
  SoilColumn c = MakeColumn(soil, 0.3);
  SoilColumnCell cell;
  cell.groundwaterLayer = 6;
  cell.permafrost = true;
  cell.thawDepth = 0.05;
  double input = 1e-6;
  ExchangeSums sums;
  ComputeHydraulicHeads(c, cell, 0);
  ComputeLayerFluxes(c, cell, SoilColumnSettings{}, input, 60, sums);
  EXPECT_EQ(c.q[0], -1e-9);
  cell.thawDepth = -9999;  // nodata: no permafrost at the cell
  input = 1e-6;
  ComputeLayerFluxes(c, cell, SoilColumnSettings{}, input, 60, sums);
  EXPECT_EQ(c.q[0], -1e-6);
}

TEST(SoilColumnNumerics, InterflowStopsAtFieldCapacitySuction) {
  // Loam, layers of 0.1 m, ksat 2.89e-6 m/s but layer 2 a tenth: only
  // layer 1 sits on a layer that conducts less. Interflow is
  // kr * ksat * d * channel density * min(1, tan beta), at most the water
  // above field capacity, (theta - 0.1633) * d / dt (0.1633: van Genuchten
  // at 3.45 m).
  // - saturated, kr = 1: 2.89e-6 * 0.1 * 0.5 = 1.445e-7 m/s;
  // - at 0.42, Mualem-van Genuchten kr = 0.35646: 5.1509e-8 m/s; the soil
  //   table interpolates kr 1.2 % higher, hence 2 % there;
  // - saturated over 1e6 s, the cap: (0.43 - 0.16327116) * 0.1 / 1e6.
  struct Case {
    const char* what;
    double theta, tanBeta, density, bottomSuction, dt, expected, tolerance;
  };
  const Case cases[] = {
      {"saturated, steep", kLoam.ts, 2, 0.5, 3.0, 600, 1.445e-7, 1e-12},
      {"saturated, just wetter than field capacity", kLoam.ts, 2, 0.5, 3.449, 600, 1.445e-7, 1e-12},
      {"saturated, at field capacity suction", kLoam.ts, 2, 0.5, 3.45, 600, 0, 0},
      {"saturated, half the slope", kLoam.ts, 0.5, 0.5, 3.0, 600, 7.225e-8, 1e-12},
      {"saturated, twice the channel density", kLoam.ts, 1, 1, 3.0, 600, 2.89e-7, 1e-12},
      {"saturated, flat", kLoam.ts, 0, 0.5, 3.0, 600, 0, 0},
      {"0.42, suction 3", 0.42, 2, 0.5, 3.0, 600, 5.1509e-8, 0.02},
      {"0.42, suction 3.449", 0.42, 2, 0.5, 3.449, 600, 5.1509e-8, 0.02},
      {"0.42, suction 3.45", 0.42, 2, 0.5, 3.45, 600, 0, 0},
      {"0.42, suction 4", 0.42, 2, 0.5, 4.0, 600, 0, 0},
      {"drier than field capacity", 0.16, 1, 0.5, 3.0, 600, 0, 0}};
  SoilTypeRecord soil = MakeSoil(kLoam, 4, 0.1);
  soil.ksat[2] = kLoam.ksat / 10;
  const Case capped = {
      "saturated, drainable water caps it", kLoam.ts, 1, 0.5, 3.0, 1e6, 2.6672884162e-8, 1e-9};
  const auto Interflow = [&soil](const Case& t) {
    SoilColumn c = MakeColumn(soil, t.theta);
    SoilColumnCell cell;
    cell.groundwaterLayer = 4;
    cell.channelDensity = t.density;
    cell.tanBeta = t.tanBeta;
    for (int j = 1; j <= 4; ++j) c.head[j] = c.z[j] - t.bottomSuction - 0.01 * (j - 1);
    // Layer 1's head sets its bottom suction; the others keep the gradient.
    c.head[1] = c.z[1] - t.bottomSuction;
    for (int j = 0; j <= 4; ++j) c.interflow[j] = 0;
    double input = 0;
    ExchangeSums sums;
    ComputeLayerFluxes(c, cell, SoilColumnSettings{}, input, t.dt, sums);
    return std::vector<double>(c.interflow, c.interflow + 5);
  };
  for (const Case& t : cases) {
    const std::vector<double> interflow = Interflow(t);
    EXPECT_NEAR(interflow[1], t.expected, t.tolerance * t.expected) << t.what;
    // Layer 2 lies on a better conductor, layer 3 on an equal one and
    // layer 4 holds the table: none gives interflow.
    for (int j = 2; j <= 4; ++j) EXPECT_EQ(interflow[j], 0) << t.what << " layer " << j;
  }
  // The flux limiter may cut the capped rate further within so long a step.
  const double rate = Interflow(capped)[1];
  EXPECT_GT(rate, 0.9 * capped.expected) << capped.what;
  EXPECT_LE(rate, capped.expected * (1 + capped.tolerance)) << capped.what;
}

namespace {

// Two layers of 0.1 m whose predicted heads after the sub-step reverse the
// downward order by reversal metres under a flux of 1e-6 m/s.
struct LimiterCase {
  SoilTypeRecord soil = MakeSoil(kLoam, 3, 0.1);
  SoilColumn c = MakeColumn(soil, 0.3);
  double dt = 1000;

  explicit LimiterCase(double reversal) {
    const double q = 1e-6, shift = q * dt / 0.1;
    // Predicted suctions 1.3 (lower) and 1.4 + reversal (upper): one table
    // segment, so suction and content convert both ways exactly.
    c.thetaStart[1] = soil.ThetaFromSuction(1, 1.4 + reversal) + shift;
    c.thetaStart[2] = soil.ThetaFromSuction(2, 1.3) - shift;
    c.head[1] = 1.0;
    c.head[2] = 0.5;
    c.q[0] = c.q[2] = 0;
    c.q[1] = -q;
  }
};

}  // namespace

TEST(SoilColumnNumerics, LimiterAcceptsSmallReversalsAndBisectsLarger) {
  {
    LimiterCase t(0.0005);
    EXPECT_EQ(LimitLayerFlux(t.c, 1, t.dt), -1e-6);
    EXPECT_EQ(t.c.limiterTrials, 0);
  }
  {
    LimiterCase t(0.002);
    t.c.interflow[1] = 2e-7;
    const double q = LimitLayerFlux(t.c, 1, t.dt);
    EXPECT_LT(q, 0);
    EXPECT_GT(q, -1e-6);
    EXPECT_GT(t.c.limiterTrials, 0);
    EXPECT_LE(t.c.limiterTrials, 51);
    // Flux and interflow shrink together, and the heads end within 1 mm.
    EXPECT_NEAR(t.c.interflow[1] / q, 2e-7 / -1e-6, 1e-12);
    const double upper = t.c.thetaStart[1] + (q - t.c.interflow[1]) * t.dt / 0.1;
    const double lower = t.c.thetaStart[2] - q * t.dt / 0.1;
    const double reversal =
        (t.c.MidHeight(2) - t.c.Suction(2, lower)) - (t.c.MidHeight(1) - t.c.Suction(1, upper));
    EXPECT_LE(std::fabs(reversal), 0.001 + 1e-12);
  }
  {
    // Heads that disagree with the contents: every trial overshoots.
    LimiterCase t(0.05);
    t.c.thetaStart[1] = t.soil.ThetaFromSuction(1, 1.4);
    t.c.thetaStart[2] = t.soil.ThetaFromSuction(2, 1.1);
    t.c.q[1] = -1e-6;
    t.c.thetaStart[1] += 0.01;
    LimitLayerFlux(t.c, 1, t.dt);
    EXPECT_EQ(t.c.limiterTrials, 51);
  }
  {
    // An upward flux that would overfill layer 1 is cut to the room it has.
    LimiterCase t(0);
    t.c.thetaStart[1] = kLoam.ts - 0.001;
    t.c.thetaStart[2] = kLoam.ts - 0.001;
    t.c.head[1] = 0.5;
    t.c.head[2] = 0.5;
    t.c.q[1] = 1e-6;
    EXPECT_NEAR(LimitLayerFlux(t.c, 1, t.dt), 0.001 * 0.1 / t.dt, 1e-18);
  }
}

namespace {

// Layer 2 (0.1 m) between two thick layers; theta_sat 0.4, theta_res 0.05,
// dt 1000 s, so 1e-6 m/s moves 0.01 of content in layer 2.
struct BalanceCase {
  const char* what;
  double start;                            // theta_start of layer 2
  double top, bottom, interflow, in, out;  // q[1], q[2] and layer 2's terms
  bool exchange;
  int interaction;
  // Expected after the correction.
  double topAfter, bottomAfter, interflowAfter, inAfter, outAfter;
  double infiltrationSum, exfiltrationSum;
};

}  // namespace

TEST(SoilColumnNumerics, TopLayerBalanceCases) {
  const BalanceCase cases[] = {
      // Excess.
      {"excess, both down", 0.39, -3e-6, -1e-6, 0, 0, 0, false, 0, -2e-6, -1e-6, 0, 0, 0, 0, 0},
      {"excess, top turned up, river gives", 0.39, -0.5e-6, 0, 0, 3e-6, 0, true, 2, 0, 0, 0, 1e-6,
       0, -2e-6, 0},
      {"excess, top turned up, pushed out", 0.41, -1e-6, 0, 0, 0, 0, false, 0, 1e-6, 0, 0, 0, 0, 0,
       0},
      {"excess, top down bottom up", 0.39, -1e-6, 1e-6, 0, 0, 0, false, 0, 0, 1e-6, 0, 0, 0, 0, 0},
      {"excess, top down bottom up, bottom takes it", 0.39, -1e-6, 3e-6, 0, 0, 0, false, 0, 0, 1e-6,
       0, 0, 0, 0, 0},
      {"excess, bottom turned down, river bounded", 0.42, -1e-6, 0.5e-6, 0, 1e-6, 0, true, 2, 0,
       -2e-6, 0, 0, 0, -1e-6, 0},
      {"excess, bottom turned down, no river", 0.42, -1e-6, 0.5e-6, 0, 0, 0, false, 0, 0, -2e-6, 0,
       0, 0, 0, 0},
      {"excess, both up", 0.39, 1e-6, 3e-6, 0, 0, 0, false, 0, 1e-6, 2e-6, 0, 0, 0, 0, 0},
      {"excess, top up bottom down, river", 0.39, 1e-6, -1e-6, 0, 4e-6, 0, true, 2, 1e-6, -1e-6, 0,
       3e-6, 0, -1e-6, 0},
      // Deficit.
      {"deficit, both up", 0.06, 2e-6, 0.5e-6, 0, 0, 0, false, 0, 1.5e-6, 0.5e-6, 0, 0, 0, 0, 0},
      {"deficit, both up, interflow covers", 0.06, 0.2e-6, 0.1e-6, 2e-6, 0, 0, false, 0, 0, 0.1e-6,
       1.1e-6, 0, 0, 0, 0},
      {"deficit, both up, river covers", 0.06, 0.2e-6, 0.1e-6, 0, 0, 2e-6, true, 1, 0, 0.1e-6, 0, 0,
       1.1e-6, 0, -0.9e-6},
      {"deficit, top up bottom down", 0.06, 0.5e-6, -2e-6, 0, 0, 0, false, 0, 0, -1e-6, 0, 0, 0, 0,
       0},
      {"deficit, top up bottom down, interflow", 0.06, 0.5e-6, -0.2e-6, 2e-6, 0, 0, false, 0, 0, 0,
       1e-6, 0, 0, 0, 0},
      {"deficit, both down", 0.06, -0.5e-6, -2e-6, 0, 0, 0, false, 0, -0.5e-6, -1.5e-6, 0, 0, 0, 0,
       0},
      {"deficit, both down, interflow", 0.06, 0, -0.5e-6, 2e-6, 0, 0, false, 0, 0, 0, 1e-6, 0, 0, 0,
       0},
      {"deficit, both down, no exchange", 0.06, 0, -0.5e-6, 0, 0, 2e-6, false, 0, 0, 0, 0, 0, 2e-6,
       0, 0},
      {"deficit, top down bottom up, interflow", 0.06, 0, 0.5e-6, 3e-6, 0, 0, false, 0, 0, 0.5e-6,
       1.5e-6, 0, 0, 0, 0},
      {"deficit, top down bottom up, river", 0.06, 0, 0.5e-6, 0, 0, 3e-6, true, 1, 0, 0.5e-6, 0, 0,
       1.5e-6, 0, -1.5e-6},
      {"within bounds, negative interflow dropped", 0.2, 0, 0, -1e-6, 0, 0, false, 0, 0, 0, 0, 0, 0,
       0, 0}};
  const double dt = 1000;
  for (const BalanceCase& t : cases) {
    SoilColumn c(3, 0);
    c.z[0] = 100;
    for (int j = 1; j <= 3; ++j) {
      c.thickness[j] = j == 2 ? 0.1 : 1.0;
      c.z[j] = c.z[j - 1] - c.thickness[j];
      c.thetaSat[j] = 0.4;
      c.thetaRes[j] = 0.05;
      c.thetaStart[j] = j == 2 ? t.start : 0.2;
    }
    c.q[1] = t.top;
    c.q[2] = t.bottom;
    c.interflow[2] = t.interflow;
    c.source[2] = t.in;
    c.sink[2] = t.out;
    SoilColumnSettings settings;
    settings.groundwaterFlowActive = t.exchange;
    settings.surfaceInteraction = t.interaction;
    SoilColumnCell cell;
    ExchangeSums sums;
    const int sweeps = BalanceTopLayers(c, cell, settings, 10, dt, sums);
    EXPECT_NEAR(c.q[1], t.topAfter, 1e-15) << t.what;
    EXPECT_NEAR(c.q[2], t.bottomAfter, 1e-15) << t.what;
    EXPECT_NEAR(c.interflow[2], t.interflowAfter, 1e-15) << t.what;
    EXPECT_NEAR(c.source[2], t.inAfter, 1e-15) << t.what;
    EXPECT_NEAR(c.sink[2], t.outAfter, 1e-15) << t.what;
    EXPECT_GE(c.source[2], 0) << t.what;
    EXPECT_NEAR(sums.riverInfiltration, t.infiltrationSum, 1e-15) << t.what;
    EXPECT_NEAR(sums.riverExfiltration, t.exfiltrationSum, 1e-15) << t.what;
    // Corrected layers end within their bounds after one more sweep; one
    // that cannot be corrected is found again until the limit.
    const double after = t.start + (c.q[2] - c.q[1] - c.interflow[2] - c.sink[2] + c.source[2]) *
                                       dt / c.thickness[2];
    if (t.start == 0.2)
      EXPECT_EQ(sweeps, 1) << t.what;
    else if (after >= 0.05 - 1e-12 && after <= 0.4 + 1e-12)
      EXPECT_LE(sweeps, 3) << t.what;
    else
      EXPECT_EQ(sweeps, 10) << t.what;
  }
}

TEST(SoilColumnNumerics, TopLayerBalanceStopsAfterTenSweeps) {
  // Too wet with the top flux leaving and the bottom draining, and no river
  // to take it from: found again in every sweep.
  SoilColumn c(3, 0);
  c.z[0] = 100;
  for (int j = 1; j <= 3; ++j) {
    c.thickness[j] = 0.1;
    c.z[j] = c.z[j - 1] - 0.1;
    c.thetaSat[j] = 0.4;
    c.thetaRes[j] = 0.05;
    c.thetaStart[j] = 0.2;
  }
  c.thetaStart[2] = 0.45;
  c.q[1] = 1e-7;
  c.q[2] = -1e-7;
  ExchangeSums sums;
  EXPECT_EQ(BalanceTopLayers(c, SoilColumnCell{}, SoilColumnSettings{}, 10, 1000, sums), 10);
  EXPECT_EQ(BalanceTopLayers(c, SoilColumnCell{}, SoilColumnSettings{}, 4, 1000, sums), 4);
}

TEST(SoilColumnNumerics, FrozenWaterKeepsItsShareInADeficit) {
  SoilColumn c(3, 0);
  c.z[0] = 100;
  std::vector<double> unfrozen(5, 1.0);
  unfrozen[2 + 0] = 0.5;  // element 2 of a column without snow layers
  c.unfrozen = unfrozen.data();
  for (int j = 1; j <= 3; ++j) {
    c.thickness[j] = j == 2 ? 0.1 : 1.0;
    c.z[j] = c.z[j - 1] - c.thickness[j];
    c.thetaSat[j] = 0.4;
    c.thetaRes[j] = 0.05;
    c.thetaStart[j] = 0.2;
  }
  c.thetaStart[2] = 0.25;
  SoilColumnSettings settings;
  settings.soilIceEffectiveness = 1;  // f = 0.5
  c.TakeIceFactors(settings);
  ExchangeSums sums;
  // 0.25 of content would leave at the top; half the water above the
  // residual content is frozen, so the layer keeps 0.15.
  c.q[1] = 25e-6;
  BalanceTopLayers(c, SoilColumnCell{}, settings, 10, 1000, sums);
  EXPECT_NEAR(c.q[1], 10e-6, 1e-15);
  c.unfrozen = nullptr;
  c.TakeIceFactors(settings);
  c.q[1] = 25e-6;
  BalanceTopLayers(c, SoilColumnCell{}, settings, 10, 1000, sums);
  EXPECT_NEAR(c.q[1], 20e-6, 1e-15);
}

TEST(SoilColumnNumerics, SaturationUpdateDampsByPass) {
  SoilColumn c(3, 0);
  c.z[0] = 100;
  for (int j = 1; j <= 3; ++j) {
    c.thickness[j] = 0.1;
    c.z[j] = c.z[j - 1] - 0.1;
    c.theta[j] = c.thetaStart[j] = c.thetaIter[j] = 0.2;
  }
  struct Pass {
    double result;  // layer 1's new content
    double iterate, change;
    int weight;
  };
  const Pass passes[] = {{0.30, 0.25, 0.10, 0},
                         {0.26, 0.28, 0.04, 0},
                         {0.28, 0.27, 0.02, 0},
                         {0.24, (0.27 + 0.24) / 2, 0.04, 1},
                         {0.25, (2 * 0.255 + 0.25) / 3, 0.01, 2}};
  const SoilColumnCell cell;
  int weight = 0;
  for (int k = 1; k <= 5; ++k) {
    const Pass& p = passes[k - 1];
    c.q[1] = (p.result - 0.2) * 0.1 / 1000;
    const double change = UpdateSaturation(c, cell, k, 1000, weight);
    EXPECT_NEAR(c.theta[1], p.result, 1e-14) << k;
    EXPECT_NEAR(c.thetaIter[1], p.iterate, 1e-14) << k;
    EXPECT_NEAR(change, p.change, 1e-14) << k;
    EXPECT_EQ(weight, p.weight) << k;
  }
  EXPECT_EQ(c.clippedWater, 0);
  // The clip to [0, 1] keeps its count: 0.2 m of content above 1 in layer 1
  // and 0.8 below 0 in layer 2, over 0.1 m each.
  c.q[1] = 1e-4;
  UpdateSaturation(c, cell, 6, 1000, weight);
  EXPECT_EQ(c.theta[1], 1.0);
  EXPECT_EQ(c.theta[2], 0.0);
  EXPECT_NEAR(c.clippedWater, 100, 1e-9);
}

TEST(SoilColumnNumerics, WaterContentBetweenDepths) {
  const double d[] = {0, 0.1, 0.2, 0.3}, theta[] = {0, 0.2, 0.3, 0.4}, ts[] = {0, 0.4, 0.4, 0.4};
  struct Case {
    int mode;
    double from, to, expected;
  };
  const Case cases[] = {{1, 0, 9999, 0.2},       {0, 0, 9999, 0.5 / 0.6}, {1, 0.05, 0.25, 0.055},
                        {0, 0.05, 0.25, 0.6875}, {1, 0.2, 0.2, 1},        {0, 0.3, 0.3, 1},
                        {1, 0, 0, -9999},        {1, -0.001, 0.2, -9999}, {1, -0.00005, 0.1, 0.02},
                        {1, 0.6, 9999, 1}};
  for (const Case& t : cases)
    EXPECT_NEAR(WaterContentBetweenDepths(d, theta, ts, 3, t.mode, t.from, t.to, -9999), t.expected,
                1e-8)
        << t.mode << " " << t.from << " " << t.to;
  EXPECT_NEAR(WaterContentToDepth(d, theta, ts, 3, 1, 0.3, -9999), 0.08, 1e-12);
  // The whole column holds all of its layers' water, the bottom layer's in
  // full: a drier bottom layer shows its whole loss.
  for (const double bottom : {0.4, 0.1}) {
    const double layers[] = {0, 0.2, 0.3, bottom};
    EXPECT_NEAR(WaterContentToDepth(d, layers, ts, 3, 1, 9999, -9999), 0.02 + 0.06 + 0.3 * bottom,
                1e-15)
        << bottom;
  }
}

TEST(SoilColumnNumerics, ExchangeAtTheGroundwaterTable) {
  SoilColumn c(4, 0);
  c.z[0] = 100;
  const double start[] = {0, 0.3, 0.35, 0.38, 0.4}, now[] = {0, 0.31, 0.36, 0.39, 0.4};
  for (int j = 1; j <= 4; ++j) {
    c.thickness[j] = 0.5;
    c.z[j] = c.z[j - 1] - 0.5;
    c.thetaSat[j] = 0.4;
    c.thetaStart[j] = start[j];
    c.theta[j] = now[j];
  }
  c.q[2] = -1e-6;
  const double supply[] = {1e-7, 0, 1e-5, 2e-7, 0};
  const double dt = 3600, fw = 3.6e6, base = 0.54;  // (5e-8 + 1e-7) fw
  struct Case {
    const char* what;
    int o, g;
    double from, to;
    bool external, active;
    double expected;
  };
  const Case cases[] = {
      {"imposed table", 3, 3, 98.7, 98.8, true, false, 3.6},
      {"imposed table in layer 1", 1, 1, 99.7, 99.8, true, false, 0},
      {"rising in its layer", 3, 3, 98.7, 98.8, false, false, (0.4 - 0.11 / 0.3) * 100 + base},
      {"falling in its layer", 3, 3, 98.8, 98.7, false, false, (0.4 - 0.115 / 0.3) * -100 + base},
      {"at the layer top", 3, 3, 99, 99.1, false, false, base},
      {"into a deeper layer", 2, 3, 99.2, 98.8, false, false, -3 + base},
      {"into a higher layer", 3, 2, 98.8, 99.2, false, false, 5 + 22.4 + base},
      {"with the river exchange", 3, 2, 98.8, 99.2, false, true, 5 + 22.4 + base + 0.36}};
  for (const Case& t : cases) {
    SoilColumnSettings settings;
    settings.groundwaterFlowActive = t.active;
    TableMove move{t.o, t.g, t.from, t.to, t.external, 5e-8};
    ExchangeSums sums;
    sums.riverExfiltration = 2e-7;
    sums.riverInfiltration = 1e-7;
    EXPECT_NEAR(ExchangeAtGroundwaterTable(c, settings, move, dt, fw, supply, sums), t.expected,
                1e-9)
        << t.what;
  }
}

TEST(SoilColumnNumerics, HeadsFollowTheGroundwaterRules) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 6, 0.2);
  SoilColumn c = MakeColumn(soil, 0.3);
  for (int j = 1; j <= 6; ++j) c.thetaIter[j] = 0.25 + 0.02 * j;
  c.head[6] = 42;  // the fixed head at the bottom
  SoilColumnCell cell;
  cell.groundwaterLayer = 3;
  auto unsaturated = [&](int j) {
    return c.MidHeight(j) - 0.5 * (soil.SuctionFromTheta(j, c.thetaIter[j]) +
                                   soil.SuctionFromTheta(j, c.thetaStart[j]));
  };
  // Table inside layer 3 (99.6 .. 99.4).
  cell.groundwaterDistance = -0.5;
  ComputeHydraulicHeads(c, cell, 0);
  for (int j = 1; j <= 2; ++j) EXPECT_DOUBLE_EQ(c.head[j], unsaturated(j)) << j;
  EXPECT_DOUBLE_EQ(c.head[3], 99.5);
  EXPECT_DOUBLE_EQ(c.head[4], 99.5);  // below the table level: hydrostatic
  EXPECT_DOUBLE_EQ(c.head[5], 99.5);
  EXPECT_EQ(c.head[6], 42);
  for (int j = 1; j <= 5; ++j)
    EXPECT_EQ(c.suctionStart[j], soil.SuctionFromTheta(j, c.thetaStart[j])) << j;
  // A later pass keeps the start suctions.
  c.thetaStart[1] = 0.2;
  ComputeHydraulicHeads(c, cell, 1);
  EXPECT_EQ(c.suctionStart[1], soil.SuctionFromTheta(1, 0.3));
  c.thetaStart[1] = 0.3;
  // Table below layer 3: its head and those below are unsaturated ones.
  cell.groundwaterDistance = -3;
  ComputeHydraulicHeads(c, cell, 0);
  for (int j = 3; j <= 5; ++j) EXPECT_DOUBLE_EQ(c.head[j], unsaturated(j)) << j;
}

TEST(SoilColumnNumerics, SnowLayersTakeTheSnowTypeAndNeverReceiveSoilWater) {
  const SoilTypeRecord soil = MakeSoil(kLoam, 4, 0.1);
  SoilTypeRecord snow = MakeSoil({0.6, 0.02, 10, 2.5, 1e-4}, 2, 0.05);
  snow.maxratio = 500;
  SoilColumn c(4, 2);
  c.LoadSoilType(soil, 100);
  c.snow = &snow;
  c.top = -1;  // one snow layer holds snow: element 0
  c.thickness[0] = 0.05;
  c.thetaSat[0] = 0.6;
  c.thetaRes[0] = 0.02;
  c.z[-1] = 100.05;
  SoilColumnCell cell;
  cell.groundwaterLayer = 5;
  const SoilColumnSettings settings;
  for (double snowTheta : {0.05, 0.5}) {
    for (int j = -1; j <= 4; ++j) c.theta[j] = c.thetaStart[j] = c.thetaIter[j] = 0.3;
    c.thetaStart[0] = c.thetaIter[0] = snowTheta;
    c.head[4] = 99.0;
    ComputeHydraulicHeads(c, cell, 0);
    EXPECT_DOUBLE_EQ(c.head[0], 100.025 - snow.SuctionFromTheta(2, snowTheta));
    EXPECT_DOUBLE_EQ(c.head[1], 99.95 - soil.SuctionFromTheta(1, 0.3));
    double input = 0;
    ExchangeSums sums;
    ComputeLayerFluxes(c, cell, settings, input, 60, sums);
    EXPECT_EQ(c.conductivity[0], snow.ksat[2]);
    EXPECT_EQ(c.conductivity[-1], snow.ksat[1]);
    EXPECT_EQ(c.q[-1], 0);
    // A dry snow layer over wet soil would draw water up: held at 0.
    if (c.head[1] > c.head[0])
      EXPECT_EQ(c.q[0], 0) << snowTheta;
    else
      EXPECT_LT(c.q[0], 0) << snowTheta;
  }
}
