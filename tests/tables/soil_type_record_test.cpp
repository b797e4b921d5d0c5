/*
 * Checks a soil record's retention, conductivity and freezing tables against three kinds of
 * reference: a Python script, a plain bisection loop kept here, and values worked out by hand.
 * MakeRecord turns a parameter set into a record with built tables, and most tests query such a
 * record. RunReference passes the same parameters to the script as text and returns its numbers by
 * label. Freezing curves are not part of MakeRecord, so a test that needs them calls
 * BuildFreezingCurve first. The later tests cover whole-column calls and the fault flag that a
 * look-up outside the built layers leaves on its record.
 */
#include "tables/soil_type_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

struct VanGenuchten {
  double ts, tr, alpha, n, tau;
  double m() const { return 1.0 - 1.0 / n; }
};

// Loam, sand and clay (Carsel and Parrish class means).
const VanGenuchten kSoils[] = {
    {0.43, 0.078, 3.6, 1.56, 0.5}, {0.43, 0.045, 14.5, 2.68, 0.5}, {0.38, 0.068, 0.8, 1.09, 0.5}};

// Gives every layer the same soil, so one reference run serves all layers; only ksat differs (2e-5
// in layer 1, 3e-5 in layer 2), which shows up a mix-up of layers. Index 0 is filled as well,
// hence layers + 1 entries. The tables are built last because they are computed from the
// parameters set before.
SoilTypeRecord MakeRecord(const VanGenuchten& p, int layers = 2) {
  SoilTypeRecord r(7);
  r.name = "probe";
  r.layerCount = layers;
  r.CreateLayerArrays();
  for (int l = 0; l <= layers; ++l) {
    r.theta_sat[l] = p.ts;
    r.theta_res[l] = p.tr;
    r.alpha[l] = p.alpha;
    r.Par_n[l] = p.n;
    r.Par_m[l] = p.m();
    r.Par_tau[l] = p.tau;
    r.ksat[l] = 1e-5 * (l + 1);
  }
  r.BuildAllLayerTables();
  return r;
}

// 17 significant digits bring a double back unchanged when it is parsed again, so the script works
// on the very same parameters. Fewer digits would add a difference larger than tolerances such as
// 1e-13.
std::string Repr(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// The labelled lines of a reference script's output.
std::map<std::string, std::vector<double>> RunReference(const std::string& arguments) {
  // Starts as a failure, so a status that is never set does not pass for success.
  int status = -1;
  const std::string out = kalmo_test::RunPython("van_genuchten.py", arguments, &status);
  // ASSERT_EQ cannot be used in a function that returns a value. After a failed run the map is
  // still returned, perhaps without the expected labels, so callers check a size before they index
  // into it.
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::vector<double>> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label, word;
    // The first word is the key and the rest are numbers: "kr 1 0.5" gives result["kr"] = {1,
    // 0.5}. A label that comes again appends to its earlier values.
    words >> label;
    while (words >> word) result[label].push_back(std::strtod(word.c_str(), nullptr));
  }
  return result;
}

// The tolerance is relative above 1 and absolute below: with 1e-10, an expected 150 may be off by
// 1.5e-8, an expected 0.001 by 1e-10.
void ExpectNear(double actual, double expected, double relative, const std::string& what) {
  EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace

TEST(SoilTypeRecord, ConstructionValues) {
  const SoilTypeRecord r(12);
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.method, 0);
  EXPECT_EQ(r.layerCount, 0);
  EXPECT_EQ(r.FCap, 0);
  EXPECT_EQ(r.EvapMaxDepth, 0.1);
  EXPECT_EQ(r.PMacroThresh, 1.0);
  EXPECT_EQ(r.CapacityRedu, 1.0);
  // Only the sum of the three fractions is fixed here, not how it is shared out.
  EXPECT_EQ(r.sand + r.silt + r.clay, 1.0);
  EXPECT_EQ(r.KMinFrozenSoil, -1.0);
  EXPECT_EQ(r.logKMinFrozenSoil, -20.0);
  EXPECT_EQ(r.freezeLowerBound, -10.0);
  EXPECT_EQ(r.thermalCache1, -1.0);
  EXPECT_EQ(r.freezeSteps, 1000);
  EXPECT_TRUE(r.retentionTheta.empty());
}

