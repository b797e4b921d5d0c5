#pragma once
// What the single-process benchmarks share: grids over all rows, registered
// by name, and a scratch directory with a quiet log.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"

namespace kalmo_bench {

// The timed loop of a step benchmark: the argument is the thread count, the
// rate is cells a second. A step that has a Reset is reset untimed before
// every run, so each run starts from the same state.
template <typename Step>
void RunSteps(benchmark::State& state, Step& step, double cells) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if constexpr (requires { step.Reset(); }) {
      state.PauseTiming();
      step.Reset();
      state.ResumeTiming();
    }
    step.Run();
    benchmark::DoNotOptimize(step.Checksum());
  }
  state.counters["cells/s"] =
      benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
}

// A square grid of n x n cells over all rows, filled per cell.
template <int n>
class BenchGrid {
 public:
  template <typename Fill>
  explicit BenchGrid(Fill fill)
      : data_(static_cast<std::size_t>(n + 1) * (n + 1)), rows_(n + 1, nullptr) {
    for (int r = 1; r <= n; ++r) {
      rows_[static_cast<std::size_t>(r)] = &data_[static_cast<std::size_t>(r) * (n + 1)];
      for (int c = 1; c <= n; ++c) rows_[static_cast<std::size_t>(r)][c] = fill(r, c);
    }
  }
  Grid grid() { return rows_.data(); }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// The grid of the registry's entry of the name (a module's own among
// them), read as a test would; null when there is none.
inline Grid RegisteredGrid(const GridRegistry& registry, std::string_view name) {
  const GridEntry* entries = registry.data();
  for (int i = 1; i <= registry.LastMade(); ++i)
    if (entries[i].grid && entries[i].internalName == name) return entries[i].grid;
  return nullptr;
}

// Puts a grid of n x n cells in the entry under its name, all rows held.
template <int n>
void NameBenchGrid(GridEntry& e, const std::string& name, BenchGrid<n>& grid) {
  e.hasFileName = e.hasInternalName = true;
  e.fileName = name + ".asc";
  e.internalName = name;
  e.grid = grid.grid();
  e.firstRow = 1;
  e.lastRow = n;
}

// Registers the grids under their names from entry 1 on; the next free entry.
template <int n>
int RegisterBenchGrids(GridRegistry& registry,
                       std::initializer_list<std::pair<BenchGrid<n>*, const char*>> grids) {
  int entry = 1;
  for (auto [grid, name] : grids) NameBenchGrid(registry[entry++], name, *grid);
  return entry;
}

// A directory removed with its contents at the end, and a log into it that
// keeps its console text to itself.
class BenchScratch {
 public:
  BenchScratch() {
    char pattern[] = "/tmp/kalmo_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
    log_ = std::make_unique<DiagnosticsLog>(file("diag.xml"), 2, console_, 0, 1, false);
  }
  ~BenchScratch() {
    log_.reset();
    std::filesystem::remove_all(dir_);
  }
  BenchScratch(const BenchScratch&) = delete;
  BenchScratch& operator=(const BenchScratch&) = delete;
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  DiagnosticsLog* log() { return log_.get(); }

 private:
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsLog> log_;
};

}  // namespace kalmo_bench
