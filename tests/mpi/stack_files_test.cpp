// Stack files written and read by 1 to 3 processes: binary and ASCII stacks
// together by MPI-IO, ASCII stacks also gathered on process 0; the file
// checked value by value.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "shared_directory.h"
#include "test_layouts.h"

using kalmo_test::Decomposition;
using kalmo_test::Layout;
using kalmo_test::Layouts;
using kalmo_test::SharedDirectory;
using kalmo_test::TimesOf;

namespace {

constexpr int kLevels = 3;
constexpr double kGarbage = -5;
// A corner that "%g" would cut to six digits.
constexpr double kXll = 3450012.5;

// Six significant digits, exact in float: ASCII and float files keep them.
double V(int r, int c, int k) { return 100.0 * r + c + 0.25 * k; }

// The exchanger placed on the map.
kalmo_test::ClockedModelObject& Placed(kalmo_test::Decomposition& d) {
  d.MakeExchanger([](kalmo_test::ModelObjectBuilder& b) { b.Corner(kXll, 5000).CellSize(25); });
  return *d.exchanger;
}

// A stack over the rows the process holds: the own cells' values, nodata
// outside the catchment and garbage in the cells of other processes, which
// must not reach a file.
Stack OwnValues(Decomposition& d, int levels = kLevels) {
  Stack s = d.NewStack(levels, kGarbage);
  for (int r = d.lo(); r <= d.hi(); ++r)
    for (int c = 1; c <= d.ncols(); ++c)
      for (int k = 0; k <= levels; ++k)
        if (d.Own(r, c) || !d.Valid(r, c)) s[r][c][k] = d.Own(r, c) ? V(r, c, k) : kNodata;
  return s;
}

// The cell values a file must hold: the stack at valid cells, nodata
// everywhere else.
double Expected(const Decomposition& d, int r, int c, int k) {
  return d.Valid(r, c) ? V(r, c, k) : kNodata;
}

template <typename T>
std::vector<T> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  EXPECT_EQ(bytes.size() % sizeof(T), 0u);
  return values;
}

// Mismatches of the own rows against want(r, c, k); counted, so that every
// process reaches the next collective call.
template <typename Want>
int CountWrong(const Decomposition& d, Stack s, int first, int last, Want want, std::string& where,
               int levels = kLevels) {
  int wrong = 0;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= d.ncols(); ++c)
      for (int k = 0; k <= levels; ++k) {
        const double expected = want(r, c, k);
        if (s[r][c][k] == expected) continue;
        if (wrong++ == 0)
          where = "row " + std::to_string(r) + " col " + std::to_string(c) + " level " +
                  std::to_string(k) + ": " + std::to_string(s[r][c][k]) + " for " +
                  std::to_string(expected);
      }
  return wrong;
}

}  // namespace

// Enough levels that a process's share of the file passes in several pieces.
constexpr int kManyLevels = 700;

