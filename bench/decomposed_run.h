#pragma once
// A square basin divided among the processes of an MPI benchmark by the
// control-file reader (equal speeds), with one registered grid spanning each
// process's rows and halo; the timing of collective work and the program
// entry that lets only process 0 report.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"

class DecomposedRun {
 public:
  explicit DecomposedRun(int size) : size_(size) {
    char pattern[] = "/tmp/kalmo_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
    log_ = std::make_unique<DiagnosticsLog>(dir_ + "/diag.xml", 2, console_, 0, 1, false);
    int errorWord = 0;
    reader_ = std::make_unique<defaultini>(errorWord, log_.get(), "bench.ctl", nullptr, 0,
                                           defaultini::kRichardsVariant, registry_.data());
    defaultini& d = *reader_;
    GridDomain& domain = d.DomainUnderSetUp();
    domain.nrows = domain.ncols = size;
    const bool root = Parallel::Rank() == 0;
    Grid zones = root ? d.matrix(1, size, 1, size, size) : nullptr;
    if (root)
      for (int r = 1; r <= size; ++r)
        for (int c = 1; c <= size; ++c) zones[r][c] = 1;
    d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, size);
    Divide();

    lo_ = root ? 1 : std::max(first_ - 1, 1);
    hi_ = root ? size : std::min(last_ + 1, size);
    extents_.assign(static_cast<std::size_t>(size) + 1, RowExtent{});
    for (int r = root ? 1 : first_; r <= (root ? size : last_); ++r) extents_[r] = {1, size};
    domain.rowExtent = &extents_;
    domain.firstOwnRow = first_;
    domain.lastOwnRow = last_;
    domain.haloSend = &division_.haloSend;
    domain.haloReceive = &division_.haloReceive;
    domain.strips = Parallel::Size() > 1 ? &division_.strips : nullptr;
    Grid grid = NewGrid();
    for (int r = lo_; r <= hi_; ++r)
      for (int c = 1; c <= size; ++c) grid[r][c] = r + 0.001 * c;
    index_ = Register("bench.asc", grid, "bench");
  }
  ~DecomposedRun() { std::filesystem::remove_all(dir_); }
  DecomposedRun(const DecomposedRun&) = delete;
  DecomposedRun& operator=(const DecomposedRun&) = delete;

  defaultini& Reader() { return *reader_; }
  // The run's registry, which the sub-models built beside the reader share.
  GridEntry* Registry() { return registry_.data(); }
  int Size() const { return size_; }
  // The rows this process holds, its halo included (all rows on process 0).
  int Lo() const { return lo_; }
  int Hi() const { return hi_; }
  // The registry entry of the benchmark's grid.
  int Index() const { return index_; }
  Grid NewGrid() { return reader_->matrix(lo_, hi_, 1, size_, size_); }
  int Register(const std::string& file, Grid grid, const std::string& name) {
    const int entry = reader_->FirstFreeGridEntry();
    reader_->RegisterGrid(entry, file, grid, nullptr, 1, name, 0, lo_, hi_);
    return entry;
  }

 private:
  // Every process reads a speed file of its own: equal speeds.
  void Divide() {
    const std::string own = dir_ + "/p" + std::to_string(Parallel::Rank());
    std::filesystem::create_directory(own);
    std::ofstream(own + "/MpiSpeedFactor.dat") << "1\n";
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(own);
    reader_->MakeMPIRegions(division_, first_, last_);
    std::filesystem::current_path(here);
  }

  int size_;
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridRegistry registry_;
  std::unique_ptr<defaultini> reader_;
  CellDivision division_;
  std::vector<RowExtent> extents_;
  int first_ = 0, last_ = 0, lo_ = 0, hi_ = 0, index_ = 0;
};

// Times the work on every process and keeps the slowest.
template <typename Work>
void TimedOnAllProcesses(benchmark::State& state, Work work) {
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

// Processes other than 0 stay silent.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

// The program: every process makes its Run and runs the benchmarks in
// lock-step, with current pointing at it meanwhile; an error code thrown
// by the set-up ends the program with it.
template <typename Run>
int RunDecomposedBenchmarks(int argc, char** argv, Run*& current) {
  Parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  int code = 0;
  try {
    Run run;
    current = &run;
    if (Parallel::Rank() == 0) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      SilentReporter silent;
      benchmark::RunSpecifiedBenchmarks(&silent);
    }
    current = nullptr;
  } catch (int thrown) {
    std::fprintf(stderr, "error %d\n", thrown);
    code = thrown;
  }
  benchmark::Shutdown();
  Parallel::Finalize();
  return code;
}
