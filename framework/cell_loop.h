#pragma once
// The one owner of per-cell OpenMP loops: rows are handed out one at a time
// under the run-time schedule, and an error is carried out of the region and
// thrown after it on the calling thread. The error of the lowest failing row
// wins, with the log entries that row wrote, so what a run reports does not
// depend on the number of threads.
//
// A loop runs on the team only where that pays: see LoopCost. Rows are
// independent, so where a row runs never changes a result.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "framework/core_wait.h"
#include "framework/diagnostics_log.h"
#include "framework/free_cores.h"
#include "framework/row_range.h"

// Fewer rows than this run on the calling thread alone: starting a team
// costs more than it saves.
inline constexpr int kMinParallelRows = 4;

// How much longer than its processor time a run alone takes at present: 1
// on idle cores, more where the calling thread waits for a core between
// its time slices. One figure for the process, from the wall and processor
// times of every 16th run alone of every loop, summed with older runs
// weighing less (a short run that met a wait for a core counts for little).
class AloneStretch {
 public:
  static double Now() {
    const double cpu = cpu_.load(kOrder);
    return cpu > 0 ? std::max(1.0, wall_.load(kOrder) / cpu) : 1.0;
  }
  static void Add(double wall, double cpu) {
    wall_.store(kKeep * wall_.load(kOrder) + wall, kOrder);
    cpu_.store(kKeep * cpu_.load(kOrder) + cpu, kOrder);
  }

 private:
  static constexpr std::memory_order kOrder = std::memory_order_relaxed;
  static constexpr double kKeep = 0.9;
  static inline std::atomic<double> wall_{0};
  static inline std::atomic<double> cpu_{0};
};

// Where one loop's runs go: alone on the calling thread, or on the team. The
// team shares the rows but costs the waking of its threads, the dealing of
// rows and the wait for the last thread: a few microseconds while the
// threads are still awake, up to whole time slices on a loaded machine,
// where each thread waits for a core. A run on the team measures both ways
// at once: its wall time, and the time its threads spent in its rows (see
// RowTime), about what the run would have taken alone. (A run alone is not
// compared with a run on the team: a loop's work varies from step to step,
// as rain lengthens the soil columns' rows, so the two would measure
// different work.) The team is kept while its runs take less wall time than
// their rows would alone: the rows' time stretched as runs alone are
// stretched now by waits for a core (see AloneStretch; 1 on idle cores).
// After two runs in a row that did not pay, the loop runs alone and tries
// the team again after 64 runs, and after twice as many each time that
// trial lost, at most 4096. Its first run takes the team, so that a loop
// that runs once (over a large grid at set-up) has the threads.
//
// The rows' time on the team overstates what a small loop takes alone: each
// thread finds its rows' cells in another core's cache, and the rows' own
// clocks weigh on rows of a few microseconds (the example's output sums
// took 3.3 µs alone and 6.4 µs on four threads, whose rows summed 11 µs).
// So a loop on the team whose runs were not at least twice as fast as their
// rows' time runs alone once after 64 runs on the team, then after twice as
// many each time, at most 4096: where that run alone took no longer than
// the mean of the runs on the team since the last such check, the loop
// leaves the team, and tries it again after 128 runs alone, then twice as
// many each time a check sent it alone, at most 4096. Such a trial is
// weighed against the loop's own recent runs alone, where they were timed,
// as well as against its rows' time: the example's output sums left the
// team after each check, only to win their next trial by their rows' time
// and lose 64 runs on the team (15 µs a run against 3.5 µs alone).
class LoopCost {
 public:
  using Clock = std::chrono::steady_clock;

