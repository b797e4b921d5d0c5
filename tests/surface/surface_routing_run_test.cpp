// Whole inner steps of the surface routing on a small tilted basin: the
// water the sub-steps move is kept, and the threads do not change it.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "submodel_base/dump_options.h"
#include "surface_routing_run_fixture.h"
#include "test_support.h"

namespace {

using kalmo_test::kCols;
using kalmo_test::kRows;
using kalmo_test::SurfaceRoutingStepRun;
using kalmo_test::ThrownCode;

struct RunCase {
  int method;
  bool rivers;
};
// CTest names each case by what gtest prints of it: raw bytes of the padding
// would give another name in every build.
void PrintTo(const RunCase& k, std::ostream* os) {
  *os << "method " << k.method << (k.rivers ? " with rivers" : " closed");
}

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

struct CallsCase {
  int method;
  bool siltingUp;
};
void PrintTo(const CallsCase& k, std::ostream* os) {
  *os << "method " << k.method << (k.siltingUp ? " with silting-up" : " with the soil");
}

class SurfaceRoutingStepCalls : public SurfaceRoutingStepRun,
                                public ::testing::WithParamInterface<CallsCase> {};

TEST_P(SurfaceRoutingStepCalls, InnerCallsKeepTheSurfaceWater) {
  // A stand-in soil that infiltrates nothing hands each inner call 4 mm of
  // new ponded water. With silting-up on the soil takes the silting-up
  // model's direct runoff, not the surface storage, so the calls after the
  // first carry what the call before left; without it the soil hands the
  // storage back in the ponded water.
  const CallsCase k = GetParam();
  setting.args.subStepCount = 3;
  if (k.siltingUp) Give("DirectRunoffSiltingUp", "qdsu.asc", [](int, int) { return 0.0; });
  auto model = Make(k.method, true);
  Grid direct = setting.reader.Get("directflow");
  Grid storage = setting.reader.Get("SurfStorSiltingUp");
  double handed = 0, river = 0;
  model->BeginStep(1, 1, 6, 2000);
  for (int call = 0; call < 3; ++call) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) direct[r][c] = 4 + (k.siltingUp ? 0 : storage[r][c]);
    handed += 4.0 * kRows * kCols;
    model->RunStep(1, 1, 6, 2000);
    river += Sum("directflow");
  }
  const double kept = Sum("SurfStorSiltingUp");
  EXPECT_GT(kept, 0);
  // Method 6 holds the water as heads over the ground: taking over a cell's
  // ponded water in a call rounds it to the precision of a head of about
  // 100 m, 1.4e-11 mm, far coarser than that of the amounts.
  const double headRounding =
      k.method == 6 ? 3 * kRows * kCols * std::numeric_limits<double>::epsilon() * 103 * 1000 : 0;
  EXPECT_NEAR(river + kept, handed, 1e-12 * handed + headRounding);
  model->Finish();
}

INSTANTIATE_TEST_SUITE_P(SurfaceRoutingStep, SurfaceRoutingStepCalls,
                         ::testing::Values(CallsCase{2, true}, CallsCase{2, false},
                                           CallsCase{5, true}, CallsCase{6, true}),
                         [](const auto& info) {
                           return "Method" + std::to_string(info.param.method) +
                                  (info.param.siltingUp ? "SiltingUp" : "Soil");
                         });

// The working directory of a test, left at its end.
class WorkingDirectory {
 public:
  WorkingDirectory() : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous); }
  std::vector<std::string> Dumps() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("surfrout_dump_") && e.is_regular_file())
        found.push_back(e.path().string());
    return found;
  }
  kalmo_test::TempDir dir;

 private:
  std::filesystem::path previous;
};

struct DumpCase {
  int threads;
  std::int64_t maxFiles;
  bool closeAfterDump;
};
void PrintTo(const DumpCase& k, std::ostream* os) {
  *os << k.threads << " threads, at most " << k.maxFiles << " files"
      << (k.closeAfterDump ? ", closing after the dump" : "");
}

class SurfaceRoutingStepDumps : public SurfaceRoutingStepRun,
                                public ::testing::WithParamInterface<DumpCase> {};

