// Groundwater flow of a run divided among processes: heads, flows,
// balances, baseflow, tracer storages and the control-point file equal those
// of one process, whatever the threads and the loop schedule.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "groundwater/gwflow.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string> kBasin = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

// Three processes share row 5, the middle one owning only a part of it, so a
// line-solver segment runs through all three.
const std::vector<std::string> kLongRow = {
    "...1........", "...1........", "...1........", "...1........",
    "111111111111", "....1.......", "....1.......", "....1.......",
};

std::string Section(int method) {
  std::ostringstream t;
  t << "[groundwater_flow]\n1 switch\n60 interval\n"
    << method << " method\n40 maxiter\n1e-7 maxerror\n1 alpha\n0 sor adaptive\n0 read\n"
    << "2 layers\n5 6 control cell\ncontrol.txt\n0 no ponds\n";
  for (int l = 1; l <= 2; ++l) t << "h" << l << ".asc\n0\nqx.asc\n0\nqy.asc\n0\nbal.asc\n0\n";
  return t.str();
}

// A tilted table, two layers with leakage, a fixed head at the outlet and a
// well whose pumping turns into injection half way.
void GiveInputs(SetUpRun& run) {
  run.Give(
      "[elevation_model]", "dem.asc", [](int r, int c) { return 100.0 - r - 0.5 * c; }, true);
  run.Give("groundwater_recharge", "gwr.asc", [](int, int) { return 0.0; });
  run.Give("groundwater_distance", "gwd.asc",
           [](int r, int c) { return -1.0 - 0.1 * ((r * 7 + c * 3) % 5); });
  run.Give("soil_types", "soil.asc", [](int, int) { return 1.0; });
  run.Give("baseflow", "qb.asc", [](int, int) { return 0.0; });
  for (int l = 1; l <= 2; ++l) {
    const std::string n = std::to_string(l);
    run.Give("aquifer_thickness_" + n, "b.asc", [](int, int) { return 10.0; });
    run.Give("gw_k_x_" + n, "kx.asc", [l](int r, int c) { return 1e-4 * l * (1 + (r + c) % 3); });
    run.Give("gw_k_y_" + n, "ky.asc", [l](int r, int) { return 5e-5 * l * (1 + r % 2); });
    run.Give("gw_storage_coeff_" + n, "s.asc", [l](int, int) { return l == 1 ? 0.15 : 0.01; });
    run.Give("gw_boundary_fix_h_" + n, "fh.asc",
             [l](int r, int c) { return l == 1 && r == 8 && c == 5 ? 90.0 : kNodata; });
    run.Give("gw_boundary_fix_q_" + n, "fq.asc",
             [l](int r, int c) { return l == 2 && r == 4 && c == 4 ? -2e-6 : kNodata; });
  }
  run.Give("gw_kolmation_1", "kol.asc", [](int, int) { return 1e-6; });
}

const char* const kCompared[] = {"gw_head_1",
                                 "gw_head_2",
                                 "gw_flow_x_1",
                                 "gw_flow_y_2",
                                 "gw_balance1",
                                 "gw_balance2",
                                 "baseflow",
                                 "concstor_tracer_1_layer_1_groundwater_flow",
                                 "concstor_tracer_1_layer_2_groundwater_flow"};

struct Model {
  std::unique_ptr<gwflowclass> model;
  int error = -1;
  TracerTable tracers = TracerTable(2);
  // alone: the model solves as one process alone does, with no sweep begun
  // ahead of the reduction (its reductions still meet the other processes'
  // twins).
  Model(defaultini& d, GridEntry* registry, DiagnosticsLog* log, const std::string& control,
        const std::string* output, const SoilTypeTable& soils, bool alone = false) {
    SubModelArgs a = kalmo_test::SubModelArgsOf(d, registry, log, control, output);
    if (alone)
      a.base.domain = kalmo_test::DomainBuilder(a.base.domain).Process(Parallel::Rank(), 1);
    a.soilTypeTable = &soils;
    a.subStepCount = 2;
    model = std::make_unique<gwflowclass>(error, a, nullptr);
    if (error != 0) return;
    tracers[1].id = "cl_";
    tracers[1].gwini = 1;
    tracers[1].gridext = "asc";
    int word = -1;
    model->InitTracers(word, 1, &tracers, nullptr, 0);
    error = word;
    model->SetInitialised(1);
  }
  // A plume in the middle of the basin, in the rows the model holds: at
  // its valid cells, which every row holds.
  void Plume() {
    const RowRange rows = OwnRows(*model, true);
    Grid t =
        RegistryEntry(*model, RegistryIndex(*model, "concstor_tracer_1_layer_2_groundwater_flow"))
            .grid;
    for (int r = std::max(rows.first, 3); r <= std::min(rows.last, 5); ++r)
      for (int c = 5; c <= 8; ++c)
        if (model->Domain().Valid(r, c)) t[r][c] *= 50;
  }
  // The soil column's part: the table follows the layer-1 head.
  void SubStep(int first, int last, int ncols) {
    model->RunSubStep();
    Grid distance = RegistryEntry(*model, RegistryIndex(*model, "groundwater_distance")).grid;
    Grid dem = RegistryEntry(*model, RegistryIndex(*model, "[elevation_model]")).grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (model->Domain().Own(r, c)) distance[r][c] = model->Layers()[1].h[r][c] - dem[r][c];
  }
  void Reverse(int first, int last) {
    Grid q = RegistryEntry(*model, RegistryIndex(*model, "gw_boundary_fix_q_2")).grid;
    if (4 >= first && 4 <= last) q[4][4] = 3e-6;
  }
};

}  // namespace