// Tables equal the formulas at the fixed suctions; look-ups equal numpy's
// linear interpolation of the table between them.
TEST(SoilTypeRecord, RelationsMatchAnIndependentEvaluation) {
  // All lie above 0.001 m and below 150 m, where the look-up interpolates. The stepped and
  // constant ends are left to EndValuesOfTheLookUps.
  const std::vector<double> suctions = {0.0011, 0.0015, 0.002, 0.004, 0.0123, 0.05, 0.077,
                                        0.31,   1.0,    2.0,   3.45,  4.0,    6.9,  12.5,
                                        33.3,   60.0,   99.0,  124.0, 149.9};
  for (const VanGenuchten& p : kSoils) {
    const SoilTypeRecord r = MakeRecord(p);
    // Relative saturations turned into water contents strictly between theta_res and theta_sat;
    // for the loam, 0.5 becomes 0.078 + 0.5 * 0.352 = 0.254.
    std::vector<double> thetas;
    for (double s : {0.001, 0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.9999})
      thetas.push_back(p.tr + s * (p.ts - p.tr));
    std::string args = "retention " + Repr(p.ts) + " " + Repr(p.tr) + " " + Repr(p.alpha) + " " +
                       Repr(p.n) + " " + Repr(p.m()) + " " + Repr(p.tau) + " --suction";
    for (double s : suctions) args += " " + Repr(s);
    args += " --theta";
    for (double t : thetas) args += " " + Repr(t);
    auto ref = RunReference(args);
    // The script gives 30 values for table indices 1 to 30, so index i pairs with i - 1 below.
    // Index 0 holds theta_sat itself and is checked apart.
    ASSERT_EQ(ref["theta"].size(), 30u);
    for (int layer : {0, 1, 2}) {
      const auto& rt = r.retentionTheta[layer];
      const auto& kr = r.relativeConductivity[layer];
      for (int i = 1; i < 30; ++i) {
        const std::string at = "soil alpha " + Repr(p.alpha) + " index " + std::to_string(i);
        ExpectNear(rt[i], ref["theta"][i - 1], 1e-13, at);
        EXPECT_EQ(r.conductivityTheta[layer][i], rt[i]) << at;
        ExpectNear(kr[i], ref["kr"][i - 1], 1e-12, at);
        EXPECT_EQ(r.suctionTable[layer][i], SoilTypeRecord::kFixedSuctions[i]);
      }
      // The driest entry is theta_res with no conductivity, not the formula.
      EXPECT_EQ(rt[30], p.tr);
      EXPECT_EQ(r.conductivityTheta[layer][30], p.tr);
      EXPECT_EQ(kr[30], 0.0);
      EXPECT_EQ(rt[0], p.ts);
      EXPECT_EQ(r.conductivityTheta[layer][0], p.ts);
    }
    for (std::size_t q = 0; q < suctions.size(); ++q)
      ExpectNear(r.ThetaFromSuction(1, suctions[q]), ref["theta_at_suction"][q], 1e-12,
                 "theta at suction " + Repr(suctions[q]));
    for (std::size_t q = 0; q < thetas.size(); ++q) {
      // Interpolating in theta divides by the difference of neighbouring water contents, which can
      // be very small, so rounding weighs more here than in the look-up by suction.
      ExpectNear(r.SuctionFromTheta(2, thetas[q]), ref["suction_at_theta"][q], 1e-10,
                 "suction at theta " + Repr(thetas[q]));
      ExpectNear(r.RelativeConductivity(2, thetas[q], thetas[q]), ref["kr_at_theta"][q], 1e-12,
                 "conductivity at theta " + Repr(thetas[q]));
    }
    // The flag stays set once a look-up leaves the built layers, so one check at the end covers
    // all the queries above.
    EXPECT_FALSE(r.HasLayerQueryFault());
  }
}