TEST_P(SurfaceRoutingStepDumps, NonFiniteHeadsAreDumped) {
  // An infinite Manning coefficient makes the conductances of a cell's
  // faces, and so the heads around it, NaN in the first iteration.
  const DumpCase k = GetParam();
  WorkingDirectory here;
  omp_set_num_threads(k.threads);
  omp_set_schedule(omp_sched_dynamic, 1);
  auto model = Make(6, true);
  model->SetDumpOptions(DumpOptions{true, k.closeAfterDump, false, k.maxFiles});
  model->Cells().manning[3][5] = INFINITY;
  const int code = ThrownCode([&] { model->RunStep(14, 1, 7, 1999); });
  omp_set_num_threads(1);
  const std::string console = setting.Console();
  const std::string fatal = "-------- command line option -closeAfterDump active!";
  if (k.closeAfterDump) {
    EXPECT_EQ(code, 199);
    EXPECT_EQ(console.find(fatal), console.rfind(fatal));
    EXPECT_NE(console.find(fatal), std::string::npos);
    EXPECT_NE(console.find("a dumpfile has been written and Kalmo aborts now."), std::string::npos);
    EXPECT_GE(here.Dumps().size(), 1u);
  } else {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(console.find(fatal), std::string::npos);
    EXPECT_GT(model->DumpEvents(), 2u);
    ASSERT_EQ(here.Dumps().size(), 2u);
  }
  for (const std::string& path : here.Dumps()) {
    EXPECT_NE(path.find("_iteration_1_1999070114.dmp"), std::string::npos) << path;
    const std::string bytes = kalmo_test::ReadTextFile(path);
    ASSERT_EQ(bytes.size(), 55 * sizeof(double));
    double values[55];
    std::memcpy(values, bytes.data(), sizeof values);
    EXPECT_EQ(values[0], 10);                 // the first sub-step's length
    EXPECT_FALSE(std::isfinite(values[31]));  // the new head
    EXPECT_EQ(values[53], 0);
    EXPECT_EQ(values[54], 0);
  }
  model->Finish();
}

// A dump file the user asked for that does not reach the disk stops the run
// with 18 naming it, as every other output does: every cell's dump of the
// first iteration leads to a full disk.
TEST_F(SurfaceRoutingStepRun, DumpFileOnAFullDiskStopsWith18NamingIt) {
  WorkingDirectory here;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const std::string name = "surfrout_dump_row_" + std::to_string(r) + "_col_" +
                               std::to_string(c) + "_iteration_1_1999070114.dmp";
      ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
    }
  auto model = Make(6, true);
  model->SetDumpOptions(DumpOptions{true, false, false, 0});
  model->Cells().manning[3][5] = INFINITY;
  EXPECT_EQ(ThrownCode([&] { model->RunStep(14, 1, 7, 1999); }), 18);
  const std::string console = setting.Console();
  EXPECT_NE(console.find("write error surfrout_dump_row_"), std::string::npos) << console;
  EXPECT_NE(console.find("_iteration_1_1999070114.dmp !"), std::string::npos) << console;
  model->Finish();
}

INSTANTIATE_TEST_SUITE_P(SurfaceRoutingStep, SurfaceRoutingStepDumps,
                         ::testing::Values(DumpCase{1, 2, false}, DumpCase{4, 2, false},
                                           DumpCase{1, 0, true}, DumpCase{4, 0, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.threads) + "Threads" +
                                  (info.param.closeAfterDump ? "Close" : "Maximum2");
                         });

TEST_F(SurfaceRoutingStepRun, NonFiniteHeadsWithoutDumpModeAndUnwritableDumps) {
  WorkingDirectory here;
  {
    auto model = Make(6, true);
    model->Cells().manning[3][5] = INFINITY;
    model->RunStep(14, 1, 7, 1999);
    EXPECT_NE(setting.Console().find("surface routing heads of this process are not finite"),
              std::string::npos);
    EXPECT_EQ(model->DumpEvents(), 0u);
    model->Finish();
  }
  // A directory in the way of every first-iteration dump file: a dump the
  // user asked for that cannot be made stops the run as a failed write does.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      std::filesystem::create_directory("surfrout_dump_row_" + std::to_string(r) + "_col_" +
                                        std::to_string(c) + "_iteration_1_1999070114.dmp");
  auto model = Make(6, true);
  model->SetDumpOptions(DumpOptions{true, false, false, 1});
  model->Cells().manning[3][5] = INFINITY;
  EXPECT_EQ(ThrownCode([&] { model->RunStep(14, 1, 7, 1999); }), 18);
  EXPECT_NE(setting.Console().find("write error surfrout_dump_row_"), std::string::npos);
  model->Finish();
}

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
      EXPECT_NEAR(model->QI()[0][1], q, 1e-12);
      EXPECT_NEAR(model->GetTotalRunoff()[0][1], q, 1e-12);
    }
    model->Finish();
  }
}

}  // namespace

