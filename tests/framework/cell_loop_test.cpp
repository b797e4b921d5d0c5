#include "framework/cell_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>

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
