// One refresh sub-step of the surface routing's explicit methods on 500 x 500
// wet cells: every cell's slope and aspect, flow weights and fluxes, for
// methods 1 and 2 and land uses of resistance types 1, 2 and 3. Reports
// cells per second and cells per second per thread ("cells/s/core"); the
// parallel efficiency is the ratio of the per-core rates of 4 and 1 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>

#include "bench_support.h"
#include "framework/cell_loop.h"
#include "framework/memory_handling.h"
#include "surface/cell_fluxes.h"
#include "surface/flow_directions.h"

namespace {

constexpr int kSize = 500;
namespace sr = surface_routing;

class RefreshSubStep {
 public:
  RefreshSubStep(int method, int type) {
    sr::SurfaceCells& s = cells_;
    s.nrows = s.ncols = kSize;
    s.w = 25;
    s.method = method;
    for (Grid* g : {&z_, &zone_, &s.head, &riverDepth_, &riverWidth_, &planCurvature_,
                    &s.surfaceStorage, &s.criticalShear, &s.velocityGrid, &s.fluxGrid, &landuse_})
      *g = memory_.matrix(1, kSize, 1, kSize, kSize);
    s.z = z_;
    s.zone = zone_;
    s.riverDepth = riverDepth_;
    s.riverWidth = riverWidth_;
    s.planCurvature = planCurvature_;
    for (Stack* k : {&s.velocity, &s.flux, &s.weights})
      *k = memory_.Alloc3DMatrix(1, kSize, 1, kSize, sr::kTopLevel, kSize);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        z_[r][c] = 800 - 0.4 * r - 0.2 * c + 3 * std::sin(0.05 * r) * std::cos(0.07 * c);
        zone_[r][c] = 1;
        s.head[r][c] = 0.01 + 0.002 * ((r * 3 + c) % 17);
        planCurvature_[r][c] = ((r + c) % 5) - 2;
        s.criticalShear[r][c] = 0.9;
        landuse_[r][c] = 1;
      }
    LanduseRecord& record = table_[1];
    record.ParseBlock(*scratch_.log(),
                      "1 crop { method = VariableDayCount; RootDist = 1; TReduWet = 1; "
                      "HReduDry = 1; JulDays = 1 180 366; Albedo = 1 1 1; rsc = 1 1 1; LAI = 1 1 1;"
                      " Z0 = 1 1 1; VCF = 1 1 1; RootDepth = 1 1 1; AltDep = 0 0.01 0; "
                      "SR_StemDiameter = 0.003 0.006 0.004; SR_ResidCovrg = 0.1 0.4 0.2; "
                      "SR_K_ST = 15; }",
                      "VariableDayCount");
    record.SR_cultivation = type;
    s.landuse = {nullptr, landuse_};
    s.landuseTable = &table_;
    s.log = scratch_.log();
    s.day = 21;
    s.month = 6;
    s.year = 2001;
    s.dtMin = 10;
    s.dtMax = 600;
    s.velocityError = 1e-4;
    s.velocitySteps = 30;
    s.wakeError = 1e-5;
    s.wakeSteps = 20;
    s.cropDepth = 0.005;
    s.concentration = 1.5;
    // A refresh sub-step of a running model starts from the velocities the
    // sub-steps before it left.
    Run();
  }
  ~RefreshSubStep() {
    sr::SurfaceCells& s = cells_;
    for (Grid g : {z_, zone_, s.head, riverDepth_, riverWidth_, planCurvature_, s.surfaceStorage,
                   s.criticalShear, s.velocityGrid, s.fluxGrid, landuse_})
      memory_.FreeMatrix(g, 1, kSize, 1, kSize, kSize);
    for (Stack k : {s.velocity, s.flux, s.weights}) memory_.Free3DMatrix(k, 1, kSize);
  }
  RefreshSubStep(const RefreshSubStep&) = delete;
  RefreshSubStep& operator=(const RefreshSubStep&) = delete;

  void Run() {
    const sr::SurfaceCells& s = cells_;
    ForEachRow(s.log, RowRange{1, kSize}, [&s](int r) {
      for (int c = 1; c <= kSize; ++c) {
        const sr::SlopeAspectResult a = sr::SlopeAspect(s, r, c);
        int type = a.type;
        if (type != sr::kRiverCell) sr::FlowWeights(s, r, c, type, 0, a.slope, a.aspect);
        sr::CellFluxes(s, r, c, 0, 0, type);
      }
    });
  }
  double Checksum() const { return cells_.flux[kSize / 2][kSize / 3][0]; }

 private:
  memory_handling memory_;
  kalmo_bench::BenchScratch scratch_;
  LanduseTable table_ = LanduseTable(2);
  // The terrain the cells read only, written here once.
  Grid z_ = nullptr, zone_ = nullptr, riverDepth_ = nullptr, riverWidth_ = nullptr;
  Grid planCurvature_ = nullptr;
  Grid landuse_ = nullptr;
  sr::SurfaceCells cells_;
};

// Arguments: threads, method, resistance type.
void BM_RefreshSubStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  RefreshSubStep step(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
  state.counters["cells/s/core"] = benchmark::Counter(
      static_cast<double>(kSize) * kSize / threads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RefreshSubStep)
    ->ArgNames({"threads", "method", "type"})
    ->ArgsProduct({{1, 4}, {1, 2}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
