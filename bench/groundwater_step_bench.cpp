// One whole sub-step of the groundwater model (leakage, heads from the water
// table, transmissivities, the solver's iterations, flows, baseflow and
// balance) on a 1000 x 1000 basin divided among the processes of the job:
// one and two layers (with leakage), SOR (50 sweeps: the change limit is
// never met) and the line solver, 1 and 4 threads. Run as
//   mpirun -np N kalmo_bench_groundwater_step_<flavour>
// The time of a sub-step is that of the slowest process; "iteration" is the
// time of one sweep over every layer with its all-reduce (the sub-step's time
// over its sweeps); "cells/s" counts cells x layers x sweeps. Only process 0
// reports.
#include <gtest/gtest.h>  // the divided-run fixture checks with its macros
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "decomposed_run.h"
#include "groundwater/gwflow.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"

namespace {

constexpr int kSize = 1000;
constexpr int kSweeps = 50;
constexpr int kIterations = 3;

std::string Section(int method, int layers) {
  std::string t = "[groundwater_flow]\n1 switch\n60 interval\n" + std::to_string(method) +
                  " method\n" + std::to_string(kSweeps) +
                  " maxiter\n1e-30 maxerror\n1 alpha\n1 sor\n0 read\n" + std::to_string(layers) +
                  " layers\n0 0 control cell\ncontrol.txt\n0 no ponds\n";
  for (int l = 1; l <= layers; ++l) t += "h.asc\n0\nqx.asc\n0\nqy.asc\n0\nbal.asc\n0\n";
  return t;
}

// A tilted table over two layers that leak into each other.
class StepRun {
 public:
  StepRun() : run_(std::vector<std::string>(kSize, std::string(kSize, '1')), 100) {
    soils_[1].totalDepth = 12;
    run_.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 500.0 - 0.05 * r - 0.02 * c; },
        true);
    run_.Give("groundwater_recharge", "gwr.asc", [](int, int) { return 0.0; });
    run_.Give("groundwater_distance", "gwd.asc",
              [](int r, int c) { return -1.0 - 0.1 * ((r * 7 + c * 3) % 5); });
    run_.Give("soil_types", "soil.asc", [](int, int) { return 1.0; });
    run_.Give("baseflow", "qb.asc", [](int, int) { return 0.0; });
    for (int l = 1; l <= 2; ++l) {
      const std::string n = std::to_string(l);
      run_.Give("aquifer_thickness_" + n, "b.asc", [](int, int) { return 10.0; });
      run_.Give("gw_k_x_" + n, "kx.asc", [](int r, int c) { return 1e-4 * (1 + (r + c) % 3); });
      run_.Give("gw_k_y_" + n, "ky.asc", [](int r, int) { return 5e-5 * (1 + r % 2); });
      run_.Give("gw_storage_coeff_" + n, "s.asc", [l](int, int) { return l == 1 ? 0.15 : 0.01; });
      run_.Give("gw_boundary_fix_h_" + n, "fh.asc", [](int, int) { return kNodata; });
      run_.Give("gw_boundary_fix_q_" + n, "fq.asc", [](int, int) { return kNodata; });
    }
    run_.Give("gw_kolmation_1", "kol.asc", [](int, int) { return 1e-6; });
  }

  // The model of the arguments, its grids taking the free registry entries.
  std::unique_ptr<gwflowclass> Make(int method, int layers, int& error) {
    const std::string control =
        dir_.file("run_" + std::to_string(method) + "_" + std::to_string(layers) + ".ctl");
    kalmo_test::WriteTextFile(control, Section(method, layers));
    SubModelArgs a = kalmo_test::SubModelArgsOf(run_.d, run_.run.registry.data(), run_.run.log,
                                                control, &run_.outputDirectory);
    a.soilTypeTable = &soils_;
    a.subStepCount = 1;
    auto model = std::make_unique<gwflowclass>(error, a, nullptr);
    model->SetInitialised(1);
    return model;
  }
  std::int64_t Cells() const { return static_cast<std::int64_t>(kSize) * kSize; }

 private:
  kalmo_test::SetUpRun run_;
  kalmo_test::TempDir dir_;
  SoilTypeTable soils_ = SoilTypeTable(2);
};

StepRun* g_run = nullptr;

void BM_GroundwaterSubStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int layers = static_cast<int>(state.range(1));
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(2)));
  int error = -1;
  std::unique_ptr<gwflowclass> model = g_run->Make(method, layers, error);
  if (error != 0) {
    state.SkipWithError("set-up failed");
  } else {
    model->BeginStep(0, 1, 1, 2001);
    TimedOnAllProcesses(state, [&] { model->RunSubStep(); });
    const double sweeps = method == 1 ? kSweeps : 1;
    state.counters["sweeps"] = sweeps;
    state.counters["cells/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * g_run->Cells() * layers * sweeps,
        benchmark::Counter::kIsRate);
    // Seconds per iteration: the sub-step's time over its sweeps.
    state.counters["iteration"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sweeps,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  model->Cleanup();
  omp_set_num_threads(before);
}
BENCHMARK(BM_GroundwaterSubStep)
    ->ArgsProduct({{1, 2}, {1, 2}, {1, 4}})
    ->ArgNames({"method", "layers", "threads"})
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
