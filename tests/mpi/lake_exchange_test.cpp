// The lake exchange of the routing on a basin divided among the processes:
// a lake across the process borders, its water input on process 0, and the
// ponding and tracer values that process 0's lake step leaves sent back to
// every process's own lake cells.
#include <gtest/gtest.h>
#include <omp.h>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "routing/abfluss.h"
#include "routing/reservoir.h"
#include "routing_run_fixture.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "submodel_base/tracer_ini_class.h"
#include "test_support.h"

namespace {

using kalmo_test::SetUpRun;

// Six rows, so that three processes each hold lake rows.
const std::vector<std::string> kZones = {"1122", "1122", "1122", "1122", "1122", "1122"};
bool IsLake(int r, int c) { return r >= 2 && r <= 5 && c >= 2 && c <= 3; }
double Ponding(int r, int c) { return 10.0 * r + c; }
double Input(int r, int c) { return 100.0 * r + c; }
double Tracer(int r, int c) { return 1000.0 * r + c; }
double NewPonding(int r, int c) { return -1.0 * r * c; }
double NewTracer(int r, int c) { return 5000.0 + r * c; }

}  // namespace

TEST(LakeExchangeMpi, LakeAcrossProcessBordersExchangesWithProcessZero) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SetUpRun set(kZones, 100);
    kalmo_test::InWorkingDirectory here(set.out.path());
    set.Give("lake_codes", "lakes.asc", [](int r, int c) { return IsLake(r, c) ? 7.0 : -9999.0; });
    const int pond = set.Give("ponding_storage", "pond.asc", Ponding);
    set.Give("real_transpiration0", "etr.asc", [](int, int) { return 0.25; });
    set.Give("throughfall0", "tf.asc", Input);
    Stack tracer = set.run.NewStack(2, -1);
    const int rank = Parallel::Rank();
    for (int r = set.run.first; r <= set.run.last; ++r)
      for (int c = 1; c <= 4; ++c)
        if (set.run.Own(r, c)) tracer[r][c][0] = Tracer(r, c);
    set.run.Register("concstor_tracer_1_unsatzon_model", nullptr, tracer, 2);

    kalmo_test::RoutingOptions o;
    const std::string text = "TG 2 (AE= 0.12, AF= 1)\nOL 1" +
                             kalmo_test::ChannelValues(0, 0, 50, 1, 0.06) +
                             "end of descriptions\n[lake_model]\n1\n2\n0\n0\n0\n";
    // Each process its own control file: in the job's directory one process
    // could read it while another is writing it.
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::RoutingControlFile(text, o));
    SubModelArgs args = kalmo_test::SubModelArgsOf(set.d, set.run.registry.data(), set.run.log,
                                                   dir.file("run.ctl"), &set.outputDirectory);
    TracerTable tracers(2);
    tracers[1].id = "tr1";
    tracers[1].statext = "tab";
    tracers[1].statcode = 2001;
    tracers[1].half_time = -9999;
    StatisticsRegistry statistics;
    int error = -1;
    abflussmodellklasse model(error, args, o.start, 1, &tracers, statistics.data(),
                              StatisticsRegistry::kCapacity);
    ASSERT_EQ(error, 0) << set.run.captured.console();
    std::vector<std::vector<double>> qg(2, std::vector<double>(3, 0.0));
    std::vector<double*> rows = {qg[0].data(), qg[1].data()};
    model.SetInputDischarges(rows.data());
    model.InitLakeGrids(false);
    model.InitRouting();
    ASSERT_EQ(model.LakeCellsPerRank().size(), static_cast<std::size_t>(Parallel::Size()) + 1);
    std::int64_t total = 0;
    for (int p = 0; p < Parallel::Size(); ++p) total += model.LakeCellsPerRank()[p];
    EXPECT_EQ(total, 8);
    const Grid ponding = set.run.registry[pond].grid;
    int gathered = 0;
    model.SetLakeStepHook([&](abflussmodellklasse& m) {
      const Grid prec = RegistryEntry(set.d, m.PrecOnLakesIndex()).grid;
      const Grid level0 = m.LakeTracerLevel0(1);
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 4; ++c) {
          if (!IsLake(r, c)) continue;
          EXPECT_EQ(prec[r][c], Input(r, c)) << r << " " << c;
          EXPECT_EQ(ponding[r][c], Ponding(r, c)) << r << " " << c;
          EXPECT_EQ(level0[r][c], Tracer(r, c)) << r << " " << c;
          ponding[r][c] = NewPonding(r, c);
          level0[r][c] = NewTracer(r, c);
          ++gathered;
        }
    });
    model.RunStep(0, 1, 1, 2000);
    if (rank == 0) {
      EXPECT_EQ(gathered, 8);
    }
    for (int r = set.run.first; r <= set.run.last; ++r)
      for (int c = 1; c <= 4; ++c) {
        if (!set.run.Own(r, c)) continue;
        const bool lake = IsLake(r, c);
        EXPECT_EQ(ponding[r][c], lake ? NewPonding(r, c) : Ponding(r, c)) << r << " " << c;
        EXPECT_EQ(tracer[r][c][0], lake ? NewTracer(r, c) : Tracer(r, c)) << r << " " << c;
      }
    model.Cleanup();
    set.run.FreeStack(tracer);
  }
  omp_set_num_threads(1);
}

