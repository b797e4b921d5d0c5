// The cold-start profile of the unsaturated zone against numpy: the water
// contents of the layers above the table from the 30-entry retention table
// at the heights the layer geometry gives, saturation below.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "unsatzon/cold_start_profile.h"

namespace {

// Tests how a cold start splits a soil column into unsaturated layers above the groundwater table
// and saturated ones below. Two tests find the number k of unsaturated layers, from a divisor or
// from a table depth; the third hands several k to FillColdStartTheta and compares layers 1 to k
// with a Python script run on the same loam parameters. Layers count from 1 at the top, and slot 0
// of the arrays stands for the surface.
constexpr int kLayers = 10;
constexpr double kThickness = 0.2, kSurface = 500;
// A loam (Carsel and Parrish class means).
constexpr double kTs = 0.43, kTr = 0.078, kAlpha = 3.6, kN = 1.56, kTau = 0.5;

SoilTypeRecord Loam() {
  SoilTypeRecord r(7);
  r.name = "loam";
  r.layerCount = kLayers;
  r.CreateLayerArrays();
  // Slot 0 is filled too, because the profile test expects theta[0] to equal kTs.
  for (int l = 0; l <= kLayers; ++l) {
    r.theta_sat[l] = kTs;
    r.theta_res[l] = kTr;
    r.alpha[l] = kAlpha;
    r.Par_n[l] = kN;
    r.Par_m[l] = 1 - 1 / kN;
    r.Par_tau[l] = kTau;
    r.thickness[l] = kThickness;
  }
  r.BuildAllLayerTables();
  return r;
}

std::vector<double> Levels() {
  std::vector<double> levels(kLayers + 1, kSurface);
  for (int l = 1; l <= kLayers; ++l) levels[l] = levels[l - 1] - kThickness;
  return levels;
}

// numpy's interpolation in the retention table at the given suctions.
std::vector<double> ReferenceTheta(const std::vector<double>& suctions) {
  std::ostringstream args;
  // The default six digits would spoil the comparison to 1e-12; seventeen carry a double over
  // unchanged.
  args.precision(17);
  args << "retention " << kTs << " " << kTr << " " << kAlpha << " " << kN << " " << 1 - 1 / kN
       << " " << kTau << " --suction";
  for (double s : suctions) args << " " << s;
  int status = -1;
  const std::string out = kalmo_test::RunPython("van_genuchten.py", args.str(), &status);
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line, label;
  std::vector<double> values;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    words >> label;
    if (label != "theta_at_suction") continue;
    for (double v; words >> v;) values.push_back(v);
  }
  return values;
}

}  // namespace

TEST(UnsaturatedZoneSetupColdStart, TheDivisorGivesTheUnsaturatedLayers) {
  // The cases follow 10 / divisor rounded up and capped at 10: divisor 3 gives 4, 100 gives 1, and
  // 0.5 gives 10 instead of 20.
  const std::map<double, int> cases = {{0.5, 10}, {1, 10}, {2, 5}, {3, 4}, {9, 2}, {100, 1}};
  for (const auto& [divisor, k] : cases)
    EXPECT_EQ(UnsaturatedLayersFromDivisor(divisor, kLayers), k) << divisor;
}

TEST(UnsaturatedZoneSetupColdStart, TheTableDepthGivesTheUnsaturatedLayers) {
  std::vector<double> bottom(kLayers + 1, 0);
  for (int l = 1; l <= kLayers; ++l) bottom[l] = l * kThickness;
  bottom[1] = 0.1;  // a thin first layer
  // A layer counts when its bottom lies above the table: depth 0.5 passes the bottoms 0.1 and 0.4,
  // while at 0.1 the table touches the first bottom and gives 0.
  const std::map<double, int> cases = {{0.05, 0}, {0.1, 0}, {0.5, 2}, {0.6, 2}, {3, 10}};
  for (const auto& [depth, k] : cases)
    EXPECT_EQ(UnsaturatedLayersAboveTable(depth, bottom, kLayers), k) << depth;
}

TEST(UnsaturatedZoneSetupColdStart, ProfileFollowsTheRetentionTable) {
  const SoilTypeRecord soil = Loam();
  const std::vector<double> levels = Levels();
  for (int k : {0, 4, 5, 9, 10}) {
    std::vector<double> theta(kLayers + 1, -1);
    FillColdStartTheta(soil, levels, kLayers, k, theta);
    EXPECT_EQ(theta[0], kTs);
    // Heights above the middle of layer k + 1, or above the bottom.
    const double reference =
        k < kLayers ? kSurface - (k + 0.5) * kThickness : kSurface - kLayers * kThickness;
    std::vector<double> suctions;
    // With k = 4 the reference is 499.1, so layer 1, whose middle is at 499.9, gets a suction of
    // 0.8 and layer 4 gets 0.2.
    for (int l = 1; l <= k; ++l) suctions.push_back(kSurface - (l - 0.5) * kThickness - reference);
    const std::vector<double> expected = suctions.empty() ? suctions : ReferenceTheta(suctions);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(k));
    for (int l = 1; l <= k; ++l) EXPECT_NEAR(theta[l], expected[l - 1], 1e-12) << k << " " << l;
    for (int l = k + 1; l <= kLayers; ++l) EXPECT_EQ(theta[l], kTs) << k << " " << l;
    for (int l = 1; l < k; ++l) EXPECT_LT(theta[l], theta[l + 1]) << "drier above";
  }
}
