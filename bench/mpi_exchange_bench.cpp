// Scatter, gather and halo exchange of a 2000 x 2000 grid divided among the
// processes of the job (equal speeds). Run as
//   mpirun -np N kalmo_bench_exchange_<flavour>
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

constexpr int kSize = 2000;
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
  }
  ~DecomposedRun() { std::filesystem::remove_all(dir_); }

  void Scatter() { reader_->MPIScatterGrid(index_, nullptr); }
  void Gather() { reader_->MPIGatherGrid(index_, nullptr); }
  void Halo() { reader_->MPIExchangeHaloGrid(index_, nullptr); }
  // Irrigation's exchanges of one step: process 0 gathers copies of the
  // five grids it reads and scatters the two it changes.
  void IrrigationStep() {
    for (int k = 0; k < 5; ++k)
      if (const Grid copy = reader_->MPIGatherGridCopy(index_, nullptr))
        reader_->FreeMatrix(copy, 1, kSize, 1, kSize, kSize);
    for (int k = 0; k < 2; ++k) reader_->MPIScatterGrid(index_, nullptr);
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
  int first_ = 0, last_ = 0, lo_ = 0, hi_ = 0, index_ = 0;
  Grid grid_ = nullptr;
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

void BM_ScatterGatherHalo(benchmark::State& state) {
  Timed(state, [] {
    g_run->Scatter();
    g_run->Gather();
    g_run->Halo();
  });
}
void BM_Scatter(benchmark::State& state) {
  Timed(state, [] { g_run->Scatter(); });
}
void BM_Gather(benchmark::State& state) {
  Timed(state, [] { g_run->Gather(); });
}
void BM_HaloExchange(benchmark::State& state) {
  Timed(state, [] { g_run->Halo(); });
}
void BM_IrrigationStepExchanges(benchmark::State& state) {
  Timed(state, [] { g_run->IrrigationStep(); });
}

#define KALMO_EXCHANGE_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond)
KALMO_EXCHANGE_BENCHMARK(BM_ScatterGatherHalo);
KALMO_EXCHANGE_BENCHMARK(BM_Scatter);
KALMO_EXCHANGE_BENCHMARK(BM_Gather);
KALMO_EXCHANGE_BENCHMARK(BM_HaloExchange);
KALMO_EXCHANGE_BENCHMARK(BM_IrrigationStepExchanges);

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
