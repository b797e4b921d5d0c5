#include "framework/memory_handling.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "framework/error_word.h"
#include "framework/grid_registry.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

std::vector<std::int64_t> BlockRows(std::int64_t f, std::int64_t l, std::int64_t m) {
  std::vector<std::int64_t> rows;
  for (const auto& b : memory_handling::PlanMatrixBlocks(f, l, m)) rows.push_back(b.rows);
  return rows;
}

// Blocks as the allocation laid them out: a new block starts wherever a row
// does not follow the previous one directly.
std::vector<std::int64_t> AllocatedBlockRows(Grid g, std::int64_t f, std::int64_t l,
                                             std::int64_t m) {
  std::vector<std::int64_t> rows;
  for (std::int64_t r = f; r <= l; ++r) {
    if (r == f || g[r] != g[r - 1] + (m + 1)) rows.push_back(0);
    ++rows.back();
  }
  return rows;
}

}  // namespace

TEST(MemoryHandling, BlockSplittingFollowsTheHalvingRule) {
  struct Case {
    std::int64_t f, l, m;
    std::vector<std::int64_t> rows;
  };
  const Case cases[] = {{1, 1000, 1000, {523, 261, 130, 86}},
                        {1, 100, 100, {81, 10, 9}},
                        {1, 5000, 5000, {3354, 838, 419, 389}},
                        {3, 5, 4, {2, 1}}};
  kalmo_test::CapturedLog c;
  memory_handling mh;
  mh.log = &c.log();
  for (const Case& k : cases) {
    EXPECT_EQ(BlockRows(k.f, k.l, k.m), k.rows) << k.l << "x" << k.m;
    Grid g = mh.matrix(k.f, k.l, 1, k.m, k.l);
    EXPECT_EQ(AllocatedBlockRows(g, k.f, k.l, k.m), k.rows);
    mh.FreeMatrix(g, k.f, k.l, 1, k.m, k.l);
  }
}

TEST(MemoryHandling, PartialGridHasNullRowsOutsideItsRange) {
  memory_handling mh;
  Grid g = mh.matrix(3, 5, 1, 4, 10);
  for (int r : {0, 1, 2, 6, 7, 8, 9, 10}) EXPECT_EQ(g[r], nullptr) << r;
  for (int r = 3; r <= 5; ++r)
    for (int c = 0; c <= 4; ++c) EXPECT_EQ(g[r][c], 0.0);
  EXPECT_EQ(g[4], g[3] + 5);
  EXPECT_NE(g[5], g[4] + 5);
  mh.FreeMatrix(g, 3, 5, 1, 4, 10);
}

TEST(MemoryHandling, KeptRowsKeepTheirValuesAtTheGridsAddress) {
  // 100 rows of 100 columns lie in three blocks; the kept rows span two.
  kalmo_test::CapturedLog c;
  memory_handling mh;
  mh.log = &c.log();
  Grid g = mh.matrix(1, 100, 1, 100, 100);
  for (int r = 1; r <= 100; ++r)
    for (int col = 0; col <= 100; ++col) g[r][col] = r * 1000.0 + col;
  const Grid address = g;
  mh.KeepMatrixRows(g, 1, 100, 75, 88, 100);
  EXPECT_EQ(g, address);
  for (int r = 1; r <= 100; ++r) {
    if (r < 75 || r > 88) {
      EXPECT_EQ(g[r], nullptr) << r;
      continue;
    }
    for (int col = 0; col <= 100; ++col) ASSERT_EQ(g[r][col], r * 1000.0 + col) << r << "," << col;
  }
  EXPECT_EQ(AllocatedBlockRows(g, 75, 88, 100), BlockRows(75, 88, 100));
  mh.FreeMatrix(g, 75, 88, 1, 100, 100);
}