// A lake element on cells of every process: process 0 builds its table from
// the set-up grids it holds whole, and after every step each process holds
// the lake's one level and its concentration at its own lake cells.
TEST(ReservoirsMpi, LakeAcrossProcessBordersKeepsOneLevel) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SetUpRun set(kZones, 100);
    kalmo_test::InWorkingDirectory here(set.out.path());
    set.Give("lake_codes", "lakes.asc", [](int r, int c) { return IsLake(r, c) ? 1.0 : -9999.0; });
    // Bottoms 10 + 0.1 (r + c), all below the top level 13.
    const auto bottom = [](int r, int c) { return 10 + 0.1 * (r + c); };
    set.Give("[elevation_model]", "dem.asc", bottom, true);
    set.Give("max_ponding_storage", "maxpond.asc",
             [&](int r, int c) { return (13 - bottom(r, c)) * 1000; });
    set.Give("zonegrid_soilmodel", "soil_zones.asc", [](int, int) { return 2.0; });
    const int pond = set.Give("ponding_storage", "pond.asc", [](int, int) { return 0.0; });
    set.Give("real_transpiration0", "etr.asc", [](int, int) { return 0.0; });
    set.Give("throughfall0", "tf.asc", [](int, int) { return 0.0; });
    Stack tracer = set.run.NewStack(2, 0);
    set.run.Register("concstor_tracer_1_unsatzon_model", nullptr, tracer, 2);
    kalmo_test::RoutingOptions o;
    // The lake (code 1) lies wholly in the soil zones of subbasin 2.
    const std::string text =
        "TG 2 (AE= 0.06, AF= 1)\nSP 1 (file= lake.txt V0= 20000 C0= 5 0 0 0 0 0 0 0 0)\n"
        "end of descriptions\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n"
        "[lake_model]\n1\n2\n0\n0\n0\n";
    // Each process its own control file: in the job's directory one process
    // could read it while another is writing it.
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::RoutingControlFile(text, o));
    SubModelArgs args = kalmo_test::SubModelArgsOf(set.d, set.run.registry.data(), set.run.log,
                                                   dir.file("run.ctl"), &set.outputDirectory);
    TracerTable tracers(2);
    tracers[1].id = "tr1";
    tracers[1].statext = "tab";
    tracers[1].statcode = 2001;
    tracers[1].half_time = -9999;
    StatisticsRegistry statistics;
    int error = -1;
    abflussmodellklasse model(error, args, o.start, 1, &tracers, statistics.data(),
                              StatisticsRegistry::kCapacity);
    ASSERT_EQ(error, 0) << set.run.captured.console();
    std::vector<std::vector<double>> qg(2, std::vector<double>(3, 0.0));
    std::vector<double*> rows = {qg[0].data(), qg[1].data()};
    model.SetInputDischarges(rows.data());
    model.InitLakeGrids(false);
    model.InitRouting();
    const Grid ponding = set.run.registry[pond].grid;
    // Eight wet cells of 100 m: the level of 20000 m³ over them.
    double bottoms = 0;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 4; ++c)
        if (IsLake(r, c)) bottoms += bottom(r, c);
    const double level = (20000 / 1e4 + bottoms) / 8;
    for (int k = 1; k <= 3; ++k) {
      model.RunStep(k, 1, 1, 2000);
      for (int r = set.run.first; r <= set.run.last; ++r)
        for (int c = 1; c <= 4; ++c) {
          if (!set.run.Own(r, c) || !IsLake(r, c)) continue;
          EXPECT_NEAR(ponding[r][c], (level - bottom(r, c)) * 1000, 1e-6) << r << " " << c;
          EXPECT_NEAR(tracer[r][c][0], 5, 1e-12) << r << " " << c;
        }
    }
    if (Parallel::Rank() == 0) {
      const SP_class& lake = model.Description(1).Reservoir(1);
      EXPECT_EQ(lake.Table().firstRow, 2);
      EXPECT_EQ(lake.Table().lastRow, 5);
      EXPECT_NEAR(lake.state[0], 20000, 1e-6);
      EXPECT_NEAR(lake.Terms().Err, 0, 1e-6);
    }
    model.Cleanup();
    set.run.FreeStack(tracer);
  }
  omp_set_num_threads(1);
}
