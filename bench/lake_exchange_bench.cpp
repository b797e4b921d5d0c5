// One routing step's lake exchange of a lake of 10,000 cells (100 x 100)
// across the process borders of a 1000 x 1000 basin divided among the
// processes of the job: four grids gathered to process 0 (ponding, real
// transpiration, baseflow and the lake water input into "PrecOnLakes") and
// the ponding scattered back. Run as
//   mpirun -np N kalmo_bench_lake_exchange_<flavour>
// Every process runs the same fixed number of iterations in lock-step; the
// time of an iteration is that of the slowest process. Only process 0 reports.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"

namespace {

constexpr int kSize = 1000;
constexpr int kLakeFirst = 451, kLakeLast = 550;
constexpr int kIterations = 20;

// One decomposed model run: the reader divides the cells and exchanges.
class DecomposedRun {
 public:
  DecomposedRun() {
    char pattern[] = "/tmp/kalmo_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
    log_ = std::make_unique<DiagnosticsLog>(dir_ + "/diag.xml", 2, console_, 0, 1, false);
    int errorWord = 0;
    reader_ = std::make_unique<defaultini>(errorWord, log_.get(), "bench.ctl", nullptr, 0,
                                           defaultini::kRichardsVariant, registry_.data());
    defaultini& d = *reader_;
    d.nrows = d.ncols = kSize;
    const bool root = Parallel::Rank() == 0;
    Grid zones = root ? d.matrix(1, kSize, 1, kSize, kSize) : nullptr;
    if (root)
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) zones[r][c] = 1;
    d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kSize);
    Divide();

    lo_ = root ? 1 : std::max(first_ - 1, 1);
    hi_ = root ? kSize : std::min(last_ + 1, kSize);
    extents_.assign(kSize + 1, RowExtent{});
    for (int r = root ? 1 : first_; r <= (root ? kSize : last_); ++r) extents_[r] = {1, kSize};
    d.rowExtent = &extents_;
    d.firstOwnRow = first_;
    d.lastOwnRow = last_;
    d.haloSend = &send_;
    d.haloReceive = &receive_;
    grid_ = d.matrix(lo_, hi_, 1, kSize, kSize);
    for (int r = lo_; r <= hi_; ++r)
      for (int c = 1; c <= kSize; ++c) grid_[r][c] = r + 0.001 * c;
    index_ = d.FirstFreeGridEntry();
    d.RegisterGrid(index_, "bench.asc", grid_, nullptr, 1, "bench", 0, lo_, hi_);
    lakes_ = d.matrix(lo_, hi_, 1, kSize, kSize);
    target_ = d.matrix(lo_, hi_, 1, kSize, kSize);
    lakeCounts_.assign(static_cast<std::size_t>(Parallel::Size()) + 1, 0);
    for (int r = lo_; r <= hi_; ++r)
      for (int c = 1; c <= kSize; ++c) {
        const bool lake = r >= kLakeFirst && r <= kLakeLast && c >= kLakeFirst && c <= kLakeLast;
        lakes_[r][c] = lake ? 1 : -9999;
        if (lake && d.mpiRegions[r][c] == Parallel::Rank()) ++lakeCounts_[Parallel::Rank()];
      }
    Parallel::AllReduceSum(lakeCounts_.data(), lakeCounts_.size());
    lakeIndex_ = d.FirstFreeGridEntry();
    d.RegisterGrid(lakeIndex_, "lakes.asc", lakes_, nullptr, 1, "lake_codes", 0, lo_, hi_);
  }
  ~DecomposedRun() { std::filesystem::remove_all(dir_); }

  std::int64_t LakeCells() const {
    std::int64_t n = 0;
    for (std::int64_t c : lakeCounts_) n += c;
    return n;
  }
  void LakeStep() {
    for (int k = 0; k < 3; ++k)
      reader_->MPIGatherRegionCells(index_, lakeIndex_, lakeCounts_, nullptr);
    reader_->MPIGatherRegionCells(index_, lakeIndex_, lakeCounts_,
                                  Parallel::Rank() == 0 ? target_ : nullptr);
    reader_->MPIScatterRegionCells(index_, lakeIndex_, lakeCounts_);
  }

 private:
  // Every process reads a speed file of its own: equal speeds.
  void Divide() {
    const std::string own = dir_ + "/p" + std::to_string(Parallel::Rank());
    std::filesystem::create_directory(own);
    std::ofstream(own + "/MpiSpeedFactor.dat") << "1\n";
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(own);
    reader_->MakeMPIRegions(counts_, send_, receive_, first_, last_);
    std::filesystem::current_path(here);
  }

  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridRegistry registry_;
  std::unique_ptr<defaultini> reader_;
  std::vector<std::int64_t> counts_;
  std::vector<HaloDescriptor> send_, receive_;
  std::vector<RowExtent> extents_;
  std::vector<std::int64_t> lakeCounts_;
  int first_ = 0, last_ = 0, lo_ = 0, hi_ = 0, index_ = 0, lakeIndex_ = 0;
  Grid grid_ = nullptr, lakes_ = nullptr, target_ = nullptr;
};

DecomposedRun* g_run = nullptr;

// Times the work on every process and keeps the slowest.
template <typename Work>
void Timed(benchmark::State& state, Work work) {
  for (auto _ : state) {
    Parallel::Barrier();
    const double start = Parallel::Wtime();
    work();
    double elapsed = Parallel::Wtime() - start;
    Parallel::AllReduceMax(&elapsed, 1);
    state.SetIterationTime(elapsed);
  }
  state.counters["processes"] = Parallel::Size();
}

void BM_LakeExchangeStep(benchmark::State& state) {
  Timed(state, [] { g_run->LakeStep(); });
  state.counters["lake_cells"] = static_cast<double>(g_run->LakeCells());
}
BENCHMARK(BM_LakeExchangeStep)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processes other than 0 stay silent.
class Silent : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  Parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  int code = 0;
  try {
    DecomposedRun run;
    g_run = &run;
    if (Parallel::Rank() == 0) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      Silent silent;
      benchmark::RunSpecifiedBenchmarks(&silent);
    }
    g_run = nullptr;
  } catch (int thrown) {
    std::fprintf(stderr, "error %d\n", thrown);
    code = thrown;
  }
  benchmark::Shutdown();
  Parallel::Finalize();
  return code;
}
