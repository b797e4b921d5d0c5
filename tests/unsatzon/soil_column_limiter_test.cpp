// The flux limiter against its bisection computed trial by trial: the
// limiter skips the predictions of trials whose outcome is certain, which
// must leave the flux, the interflow and the trial count bit for bit as they
// were.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "soil_column_cases.h"
#include "unsatzon/layer_flux_limiter.h"

using soil_column_test::kLoam;
using soil_column_test::kTestSoil;
using soil_column_test::MakeColumn;
using soil_column_test::MakeSoil;

namespace {

struct Heads {
  double upper, lower;
};

// The predicted heads of layers j and j + 1 with the column's fluxes.
Heads PredictedHeads(const SoilColumn& c, const SoilColumnSettings& s, int j, double dt) {
  const double upper =
      c.thetaStart[j] + (c.q[j] - c.interflow[j] - c.q[j - 1]) * dt / (c.z[j - 1] - c.z[j]);
  const double lower =
      c.thetaStart[j + 1] + (c.q[j + 1] - c.interflow[j + 1] - c.q[j]) * dt / (c.z[j] - c.z[j + 1]);
  return {c.MidHeight(j) - c.Suction(j, c.IceFactor(j, s) * upper),
          c.MidHeight(j + 1) - c.Suction(j + 1, c.IceFactor(j + 1, s) * lower)};
}

bool Overshoots(const SoilColumn& c, int j, const Heads& h) {
  if (c.head[j] > c.head[j + 1]) return h.lower > h.upper + 0.001;
  if (c.head[j + 1] > c.head[j]) return h.upper - 0.001 > h.lower;
  return false;
}

// Every trial predicted; true when all 51 of them overshot.
bool BisectTrialByTrial(SoilColumn& c, const SoilColumnSettings& s, int j, double dt) {
  if (c.q[j] > 0 &&
      c.thetaStart[j] + (c.q[j] - c.interflow[j] - c.q[j - 1]) * dt / (c.z[j - 1] - c.z[j]) >
          c.thetaSat[j]) {
    const double r = std::fabs((c.thetaSat[j] - c.thetaStart[j]) * c.thickness[j] / dt) / c.q[j];
    c.q[j] = r < 1 ? r * c.q[j] : 0.0;
  }
  if (!Overshoots(c, j, PredictedHeads(c, s, j, dt))) return false;
  const double q0 = c.q[j], interflow0 = c.interflow[j];
  double weight = 0.5, direction = -1;
  int overshooting = 0;
  for (int trial = 0; trial < 51; ++trial) {
    c.q[j] += direction * weight * q0;
    c.interflow[j] += direction * weight * interflow0;
    ++c.limiterTrials;
    const Heads h = PredictedHeads(c, s, j, dt);
    if (Overshoots(c, j, h)) {
      direction = -1;
      ++overshooting;
    } else if (std::fabs(h.lower - h.upper) > 0.001) {
      direction = 1;
    } else {
      break;
    }
    weight *= 0.5;
  }
  return overshooting == 51;
}

struct Bisection {
  bool overshooting;  // all 51 trials
  long trials;
};

// The limiter leaves interface j as the trial-by-trial bisection does.
Bisection LimitsAsTrialByTrial(const SoilColumn& column, const SoilColumnSettings& settings, int j,
                               double dt, const std::string& what) {
  SoilColumn c = column, reference = column;
  const bool overshooting = BisectTrialByTrial(reference, settings, j, dt);
  const double q = LimitLayerFlux(c, j, dt);
  EXPECT_EQ(q, reference.q[j]) << what;
  EXPECT_EQ(c.q[j], reference.q[j]) << what;
  EXPECT_EQ(c.interflow[j], reference.interflow[j]) << what;
  EXPECT_EQ(c.limiterTrials, reference.limiterTrials) << what;
  return {overshooting, reference.limiterTrials};
}

}  // namespace