TEST(StackFiles, BinaryStacksWrittenAndReadTogether) {
  for (const Layout& l : Layouts())
    for (bool asDouble : {true, false})
      for (int levels : {kLevels, kManyLevels}) {
        SCOPED_TRACE(std::string(l.name) + (asDouble ? " double " : " float ") +
                     std::to_string(levels));
        SharedDirectory shared;
        Decomposition d(l.zones, l.speed);
        kalmo_test::ClockedModelObject& o = Placed(d);
        const std::string path = shared.file("layers.stk");
        // An older, longer file of the same name must not show through.
        if (d.rank == 0) kalmo_test::WriteTextFile(path, std::string(200000, '\x7f'));
        Parallel::Barrier();
        Stack s = OwnValues(d, levels);
        o.WriteStack(path, s, levels, false, asDouble);

        if (d.rank == 0) {
          const std::size_t cells = static_cast<std::size_t>(d.nrows()) * d.ncols();
          auto check = [&](const auto& file) {
            ASSERT_EQ(file.size(), 12 + cells * (levels + 1));
            const double head[12] = {
                double(d.ncols()), double(d.nrows()), kXll, 5000, 25, kNodata, 0, 0, 0, 0, 0,
                double(levels)};
            for (int i = 0; i < 12; ++i)
              EXPECT_EQ(file[i], static_cast<decltype(file[0] + 0)>(head[i])) << "header " << i;
            std::size_t at = 12;
            for (int r = 1; r <= d.nrows(); ++r)
              for (int c = 1; c <= d.ncols(); ++c)
                for (int k = 0; k <= levels; ++k, ++at)
                  ASSERT_EQ(file[at], Expected(d, r, c, k)) << "row " << r << " col " << c;
          };
          if (asDouble)
            check(ReadWhole<double>(path));
          else
            check(ReadWhole<float>(path));
        }

        // Every process reads its own rows, every cell of them, from the file.
        Stack t = nullptr;
        EXPECT_EQ(o.ReadStack(path, t, false), levels);
        std::string where;
        EXPECT_EQ(CountWrong(
                      d, t, d.first, d.last,
                      [&](int r, int c, int k) { return Expected(d, r, c, k); }, where, levels),
                  0)
            << where;
        for (int r = 1; r <= d.nrows(); ++r)
          EXPECT_EQ(t[r] != nullptr, r >= d.first && r <= d.last) << "row " << r;
        d.reader->Free3DMatrix(t, d.first, d.last);

        // Kept whole on process 0: the others get their cells sent, and the
        // upper levels of cells not their own become nodata.
        EXPECT_EQ(o.ReadStack(path, t, true), levels);
        const bool root = d.rank == 0;
        const int first = root ? 1 : d.first, last = root ? d.nrows() : d.last;
        EXPECT_EQ(CountWrong(
                      d, t, first, last,
                      [&](int r, int c, int k) {
                        if (root || d.Own(r, c)) return Expected(d, r, c, k);
                        return k == 0 ? 0.0 : kNodata;
                      },
                      where, levels),
                  0)
            << where;
        d.reader->Free3DMatrix(t, first, last);
        d.FreeStack(s);
      }
}

// Text written together: each process's share passes in pieces, its offset
// from the lengths of the shares before it; the lines are those "%g" gives.
TEST(StackFiles, AsciiStacksWrittenTogetherAsPrintfFormatsThem) {
  for (const Layout& l : Layouts())
    for (int levels : {kLevels, kManyLevels}) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(levels));
      SharedDirectory shared;
      Decomposition d(l.zones, l.speed);
      kalmo_test::ClockedModelObject& o = Placed(d);
      const std::string path = shared.file("layers.txt");
      Stack s = OwnValues(d, levels);
      o.WriteStackTogether(path, s, levels, true, false);
      if (d.rank == 0) {
        std::string body;
        char value[32];
        for (int r = 1; r <= d.nrows(); ++r)
          for (int c = 1; c <= d.ncols(); ++c)
            for (int k = 0; k <= levels; ++k) {
              std::snprintf(value, sizeof value, "%g\n", Expected(d, r, c, k));
              body += value;
            }
        const std::string text = kalmo_test::ReadTextFile(path);
        std::size_t at = 0;
        for (int line = 0; line < 12 && at != std::string::npos; ++line)
          at = text.find('\n', at) + 1;
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.size() - at, body.size());
        EXPECT_TRUE(text.compare(at, std::string::npos, body) == 0);
        EXPECT_EQ(text.substr(0, 12), "stack_ncols\t");
      }
      Parallel::Barrier();
      d.FreeStack(s);
    }
}