  bool TakesTeam() const {
    return teamPays_.load(kOrder) || sinceTrial_.load(kOrder) >= trialAfter_.load(kOrder);
  }
  // True where the next run, which would take the team, runs alone to check
  // it: see the class comment.
  bool ChecksAlone() const {
    const int runs = sinceCheck_.load(kOrder);
    return teamPays_.load(kOrder) && runs >= checkAfter_.load(kOrder) &&
           checkedSaved_.load(kOrder) < checkedWall_.load(kOrder);
  }
  // After a check: the run alone took wall seconds.
  void RecordCheck(double wall) {
    RecordAloneWall(wall);
    const int runs = sinceCheck_.load(kOrder);
    const double teamWall = checkedWall_.load(kOrder) / std::max(runs, 1);
    StartChecks();
    if (wall > teamWall) {
      checkAfter_.store(std::min(2 * checkAfter_.load(kOrder), kLastTrial), kOrder);
      return;
    }
    // Its next trial would pay by its rows' time again: each check that
    // lost waits twice as long for it.
    teamPays_.store(false, kOrder);
    losses_.store(0, kOrder);
    sinceTrial_.store(0, kOrder);
    checksLost_.store(std::min(checksLost_.load(kOrder) + 1, kMostChecksLost), kOrder);
    trialAfter_.store(kFirstTrial << checksLost_.load(kOrder), kOrder);
  }
  // True for the runs alone whose times AloneStretch takes.
  bool SamplesAlone() {
    const int runs = aloneRuns_.load(kOrder) + 1;
    aloneRuns_.store(runs, kOrder);
    return runs % kAloneSample == 0;
  }
  // The wall seconds of a timed run alone (SamplesAlone).
  void RecordAloneWall(double wall) {
    const double mean = aloneWall_.load(kOrder);
    aloneWall_.store(mean > 0 ? kAloneKeep * mean + (1 - kAloneKeep) * wall : wall, kOrder);
  }
  void RecordAlone() {
    const int since = sinceTrial_.load(kOrder);
    if (since < kLastTrial) sinceTrial_.store(since + 1, kOrder);
  }
  // After a run on the team that took wall seconds, its rows work seconds
  // (summed over the threads, see RowTime). Returns the seconds the team
  // saved against a run alone, below 0 where it lost.
  double RecordTeam(double wall, double work) {
    sinceTrial_.store(0, kOrder);
    const double rows = work * AloneStretch::Now(), alone = aloneWall_.load(kOrder);
    const bool trial = !teamPays_.load(kOrder) && alone > 0;
    const double saved = (trial ? std::min(rows, alone) : rows) - wall;
    sinceCheck_.store(sinceCheck_.load(kOrder) + 1, kOrder);
    checkedWall_.store(checkedWall_.load(kOrder) + wall, kOrder);
    checkedSaved_.store(checkedSaved_.load(kOrder) + saved, kOrder);
    if (saved > 0) {
      teamPays_.store(true, kOrder);
      losses_.store(0, kOrder);
      return saved;
    }
    // One slow run of a team that paid may be a thread that waited for a
    // core once: only a second in a row sends the loop alone.
    const bool paid = teamPays_.load(kOrder);
    const int losses = losses_.load(kOrder) + 1;
    if (paid && losses < kLossesToLeave) {
      losses_.store(losses, kOrder);
      return saved;
    }
    const int wait = trialAfter_.load(kOrder);
    trialAfter_.store(paid ? kFirstTrial : std::min(2 * wait, kLastTrial), kOrder);
    teamPays_.store(false, kOrder);
    losses_.store(0, kOrder);
    StartChecks();
    return saved;
  }
  static double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The processor time of the calling thread, seconds.
  static double ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  }

  // One thread's time on the rows of a run on the team: its rows' wall
  // time, but no more than the processor time it used from its first row to
  // the end of its last, which leaves out its waits for a core. Neither
  // counts the dealing of rows between the threads, which a run alone saves.
  class RowTime {
   public:
    void RowStarts() {
      if (rows_ == 0) cpuStart_ = ThreadCpu();
      rowStart_ = Clock::now();
    }
    // Returns the row's wall time, seconds.
    double RowEnded() {
      const Clock::duration row = Clock::now() - rowStart_;
      wall_ += row;
      ++rows_;
      return std::chrono::duration<double>(row).count();
    }
    double Seconds() const {
      if (rows_ == 0) return 0;
      return std::min(std::chrono::duration<double>(wall_).count(), ThreadCpu() - cpuStart_);
    }

   private:
    Clock::time_point rowStart_;
    Clock::duration wall_{0};
    double cpuStart_ = 0;
    int rows_ = 0;
  };

 private:
  static constexpr std::memory_order kOrder = std::memory_order_relaxed;
  // Runs alone before the first and the latest trial of the team.
  static constexpr int kFirstTrial = 64;
  static constexpr int kLastTrial = 4096;
  static constexpr int kLossesToLeave = 2;
  static constexpr int kAloneSample = 16;
  // The weight of the older timed runs alone in their mean.
  static constexpr double kAloneKeep = 0.75;
  // kFirstTrial << kMostChecksLost == kLastTrial.
  static constexpr int kMostChecksLost = 6;

  std::atomic<bool> teamPays_{true};
  std::atomic<int> losses_{0};
  std::atomic<int> aloneRuns_{0};
  // The mean wall seconds of the timed runs alone, recent ones weighing
  // more; 0 before the first.
  std::atomic<double> aloneWall_{0};
  std::atomic<int> sinceTrial_{0};
  std::atomic<int> trialAfter_{kFirstTrial};
  // The runs on the team since the last check, their wall time and saving.
  std::atomic<int> sinceCheck_{0};
  std::atomic<int> checkAfter_{kFirstTrial};
  std::atomic<int> checksLost_{0};
  std::atomic<double> checkedWall_{0};
  std::atomic<double> checkedSaved_{0};

  void StartChecks() {
    sinceCheck_.store(0, kOrder);
    checkedWall_.store(0, kOrder);
    checkedSaved_.store(0, kOrder);
  }
};

