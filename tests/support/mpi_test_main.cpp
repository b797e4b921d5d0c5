// Runs the MPI test suite on every process; the job fails when any process
// fails. Only process 0 prints the full report.
#include <gtest/gtest.h>

#include <cstdio>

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
}  // namespace

int main(int argc, char** argv) {
  Parallel::Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (Parallel::Rank() != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
  }
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  Parallel::AllReduceMax(&failed, 1);
  Parallel::Finalize();
  return failed;
}
