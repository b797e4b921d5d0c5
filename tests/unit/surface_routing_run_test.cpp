// Whole inner steps of the surface routing on a small tilted basin: the
// water the sub-steps move is kept, and the threads do not change it.
#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "submodel_setting.h"
#include "surface/surfrout.h"

namespace {

using kalmo_test::SubModelSetting;

constexpr int kRows = 6, kCols = 10;

std::string Section(int method) {
  return "[SurfaceRoutingModel]\n1 switch\n60 interval\n" + std::to_string(method) +
         " method\nqd.txt 1001 QDSR\nqi.txt 1001 QISR\nqb.txt 1001 QBSR\nqg.txt 1001 "
         "QGSR\nvelo.stk name\n3 write code\nflux.stk name\n5 write code\n0.0001 error "
         "A_NL\n20 steps A_NL\n0.000001 error v\n50 steps v\n10 shortest\n600 longest\n0.01 "
         "crop depth\n1.5 concentration\n0 read mode\nstor.txt 1001 storage\n";
}

// A basin of kRows x kCols cells of 10 m tilting toward column 1, where a
// river runs when rivers is set; 20 mm ponded water on every cell.
class SurfaceRoutingStepRun : public ::testing::Test {
 protected:
  SurfaceRoutingStepRun() : setting(std::vector<std::string>(kRows, std::string(kCols, '1')), 10) {
    landuse.resize(2);
    landuse[1].SR_cultivation = 3;
    landuse[1].SR_K_ST = 10;
    landuse[1].SR_rough_coeff1 = landuse[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
    landuse[1].SR_CropDistX = landuse[1].SR_CropDistY = 0.3;
    landuse[1].SR_C_WR = 1.5;
    setting.args.landuseTable = &landuse;
  }
  std::unique_ptr<surfaceroutingclass> Make(int method, bool rivers, bool zones = false) {
    // Zone 1 next to the river, zone 3 beyond: zone 2 stays empty.
    if (zones) Give("flow_times", "flow_times.asc", [](int, int c) { return c <= 3 ? 1.0 : 3.0; });
    Give("[elevation_model]", "dem.asc",
         [](int r, int c) { return 100.0 + 0.2 * c + 0.03 * ((r * 5 + c * 3) % 4); });
    for (const char* n : {"landuse1", "soil_types"})
      Give(n, std::string(n) + ".asc", [](int, int) { return 1.0; });
    for (const char* n :
         {"vegetation_coverage_degree1", "SurfStorSiltingUp", "interflow", "river_links"})
      Give(n, std::string(n) + ".asc", [](int, int) { return 0.0; });
    Give("directflow", "directflow.asc", [](int, int) { return 20.0; });
    for (const char* n : {"river_depth", "river_width"})
      Give(n, std::string(n) + ".asc",
           [rivers](int, int c) { return rivers && c == 1 ? 1.0 : -9999.0; });
    setting.WriteControlFile(Section(method));
    int errorWord = -1;
    auto model = std::make_unique<surfaceroutingclass>(
        errorWord, SurfaceRoutingArgs{setting.args, statistics.data(), 200});
    EXPECT_EQ(errorWord, 0) << setting.Console();
    return model;
  }
  // Fills the grid of that name, registered at the first call.
  void Give(const std::string& name, const std::string& fileName,
            const std::function<double(int, int)>& value) {
    Grid g = setting.reader.Get(name);
    if (!g) {
      setting.reader.Give(name, fileName, value);
      return;
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value(r, c);
  }
  // Storage and direct runoff of every cell, mm.
  double Sum(const char* name) {
    Grid g = setting.reader.Get(name);
    double sum = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) sum += g[r][c];
    return sum;
  }
  std::vector<double> Cells(const char* name) {
    Grid g = setting.reader.Get(name);
    std::vector<double> v;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
    return v;
  }

  SubModelSetting setting;
  LanduseTable landuse;
  StatisticsRegistry statistics;
};

struct RunCase {
  int method;
  bool rivers;
};

class SurfaceRoutingStepRuns : public SurfaceRoutingStepRun,
                               public ::testing::WithParamInterface<RunCase> {};

TEST_P(SurfaceRoutingStepRuns, WaterIsKeptAndThreadsAgree) {
  const RunCase k = GetParam();
  const double start = 20.0 * kRows * kCols;
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    auto model = Make(k.method, k.rivers);
    model->RunStep(1, 1, 6, 2000);
    const double storage = Sum("SurfStorSiltingUp"), river = Sum("directflow");
    EXPECT_NEAR(storage + river, start, 1e-12 * start) << threads;
    if (k.rivers) {
      EXPECT_GT(river, 0);
    }
    std::vector<double> all = Cells("SurfStorSiltingUp");
    const std::vector<double> direct = Cells("directflow");
    all.insert(all.end(), direct.begin(), direct.end());
    results.push_back(all);
    model->Finish();
  }
  omp_set_num_threads(1);
  EXPECT_EQ(results[0], results[1]);
}

INSTANTIATE_TEST_SUITE_P(SurfaceRoutingStep, SurfaceRoutingStepRuns,
                         ::testing::Values(RunCase{1, false}, RunCase{2, false}, RunCase{5, false},
                                           RunCase{2, true}, RunCase{5, true}, RunCase{6, true}),
                         [](const auto& info) {
                           return "Method" + std::to_string(info.param.method) +
                                  (info.param.rivers ? "River" : "Closed");
                         });

class SurfaceRoutingZones : public SurfaceRoutingStepRun {};

TEST_F(SurfaceRoutingZones, InterflowPerModelStepDoesNotDependOnInnerSteps) {
  // 3 mm of interflow per model step, in one inner step or in three of 1 mm;
  // zone 1 holds 3 of the 10 columns, so the runoff rises to 3 mm in the
  // third step, when the zone-3 water arrives.
  const double expected[] = {0.9, 0.9, 3, 3};
  for (int m : {1, 3}) {
    SCOPED_TRACE(m);
    setting.args.subStepCount = m;
    auto model = Make(2, true, true);
    int tracerWord = -1;
    model->InitTracers(tracerWord, 0, nullptr, statistics.data(), 200);
    ASSERT_EQ(tracerWord, 0) << setting.Console();
    Grid interflow = setting.reader.Get("interflow"), direct = setting.reader.Get("directflow");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        interflow[r][c] = 3.0 / m;
        direct[r][c] = 0;
      }
    for (double q : expected) {
      model->BeginStep(1, 1, 6, 2000);
      for (int i = 0; i < m; ++i) model->RunStep(1, 1, 6, 2000);
      model->RouteSubbasinFlows();
      EXPECT_NEAR(model->qi[0][1], q, 1e-12);
      EXPECT_NEAR(model->GetTotalRunoff()[0][1], q, 1e-12);
    }
    model->Finish();
  }
}

}  // namespace