// An object owns the grids and stacks it makes: whatever it has not freed
// when it goes (a run refused before its teardown), it frees then, in the
// shape it made it, and a grid freed through another object is freed once.
// Before, a refused or failed run left every grid of its objects behind (a
// leak report under the sanitizer and its exit code 1 in place of the run's).
TEST(MemoryHandling, AnObjectFreesWhatItMadeAndNobodyFreedWhenItGoes) {
  const std::vector<RowExtent> stored = {{2, 3}, {0, -1}, {1, 4}};  // rows 1..3
  struct Case {
    const char* what;
    // Makes arrays through maker, frees some of them through either object.
    std::function<void(memory_handling& maker, memory_handling& other)> make;
    // The arrays each holds then.
    std::size_t makersLeft, othersLeft;
  };
  const Case cases[] = {
      {"grids, a trimmed grid and a stack, none freed",
       [&stored](memory_handling& m, memory_handling&) {
         m.matrix(1, 100, 1, 100, 100);
         m.matrix(3, 5, 1, 4, 10);
         m.TrimmedMatrix(1, 3, 4, 3, stored);
         m.Alloc3DMatrix(1, 3, 1, 4, 2, 3, &stored);
       },
       4, 0},
      {"some freed by the maker, some through another object",
       [](memory_handling& m, memory_handling& other) {
         Grid a = m.matrix(1, 4, 1, 4, 4);
         Grid b = m.matrix(1, 4, 1, 4, 4);
         Stack s = m.Alloc3DMatrix(1, 4, 1, 4, 3, 4);
         m.FreeMatrix(a, 1, 4, 1, 4, 4);
         other.Free3DMatrix(s, 1, 4);
         other.FreeMatrix(b, 1, 4, 1, 4, 4);
         m.matrix(2, 3, 1, 4, 4);
       },
       1, 0},
      {"grids whose rows were kept, whole and trimmed: the maker frees the kept rows",
       [&stored](memory_handling& m, memory_handling&) {
         Grid g = m.matrix(1, 100, 1, 100, 100);
         m.KeepMatrixRows(g, 1, 100, 75, 88, 100);
         Grid t = m.matrix(1, 3, 1, 4, 3);
         m.KeepMatrixRows(t, 1, 3, 2, 3, 4, stored);
       },
       2, 0},
      {"what another object made stays with it",
       [](memory_handling&, memory_handling& other) { other.matrix(1, 2, 1, 2, 2); }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = memory_handling::ArraysHeld();
    const std::size_t bytes = kalmo_test::HeapBytesInUse();
    {
      memory_handling other;
      {
        memory_handling maker;
        c.make(maker, other);
        EXPECT_EQ(memory_handling::ArraysHeld(), before + c.makersLeft + c.othersLeft);
      }
      EXPECT_EQ(memory_handling::ArraysHeld(), before + c.othersLeft);
    }
    EXPECT_EQ(memory_handling::ArraysHeld(), before);
    // What the table of arrays keeps of its own aside, the heap holds what
    // it held: the grids (one of 80 KiB) are gone.
    EXPECT_LT(kalmo_test::HeapBytesInUse(), bytes + 4096);
  }
}

// A stack whose levels no memory holds fails at its first row's values,
// after its row and column pointers were made: those go with the failure.
// Before, they stayed behind (the sanitizer's leak report). The process's
// bytes in use are the same after the failure as before it.
TEST(MemoryHandling, AFailedStackHoldsNothingOfWhatItMade) {
  memory_handling mh;  // without a log: the failure makes no entry
  const auto fail = [&mh] { mh.Alloc3DMatrix(1, 3, 1, 4, std::int64_t{1} << 40, 3); };
  // The first such failure of a process sets up what malloc and unwinding
  // keep for the next.
  EXPECT_EQ(kalmo_test::ThrownCode(fail), 1);
  const std::size_t arrays = memory_handling::ArraysHeld();
  const std::size_t before = kalmo_test::HeapBytesInUse();
  EXPECT_EQ(kalmo_test::ThrownCode(fail), 1);
  EXPECT_EQ(kalmo_test::HeapBytesInUse(), before);
  EXPECT_EQ(memory_handling::ArraysHeld(), arrays);
}

TEST(MemoryHandling, ZeroTotalRowsSizesPointersByLastRow) {
  memory_handling mh;
  Grid g = mh.matrix(1, 7, 1, 3, 0);
  for (int r = 1; r <= 7; ++r) g[r][3] = r;  // valgrind/ASan would flag a short array
  EXPECT_EQ(g[0], nullptr);
  mh.FreeMatrix(g, 1, 7, 1, 3, 0);
}

TEST(MemoryHandling, TooLongRowsFailWithCodeOne) {
  kalmo_test::CapturedLog c;
  memory_handling mh;
  mh.log = &c.log();
  try {
    mh.matrix(1, 2, 1, 300000000, 2);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  EXPECT_NE(c.console().find("too long matrix rows"), std::string::npos);
}

TEST(MemoryHandling, NullGridsAndStacksAreIgnored) {
  kalmo_test::CapturedLog c;
  memory_handling mh;
  mh.log = &c.log();
  // A row length that a grid with rows would fail on: a null grid is not
  // even checked.
  EXPECT_EQ(kalmo_test::ThrownCode([&] { mh.FreeMatrix(nullptr, 1, 2, 1, 300000000, 2); }), 0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { mh.FreeMatrix(nullptr, 1, 10, 1, 10, 10); }), 0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { mh.Free3DMatrix(nullptr, 1, 10); }), 0);
  EXPECT_EQ(c.console(), "");
}

