#pragma once
// The one owner of per-cell OpenMP loops: rows are handed out one at a time
// under the run-time schedule, and an error is carried out of the region and
// thrown after it on the calling thread. The error of the lowest failing row
// wins, with the log entries that row wrote, so what a run reports does not
// depend on the number of threads.

#include <omp.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/row_range.h"

// Fewer rows than this run on the calling thread alone: starting a team
// costs more than it saves.
inline constexpr int kMinParallelRows = 4;

// Keeps the first error by row order of one loop.
class RowFailure {
 public:
  explicit RowFailure(DiagnosticsLog* log) : log_(log) {
    if (log_) entries_.emplace(*log_, false);
  }
  // A row above a failed one need not run: its error could not win.
  bool Skip(int row) const { return row > failedRow_.load(std::memory_order_relaxed); }
  void Keep(int row, std::exception_ptr error, DiagnosticsLog::Capture* entries) {
#pragma omp critical(kalmo_row_failure)
    if (row < failedRow_.load(std::memory_order_relaxed)) {
      failedRow_.store(row, std::memory_order_relaxed);
      error_ = std::move(error);
      if (entries && entries_) entries_->TakeOver(*entries);
    }
  }
  // After the region: the kept row's entries are written and its error thrown.
  void ThrowIfFailed() {
    if (!error_) return;
    if (entries_) entries_->Replay();
    std::rethrow_exception(error_);
  }

 private:
  DiagnosticsLog* log_;
  std::atomic<int> failedRow_{INT_MAX};
  std::exception_ptr error_;
  // The kept row's entries; an inactive capture that only stores them.
  std::optional<DiagnosticsLog::Capture> entries_;
};

// Runs body(row) for every row of the range; see the file comment. log may
// be null for loops that write no entries.
template <typename Body>
void ForEachRow(DiagnosticsLog* log, RowRange rows, Body&& body) {
  RowFailure failure(log);
  const bool team = rows.last - rows.first + 1 >= kMinParallelRows;
#pragma omp parallel if (team)
  {
    // A copy per thread: its captured values can live in registers, where
    // the shared closure would be reloaded after every store to a grid.
    std::decay_t<Body> mine(body);
#pragma omp for schedule(runtime)
    for (int row = rows.first; row <= rows.last; ++row) {
      if (failure.Skip(row)) continue;
      if (!log) {
        try {
          mine(row);
        } catch (...) {
          failure.Keep(row, std::current_exception(), nullptr);
        }
        continue;
      }
      DiagnosticsLog::Capture entries(*log);
      try {
        mine(row);
      } catch (...) {
        failure.Keep(row, std::current_exception(), &entries);
        continue;
      }
      if (!entries.Empty()) entries.Replay();
    }
  }
  failure.ThrowIfFailed();
}

// The rows a model object computes.
template <typename Body>
void ForEachOwnRow(const modelobject& o, Body&& body) {
  ForEachRow(o.log, OwnRows(o), std::forward<Body>(body));
}

// One value per OpenMP thread, made before a loop, for scratch space that a
// row body must not allocate.
template <typename T>
class PerThread {
 public:
  explicit PerThread(const T& initial)
      : values_(static_cast<std::size_t>(omp_get_max_threads()), initial) {}
  T& Mine() { return values_[static_cast<std::size_t>(omp_get_thread_num())]; }
  // Every thread's value, after the loop.
  const std::vector<T>& All() const { return values_; }

 private:
  std::vector<T> values_;
};

// Runs body(row), which returns a count, for every row and sums the counts.
template <typename Body>
std::int64_t CountOverRows(DiagnosticsLog* log, RowRange rows, Body&& body) {
  std::atomic<std::int64_t> total{0};
  ForEachRow(log, rows, [&](int row) {
    total.fetch_add(static_cast<std::int64_t>(body(row)), std::memory_order_relaxed);
  });
  return total.load();
}