namespace {

TEST_F(SurfaceRoutingZones, TracersMixWithTheWater) {
  // Ponded water of concentration 2 and interflow of concentration 5, one
  // zone and no storage constants: the total runoff carries their mix; a
  // step without water carries concentration 0.
  TracerTable tracers(2);
  tracers[1].id = "cl_";
  tracers[1].statext = "txt";
  tracers[1].gridext = "asc";
  tracers[1].evaporating = 1;
  Give("_CONC_QD_1_", "cqd.asc", [](int, int) { return 2.0; });
  Give("_CONC_QI_1_", "cqi.asc", [](int, int) { return 5.0; });
  auto model = Make(2, true);
  int word = -1;
  model->InitTracers(word, 1, &tracers, statistics.data(), 200);
  ASSERT_EQ(word, 0) << setting.Console();
  Grid direct = setting.reader.Get("directflow"), inter = setting.reader.Get("interflow");
  Grid conc = setting.reader.Get("_CONC_QD_1_");
  for (double water : {10.0, 0.0}) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        direct[r][c] = water;
        inter[r][c] = water / 10;
        conc[r][c] = 2;
      }
    model->BeginStep(1, 1, 6, 2000);
    model->RunStep(1, 1, 6, 2000);
    model->RouteSubbasinFlows();
    double** qg = model->GetTotalRunoff();
    if (water > 0) {
      EXPECT_NEAR(model->QD()[1][1], 2, 1e-12);
      EXPECT_NEAR(model->QI()[1][1], 5, 1e-12);
      const double d = model->QDD()[0][1], i = model->QII()[0][1];
      ASSERT_GT(d, 0);
      EXPECT_NEAR(qg[1][1], (2 * d + 5 * i) / (d + i), 1e-12);
    } else {
      EXPECT_EQ(qg[0][1], 0);
      EXPECT_EQ(qg[1][1], 0);
    }
  }
  model->Finish();
}

}  // namespace

namespace {

// Subbasin 1 in columns 1 to 5 with the river, subbasin 2 beside it.
class SurfaceRoutingZonesTwoSubbasins : public SurfaceRoutingStepRun {
 protected:
  SurfaceRoutingZonesTwoSubbasins()
      : SurfaceRoutingStepRun(std::vector<std::string>(kRows, "1111122222")) {}
};

TEST_F(SurfaceRoutingZonesTwoSubbasins, GlacierOutflowJoinsTheTotalRunoff) {
  // The same steps without and with 2 mm of glacier outflow in subbasin 1.
  std::vector<double> runoff[2][3];
  double glacier[3] = {0, 2, 0};
  for (int withGlacier : {0, 1}) {
    auto model = Make(2, true);
    int word = -1;
    model->InitTracers(word, 0, nullptr, statistics.data(), 200);
    ASSERT_EQ(word, 0) << setting.Console();
    if (withGlacier) {
      EXPECT_TRUE(model->SetGlacierOutflow(glacier));
    }
    Grid direct = setting.reader.Get("directflow"), inter = setting.reader.Get("interflow");
    for (int step = 0; step < 4; ++step) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          direct[r][c] = step % 2 ? 0 : 6;
          inter[r][c] = 0.1 * step;
        }
      model->BeginStep(1, 1, 6, 2000);
      model->RunStep(1, 1, 6, 2000);
      model->RouteSubbasinFlows();
      for (int s = 1; s <= 2; ++s) runoff[withGlacier][s].push_back(model->GetTotalRunoff()[0][s]);
    }
    model->Finish();
  }
  for (std::size_t step = 0; step < 4; ++step) {
    EXPECT_EQ(runoff[1][1][step], runoff[0][1][step] + 2) << step;
    EXPECT_EQ(runoff[1][2][step], runoff[0][2][step]) << step;
  }
  EXPECT_GT(runoff[0][1][0], 0);
}

}  // namespace

namespace {

TEST_F(SurfaceRoutingStepRun, ImplicitRiverCellsWithoutInflowKeepTheirOwnWater) {
  // Ponded water on the river cells alone, more in each lower row: no
  // neighbour sends any, so each river cell's own water becomes its direct
  // runoff, and none is lost.
  auto model = Make(6, true);
  Grid direct = setting.reader.Get("directflow");
  double handed = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      direct[r][c] = c == 1 ? 10.0 + r : 0.0;
      handed += direct[r][c];
    }
  model->RunStep(1, 1, 6, 2000);
  for (int r = 1; r <= kRows; ++r) EXPECT_NEAR(direct[r][1], 10.0 + r, 1e-9) << r;
  EXPECT_NEAR(Sum("directflow") + Sum("SurfStorSiltingUp"), handed, 1e-9);
  model->Finish();
}

}  // namespace