TEST(MemoryHandling, CeilLog2) {
  const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {1000, 10}};
  for (auto [x, k] : cases) EXPECT_EQ(memory_handling::CeilLog2(x), k) << x;
}

TEST(MemoryHandling, StackLevelsLieInOneBlockPerRow) {
  memory_handling mh;
  Stack s = mh.Alloc3DMatrix(1, 2, 1, 3, 4, 2);
  EXPECT_EQ(&s[2][3][4], s[2][0] + 3 * 5 + 4);
  for (int m = 2; m <= 3; ++m) EXPECT_EQ(s[1][m], s[1][m - 1] + 5);
  EXPECT_EQ(s[0], nullptr);
  EXPECT_EQ(s[2][3][4], 0.0);
  mh.Free3DMatrix(s, 1, 2);
}

// Rows with stored columns hold those cells alone, each apart from every
// other; the other columns and column 0 share the row's spare cell. A row the
// table does not reach is laid out whole.
TEST(MemoryHandling, StackRowsWithStoredColumnsHoldOnlyTheirCells) {
  struct Case {
    int row;
    int first, last;  // stored columns after clamping to 1..5; first > last: none
  };
  const Case cases[] = {{1, 2, 4}, {2, 1, 0}, {3, 1, 5}, {4, 5, 5}};
  const std::vector<RowExtent> stored = {{}, {2, 4}, {0, -1}, {-3, 9}, {5, 5}};
  constexpr int kLevels = 3, kColumns = 5, kRows = 5;
  memory_handling mh;
  Stack s = mh.Alloc3DMatrix(1, kRows, 1, kColumns, kLevels, kRows, &stored);
  for (const Case& k : cases) {
    const double* spare = s[k.row][0];
    for (int c = 1; c <= kColumns; ++c) {
      const bool kept = c >= k.first && c <= k.last;
      if (!kept) {
        EXPECT_EQ(s[k.row][c], spare) << k.row << " " << c;
        continue;
      }
      EXPECT_EQ(s[k.row][c], spare + (c - k.first + 1) * (kLevels + 1)) << k.row << " " << c;
      for (int l = 0; l <= kLevels; ++l) {
        EXPECT_EQ(s[k.row][c][l], 0.0);
        s[k.row][c][l] = 100 * k.row + 10 * c + l;
      }
    }
    for (int c = k.first; c <= k.last; ++c)
      for (int l = 0; l <= kLevels; ++l) EXPECT_EQ(s[k.row][c][l], 100 * k.row + 10 * c + l);
    for (int l = 0; l <= kLevels; ++l) EXPECT_EQ(spare[l], 0.0) << k.row;
  }
  for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(s[5][c], s[5][0] + c * (kLevels + 1));
  mh.Free3DMatrix(s, 1, kRows);
}

