#include "framework/cell_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/fatal_error.h"
#include "test_support.h"

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

namespace {

class CellLoopThreads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    saved_ = omp_get_max_threads();
    omp_set_num_threads(GetParam());
  }
  void TearDown() override { omp_set_num_threads(saved_); }

 private:
  int saved_ = 1;
};

// Errors planted in rows 37 and 9 of 60: row 9's code and entry are reported,
// row 37's entry never reaches the log, whatever the thread count.
TEST_P(CellLoopThreads, LowestFailingRowWins) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    CapturedLog captured;
    DiagnosticsLog& log = captured.log();
    const int code = ThrownCode([&] {
      ForEachRow(&log, RowRange{1, 60}, [&](int row) {
        if (row == 37) Fatal(log, 37, "planted in row ", row);
        if (row == 9) Fatal(log, 9, "planted in row ", row);
        if (row % 4 == 0)
          log << "WARNING: row " << row << " passed"
              << "[end-entry]";
      });
    });
    EXPECT_EQ(code, 9);
    const std::string console = captured.console();
    EXPECT_NE(console.find("planted in row 9"), std::string::npos);
    EXPECT_EQ(console.find("planted in row 37"), std::string::npos);
    // Rows below the failure always ran and wrote their entries whole.
    EXPECT_NE(console.find("row 8 passed"), std::string::npos) << console;
  }
}

TEST_P(CellLoopThreads, EveryRowRunsOnceWithoutError) {
  std::vector<std::atomic<int>> visits(101);
  ForEachRow(nullptr, RowRange{1, 100}, [&](int row) { ++visits[static_cast<std::size_t>(row)]; });
  for (int row = 1; row <= 100; ++row) EXPECT_EQ(visits[static_cast<std::size_t>(row)], 1);
  EXPECT_EQ(CountOverRows(nullptr, RowRange{1, 100}, [](int row) { return row; }), 5050);
}

TEST_P(CellLoopThreads, NonIntErrorsLeaveTheRegionUnchanged) {
  EXPECT_THROW(ForEachRow(nullptr, RowRange{1, 50},
                          [](int row) {
                            if (row == 3) throw std::runtime_error("row 3");
                          }),
               std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Threads, CellLoopThreads, ::testing::Values(1, 2, 4));

TEST(CellLoop, SmallRangesStayOnTheCallingThread) {
  std::atomic<int> others{0};
  ForEachRow(nullptr, RowRange{1, kMinParallelRows - 1}, [&](int) {
    if (omp_get_num_threads() > 1) ++others;
  });
  EXPECT_EQ(others, 0);
}

// The largest team that ran a row of a loop of empty rows.
int LargestTeam() {
  std::atomic<int> largest{0};
  ForEachRow(nullptr, RowRange{1, 30}, [&](int) {
    const int team = omp_get_num_threads();
    for (int seen = largest.load(); team > seen && !largest.compare_exchange_weak(seen, team);) {
    }
  });
  return largest;
}

class CellLoopTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = omp_get_max_threads();
    omp_set_num_threads(4);
    // A window ended, so that the set-up's free cores are not judged, and
    // one whose team saved, which slow runs on a loaded machine do not end:
    // the choices in these tests are the loops' own.
    TeamUse& use = TeamUse::OfThisThread();
    use = TeamUse();
    use.WindowEnded(0.25, 0);
    use.RecordTeam(1.0);
  }
  void TearDown() override { omp_set_num_threads(saved_); }

 private:
  int saved_ = 1;
};

// A loop's first run takes the team; empty rows take less than any team
// costs, so after its second its runs are alone until the team's trial.
TEST_F(CellLoopTeam, EmptyRowsRunAloneAfterTheFirstTwoRuns) {
  EXPECT_EQ(LargestTeam(), 4);
  EXPECT_EQ(LargestTeam(), 4);
  for (int run = 0; run < 10; ++run) EXPECT_EQ(LargestTeam(), 1);
}

