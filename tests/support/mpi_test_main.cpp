// Runs the MPI test suite on every process; the job fails when any process
// fails. Only process 0 prints the full report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/parallel.h"

namespace {
// Reports the failed assertions of a process other than 0, which prints no
// full report of its own.
class FailurePrinter : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::fprintf(stderr, "[rank %d] %s:%d: %s\n", Parallel::Rank(), result.file_name(),
                 result.line_number(), result.summary());
  }
};

// Ends the whole job at a process's first failed assertion, once it is
// printed. A process that failed leaves its test (or the rest of it) while
// the others go on into the test's next exchange or a fixture's barrier,
// where they would wait for it for ever.
class EndJobOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::fprintf(stderr,
                 "[rank %d] ends the job after this failure: the other processes would "
                 "wait for it in their next exchange\n",
                 Parallel::Rank());
    std::fflush(stdout);
    std::fflush(stderr);
    // The launcher forwards what a process printed on its own time; an abort
    // at once may tear the job down before it does (MPICH's often did).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Parallel::Abort(1);
  }
};
}  // namespace

int main(int argc, char** argv) {
  Parallel::Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (Parallel::Rank() != 0) {
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
  }
  // A single process has no one to wait for it: it reports every failure.
  if (Parallel::Size() > 1) listeners.Append(new EndJobOnFailure);
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  Parallel::AllReduceMax(&failed, 1);
  Parallel::Finalize();
  return failed;
}