// A trimmed grid's row holds its columns (clamped to 1..m) alone, zeroed and
// apart from every other row's; a row without columns, and one the table
// does not reach, has no storage at all, so a stray read of it fails at once.
TEST(MemoryHandling, TrimmedGridRowsHoldOnlyTheirColumns) {
  constexpr int kColumns = 5;
  const std::vector<RowExtent> stored = {{2, 4}, {0, -1}, {-3, 9}, {5, 5}};  // rows 2..5
  memory_handling mh;
  Grid g = mh.TrimmedMatrix(2, 6, kColumns, 7, stored);
  EXPECT_EQ(g[1], nullptr);
  EXPECT_EQ(g[3], nullptr);
  EXPECT_EQ(g[6], nullptr) << "past the table";
  EXPECT_EQ(g[7], nullptr);
  const std::pair<int, RowExtent> rows[] = {{2, {2, 4}}, {4, {1, 5}}, {5, {5, 5}}};
  for (const auto& [r, e] : rows)
    for (int c = e.first; c <= e.last; ++c) {
      EXPECT_EQ(g[r][c], 0.0);
      g[r][c] = 10 * r + c;
    }
  for (const auto& [r, e] : rows)
    for (int c = e.first; c <= e.last; ++c) EXPECT_EQ(g[r][c], 10 * r + c);
  // Each row is its columns' block, one value a column.
  EXPECT_EQ(&g[2][4] - &g[2][2], 2);
  EXPECT_EQ(&g[4][5] - &g[4][1], 4);
  mh.FreeTrimmedMatrix(g, 2, 6, kColumns, stored);
}

// A cell grid holds whole rows until the zones are ranked, and afterwards
// only each row's stored columns, the others reported by a checked build.
TEST(MemoryHandling, CellGridsHoldTheStoredColumnsOnceTheZonesAreRanked) {
  kalmo_test::CapturedLog c;
  const std::vector<RowExtent> stored = {{0, -1}, {2, 3}, {0, -1}, {1, 5}};  // rows 0..3
  struct Case {
    const std::vector<RowExtent>* stored;
    RowRange row1, row2, row3;
  } cases[] = {{nullptr, {1, 5}, {1, 5}, {1, 5}}, {&stored, {2, 3}, {1, 0}, {1, 5}}};
  for (const Case& k : cases) {
    auto o = kalmo_test::ModelObjectBuilder(c.log()).Size(5, 4).StoredColumns(k.stored).Build();
    const RowRange expected[] = {k.row1, k.row2, k.row3};
    Grid g = o->NewCellGrid({1, 3});
    for (int r = 1; r <= 3; ++r) {
      const RowRange columns = o->StoredColumnsOf(r);
      EXPECT_EQ(columns.first, expected[r - 1].first);
      EXPECT_EQ(columns.last, expected[r - 1].last);
      EXPECT_EQ(g[r] == nullptr, columns.first > columns.last) << "row " << r;
      for (int c = columns.first; c <= columns.last; ++c) g[r][c] = r * 10 + c;
      for (int c = columns.first; c <= columns.last; ++c) EXPECT_EQ(g[r][c], r * 10 + c);
    }
    EXPECT_EQ(g[4], nullptr);
    o->FreeCellGrid(g, {1, 3});
  }
}

TEST(MemoryHandling, AllocZeroedTakesSixtyFourBitSizesAndReportsFailure) {
  kalmo_test::CapturedLog c;
  memory_handling mh;
  mh.log = &c.log();
  mh.name = "probe";
  void* p = mh.AllocZeroed(std::int64_t{3} << 20, 5);
  EXPECT_EQ(static_cast<char*>(p)[(3 << 20) - 1], 0);
  std::free(p);
  try {
    mh.AllocZeroed(std::int64_t{1} << 62, 7);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 81);
  }
  EXPECT_NE(c.console().find("memory allocation error in probe (7"), std::string::npos);
}