// Rows are dealt heaviest first by their times in the last run on the team;
// rows of equal time, and every row before any time, keep row order, and a
// run over another number of rows starts again from row order.
TEST(RowDealing, DealsTheHeaviestRowsFirst) {
  RowDealing order;
  EXPECT_EQ(order.For(5), (std::vector<int>{0, 1, 2, 3, 4}));
  const double seconds[] = {45e-6, 294e-6, 120e-6, 294e-6, 0};
  for (int i = 0; i < 5; ++i) order.Record(i, seconds[i]);
  order.Reorder();
  EXPECT_EQ(order.For(5), (std::vector<int>{1, 3, 2, 0, 4}));
  // The next run's times reorder the order they were dealt in.
  for (int i = 0; i < 5; ++i) order.Record(i, i == 4 ? 1e-3 : 10e-6);
  order.Reorder();
  EXPECT_EQ(order.For(5), (std::vector<int>{4, 1, 3, 2, 0}));
  EXPECT_EQ(order.For(3), (std::vector<int>{0, 1, 2}));
}

// On the team a loop's rows run once each, dealt in any order, with the
// lowest failing row's error: the second run deals the rows heaviest first.
TEST_F(CellLoopTeam, RowsDealtHeaviestFirstRunOnceEach) {
  for (int run = 0; run < 3; ++run) {
    std::vector<std::atomic<int>> visits(41);
    const auto loop = [&] {
      ForEachRow(nullptr, RowRange{1, 40}, [&](int row) {
        ++visits[static_cast<std::size_t>(row)];
        // Later rows are heavier, so that heaviest first is not row order.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20 * row);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (row == 30 || row == 12) throw std::runtime_error("row " + std::to_string(row));
      });
    };
    try {
      loop();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "row 12");
    }
    // Rows above a failed one may be skipped; none runs twice, none below it is missed.
    for (int row = 1; row <= 40; ++row) {
      EXPECT_LE(visits[static_cast<std::size_t>(row)], 1) << row;
      if (row <= 12) {
        EXPECT_EQ(visits[static_cast<std::size_t>(row)], 1) << row;
      }
    }
  }
}

// The choice from given times: a run on the team is compared with the time
// of its own rows, never with a run alone of other work. Two team runs in a
// row that lost send the loop alone; the team is tried after 64 runs alone,
// and after twice as many each time the trial lost, at most 4096. (Losing
// runs take ten times their rows: other tests' runs alone may have set the
// stretch a little above 1.)
TEST(LoopCost, KeepsTheTeamWhileItPaysAndTriesItLessOftenWhileItLoses) {
  LoopCost cost;
  EXPECT_TRUE(cost.TakesTeam());
  cost.RecordTeam(600e-6, 50e-6);
  EXPECT_TRUE(cost.TakesTeam());
  cost.RecordTeam(600e-6, 50e-6);
  int wait = 64;
  for (int trial = 0; trial < 8; ++trial) {
    for (int run = 0; run < wait; ++run) {
      EXPECT_FALSE(cost.TakesTeam()) << "trial " << trial << ", run " << run;
      cost.RecordAlone();
    }
    EXPECT_TRUE(cost.TakesTeam()) << "trial " << trial;
    cost.RecordTeam(600e-6, 50e-6);
    wait = std::min(2 * wait, 4096);
  }
  EXPECT_EQ(wait, 4096);
  // A trial that won keeps the team however long its rows take, and one
  // slow run among fast ones leaves it on the team.
  for (int run = 0; run < wait; ++run) cost.RecordAlone();
  EXPECT_TRUE(cost.TakesTeam());
  cost.RecordTeam(20e-6, 50e-6);
  for (int run = 0; run < 1000; ++run) {
    EXPECT_TRUE(cost.TakesTeam()) << "run " << run;
    if (run % 100 == 50)
      cost.RecordTeam(60e-3, 1e-3);
    else
      cost.RecordTeam(run % 2 ? 2e-3 : 1e-5, run % 2 ? 6e-3 : 3e-5);
  }
  // Two slow runs in a row leave the team, whose next trial is after 64
  // runs again.
  cost.RecordTeam(3e-3, 100e-6);
  EXPECT_TRUE(cost.TakesTeam());
  cost.RecordTeam(3e-3, 100e-6);
  for (int run = 0; run < 64; ++run) {
    EXPECT_FALSE(cost.TakesTeam()) << "run " << run;
    cost.RecordAlone();
  }
  EXPECT_TRUE(cost.TakesTeam());
}

