// Overland flow on a plane under rain against the kinematic wave: the
// water that reaches the river row per call follows the analytic rising
// limb, equilibrium and recession (python, scipy).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "submodel_setting.h"
#include "surface/surfrout.h"
#include "test_support.h"

namespace {

constexpr double kRain = 50.0 / 1000 / 3600;  // m/s
constexpr double kSlope = 0.01;
constexpr double kStrickler = 10;
constexpr int kRainCalls = 120, kCalls = 180;  // calls of 60 s

struct Plane {
  int nrows, ncols;
  double w;
  int longest;  // s
  int interval, innerSteps;
};

std::string Section(const Plane& p) {
  return "[SurfaceRoutingModel]\n1 switch\n" + std::to_string(p.interval) +
         " interval\n2 method\nqd.txt 0\nqi.txt 0\nqb.txt 0\nqg.txt 0\nvelo.stk\n0\nflux.stk\n0\n"
         "0.0001 error A_NL\n20 steps A_NL\n0.0000001 error v\n100 steps v\n1 shortest\n" +
         std::to_string(p.longest) + " longest\n0.01 crop depth\n1 concentration\n0 read mode\n";
}

// The water (m3 per m of width) that reached the river row in each call,
// less the river row's own rain, and the water balance of the run.
struct Series {
  std::vector<double> perCall;
  double handed = 0, river = 0, left = 0;  // mm over all cells
};

Series RunPlane(const Plane& p) {
  kalmo_test::SubModelSetting setting(std::vector<std::string>(p.nrows, std::string(p.ncols, '1')),
                                      p.w);
  LanduseTable landuse(2);
  landuse[1].SR_cultivation = 3;
  landuse[1].SR_K_ST = kStrickler;
  landuse[1].SR_rough_coeff1 = landuse[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
  setting.args.landuseTable = &landuse;
  setting.args.subStepCount = p.innerSteps;
  const auto give = [&](const char* name, std::function<double(int, int)> value) {
    setting.reader.Give(name, std::string(name) + ".asc", value);
  };
  give("[elevation_model]", [&](int r, int) { return 100 + kSlope * p.w * (p.nrows - r); });
  for (const char* n : {"landuse1", "soil_types"}) give(n, [](int, int) { return 1.0; });
  for (const char* n : {"vegetation_coverage_degree1", "SurfStorSiltingUp", "interflow",
                        "river_links", "directflow"})
    give(n, [](int, int) { return 0.0; });
  for (const char* n : {"river_depth", "river_width"})
    give(n, [&](int r, int) { return r == p.nrows ? 1.0 : -9999.0; });
  setting.WriteControlFile(Section(p));
  StatisticsRegistry statistics;
  int word = -1;
  auto model = std::make_unique<surfaceroutingclass>(
      word, SurfaceRoutingArgs{setting.args, statistics.data(), 200});
  EXPECT_EQ(word, 0) << setting.Console();
  Grid direct = setting.reader.Get("directflow"), storage = setting.reader.Get("SurfStorSiltingUp");
  Series out;
  const double rainPerCall = kRain * 60 * 1000;  // mm
  const auto total = [&](Grid g, bool riverRow) {
    double sum = 0;
    for (int r = riverRow ? p.nrows : 1; r <= p.nrows; ++r)
      for (int c = 1; c <= p.ncols; ++c) sum += g[r][c];
    return sum;
  };
  for (int call = 0; call < kCalls; ++call) {
    // A soil that infiltrates nothing hands back the storage with the rain.
    const double rain = call < kRainCalls ? rainPerCall : 0.0;
    for (int r = 1; r <= p.nrows; ++r)
      for (int c = 1; c <= p.ncols; ++c) direct[r][c] = rain + storage[r][c];
    out.handed += rain * p.nrows * p.ncols;
    model->RunStep(1, 1, 6, 2000);
    const double reached = total(direct, true);
    out.river += reached;
    out.perCall.push_back((reached - rain * p.ncols) / 1000 * p.w * p.w / (p.ncols * p.w));
  }
  out.left = total(storage, false);
  model->Finish();
  return out;
}

std::vector<double> Reference(double length) {
  std::ostringstream arguments;
  arguments.precision(17);
  arguments << kRain << " " << length << " " << kStrickler * std::sqrt(kSlope) << " " << 5.0 / 3
            << " " << kRainCalls * 60 << " " << kCalls << " 60";
  int status = -1;
  std::istringstream in(kalmo_test::RunPython("kinematic_wave.py", arguments.str(), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

TEST(SurfaceRoutingStep, PlaneFollowsTheKinematicWave) {
  const Plane planes[] = {{50, 6, 10, 60, 1, 1}, {100, 12, 5, 30, 1, 1}};
  for (const Plane& p : planes) {
    SCOPED_TRACE(p.w);
    const Series s = RunPlane(p);
    EXPECT_NEAR(s.river + s.left, s.handed, 1e-12 * s.handed);
    const double length = (p.nrows - 1) * p.w;
    const std::vector<double> expected = Reference(length);
    ASSERT_EQ(expected.size(), s.perCall.size());
    const double equilibrium = kRain * length * 60;
    double largest = 0;
    for (int k = 0; k < kCalls; ++k) {
      const double deviation = std::fabs(s.perCall[k] - expected[k]) / equilibrium;
      largest = std::max(largest, deviation);
      EXPECT_LE(deviation, 0.03) << "call " << k;
    }
    // The last ten calls of the rain run at equilibrium.
    for (int k = kRainCalls - 10; k < kRainCalls; ++k)
      EXPECT_NEAR(s.perCall[k], equilibrium, 0.01 * equilibrium) << "call " << k;
    std::printf("cell size %g m: largest deviation %.4f of the equilibrium water per call\n", p.w,
                largest);
  }
}

TEST(SurfaceRoutingStep, InnerStepsOfALongerIntervalRouteAsShortIntervals) {
  // 1 min with 1 inner step and 5 min with 5: the same inner step of 60 s.
  const Series one = RunPlane({50, 6, 10, 60, 1, 1});
  const Series five = RunPlane({50, 6, 10, 60, 5, 5});
  EXPECT_EQ(one.perCall, five.perCall);
}

}  // namespace