TEST(SoilTypeRecord, EndValuesOfTheLookUps) {
  const VanGenuchten p = kSoils[0];
  const SoilTypeRecord r = MakeRecord(p);
  const auto& rt = r.retentionTheta[1];
  struct Case {
    double suction, theta;
  };
  // theta_sat up to 0.0005 m (the formula's value at 0 m), the 0.0005 m value
  // up to and including 0.001 m, interpolated above, the table value at
  // 3.45 m exactly, theta_res from 150 m on.
  for (const Case& c : {Case{-1.0, p.ts}, Case{0.0, p.ts}, Case{0.0003, rt[1]}, Case{0.0005, rt[1]},
                        Case{0.0007, rt[2]}, Case{0.001, rt[2]}, Case{3.45, rt[22]},
                        Case{150.0, p.tr}, Case{1e6, p.tr}})
    EXPECT_EQ(r.ThetaFromSuction(1, c.suction), c.theta) << "suction " << c.suction;
  // 0.0011 m lies a tenth of the way from 0.001 m (index 3) to 0.002 m (index 4), which gives the
  // weights 0.9 and 0.1.
  EXPECT_DOUBLE_EQ(r.ThetaFromSuction(1, 0.0011), 0.9 * rt[3] + 0.1 * rt[4]);
  // Index 1 is computed by the formula at zero suction, so it may miss theta_sat by rounding,
  // whereas index 0 is the exact value.
  EXPECT_NEAR(rt[1], p.ts, 1e-15);
  EXPECT_EQ(r.ThetaFromSuction(1, SoilTypeRecord::kFieldCapacitySuction), rt[22]);

  // Water contents at or above saturation, even an impossible 1.0, are held at the wet end and not
  // extrapolated.
  for (double wet : {p.ts, p.ts + 0.01, 1.0}) {
    EXPECT_EQ(r.SuctionFromTheta(1, wet), 0.0);
    EXPECT_EQ(r.RelativeConductivity(1, wet, wet), 1.0);
  }
  // At or below theta_res the result is the last table entry: 150 m of suction and no
  // conductivity.
  for (double dry : {p.tr, p.tr - 0.01, 0.0}) {
    EXPECT_EQ(r.SuctionFromTheta(1, dry), 150.0);
    EXPECT_EQ(r.RelativeConductivity(1, dry, dry), 0.0);
  }
  // The smaller water content decides.
  EXPECT_EQ(r.RelativeConductivity(1, 0.3, 0.25), r.RelativeConductivity(1, 0.25, 0.25));
  EXPECT_EQ(r.RelativeConductivity(1, 0.25, 0.3), r.RelativeConductivity(1, 0.25, 0.25));
  // Table points come back exactly.
  EXPECT_EQ(r.SuctionFromTheta(1, rt[22]), 3.45);
}