// The set-up of a basin whose need lies within the estimate's slack stopped
// at an allocation that failed with "memory allocation error 2 in
// matrix()" and nothing more. Every way of the framework's allocations now
// names in its FATAL entry what was being allocated and for whom, and where
// it knows how much it needed, that and the room its tightest limit left
// the process. Under a data limit 256 MiB above what the process holds, each
// asks for about 1 GiB.
TEST(MemoryHandling, FailedAllocationsNameTheirNeedTheLimitAndTheirOwner) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  std::uint64_t heldKiB = 0;
  {
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;)
      if (word == "VmData:" && status >> heldKiB) break;
  }
  ASSERT_GT(heldKiB, 0u);
  const std::uint64_t limitMiB = (heldKiB >> 10) + 256;
  struct rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(limitMiB << 20);
  ASSERT_LE(limited.rlim_cur, saved.rlim_max);

  volatile char kept = 0;
  const RowExtent wholeRow{1, (1 << 27) - 1};
  struct Case {
    const char* what;
    int code;
    std::function<void(memory_handling&, DiagnosticsLog&)> allocate;
    // The words of the entry, and what it says is needed: 1000 rows of
    // 131072 doubles are 1000 MiB, 2^27 doubles a row are 1 GiB.
    std::string words;
  };
  const Case cases[] = {
      {"grid rows", 1,
       [](memory_handling& m, DiagnosticsLog&) { m.matrix(1, 1000, 1, 131071, 1000); },
       "memory allocation error 2 in matrix(): probe needs 1000 MiB more for a grid of rows 1 to "
       "1000 of 131071 columns, but "},
      {"row pointers", 1,
       [](memory_handling& m, DiagnosticsLog&) { m.matrix(1, 2, 1, 3, std::int64_t{1} << 28); },
       "memory allocation error 1 in matrix(): probe needs 2048 MiB more for a grid of rows 1 to 2 "
       "of 3 columns, but "},
      {"trimmed rows", 1,
       [&wholeRow](memory_handling& m, DiagnosticsLog&) {
         m.TrimmedMatrix(1, 1, wholeRow.last, 1, std::span<const RowExtent>(&wholeRow, 1));
       },
       "memory allocation error 2 in matrix(): probe needs 1024 MiB more for a grid of rows 1 to 1 "
       "of 134217727 columns, but "},
      {"stack levels", 1,
       [](memory_handling& m, DiagnosticsLog&) { m.Alloc3DMatrix(1, 1, 1, 1023, 131071, 1); },
       "memory allocation error (3) in 3_d_matrix(): probe needs 1024 MiB more for a stack of rows "
       "1 to 1 of 1023 columns and 131071 levels, but "},
      {"buffer", 81, [](memory_handling& m, DiagnosticsLog&) { m.AllocZeroed(1 << 30, 7); },
       "memory allocation error in probe (7): probe needs 1024 MiB more for a buffer, but "},
      {"arrays", 81,
       [&kept](memory_handling& m, DiagnosticsLog&) {
         int word = 0;
         CatchIntoErrorWord(m, word, [&kept] {
           std::vector<char> array(std::size_t{1} << 30);
           kept = array.back();
         });
         if (word) throw word;
       },
       "memory allocation error in probe (1): probe ran short of memory: divide the basin"},
      {"need of a reader", 81,
       [](memory_handling& m, DiagnosticsLog&) {
         int word = 0;
         CatchIntoErrorWord(m, word, [] {
           throw AllocationNeed("the control file basin.ctl.$$$", std::uint64_t{1} << 30);
         });
         if (word) throw word;
       },
       "memory allocation error in probe (1): probe needs 1024 MiB more for the control file "
       "basin.ctl.$$$, but "},
      {"registry", 1,
       [](memory_handling&, DiagnosticsLog& log) {
         GridRegistry::Create(log,
                              []() -> std::unique_ptr<GridRegistry> { throw std::bad_alloc(); });
       },
       "no free memory for creating grids (the run asked for "},
  };
  for (const Case& c : cases) {
    kalmo_test::CapturedLog captured;
    memory_handling probe;
    probe.log = &captured.log();
    probe.name = "probe";
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &limited), 0);
    const int code = kalmo_test::ThrownCode([&] { c.allocate(probe, captured.log()); });
    setrlimit(RLIMIT_DATA, &saved);
    EXPECT_EQ(code, c.code) << c.what;
    const std::string console = captured.console();
    EXPECT_NE(console.find(c.words), std::string::npos) << c.what << ": " << console;
    // An array's own size is not known where its failure is caught: no
    // figure is given then.
    const bool figured = std::string_view(c.what) != "arrays";
    EXPECT_EQ(
        console.find("the data limit of the process (ulimit -d) leaves it ") != std::string::npos,
        figured)
        << c.what << ": " << console;
    EXPECT_EQ(console.find("(" + std::to_string(limitMiB) + " MiB, of which it holds ") !=
                  std::string::npos,
              figured)
        << c.what << ": " << console;
  }
}