TEST(SoilColumnLimiter, SkippedTrialsLeaveTheBisectionAsItWas) {
  const SoilTypeRecord soils[] = {MakeSoil(kLoam, 4, 0.1), MakeSoil(kTestSoil, 4, 0.1)};
  SoilTypeRecord bent = soils[0];
  // A retention row that is not monotone: no trial may be skipped over it.
  std::swap(bent.retentionTheta[2][10], bent.retentionTheta[2][11]);
  std::mt19937 random(27);
  std::uniform_real_distribution<double> unit(0, 1);
  int overshooting = 0, converged = 0;
  for (int draw = 0; draw < 4000 && !HasFailure(); ++draw) {
    const SoilTypeRecord& soil = draw % 5 == 4 ? bent : soils[draw % 2];
    SoilColumn c = MakeColumn(soil, 0.3);
    SoilColumnSettings settings;
    std::vector<double> unfrozen(c.n + 2, 1.0);
    if (draw % 3 == 0) {
      for (double& u : unfrozen) u = 0.3 + 0.7 * unit(random);
      c.unfrozen = unfrozen.data();
      settings.soilIceEffectiveness = 0.8;
    }
    c.TakeIceFactors(settings);
    for (int j = 1; j <= c.n; ++j) {
      c.thetaStart[j] = c.thetaRes[j] + (c.thetaSat[j] - c.thetaRes[j]) * unit(random);
      c.head[j] = c.MidHeight(j) - c.Suction(j, c.thetaRes[j] + 0.3 * unit(random));
      c.q[j] = (unit(random) - 0.5) * (draw % 7 == 0 ? 1e-300 : 2e-5);
      c.interflow[j] = draw % 2 ? 1e-6 * unit(random) : 0.0;
    }
    const double dt = draw % 4 ? 3600 : 600;
    const Bisection b = LimitsAsTrialByTrial(c, settings, 2, dt, "draw " + std::to_string(draw));
    overshooting += b.overshooting;
    converged += b.trials > 0 && b.trials < 51;
  }
  // Both kinds of bisection were met.
  EXPECT_GT(overshooting, 100);
  EXPECT_GT(converged, 100);
}

TEST(SoilColumnLimiter, ReversalWithoutFluxNearTheTolerance) {
  // Without the flux the heads of layers 1 and 2 reverse their order by r;
  // the downward flux q reverses it further. Above the tolerance every trial
  // overshoots, below it the bisection converges; so it does when the
  // suction row of layer 1 dips to 0 at 2.6 m, which the contents of the
  // trials pass while those of no flux and of q lie on either side of it.
  const SoilTypeRecord soil = MakeSoil(kLoam, 4, 0.1);
  SoilTypeRecord dipped = soil;
  dipped.suctionTable[1][21] = 0;
  struct Case {
    double r, q;
    bool dip, overshooting;
  };
  const Case cases[] = {{0.0005, -1e-6, false, false},      {0.000999, -1e-6, false, false},
                        {0.0010000001, -1e-6, false, true}, {0.0010005, -1e-6, false, true},
                        {0.001002, -1e-6, false, true},     {0.01, -1e-6, false, true},
                        {0.01, -7.7e-6, false, true},       {0.01, -7.7e-6, true, false}};
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(t.dip ? dipped : soil, 0.3);
    // One table segment holds suctions 1.2 to 1.6, so contents and suctions
    // convert both ways to round-off.
    c.thetaStart[1] = soil.ThetaFromSuction(1, 1.4 + t.r);
    c.thetaStart[2] = soil.ThetaFromSuction(2, 1.3);
    c.head[1] = 1.0;
    c.head[2] = 0.5;
    c.q[0] = c.q[2] = 0;
    c.q[1] = t.q;
    const std::string what = "r " + std::to_string(t.r) + (t.dip ? " dip" : "");
    EXPECT_EQ(LimitsAsTrialByTrial(c, SoilColumnSettings{}, 1, 1000, what).overshooting,
              t.overshooting)
        << what;
  }
}

TEST(SoilTypeRecordRows, MonotoneRetentionOfBuiltBentAndMissingRows) {
  SoilTypeRecord soil = MakeSoil(kLoam, 2, 0.1);
  EXPECT_TRUE(soil.HasMonotoneRetention(1));
  soil.suctionTable[1][20] = soil.suctionTable[1][21] + 1;
  EXPECT_FALSE(soil.HasMonotoneRetention(1));
  soil.retentionTheta[2][5] = soil.retentionTheta[2][4] + 0.01;
  EXPECT_FALSE(soil.HasMonotoneRetention(2));
  EXPECT_FALSE(soil.HasMonotoneRetention(3));
  EXPECT_FALSE(soil.HasMonotoneRetention(-1));
  EXPECT_FALSE(soil.HasLayerQueryFault());
}