namespace {

// The look-ups with the bisection as a loop over lo, hi and mid: the
// reference that the unrolled bisection must meet bit for bit.
int BisectionIndex(const SoilTypeRecord::TableRow& row, const std::function<bool(double)>& up) {
  // Index 0 is never probed. On an ordered row the result is the last index for which up holds, 0
  // if there is none and 30 if all do. With up true through index 21 the probes are 15, 23, 19, 21
  // and 22, and 21 is returned.
  int lo = 1, hi = 30, mid = (hi - 1) / 2 + 1;
  while (lo <= hi) {
    if (up(row[mid]))
      lo = mid + 1;
    else
      hi = mid - 1;
    mid = lo + (hi - lo) / 2;
  }
  return hi;
}

// Water content falls as the index rises. The two early returns leave w[1] > x > w[30], so hi is 1
// to 29 and hi + 1 stays inside the row. A NaN passes both, gets hi = 0 and comes out as NaN.
double BisectedSuction(const SoilTypeRecord& r, int layer, double x) {
  const auto& w = r.retentionTheta[layer];
  const auto& s = r.suctionTable[layer];
  if (w[30] >= x) return s[30];
  if (x >= w[1]) return 0.0;
  const int hi = BisectionIndex(w, [x](double e) { return e > x; });
  // f is 1 at the wetter entry hi and 0 at hi + 1. A value equal to a table point becomes entry hi
  // + 1, so f = 0 and the stored suction comes back without rounding.
  const double f = (x - w[hi + 1]) / (w[hi] - w[hi + 1]);
  return (1.0 - f) * s[hi + 1] + f * s[hi];
}

double BisectedConductivity(const SoilTypeRecord& r, int layer, double a, double b) {
  const auto& w = r.conductivityTheta[layer];
  const auto& k = r.relativeConductivity[layer];
  // Written out because NaN makes the order matter: if either value is NaN the comparison is false
  // and a is taken.
  const double x = b < a ? b : a;
  // Strict, unlike the suction look-up. A value equal to w[30] goes on to the interpolation, where
  // f = 0 gives k[30] if w[29] is larger.
  if (w[30] > x) return k[30];
  if (x >= w[1]) return 1.0;
  const int hi = BisectionIndex(w, [x](double e) { return e > x; });
  const double f = (x - w[hi + 1]) / (w[hi] - w[hi + 1]);
  return (1.0 - f) * k[hi + 1] + f * k[hi];
}

// Suction rises with the index, so the test is e < x. An exact hit is the upper end of its
// interval: 3.45 m gives hi = 21 and f = 1, hence w[22].
double BisectedTheta(const SoilTypeRecord& r, int layer, double x) {
  const auto& s = r.suctionTable[layer];
  const auto& w = r.retentionTheta[layer];
  if (x >= s[30]) return w[30];
  const int hi = BisectionIndex(s, [x](double e) { return e < x; });
  // Reached for zero or negative suction, and for NaN, which is below no entry and above none; all
  // of them give theta_sat.
  if (hi < 1) return w[0];
  // Intervals narrower than 0.001 m are steps, not slopes: 0.0007 m lies between 0.0005 m and
  // 0.001 m and takes w[2] unchanged.
  if (s[hi + 1] - s[hi] < 0.001) return w[hi];
  const double f = (x - s[hi]) / (s[hi + 1] - s[hi]);
  return (1.0 - f) * w[hi] + f * w[hi + 1];
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN match the same NaN; comparing doubles would do
// neither.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Values around every entry of a row: the entry, its neighbours one unit
// in the last place away, and the midpoint to the next entry.
std::vector<double> AroundEntries(const SoilTypeRecord::TableRow& row) {
  std::vector<double> v;
  for (int i = 1; i <= 30; ++i) {
    const double e = row[static_cast<std::size_t>(i)];
    // The neighbours fall just on either side of an entry, where a < in place of a <= would change
    // the chosen interval.
    v.insert(v.end(), {e, std::nextafter(e, -1e300), std::nextafter(e, 1e300)});
    if (i < 30) v.push_back(0.5 * (e + row[static_cast<std::size_t>(i) + 1]));
  }
  return v;
}

}  // namespace

// The unrolled bisection finds the loop's index, and so every look-up its
// result to the bit: random soils over the range of the soil tables, random
// values within and beyond their rows, every entry and its neighbours and
// the values no row brackets; and on rows of any content, unordered and
// with NaN entries, the same index.
TEST(SoilTypeRecord, LookUpsGiveTheResultsOfTheBisectionLoop) {
  // A fixed seed gives the same engine sequence in every run, so a failing soil can be met again.
  std::mt19937_64 random(20260514);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<VanGenuchten> soils(std::begin(kSoils), std::end(kSoils));
  for (int k = 0; k < 300; ++k) {
    const double tr = 0.2 * unit(random);
    // theta_sat stays at least 0.05 above theta_res and below 1: tr = 0.1 gives 0.15 to 0.66.
    // alpha spans 0.01 to 100, and n lies above 1, from about 1.001 to 11. Inside braces the draws
    // are made from left to right, so their order is fixed.
    soils.push_back({tr + 0.05 + 0.6 * unit(random) * (1 - tr - 0.05), tr,
                     std::pow(10.0, -2 + 4 * unit(random)),
                     1.0 + std::pow(10.0, -3 + 4 * unit(random)), -2 + 4 * unit(random)});
  }
  const double specials[] = {0.0,
                             -0.0,
                             -1.0,
                             1.0,
                             1e-300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  long compared = 0;
  for (const VanGenuchten& p : soils) {
    const SoilTypeRecord r = MakeRecord(p, 1);
    const std::string soil = "alpha " + Repr(p.alpha) + " n " + Repr(p.n);
    std::vector<double> thetas = AroundEntries(r.retentionTheta[1]);
    const std::vector<double> conductivityThetas = AroundEntries(r.conductivityTheta[1]);
    thetas.insert(thetas.end(), conductivityThetas.begin(), conductivityThetas.end());
    std::vector<double> suctions = AroundEntries(r.suctionTable[1]);
    for (double v : specials) thetas.push_back(v), suctions.push_back(v);
    for (int k = 0; k < 200; ++k) {
      // Reaches 0.05 beyond both ends of the row, so the early returns are met too.
      thetas.push_back(p.tr - 0.05 + (p.ts - p.tr + 0.1) * unit(random));
      // Even in the logarithm, from 1e-5 to about 316 m, so the tiny suctions get their share and
      // some lie beyond 150 m.
      suctions.push_back(std::pow(10.0, -5 + 7.5 * unit(random)));
    }
    for (double x : thetas) {
      // The second water content comes from the same list, so either argument can be the smaller
      // one or a special value.
      const double y = thetas[static_cast<std::size_t>(random() % thetas.size())];
      ASSERT_EQ(Bits(r.SuctionFromTheta(1, x)), Bits(BisectedSuction(r, 1, x)))
          << soil << " theta " << Repr(x);
      ASSERT_EQ(Bits(r.RelativeConductivity(1, x, y)), Bits(BisectedConductivity(r, 1, x, y)))
          << soil << " theta " << Repr(x) << " and " << Repr(y);
      compared += 2;
    }
    for (double x : suctions) {
      ASSERT_EQ(Bits(r.ThetaFromSuction(1, x)), Bits(BisectedTheta(r, 1, x)))
          << soil << " suction " << Repr(x);
      ++compared;
    }
  }
  // Shows that the loops really ran: 303 soils with 446 water contents, compared twice each, and
  // 327 suctions make 369357 comparisons.
  EXPECT_GT(compared, 300000);

  std::uniform_int_distribution<int> pick(0, 9);
  for (int k = 0; k < 20000; ++k) {
    SoilTypeRecord::TableRow row{};
    for (double& e : row)
      e = pick(random) == 0 ? std::numeric_limits<double>::quiet_NaN() : unit(random);
    // Some rows ordered, with ties.
    if (k % 3 == 0) std::sort(row.begin() + 1, row.end(), std::greater<>());
    // Seven equal entries, at indices 5 to 11. Filled in after the sort, so they may also break
    // its order.
    if (k % 7 == 0) std::fill(row.begin() + 5, row.begin() + 12, 0.5);
    // Every eleventh row is searched for one of its own entries, which random values would hardly
    // ever hit exactly.
    const double x = k % 11 == 0 ? row[static_cast<std::size_t>(1 + k % 30)] : unit(random);
    const auto above = [x](double e) { return e > x; };
    const auto below = [x](double e) { return e < x; };
    // On an unordered row the answer depends on which entries are probed, so equality here asks
    // for the loop's own path and not merely for some valid interval.
    ASSERT_EQ(soil_table::Bracket(row, above), BisectionIndex(row, above)) << "row " << k;
    ASSERT_EQ(soil_table::Bracket(row, below), BisectionIndex(row, below)) << "row " << k;
  }
}

TEST(SoilTypeRecord, FreezingCurveMatchesAnIndependentEvaluation) {
  struct Case {
    VanGenuchten soil;
    double factor;
  };
  // Peaks at the first step and in the middle of the range.
  for (const Case& c :
       {Case{kSoils[0], 13.8}, Case{{0.4, 0.05, 0.5, 1.8, 0.5}, 1.0}, Case{kSoils[2], 2.0}}) {
    SoilTypeRecord r = MakeRecord(c.soil, 1);
    r.BuildFreezingCurve(1, c.factor);
    auto ref = RunReference("freezing " + Repr(c.soil.alpha) + " " + Repr(c.soil.n) + " " +
                            Repr(c.soil.m()) + " " + Repr(c.factor) + " 1000 -10");
    // 1000 steps from 0 down to -10 have 1001 end points; the checks below index all of them.
    ASSERT_EQ(ref["shift"].size(), 1001u);
    // Q and P are indexed by temperature, 0.01 degrees a step, so index 100 is -1. Z is indexed by
    // saturation in thousandths, so index 250 is a saturation of 0.25 and index 1000 is saturated.
    const auto& Q = r.unfrozenSaturation[1];
    const auto& P = r.unfrozenDerivative[1];
    const auto& Z = r.temperatureShift[1];
    for (int i = 0; i <= 1000; ++i) {
      const std::string at = "factor " + Repr(c.factor) + " step " + std::to_string(i);
      ExpectNear(Q[i], ref["unfrozen"][i], 1e-13, at);
      ExpectNear(P[i], ref["derivative"][i], 1e-12, at);
      ExpectNear(Z[i], ref["shift"][i], 1e-9, at);
    }
    // P is the temperature derivative of Q (central differences).
    for (int i = 100; i < 1000; i += 100)
      EXPECT_NEAR(P[i], (Q[i + 1] - Q[i - 1]) / (2 * -0.01), 2e-3 * P[i]) << i;
    // Saturated: no shift; the drier, the larger the shift.
    EXPECT_EQ(Z[1000], 0.0);
    EXPECT_EQ(r.TemperatureShiftAt(1, 1.0), 0.0);
    // Each step towards saturation may keep the size of the shift or lessen it, never raise it.
    for (int k = 1; k <= 1000; ++k) EXPECT_GE(std::fabs(Z[k - 1]), std::fabs(Z[k])) << k;
    EXPECT_DOUBLE_EQ(r.TemperatureShiftAt(1, 0.25), std::fabs(Z[250]));
    // 0.2505 falls midway between entries 250 and 251, so the result is their mean. The look-up
    // returns the size of the shift, hence fabs.
    EXPECT_DOUBLE_EQ(r.TemperatureShiftAt(1, 0.2505), 0.5 * std::fabs(Z[250] + Z[251]));
  }
}

TEST(SoilTypeRecord, UnfrozenFractionsAtTheEdgesAndOnTheCurve) {
  const VanGenuchten p{0.4, 0.05, 0.5, 1.8, 0.5};
  SoilTypeRecord r = MakeRecord(p, 3);
  for (int l = 1; l <= 3; ++l) r.BuildFreezingCurve(l, 1.0);
  const int base = 10;  // the caller's arrays hold the column at base + l
  double T[14] = {}, theta[14] = {}, fraction[14] = {}, derivative[14] = {};
  // Sets both outputs to -5, a value no fraction takes, so an entry that was not written stands
  // out. Each run wipes the results of the one before; what is needed later must be copied first.
  const auto run = [&](double t1, double t2, double t3, double th) {
    T[base + 1] = t1, T[base + 2] = t2, T[base + 3] = t3;
    for (int l = 1; l <= 3; ++l)
      theta[base + l] = th, fraction[base + l] = derivative[base + l] = -5;
    r.UnfrozenFractions(base, fraction, derivative, T, theta);
  };
  // Above 0 and at 0 (shifted to >= 0): liquid; at -10 and below: frozen.
  run(1.0, 0.0, -10.0, p.ts);
  EXPECT_EQ(fraction[base + 1], 1.0);
  EXPECT_EQ(derivative[base + 1], 0.0);
  EXPECT_EQ(fraction[base + 2], 1.0);
  EXPECT_EQ(derivative[base + 2], 0.0);
  EXPECT_EQ(fraction[base + 3], 0.0);
  EXPECT_EQ(derivative[base + 3], 0.0);
  // Saturated: no shift, so the van Genuchten saturation at |T| * factor.
  run(-0.5, -2.0, -9.99, p.ts);
  // -0.5 and -2 fall on steps 50 and 200 of the curve, so no interpolation error enters and 1e-12
  // can hold. For -0.5, y = 0.25 and the saturation is about 0.965.
  for (double t : {-0.5, -2.0}) {
    const int l = t == -0.5 ? 1 : 2;
    const double y = std::fabs(t) * p.alpha;
    const double se = std::pow(1.0 / (1.0 + std::pow(y, p.n)), p.m());
    EXPECT_NEAR(fraction[base + l], se, 1e-12) << t;
    const double dq =
        p.n * p.m() * p.alpha * std::pow(y, p.n - 1) * std::pow(1 + std::pow(y, p.n), -p.m() - 1);
    EXPECT_NEAR(derivative[base + l], dq, 1e-12) << t;
  }
  // A drier layer is warmer in effect: more stays liquid.
  const double saturated = fraction[base + 1];
  // At 0.3 of the saturation range the shift moves -0.5 towards 0, so the curve is read at a
  // warmer point.
  run(-0.5, -0.5, -0.5, p.tr + 0.3 * (p.ts - p.tr));
  EXPECT_GT(fraction[base + 1], saturated);
  // Without temperatures nothing is written.
  fraction[base + 1] = -5;
  r.UnfrozenFractions(base, fraction, derivative, nullptr, theta);
  EXPECT_EQ(fraction[base + 1], -5);

  // The one-output forms, indexed by layer.
  double t2[4] = {0, -0.5, -10.0, 2.0}, th2[4] = {0, p.ts, p.ts, p.ts}, only[4], deriv[4];
  r.UnfrozenFractionsOnly(only, t2, th2);
  r.FreezingDerivatives(deriv, t2, th2);
  // Exact equality: the one-output form has to agree with the combined one to the last bit.
  EXPECT_EQ(only[1], saturated);
  EXPECT_EQ(only[2], 0.0);
  EXPECT_EQ(only[3], 1.0);
  EXPECT_GT(deriv[1], 0.0);
  EXPECT_GT(deriv[2], 0.0);  // -10 itself still counts here
  EXPECT_EQ(deriv[3], 0.0);
  EXPECT_FALSE(r.HasLayerQueryFault());
}

TEST(SoilTypeRecord, HeatCapacitiesAndFrozenConductivity) {
  SoilTypeRecord r = MakeRecord(kSoils[0], 5);
  // The density differs by layer, so a value taken from a neighbouring layer would be noticed.
  for (int l = 1; l <= 5; ++l) r.DryHeatCapacity[l] = 800, r.DryDensity[l] = 1500 + l;
  const double cW = 4180, cI0 = 2100, cI20 = 1900, rho = 1000;
  double T[6] = {0, -25, -20, -10, 0, 5}, fu[6] = {0, 0.1, 0.2, 0.5, 0.9, 1.0};
  double x[6] = {0, 0.3, 0.3, 0.2, 0.25, 0.4}, extra[6] = {0, 1, 2, 3, 4, 5}, cap[6] = {};
  r.LayerHeatCapacities(0, T, cap, fu, extra, rho, cW, cI0, cI20, x);
  // The heat capacity of ice is cI20 up to -20, cI0 from 0 on and linear between, so -10 gives
  // 2000. Layer 3 then comes to 800 * 1503 + (0.5 * 4180 + 0.5 * 2000) * 0.2 * 1000 + 3 = 1820403.
  const double ice[6] = {0, cI20, cI20, 0.5 * (cI0 + cI20), cI0, cI0};
  for (int l = 1; l <= 5; ++l)
    EXPECT_DOUBLE_EQ(cap[l],
                     800 * (1500 + l) + (fu[l] * cW + ice[l] * (1 - fu[l])) * x[l] * rho + extra[l])
        << l;

  double k[6] = {};
  // Without unfrozen fractions the result is plain ksat, whatever the water content.
  r.FrozenConductivities(k, nullptr, x, x);
  for (int l = 1; l <= 5; ++l) EXPECT_EQ(k[l], 1e-5 * (l + 1));
  // Partly frozen: the unfrozen conductivity, ksat times the Mualem curve
  // interpolated in its table (numpy), weighted geometrically against the
  // frozen floor by the frozen share of the water, e (1 - U).
  r.logKMinFrozenSoil = std::log(1e-9);
  double ref[6] = {0, 0.6, 0.3, -0.2, 0.1, 0.2};
  x[5] = 0.0;  // no water: the conductivity floor
  r.FrozenConductivities(k, fu, x, ref);
  const VanGenuchten& p = kSoils[0];
  std::string args = "retention " + Repr(p.ts) + " " + Repr(p.tr) + " " + Repr(p.alpha) + " " +
                     Repr(p.n) + " " + Repr(p.m()) + " " + Repr(p.tau) + " --theta";
  for (int l = 1; l <= 5; ++l) args += " " + Repr(x[l]);
  const std::vector<double> kr = RunReference(args)["kr_at_theta"];
  ASSERT_EQ(kr.size(), 5u);
  // Layer 1 has 0.3 / 0.6 = 0.5, and layer 4 has 0.25 / 0.1 = 2.5, held at 1. The negative
  // reference in layer 3 and the zero water in layer 5 both end at the lower limit, 0.001.
  const double share[6] = {0, 0.5, 1.0, 0.001, 1.0, 0.001};  // theta / reference within (0, 1]
  for (int l = 1; l <= 5; ++l) {
    const double unfrozen = kr[l - 1] > 0 ? 1e-5 * (l + 1) * kr[l - 1] : 1e-23;
    const double frozen = share[l] * (1 - fu[l]);
    // The ratio is compared with 1 because the conductivities are so small that ExpectNear's
    // absolute tolerance would hardly test them.
    ExpectNear(k[l] / (std::pow(unfrozen, 1 - frozen) * std::pow(1e-9, frozen)), 1, 1e-12,
               "layer " + std::to_string(l));
  }
  EXPECT_DOUBLE_EQ(k[5], 1e-23);  // fully unfrozen: the floor itself
}

// A look-up outside the built layers reads nothing, is flagged, and the
// caller raises the error after its parallel region.
TEST(SoilTypeRecord, LayerQueryFaultIsRaisedAfterTheParallelRegion) {
  SoilTypeTable table;
  table.emplace_back(2);
  table.push_back(MakeRecord(kSoils[0], 4));
  table.push_back(MakeRecord(kSoils[1], 4));
  // MakeRecord gives every record code 7; a code of its own lets the message below be tied to this
  // record.
  table[2].code = 31;
  // Not part of the table, so the fault it records does not reach the check of the table further
  // down.
  const SoilTypeRecord unbuilt(44);
  EXPECT_EQ(unbuilt.ThetaFromSuction(1, 1.0), 0.0);
  EXPECT_EQ(unbuilt.FaultyLayer(), 1);

  const int cells = 20000;
  std::vector<double> parallel(cells), serial(cells);
  for (int c = 0; c < cells; ++c) {
    const SoilTypeRecord& r = table[1 + c % 2];
    const int layer = 1 + c % 4;
    const double h = 0.001 * (c % 997) + 0.0001 * c;
    serial[c] = r.RelativeConductivity(layer, r.ThetaFromSuction(layer, h), 1.0) +
                r.SuctionFromTheta(layer, r.ThetaFromSuction(layer, h));
  }
  EXPECT_NO_THROW(ThrowSoilLayerQueryFaults(table, kalmo_test::CapturedLog().log()));
#pragma omp parallel for schedule(dynamic, 64)
  // An exception must not leave an OpenMP parallel region, so a bad look-up only marks its record
  // and returns 0. The threads share the records, and each iteration writes its own element alone.
  for (int c = 0; c < cells; ++c) {
    const SoilTypeRecord& r = table[1 + c % 2];
    const int layer = 1 + c % 4;
    const double h = 0.001 * (c % 997) + 0.0001 * c;
    parallel[c] = r.RelativeConductivity(layer, r.ThetaFromSuction(layer, h), 1.0) +
                  r.SuctionFromTheta(layer, r.ThetaFromSuction(layer, h));
    if (c == 12345) parallel[c] += table[2].ThetaFromSuction(9, h);
    if (c == 777) parallel[c] += table[2].SuctionFromTheta(-1, 0.3);
  }
  EXPECT_EQ(parallel[0], serial[0]);
  int differing = 0;
  for (int c = 0; c < cells; ++c) differing += parallel[c] != serial[c];
  EXPECT_EQ(differing, 0);  // the refused look-ups added 0
  EXPECT_FALSE(table[1].HasLayerQueryFault());
  ASSERT_TRUE(table[2].HasLayerQueryFault());
  // The two bad look-ups may run on different threads and in either order, so either layer may be
  // the one recorded.
  EXPECT_TRUE(table[2].FaultyLayer() == 9 || table[2].FaultyLayer() == -1);

  kalmo_test::CapturedLog captured;
  EXPECT_EQ(ThrownCode([&] { ThrowSoilLayerQueryFaults(table, captured.log()); }), 30);
  EXPECT_NE(captured.console().find("soil type 31 (probe): layer "), std::string::npos)
      << captured.console();
  EXPECT_NE(captured.console().find("tables for layers 0 to 4 only"), std::string::npos);
  table[2].ClearLayerQueryFault();
  EXPECT_NO_THROW(ThrowSoilLayerQueryFaults(table, captured.log()));

  // Whole-column operations on a record without layers tables are refused too.
  SoilTypeRecord bare(5);
  // Claims two layers without creating their arrays, so the column call has to notice the missing
  // tables and not rely on layerCount.
  bare.layerCount = 2;
  double t[3] = {0, -1, -1}, th[3] = {0, 0.3, 0.3}, f[3] = {0, 7, 7}, d[3] = {0, 7, 7};
  bare.UnfrozenFractions(0, f, d, t, th);
  // The 7 put in beforehand is still there: the refused call wrote nothing.
  EXPECT_EQ(f[1], 7);
  EXPECT_TRUE(bare.HasLayerQueryFault());
}