// Where runs alone take twice their processor time (each thread waits for
// a core half the time), a team run that takes 1.5 times its rows'
// processor time still pays; the figure follows the runs alone back to 1.
TEST(LoopCost, ATeamRunIsWeighedAgainstRunsAloneStretchedByTheLoad) {
  for (int run = 0; run < 200; ++run) AloneStretch::Add(2e-3, 1e-3);
  EXPECT_NEAR(AloneStretch::Now(), 2.0, 1e-6);
  LoopCost cost;
  for (int run = 0; run < 10; ++run) {
    cost.RecordTeam(1.5e-3, 1e-3);
    EXPECT_TRUE(cost.TakesTeam()) << "run " << run;
  }
  for (int run = 0; run < 200; ++run) AloneStretch::Add(1e-3, 1e-3);
  EXPECT_NEAR(AloneStretch::Now(), 1.0, 1e-6);
  cost.RecordTeam(1.5e-3, 1e-3);
  cost.RecordTeam(1.5e-3, 1e-3);
  EXPECT_FALSE(cost.TakesTeam());
}

// A trial of the team after runs alone is weighed against the loop's own
// timed runs alone as well: a small loop whose rows' time on the team
// overstates its runs alone loses its trial, and waits twice as long for
// the next; a trial faster than its runs alone keeps the team, whose runs
// are then weighed against their rows' time again.
TEST(LoopCost, WeighsATrialAgainstTheLoopsOwnRunsAlone) {
  for (int run = 0; run < 200; ++run) AloneStretch::Add(1e-3, 1e-3);
  LoopCost cost;
  cost.RecordTeam(600e-6, 50e-6);
  cost.RecordTeam(600e-6, 50e-6);
  const auto runAlone = [&](int runs, double wall) {
    for (int run = 0; run < runs; ++run) {
      ASSERT_FALSE(cost.TakesTeam()) << run;
      cost.RecordAlone();
      cost.RecordAloneWall(wall);
    }
  };
  runAlone(64, 4e-6);
  ASSERT_TRUE(cost.TakesTeam());
  // Its rows took 20 µs: by their time alone the trial would pay.
  cost.RecordTeam(15e-6, 20e-6);
  runAlone(128, 4e-6);
  ASSERT_TRUE(cost.TakesTeam());
  cost.RecordTeam(3e-6, 20e-6);
  for (int run = 0; run < 100; ++run) {
    ASSERT_TRUE(cost.TakesTeam()) << run;
    cost.RecordTeam(10e-6, 20e-6);
  }
}

// A loop on the team whose runs were less than twice as fast as their rows'
// time runs alone after 64 runs on the team, then after 128, ...: it leaves
// the team where that run alone was as fast as the team's runs since the
// last check, and keeps it otherwise; one twice as fast is not checked.
TEST(LoopCost, ChecksASmallLoopsTeamAgainstARunAlone) {
  for (int run = 0; run < 200; ++run) AloneStretch::Add(1e-3, 1e-3);
  LoopCost small;
  int runs = 0;
  for (const int after : {64, 128, 256}) {
    for (int run = 0; run < after; ++run, ++runs) {
      ASSERT_TRUE(small.TakesTeam());
      ASSERT_FALSE(small.ChecksAlone()) << runs;
      small.RecordTeam(6e-6, 10e-6);
    }
    ASSERT_TRUE(small.ChecksAlone());
    small.RecordCheck(8e-6);
  }
  for (int run = 0; run < 512; ++run) small.RecordTeam(6e-6, 10e-6);
  ASSERT_TRUE(small.ChecksAlone());
  small.RecordCheck(5e-6);
  // Its trials, faster than the checks' runs alone, win: each check that
  // sends it alone doubles the wait for the next.
  for (const int wait : {128, 256, 512, 1024, 2048, 4096, 4096}) {
    EXPECT_FALSE(small.ChecksAlone());
    for (int run = 0; run < wait; ++run) {
      ASSERT_FALSE(small.TakesTeam()) << wait << ", run " << run;
      small.RecordAlone();
    }
    ASSERT_TRUE(small.TakesTeam()) << wait;
    small.RecordTeam(4e-6, 10e-6);
    for (int run = 1; run < 512; ++run) small.RecordTeam(6e-6, 10e-6);
    ASSERT_TRUE(small.ChecksAlone());
    small.RecordCheck(5e-6);
  }

  LoopCost large;
  for (int run = 0; run < 5000; ++run) {
    large.RecordTeam(1.5e-3, 6e-3);
    ASSERT_FALSE(large.ChecksAlone()) << run;
  }
}