TEST(StackFiles, AsciiStacksGatheredWrittenAndSentBack) {
  const Layout l = Layouts()[1];
  // A stack of one value a cell travels like a grid.
  for (int levels : {kLevels, 0}) {
    SCOPED_TRACE("levels " + std::to_string(levels));
    SharedDirectory shared;
    Decomposition d(l.zones, l.speed);
    kalmo_test::ClockedModelObject& o = Placed(d);
    const std::string path = shared.file("layers.txt");
    Stack s = OwnValues(d, levels);
    const int index = d.Register("layers", nullptr, s, levels);
    Stack gathered = o.MPIGatherStackCopy(index, nullptr);
    if (d.rank == 0) {
      o.WriteStack(path, gathered ? gathered : s, levels, true, false);
      const std::string text = kalmo_test::ReadTextFile(path);
      const std::string head = "stack_ncols\t23\nnrows\t30\nxll\t3450012.5\nyll\t5000\ncs\t25\n";
      EXPECT_EQ(text.substr(0, head.size()), head);
    }
    if (gathered) d.reader->Free3DMatrix(gathered, 1, d.nrows());
    Parallel::Barrier();

    // The header keeps every digit of the corner, so the exact check passes.
    Stack t = nullptr;
    EXPECT_EQ(o.ReadStack(path, t, false), levels);
    const bool root = d.rank == 0;
    std::string where;
    auto want = [&](int r, int c, int k) {
      if (root || d.Own(r, c)) return Expected(d, r, c, k);
      return k == 0 ? 0.0 : kNodata;
    };
    EXPECT_EQ(CountWrong(d, t, d.first, d.last, want, where, levels), 0) << where;
    for (int r = 1; r <= d.nrows(); ++r)
      EXPECT_EQ(t[r] != nullptr, r >= d.first && r <= d.last) << "row " << r;
    d.reader->Free3DMatrix(t, d.first, d.last);
    d.FreeStack(s);
  }
}

// An ASCII stack written together whose share of the text is longer than
// the piece in which it passes: every process formats the rest again once
// it knows where its text begins. The file is the one process 0 writes
// alone from the gathered stack.
TEST(StackFiles, LongAsciiStackWrittenTogetherInPieces) {
  constexpr int kLongLevels = 4000;
  const Layout l = Layouts()[1];
  SharedDirectory shared;
  Decomposition d(l.zones, l.speed);
  kalmo_test::ClockedModelObject& o = Placed(d);
  Stack s = OwnValues(d, kLongLevels);
  o.WriteStackTogether(shared.file("together.txt"), s, kLongLevels, true, false);
  const int index = d.Register("layers", nullptr, s, kLongLevels);
  Stack gathered = o.MPIGatherStackCopy(index, nullptr);
  if (d.rank == 0) {
    o.WriteStack(shared.file("alone.txt"), gathered ? gathered : s, kLongLevels, true, false);
    const std::string together = kalmo_test::ReadTextFile(shared.file("together.txt"));
    EXPECT_GT(together.size(), std::size_t{3} * (std::size_t{4} << 20));
    EXPECT_TRUE(together == kalmo_test::ReadTextFile(shared.file("alone.txt")));
  }
  if (gathered) d.reader->Free3DMatrix(gathered, 1, d.nrows());
  Parallel::Barrier();
  d.FreeStack(s);
}

TEST(StackFiles, ShortBinaryStackStopsEveryProcess) {
  const Layout l = Layouts()[1];
  SharedDirectory shared;
  Decomposition d(l.zones, l.speed);
  kalmo_test::ClockedModelObject& o = Placed(d);
  const std::string path = shared.file("short.stk");
  if (d.rank == 0) {
    const double head[12] = {23, 30, kXll, 5000, 25, kNodata, 0, 0, 0, 0, 0, kLevels};
    std::vector<double> values(head, head + 12);
    values.resize(12 + 20 * 23 * (kLevels + 1), 1.0);  // 20 of 30 rows
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(double), values.size(), f);
    std::fclose(f);
  }
  Parallel::Barrier();
  Stack t = nullptr;
  int code = 0;
  try {
    o.ReadStack(path, t, false);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 22);
  EXPECT_NE(d.captured.console().find("error reading double stack " + path), std::string::npos);
}