// The order in which a loop's rows are dealt to the team: heaviest first, by
// each row's time in the loop's last run on the team, so that the rows left
// for the end are the lightest and the threads finish together (the
// example's soil rows take 45 to 294 µs; dealt in row order one of them
// often came last). Rows of equal time, and every row before the first run
// on the team, keep row order. Where a row runs never changes a result.
class RowDealing {
 public:
  // The rows of a run over count rows: indexes from 0, in dealing order.
  const std::vector<int>& For(int count) {
    if (static_cast<int>(order_.size()) != count) {
      order_.resize(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) order_[static_cast<std::size_t>(i)] = i;
      seconds_.assign(static_cast<std::size_t>(count), 0.0);
    }
    return order_;
  }
  // The time of one row of the run on the team; each row's by its own
  // thread.
  void Record(int index, double seconds) { seconds_[static_cast<std::size_t>(index)] = seconds; }
  // After the run: the next run deals the rows heaviest first.
  void Reorder() {
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
      return seconds_[static_cast<std::size_t>(a)] > seconds_[static_cast<std::size_t>(b)];
    });
  }

 private:
  std::vector<int> order_;
  std::vector<double> seconds_;
};

// Whether the process lets its loops take the team at all. Each loop's
// LoopCost keeps the team while it pays, and tries it again now and then:
// a loop's first run, a trial, a run of a team that paid. Each such run
// waits for every thread of the team to get a core; on a loaded machine
// that is a time slice or more, whatever the rows' work. Where the kernel
// shares the cores between sessions first, the threads even take their
// time from the calling thread's share. So the calling thread's time is cut
// into windows of a quarter second, and the team rests, no loop taking it,
// for the next window wherever the calling thread itself waited for a core
// for kTaken of the last two windows or more, or the rest of the machine
// left the process fewer than kFewestFree cores in the last window (see
// free_cores): the team's threads would wait as well. Beside as many busy
// jobs as cores, each in a session of its own, the calling thread alone
// waits little, yet the team's threads share about one core. The set-up
// before the first loop is judged by its free cores as well, for the first
// window. It rests while that lasts, and its threads sleep meanwhile. Where the
// calling thread gets its core, the team's own runs judge it: where they
// lost more than kLoss of a window against runs alone
// (LoopCost::RecordTeam), the team rests for two windows, then twice as
// many each time the next window on the team lost again, at most 32 (8 s).
// A window on the team that saved time, or lost less, keeps it; one
// without runs on the team changes nothing. On idle cores a window on the
// team saves more than its length. In the first window, before any window
// has shown whether the cores are free, runs that lose kCut in all rest the
// team at once for a window (every loop's first run at a run's start would
// wait for the threads' cores in turn); so they do in the first window on
// the team after a rest for want of cores, where the load may
// have eased for the calling thread alone (beside 8 busy loops a window on
// the team amid the steps lost 0.13 s in its first runs). Otherwise a few slow runs among fast
// ones do not rest it: on idle cores the kernel may stop a thread a moment.
class TeamUse {
 public:
  using Clock = std::chrono::steady_clock;

  // The calling thread's: the thread that runs the loops (at the outer
  // level) keeps its own windows.
  static TeamUse& OfThisThread() {
    static thread_local TeamUse use;
    return use;
  }