// The process's choice from given windows where the calling thread got its
// core: one without runs on the team, or whose runs lost less than a few
// small loops' trials on idle cores, keeps the team; one that lost a time
// slice rests it for two windows, then twice as many each time the next
// window on the team lost again, at most 32; a window that saved starts the
// rests from two again.
TEST(TeamUse, RestsTheTeamLongerEachTimeItsWindowLost) {
  constexpr double kWindow = 0.25;
  TeamUse use;
  const auto restsFor = [&](const char* what) {
    int windows = 0;
    for (; !use.Allowed() && windows < 100; ++windows) use.WindowEnded(kWindow, 0);
    EXPECT_TRUE(use.Allowed()) << what;
    return windows;
  };
  EXPECT_TRUE(use.Allowed());
  use.WindowEnded(kWindow, 0);
  for (int run = 0; run < 4; ++run) use.RecordTeam(-100e-6);
  use.WindowEnded(kWindow, 0);
  EXPECT_TRUE(use.Allowed());
  for (const int rest : {2, 4, 8, 16, 32, 32}) {
    use.RecordTeam(5e-3);
    use.RecordTeam(-8e-3);
    use.WindowEnded(kWindow, 0);
    EXPECT_EQ(restsFor("after a loss"), rest);
  }
  use.RecordTeam(-3e-3);
  use.RecordTeam(4e-3);
  use.WindowEnded(kWindow, 0);
  EXPECT_TRUE(use.Allowed());
  use.RecordTeam(-3e-3);
  use.WindowEnded(kWindow, 0);
  EXPECT_EQ(restsFor("after a saving window"), 2);
  // After the first window, runs that lose a few time slices leave the team
  // until the window ends: on idle cores the kernel may stop a thread a
  // moment.
  for (int run = 0; run < 10; ++run) use.RecordTeam(-10e-3);
  EXPECT_TRUE(use.Allowed());
  use.WindowEnded(kWindow, 0);
  EXPECT_EQ(restsFor("after a window that lost"), 4);
}

// In the first window, before any window showed whether the cores are free,
// runs that lose a few time slices in all rest the team at once, also where
// some of them saved, for the rest of the window and the next.
TEST(TeamUse, RestsAtOnceWhereTheFirstRunsLose) {
  for (const double saving : {0.0, 1e-3}) {
    TeamUse use;
    use.RecordTeam(saving);
    for (int run = 0; run < 4; ++run) use.RecordTeam(-1e-3);
    EXPECT_TRUE(use.Allowed()) << saving;
    use.RecordTeam(-1.5e-3);
    EXPECT_FALSE(use.Allowed()) << saving;
    use.WindowEnded(0.2, 0);
    EXPECT_TRUE(use.Allowed()) << saving;
  }
}

// After a rest for the calling thread's waits the team is tried as in the
// first window: runs that lose a few time slices in all rest it at once,
// for the rest of the window and the next. A window with runs on the team
// ends that; a rest for lost runs does not start it.
TEST(TeamUse, RestsAtOnceWhereTheRunsAfterARestForWaitsLose) {
  constexpr double kWindow = 0.25;
  TeamUse use;
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0);
  for (int window = 0; window < 2; ++window) use.WindowEnded(kWindow, 0.5 * kWindow);
  ASSERT_FALSE(use.Allowed());
  // A window without runs on the team shows nothing.
  for (int window = 0; window < 3; ++window) use.WindowEnded(kWindow, 0.02 * kWindow);
  ASSERT_TRUE(use.Allowed());
  for (int run = 0; run < 4; ++run) use.RecordTeam(-1e-3);
  EXPECT_TRUE(use.Allowed());
  use.RecordTeam(-1.5e-3);
  EXPECT_FALSE(use.Allowed());
  use.WindowEnded(kWindow, 0.02 * kWindow);
  ASSERT_TRUE(use.Allowed());
  // The next window's runs are judged when it ends.
  for (int run = 0; run < 10; ++run) use.RecordTeam(-10e-3);
  EXPECT_TRUE(use.Allowed());
  use.WindowEnded(kWindow, 0.02 * kWindow);
  EXPECT_FALSE(use.Allowed());
  // Once runs on the team showed the cores, the same losses wait for the
  // window's end.
  for (int window = 0; window < 2; ++window) use.WindowEnded(kWindow, 0);
  ASSERT_TRUE(use.Allowed());
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0);
  for (int run = 0; run < 10; ++run) use.RecordTeam(-10e-3);
  EXPECT_TRUE(use.Allowed());
}