TEST(GroundwaterMpi, DividedRunEqualsTheWholeBasin) {
  SoilTypeTable soils(2);
  soils[1].totalDepth = 12;
  struct Case {
    const std::vector<std::string>* basin;
    int method, threads;
    omp_sched_t schedule;
  };
  for (const Case k :
       {Case{&kBasin, 1, 1, omp_sched_static}, Case{&kBasin, 1, 4, omp_sched_dynamic},
        Case{&kBasin, 2, 4, omp_sched_guided}, Case{&kLongRow, 2, 4, omp_sched_dynamic}}) {
    SetUpRun run(*k.basin, 100);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(k.method));
    GiveInputs(run);
    kalmo_test::CapturedLog twinLog;
    Model divided(run.d, run.run.registry.data(), run.run.log, dir.file("run.ctl"),
                  &run.outputDirectory, soils);
    Model single(*run.twin.d, run.twin.table.data(), &twinLog.log(), dir.file("run.ctl"),
                 &run.twin.outputDirectory, soils, true);
    ASSERT_EQ(divided.error, 0) << run.run.captured.console();
    ASSERT_EQ(single.error, 0) << twinLog.console();
    const int nc = run.d.ncols, nr = run.d.nrows;
    divided.Plume();
    single.Plume();
    const int before = omp_get_max_threads();
    // Sub-steps whose SOR solve stopped at the change limit before the
    // iteration limit: there the divided run took back a sweep it had begun.
    int converged = 0;
    for (int step = 0; step < 6; ++step) {
      const ModelDate date{step, 1, 5, 2003};
      omp_set_num_threads(k.threads);
      omp_set_schedule(k.schedule, 1);
      divided.model->BeginStep(date.hour, date.day, date.month, date.year);
      omp_set_num_threads(1);
      omp_set_schedule(omp_sched_static, 0);
      single.model->BeginStep(date.hour, date.day, date.month, date.year);
      for (int s = 0; s < 2; ++s) {
        omp_set_num_threads(k.threads);
        omp_set_schedule(k.schedule, 1);
        divided.SubStep(run.run.first, run.run.last, nc);
        omp_set_num_threads(1);
        omp_set_schedule(omp_sched_static, 0);
        single.SubStep(1, nr, nc);
        // The same sweeps and largest oscillation, layer by layer (the
        // twins' counts add up over the processes).
        EXPECT_EQ(divided.model->Sweeps(), single.model->Sweeps()) << "step " << step;
        for (std::size_t l = 1; l < single.model->Oscillations().size(); ++l) {
          EXPECT_EQ(divided.model->Oscillations()[l].maximum,
                    single.model->Oscillations()[l].maximum);
          if (k.method == 1 && single.model->Sweeps()[l] < 40) ++converged;
        }
      }
      if (step == 2) {
        divided.Reverse(run.run.lo(), run.run.hi());
        single.Reverse(1, nr);
      }
    }
    omp_set_num_threads(before);
    if (k.method == 1) {
      EXPECT_GT(converged, 0);
    }
    SCOPED_TRACE("method " + std::to_string(k.method) + ", " + std::to_string(k.threads) +
                 " threads, " + (k.basin == &kBasin ? "basin" : "long row"));
    for (const char* name : kCompared)
      EXPECT_GT(run.ExpectLikeTwin(name, run.run.first, run.run.last,
                                   [&](int r, int c) { return run.Own(r, c); }),
                0)
          << name << " method " << k.method;
    divided.model->FlushOutput();
    single.model->FlushOutput();
    // The job's one output directory holds the file of the control cell's
    // owner, with the lines of the whole basin's run.
    const std::string mine = run.outputDirectory + "control.txt";
    int owners = divided.model->ControlPoint() ? 1 : 0;
    Parallel::AllReduceMax(&owners, 1);
    Parallel::Barrier();
    EXPECT_EQ(kalmo_test::FileExists(mine), owners == 1);
    if (divided.model->ControlPoint()) {
      EXPECT_EQ(kalmo_test::ReadTextFile(mine),
                kalmo_test::ReadTextFile(run.twin.outputDirectory + "control.txt"));
    }
    for (Model* m : {&divided, &single}) {
      m->model->FreeTracers();
      m->model->Cleanup();
    }
  }
}