  bool Allowed() const { return resting_ == 0; }
  // The windows that ended while the team rested, and their wall seconds:
  // a benchmark's "quiet" run beside other jobs may have had its team rest.
  int RestedWindows() const { return restedWindows_; }
  double RestedSeconds() const { return restedSeconds_; }
  // At the start of a loop at the outer level: ends the window when its
  // time is up.
  void AtLoopStart() {
    const Clock::time_point now = Clock::now();
    if (now - windowStart_ < kWindow) return;
    const double waited = core_wait::OfThisThread();
    const std::optional<free_cores::Sample> cores = free_cores::Now();
    if (windowStart_ != Clock::time_point{})
      WindowEnded(std::chrono::duration<double>(now - windowStart_).count(), waited - waitStart_,
                  free_cores::Between(windowCores_, cores));
    else if (!measured_)
      SetUpEnded(free_cores::Between(free_cores::AtStart(), cores));
    StartWindow(now, waited, cores);
  }
  // Before the first window: the cores left free for the process, on
  // average, during its set-up; nullopt where unknown.
  void SetUpEnded(std::optional<double> free) {
    if (free && *free < kFewestFree) RestForCores();
  }
  // After a run on the team: the seconds it saved, below 0 where it lost.
  void RecordTeam(double saved) {
    saved_ += saved;
    ++teamRuns_;
    if ((measured_ && !afterWaits_) || saved_ >= -kCut) return;
    // The runs left in this window would lose as much.
    afterWaits_ = false;
    Rest(1);
    StartWindow(Clock::now(), core_wait::OfThisThread(), free_cores::Now());
  }
  // A window of wall seconds ended, in which the calling thread waited
  // that many seconds for a core, and the rest of the machine left free
  // cores for the process on average (nullopt where unknown).
  void WindowEnded(double wall, double waited, std::optional<double> free = std::nullopt) {
    const double saved = saved_;
    const int runs = teamRuns_;
    measured_ = true;
    // Runs on the team have shown whether the cores are free again.
    if (resting_ == 0 && runs > 0) afterWaits_ = false;
    saved_ = 0;
    teamRuns_ = 0;
    if (resting_ > 0) {
      --resting_;
      ++restedWindows_;
      restedSeconds_ += wall;
    } else if (runs > 0 && saved >= -kLoss * wall) {
      rest_ = kFirstRest;
    } else if (runs > 0) {
      Rest(rest_);
      rest_ = std::min(2 * rest_, kLastRest);
    }
    // Over two windows: the emulated quiet run's real-time limit stops the
    // threads 50 ms a second.
    if (waited + lastWaited_ >= kTaken * (wall + lastWall_) || (free && *free < kFewestFree))
      RestForCores();
    lastWall_ = wall;
    lastWaited_ = waited;
  }

 private:
  static constexpr Clock::duration kWindow = std::chrono::milliseconds(250);
  // A loss of a few runs of small loops on idle cores (tens of
  // microseconds each) does not rest the team; one run that waited a time
  // slice for a thread does.
  static constexpr double kLoss = 2e-3;
  // A few time slices.
  static constexpr double kCut = 4e-3;
  // Beside a busy process a core the calling thread waits for a core for
  // 0.3 to 0.6 of its time; on idle cores for almost none.
  static constexpr double kTaken = 0.2;
  // With fewer free cores the team's threads share about one: it cannot pay.
  static constexpr double kFewestFree = 2;
  static constexpr int kFirstRest = 2;
  static constexpr int kLastRest = 32;

  Clock::time_point windowStart_{};
  double waitStart_ = 0;
  std::optional<free_cores::Sample> windowCores_;
  // The window before.
  double lastWall_ = 0;
  double lastWaited_ = 0;
  double saved_ = 0;
  int teamRuns_ = 0;
  int resting_ = 0;
  int rest_ = kFirstRest;
  int restedWindows_ = 0;
  double restedSeconds_ = 0;
  bool measured_ = false;
  // No runs on the team have shown since a rest for want of cores whether
  // they are free again.
  bool afterWaits_ = false;

  void StartWindow(Clock::time_point now, double waited,
                   const std::optional<free_cores::Sample>& cores) {
    windowStart_ = now;
    waitStart_ = waited;
    windowCores_ = cores;
  }
  // For the next window at least: the team's threads would wait for cores.
  void RestForCores() {
    resting_ = std::max(resting_, 1);
    afterWaits_ = true;
  }

  void Rest(int windows) {
    saved_ = 0;
    teamRuns_ = 0;
    resting_ = windows;
  }
};