// Two windows in which the calling thread waited for a core for a fifth of
// their time or more rest the team for the next, however its runs did, and
// the rest lasts while the waits do; two windows of short waits end it. One
// wait of 50 ms among short ones does not rest it. (Beside a busy process a
// core the calling thread waits for 0.3 to 0.6 of its time.)
TEST(TeamUse, RestsWhileTheCallingThreadWaitsForACore) {
  constexpr double kWindow = 0.25;
  TeamUse use;
  use.WindowEnded(kWindow, 0);
  use.WindowEnded(kWindow, 0.05);
  EXPECT_TRUE(use.Allowed());
  use.WindowEnded(kWindow, 0);
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0.1 * kWindow);
  EXPECT_TRUE(use.Allowed());
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0.35 * kWindow);
  EXPECT_FALSE(use.Allowed());
  for (int window = 0; window < 50; ++window) {
    use.WindowEnded(kWindow, 0.5 * kWindow);
    EXPECT_FALSE(use.Allowed()) << window;
  }
  use.WindowEnded(kWindow, 0.02 * kWindow);
  EXPECT_FALSE(use.Allowed());
  use.WindowEnded(kWindow, 0.02 * kWindow);
  EXPECT_TRUE(use.Allowed());
  // A rest for lost runs outlasts the waits. (A run that saved shows the
  // cores free again first: see RestsAtOnceWhereTheRunsAfterARestForWaitsLose.)
  use.RecordTeam(1e-3);
  use.WindowEnded(kWindow, 0.3 * kWindow);
  use.RecordTeam(-8e-3);
  use.WindowEnded(kWindow, 0.2 * kWindow);
  int windows = 0;
  for (; !use.Allowed() && windows < 100; ++windows) use.WindowEnded(kWindow, 0);
  EXPECT_EQ(windows, 2);
}

// A window in which the rest of the machine left the process fewer than
// two cores rests the team for the next, however its runs did and however
// little the calling thread waited, while that lasts; a window whose free
// cores are unknown changes nothing. After such a rest the team is tried as
// in the first window.
TEST(TeamUse, RestsWhileFewCoresAreFree) {
  constexpr double kWindow = 0.25;
  TeamUse use;
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0, 2.5);
  EXPECT_TRUE(use.Allowed());
  use.RecordTeam(40e-3);
  use.WindowEnded(kWindow, 0, 1.9);
  EXPECT_FALSE(use.Allowed());
  for (int window = 0; window < 50; ++window) {
    use.WindowEnded(kWindow, 0, 0.9);
    EXPECT_FALSE(use.Allowed()) << window;
  }
  use.WindowEnded(kWindow, 0, std::nullopt);
  EXPECT_TRUE(use.Allowed());
  use.WindowEnded(kWindow, 0, 1.0);
  use.WindowEnded(kWindow, 0, 7.5);
  ASSERT_TRUE(use.Allowed());
  for (int run = 0; run < 4; ++run) use.RecordTeam(-1e-3);
  EXPECT_TRUE(use.Allowed());
  use.RecordTeam(-1.5e-3);
  EXPECT_FALSE(use.Allowed());
}

// Only the windows that the team spent resting count as rested, each with
// its own length.
TEST(TeamUse, CountsTheWindowsItRested) {
  TeamUse use;
  use.RecordTeam(40e-3);
  use.WindowEnded(0.25, 0, 7.5);
  use.WindowEnded(0.30, 0, 1.5);
  EXPECT_EQ(use.RestedWindows(), 0);
  use.WindowEnded(0.20, 0, 1.5);
  use.WindowEnded(0.40, 0, 7.5);
  use.WindowEnded(0.50, 0, 7.5);
  EXPECT_TRUE(use.Allowed());
  EXPECT_EQ(use.RestedWindows(), 2);
  EXPECT_DOUBLE_EQ(use.RestedSeconds(), 0.20 + 0.40);
}

