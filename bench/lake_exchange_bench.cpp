// One routing step's lake exchange of a lake of 10,000 cells (100 x 100)
// across the process borders of a 1000 x 1000 basin divided among the
// processes of the job: four grids gathered to process 0 (ponding, real
// transpiration, baseflow and the lake water input into "PrecOnLakes") and
// the ponding scattered back. Run as
//   mpirun -np N kalmo_bench_lake_exchange_<flavour>
// Every process runs the same fixed number of iterations in lock-step; the
// time of an iteration is that of the slowest process. Only process 0 reports.
#include "decomposed_run.h"
#include "registry_lookup.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLakeFirst = 451, kLakeLast = 550;
constexpr int kIterations = 20;

// The basin with its lake: the benchmark's grid stands for each of the
// gathered grids.
class LakeRun : public DecomposedRun {
 public:
  LakeRun() : DecomposedRun(kSize) {
    Grid lakes = NewGrid();
    target_ = NewGrid();
    lakeCounts_.assign(static_cast<std::size_t>(Parallel::Size()) + 1, 0);
    for (int r = Lo(); r <= Hi(); ++r)
      for (int c = 1; c <= kSize; ++c) {
        const bool lake = r >= kLakeFirst && r <= kLakeLast && c >= kLakeFirst && c <= kLakeLast;
        lakes[r][c] = lake ? 1 : -9999;
        if (lake && Reader().mpiRegions[r][c] == Parallel::Rank()) ++lakeCounts_[Parallel::Rank()];
      }
    Parallel::AllReduceSum(lakeCounts_.data(), lakeCounts_.size());
    lakeIndex_ = Register("lakes.asc", lakes, "lake_codes");
  }

  std::int64_t LakeCells() const {
    std::int64_t n = 0;
    for (std::int64_t c : lakeCounts_) n += c;
    return n;
  }
  void LakeStep() {
    for (int k = 0; k < 3; ++k)
      kalmo_test::HolderOf(Reader()).MPIGatherRegionCells(Index(), lakeIndex_, lakeCounts_,
                                                          nullptr);
    kalmo_test::HolderOf(Reader()).MPIGatherRegionCells(Index(), lakeIndex_, lakeCounts_,
                                                        Parallel::Rank() == 0 ? target_ : nullptr);
    kalmo_test::HolderOf(Reader()).MPIScatterRegionCells(Index(), lakeIndex_, lakeCounts_);
  }

 private:
  std::vector<std::int64_t> lakeCounts_;
  int lakeIndex_ = 0;
  Grid target_ = nullptr;
};

LakeRun* g_run = nullptr;

void BM_LakeExchangeStep(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->LakeStep(); });
  state.counters["lake_cells"] = static_cast<double>(g_run->LakeCells());
}
BENCHMARK(BM_LakeExchangeStep)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