// Set in the environment, every loop of enough rows runs on the team
// however little its rows take: tests that compare thread counts so check
// every row body on several threads.
inline constexpr const char* kEveryLoopOnTeamVariable = "KALMO_EVERY_LOOP_ON_TEAM";
inline bool EveryLoopOnTeam() {
  static const bool set = std::getenv(kEveryLoopOnTeamVariable) != nullptr;
  return set;
}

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
  // Runs body(row) unless a lower row failed; keeps its error, and writes
  // the entries it made when it succeeds.
  template <typename Body>
  void Run(Body& body, int row) {
    if (Skip(row)) return;
    if (!log_) {
      try {
        body(row);
      } catch (...) {
        Keep(row, std::current_exception(), nullptr);
      }
      return;
    }
    DiagnosticsLog::Capture entries(*log_);
    try {
      body(row);
    } catch (...) {
      Keep(row, std::current_exception(), &entries);
      return;
    }
    if (!entries.Empty()) entries.Replay();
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
  // One per call site: every lambda is a type of its own.
  static LoopCost cost;
  const int count = rows.last - rows.first + 1;
  if (count <= 0) return;
  RowFailure failure(log);
  // Inside a region (a loop within a loop's row) the row's thread runs it.
  const bool nested = omp_get_level() > 0;
  const bool threads = !nested && omp_get_max_threads() > 1;
  TeamUse* use = threads && !EveryLoopOnTeam() ? &TeamUse::OfThisThread() : nullptr;
  if (use) use->AtLoopStart();
  // While the team rests, the loops' own choices wait.
  const bool allowed = !use || use->Allowed();
  const bool could = threads && count >= kMinParallelRows;
  const bool offered = could && (EveryLoopOnTeam() || (allowed && cost.TakesTeam()));
  const bool check = offered && !EveryLoopOnTeam() && cost.ChecksAlone();
  if (nested) {
    // A region of the row's thread alone, whose scratch (PerThread) is
    // then its first.
#pragma omp parallel if (false)
    {
      std::decay_t<Body> mine(body);
      for (int row = rows.first; row <= rows.last; ++row) failure.Run(mine, row);
    }
  } else if (!offered || check) {
    // Only a run that could have had the team is timed.
    const bool timed = check || (could && cost.SamplesAlone());
    const LoopCost::Clock::time_point start =
        timed ? LoopCost::Clock::now() : LoopCost::Clock::time_point{};
    const double cpuStart = timed ? LoopCost::ThreadCpu() : 0;
    // A copy, as on the team below.
    std::decay_t<Body> mine(body);
    for (int row = rows.first; row <= rows.last; ++row) failure.Run(mine, row);
    const double wall = timed ? LoopCost::Since(start) : 0;
    if (timed) AloneStretch::Add(wall, LoopCost::ThreadCpu() - cpuStart);
    if (check)
      cost.RecordCheck(wall);
    else if (timed)
      cost.RecordAloneWall(wall);
    if (!check && allowed) cost.RecordAlone();
  } else {
    // One per call site, as the cost.
    static RowDealing order;
    const std::vector<int>& dealt = order.For(count);
    const LoopCost::Clock::time_point start = LoopCost::Clock::now();
    std::atomic<double> work{0};
#pragma omp parallel
    {
      // A copy per thread: its captured values can live in registers, where
      // the shared closure would be reloaded after every store to a grid.
      std::decay_t<Body> mine(body);
      LoopCost::RowTime time;
      // The end of the region waits for every thread; the loop need not.
#pragma omp for schedule(runtime) nowait
      for (int i = 0; i < count; ++i) {
        const int index = dealt[static_cast<std::size_t>(i)];
        time.RowStarts();
        failure.Run(mine, rows.first + index);
        order.Record(index, time.RowEnded());
      }
      work.fetch_add(time.Seconds(), std::memory_order_relaxed);
    }
    order.Reorder();
    const double saved =
        cost.RecordTeam(LoopCost::Since(start), work.load(std::memory_order_relaxed));
    if (use) use->RecordTeam(saved);
  }
  failure.ThrowIfFailed();
}

// The rows a model object computes.
template <typename Body>
void ForEachOwnRow(const modelobject& o, Body&& body) {
  ForEachRow(o.log, OwnRows(o), std::forward<Body>(body));
}

// One value per OpenMP thread, for scratch space that a row body must not
// allocate. Each thread copies the initial value when it first asks for its
// own, so that what the copy allocates comes from that thread's heap, and
// each value starts a cache line of its own: scratch that one thread writes
// for every cell must share no line with another's (the example's soil
// columns took 15 % more processor time four at a time than alone with the
// copies made in turn by the calling thread).
template <typename T>
class PerThread {
 public:
  explicit PerThread(const T& initial)
      : initial_(initial), slots_(static_cast<std::size_t>(omp_get_max_threads())) {}
  T& Mine() {
    std::optional<T>& mine = slots_[static_cast<std::size_t>(omp_get_thread_num())].value;
    if (!mine) mine.emplace(initial_);
    return *mine;
  }
  // Every thread's value after the loop; the initial one for a thread that
  // did not ask for its own.
  std::vector<T> All() const {
    std::vector<T> all;
    all.reserve(slots_.size());
    for (const Slot& slot : slots_) all.push_back(slot.value ? *slot.value : initial_);
    return all;
  }

 private:
  struct alignas(64) Slot {
    std::optional<T> value;
  };
  T initial_;
  std::vector<Slot> slots_;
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