// The set-up's free cores judge the first window as a window's judge the
// next: beside a busy process a core the loops' first runs are alone.
TEST(TeamUse, TheSetUpsFreeCoresJudgeTheFirstWindow) {
  constexpr double kWindow = 0.25;
  const struct {
    std::optional<double> free;
    bool allowed;
  } cases[] = {{std::nullopt, true}, {7.8, true}, {2.0, true}, {1.9, false}, {0.1, false}};
  for (const auto& c : cases) {
    TeamUse use;
    use.SetUpEnded(c.free);
    EXPECT_EQ(use.Allowed(), c.allowed) << c.free.value_or(-1);
    use.WindowEnded(kWindow, 0, 7.8);
    EXPECT_TRUE(use.Allowed()) << c.free.value_or(-1);
  }
}

// While the team rests every loop runs alone, its first runs too, which
// take the team once it may. (On a thread of its own: the choice is the
// calling thread's.)
TEST(TeamUse, WhileTheTeamRestsEveryLoopRunsAlone) {
  std::thread([] {
    omp_set_num_threads(4);
    TeamUse& use = TeamUse::OfThisThread();
    use.WindowEnded(0.25, 0);
    use.RecordTeam(-1.0);
    use.WindowEnded(0.25, 0);
    // One loop of its own, whose first run would take the team.
    const auto largestTeam = [] {
      std::atomic<int> largest{0};
      ForEachRow(nullptr, RowRange{1, 30},
                 [&](int) { largest.store(std::max(largest.load(), omp_get_num_threads())); });
      return largest.load();
    };
    ASSERT_FALSE(use.Allowed());
    for (int run = 0; run < 100; ++run) EXPECT_EQ(largestTeam(), 1);
    use.WindowEnded(0.25, 0);
    use.WindowEnded(0.25, 0);
    ASSERT_TRUE(use.Allowed());
    EXPECT_EQ(largestTeam(), 4);
  }).join();
}

// A loop inside a row of a loop on the team runs on the row's thread, whose
// scratch is its own.
TEST_F(CellLoopTeam, LoopsInsideARowStayOnItsThread) {
  std::atomic<int> rows{0}, teams{0}, counted{0};
  ForEachRow(nullptr, RowRange{1, 8}, [&](int) {
    // A loop's first run takes the team; a later one may have run alone.
    const bool onTeam = omp_get_num_threads() > 1;
    PerThread<int> scratch(0);
    ForEachRow(nullptr, RowRange{1, 16}, [&](int) {
      ++scratch.Mine();
      ++rows;
      if (onTeam && omp_get_num_threads() > 1) ++teams;
    });
    for (int n : scratch.All()) counted += n;
  });
  EXPECT_EQ(rows, 128);
  EXPECT_EQ(counted, 128);
  EXPECT_EQ(teams, 0);
}

// Each thread's value starts a cache line of its own, and a thread that
// never asked for its value shows the initial one after the loop.
TEST_F(CellLoopTeam, PerThreadValuesShareNoCacheLine) {
  PerThread<int> values(7);
  std::vector<std::uintptr_t> addresses(4, 0);
#pragma omp parallel num_threads(4)
  {
    const int t = omp_get_thread_num();
    if (t != 2) {
      int& mine = values.Mine();
      mine += t;
      addresses[static_cast<std::size_t>(t)] = reinterpret_cast<std::uintptr_t>(&mine);
    }
  }
  EXPECT_EQ(values.All(), (std::vector<int>{7, 8, 7, 10}));
  for (int t : {0, 1, 3}) EXPECT_EQ(addresses[static_cast<std::size_t>(t)] % 64, 0U) << t;
}

TEST(FatalError, EntryReadsAsTheChainOfInsertions) {
  CapturedLog captured;
  EXPECT_EQ(ThrownCode([&] { FatalOpen(captured.log(), 21, std::string("a&b.asc"), "!"); }), 21);
  const std::string xml = captured.FinishXml();
  EXPECT_NE(captured.console().find("error opening a&b.asc!"), std::string::npos);
  EXPECT_NE(xml.find("<line level=\"0\" description= \"error opening a&amp;b.asc!\"/>"),
            std::string::npos)
      << xml;
}

}  // namespace
