// The division of the valid cells among the processes of the job.
#include "application/mpi_regions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decomposition_fixture.h"
#include "test_layouts.h"

using kalmo_test::ThrownCode;

using kalmo_test::Decomposition;
using kalmo_test::SpeedFiles;
using kalmo_test::TimesOf;

namespace {

// Zones with a gap in row 4, empty first and last rows; 36 valid cells.
const std::vector<std::string> kBasin = {
    "..........",  //
    "..1112....",  //
    ".111122...",  //
    "111..22222",  //
    "111112222.",  //
    ".3311222..",  //
    "...33.....",  //
    "..........",
};

// Owner of every cell, '.' for none, drawn like the grid.
using Owners = std::vector<std::string>;

struct DivisionCase {
  const char* name;
  std::vector<std::string> zones;
  SpeedFiles speed;
  std::vector<Owners> expected;  // for 1, 2, 3 and 4 processes
};

std::vector<DivisionCase> DivisionCases() {
  const auto rankPlusOne = TimesOf([](int rank) { return rank + 1.0; });
  const auto equal = TimesOf([](int) { return 1.0; });
  const std::string empty = "..........";
  return {
      {"basin, process p needs time p + 1",
       kBasin,
       rankPlusOne,
       {
           {empty, "..0000....", ".000000...", "000..00000", "000000000.", ".0000000..",
            "...00.....", empty},
           {empty, "..1111....", ".111111...", "110..00000", "000000000.", ".0000000..",
            "...00.....", empty},
           {empty, "..2222....", ".221111...", "111..11100", "000000000.", ".0000000..",
            "...00.....", empty},
           {empty, "..3333....", ".222222...", "111..11111", "100000000.", ".0000000..",
            "...00.....", empty},
       }},
      // Two of equal speed and 5 cells: 2.5 rounds down, process 1 gets 3.
      {"five cells of equal speed",
       {"..............", "11111.........", ".............."},
       equal,
       {
           {"..............", "00000.........", ".............."},
           {"..............", "11100.........", ".............."},
           {"..............", "21100.........", ".............."},
           {"..............", "33210.........", ".............."},
       }},
  };
}

int OwnerDrawn(const Owners& o, int r, int c) {
  const char ch = o[r - 1][c - 1];
  return ch == '.' ? static_cast<int>(kNodata) : ch - '0';
}

// The owner of every cell the strips cover, kNodata elsewhere: on process 0
// the runs of the other processes, on every other process its own runs.
std::vector<std::vector<double>> Covered(const Decomposition& d) {
  std::vector<std::vector<double>> covered(
      static_cast<std::size_t>(d.nrows()) + 1,
      std::vector<double>(static_cast<std::size_t>(d.ncols()) + 1, kNodata));
  for (const HaloDescriptor& s : d.strips)
    for (int c = s.firstColumn; c < s.firstColumn + s.count; ++c) {
      EXPECT_EQ(covered[s.row][c], kNodata) << "row " << s.row << " col " << c << " twice";
      covered[s.row][c] = d.rank == 0 ? s.peer : d.rank;
    }
  return covered;
}

// The strips cover the cells a process moves, each in runs as long as they
// go, in row order; one process moves none.
void ExpectStripsOfTheDivision(const Decomposition& d) {
  if (d.size == 1) {
    EXPECT_TRUE(d.strips.empty());
    return;
  }
  std::pair<int, int> previous{0, 0};
  for (const HaloDescriptor& s : d.strips) {
    EXPECT_LT(previous, std::make_pair(s.row, s.firstColumn));
    previous = {s.row, s.firstColumn + s.count - 1};
    // A run ends where its owner does.
    const int after = s.firstColumn + s.count;
    if (after <= d.ncols()) {
      EXPECT_NE(d.regions()[s.row][after], d.regions()[s.row][after - 1]);
    }
    if (d.rank != 0) {
      EXPECT_EQ(s.peer, 0);
    }
  }
  const std::vector<std::vector<double>> covered = Covered(d);
  for (int r = d.lo(); r <= d.hi(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      const double owner = d.regions()[r][c];
      const bool moved = d.rank == 0 ? owner > 0 : d.Own(r, c);
      EXPECT_EQ(covered[r][c], moved ? owner : kNodata) << "row " << r << " col " << c;
    }
}

}  // namespace

TEST(MpiRegions, DivisionFollowsSpeedFiles) {
  const int P = Parallel::Size();
  if (P > 4) GTEST_SKIP() << "expectations drawn for up to 4 processes";
  for (const DivisionCase& k : DivisionCases()) {
    SCOPED_TRACE(k.name);
    Decomposition d(k.zones, k.speed);
    const Owners& expected = k.expected[static_cast<std::size_t>(P - 1)];

    std::vector<std::int64_t> counts(static_cast<std::size_t>(P), 0);
    int first = -1, last = -1;
    for (int r = 1; r <= d.nrows(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        const int owner = OwnerDrawn(expected, r, c);
        if (owner < 0) continue;
        ++counts[static_cast<std::size_t>(owner)];
        if (owner == d.rank && first < 0) first = r;
        if (owner == d.rank) last = r;
      }
    EXPECT_EQ(d.counts, counts);
    EXPECT_EQ(d.first, first);
    EXPECT_EQ(d.last, last);
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        EXPECT_EQ(d.regions()[r][c], OwnerDrawn(expected, r, c)) << "row " << r << " col " << c;

    const std::string console = d.captured.console();
    if (d.rank == 0) {
      for (int p = 0; p < P; ++p)
        EXPECT_NE(console.find("MPI num cells: " + std::to_string(counts[p]) +
                               " for instance: " + std::to_string(p)),
                  std::string::npos);
    }
  }
}

TEST(MpiRegions, StripsHoldTheRunsOfEveryRow) {
  Decomposition d(kBasin, TimesOf([](int rank) { return rank + 1.0; }));
  ExpectStripsOfTheDivision(d);
  if (Parallel::Size() == 3 && d.rank <= 1) {
    // Row 4 is "111..11100": two runs of process 1 around a gap, then process 0's.
    std::vector<std::array<int, 4>> row4;
    for (const HaloDescriptor& s : d.strips)
      if (s.row == 4) row4.push_back({s.row, s.firstColumn, s.count, s.peer});
    const int peer = d.rank == 0 ? 1 : 0;
    EXPECT_EQ(row4, (std::vector<std::array<int, 4>>{{4, 1, 3, peer}, {4, 6, 3, peer}}));
  }
}

TEST(MpiRegions, HaloMarksTheNeighboursOfOwnCells) {
  Decomposition d(kBasin, TimesOf([](int rank) { return rank + 1.0; }));
  auto touchesOwn = [&](int r, int c) {
    for (int rr = std::max(r - 1, d.lo()); rr <= std::min(r + 1, d.hi()); ++rr)
      for (int cc = std::max(c - 1, 1); cc <= std::min(c + 1, d.ncols()); ++cc)
        if (d.Own(rr, cc)) return true;
    return false;
  };
  std::vector<std::vector<int>> covering(static_cast<std::size_t>(d.nrows()) + 1,
                                         std::vector<int>(static_cast<std::size_t>(d.ncols()) + 1));
  int previousRow = 0;
  for (const HaloDescriptor& h : d.receive) {
    EXPECT_NE(h.peer, d.rank);
    EXPECT_GE(h.row, previousRow);
    previousRow = h.row;
    ASSERT_TRUE(h.row >= d.lo() && h.row <= d.hi());
    ASSERT_TRUE(h.firstColumn >= 1 && h.firstColumn + h.count - 1 <= d.ncols());
    for (int c = h.firstColumn; c < h.firstColumn + h.count; ++c) {
      ++covering[h.row][c];
      // A piece spans only cells of its peer or of nobody.
      EXPECT_TRUE(d.regions()[h.row][c] == h.peer || !d.Valid(h.row, c));
    }
  }
  for (int r = d.lo(); r <= d.hi(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      const bool halo = d.Valid(r, c) && !d.Own(r, c) && touchesOwn(r, c);
      EXPECT_EQ(d.reader->Domain().HaloGrid()[r][c], halo ? d.regions()[r][c] : kNodata)
          << "row " << r << " col " << c;
      if (halo) {
        EXPECT_EQ(covering[r][c], 1) << "row " << r << " col " << c;
      }
    }
  if (Parallel::Size() == 1) {
    EXPECT_TRUE(d.send.empty());
    EXPECT_TRUE(d.receive.empty());
  }
}

TEST(MpiRegions, OnePieceSpansTwoRunsOfOnePeer) {
  if (Parallel::Size() != 2) GTEST_SKIP() << "drawn for two processes";
  // Process 1 needs 4 / (4 + 10) of the time: the 4 cells of row 2.
  Decomposition d({"..........", "11...11...", "1111111111", ".........."},
                  TimesOf([](int rank) { return rank == 0 ? 4.0 : 10.0; }));
  auto same = [](const std::vector<HaloDescriptor>& list, std::vector<std::array<int, 4>> want) {
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t k = 0; k < list.size(); ++k)
      EXPECT_EQ((std::array<int, 4>{list[k].row, list[k].firstColumn, list[k].count, list[k].peer}),
                want[k]);
  };
  EXPECT_EQ(d.counts, (std::vector<std::int64_t>{10, 4}));
  if (d.rank == 0) {
    same(d.receive, {{2, 1, 7, 1}});
    same(d.send, {{3, 1, 8, 1}});
  } else {
    // Column 4 of row 3 is not needed but lies between the two runs.
    same(d.receive, {{3, 1, 8, 0}});
    same(d.send, {{2, 1, 7, 0}});
  }
}

TEST(MpiRegions, MeasuresSpeedWithoutSpeedFile) {
  // The benchmark's time is given, so that the division does not follow the
  // load of the machine: it is that of speed files with the same times.
  const auto rankPlusOne = [](int rank) { return rank + 1.0; };
  Decomposition d(kBasin, nullptr, nullptr, rankPlusOne(Parallel::Rank()));
  EXPECT_EQ(d.counts, Decomposition(kBasin, TimesOf(rankPlusOne)).counts);
  const std::string console = d.captured.console();
  const bool measured = Parallel::Enabled();
  EXPECT_EQ(console.find("MPI wtime: ") != std::string::npos, measured);
  EXPECT_EQ(console.find("for instance: " + std::to_string(d.rank)) != std::string::npos,
            measured || d.rank == 0);
  std::int64_t total = 0;
  for (std::int64_t n : d.counts) {
    EXPECT_GE(n, 1);
    total += n;
  }
  EXPECT_EQ(total, 36);
  if (Parallel::Size() == 1) {
    // The own rows are those with valid cells, not the whole grid.
    EXPECT_EQ(d.first, 2);
    EXPECT_EQ(d.last, 7);
    EXPECT_TRUE(d.send.empty() && d.receive.empty());
    EXPECT_NE(console.find("MPI regular cells: 36\nMPI river cells: 0"), std::string::npos);
  }
}

TEST(MpiRegions, RefusesProcessesWithoutCells) {
  struct Case {
    const char* name;
    std::vector<std::string> zones;
    SpeedFiles speed;
    // The instance left without cells and its share, by process count.
    std::function<std::optional<std::pair<int, int>>(int P)> refused;
    int cells;
  };
  const std::vector<Case> cases = {
      {"more processes than cells",
       {"..........", ".11.......", ".........."},
       TimesOf([](int) { return 1.0; }),
       [](int P) -> std::optional<std::pair<int, int>> {
         if (P == 3) return std::pair{2, 0};  // 1, 1, then 2 - 2
         if (P >= 4) return std::pair{0, 0};  // 2 / 4 = 0.5 rounds down
         return std::nullopt;
       },
       2},
      // Rounded to no cell, it still gets one: there are cells enough.
      {"one process a million times slower", kBasin,
       TimesOf([](int rank) { return rank == 0 ? 1e6 : 1.0; }),
       [](int) -> std::optional<std::pair<int, int>> { return std::nullopt; }, 36},
  };
  const int P = Parallel::Size();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kalmo_test::CapturedLog captured;
    const int code = ThrownCode([&] { Decomposition d(k.zones, k.speed, &captured.log()); });
    const auto refused = k.refused(P);
    if (!refused) {
      EXPECT_EQ(code, 0);
      continue;
    }
    EXPECT_EQ(code, 121);
    EXPECT_NE(captured.console().find("MPI-Regions: " + std::to_string(k.cells) +
                                      " valid cells cannot be divided "
                                      "among " +
                                      std::to_string(P) + " processes: instance " +
                                      std::to_string(refused->first) + " would get " +
                                      std::to_string(refused->second) + " cells"),
              std::string::npos)
        << captured.console();
  }
}

// Shares by weight, as many processes as a large job has: the rounded shares
// of the first processes and the rest for the last, unless that leaves a
// process without a cell while every process could have one.
TEST(MpiRegions, CellSharesGiveEveryProcessACellWhereThereAreEnough) {
  const auto equal = [](int P) { return std::vector<double>(P, 1.0 / P); };
  const struct {
    const char* name;
    std::int64_t cells;
    std::vector<double> weights;
    std::vector<std::int64_t> shares;
  } cases[] = {
      {"half a cell rounds down", 5, equal(2), {2, 3}},
      {"twice as fast gets twice the cells", 30, {1.0 / 3, 2.0 / 3}, {10, 20}},
      {"rounding down leaves the last process 10",
       100,
       equal(16),
       {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 10}},
      {"rounding up leaves the last process -1", 13, equal(8), {1, 1, 2, 2, 2, 2, 2, 1}},
      {"rounding up leaves the last process 0", 8, equal(5), {1, 2, 2, 2, 1}},
      {"a very slow process rounds to 0", 36, {1e-6, 0.5 - 5e-7, 0.5 - 5e-7}, {1, 17, 18}},
      {"fewer cells than processes", 2, equal(3), {1, 1, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(CellShares(k.cells, k.weights), k.shares);
  }
}

// Speed files of times at the ends of the numbers: weights so large that
// their sum overflows, or so small that every share rounds to none. The
// cells are divided all the same, every process getting at least one.
TEST(MpiRegions, SpeedFilesOfExtremeTimesStillDivideTheCells) {
  const std::vector<std::string> zones = {"..1111111111..", ".111111111111.", "11111111111111"};
  std::int64_t cells = 0;
  for (const std::string& row : zones)
    cells += static_cast<std::int64_t>(row.size()) - std::count(row.begin(), row.end(), '.');
  for (const char* time : {"1e-308", "1e308"})
    for (bool everyProcess : {false, true}) {
      SCOPED_TRACE(std::string(time) + (everyProcess ? " on every process" : " on process 0"));
      Decomposition d(zones, [&](int rank) {
        return rank == 0 || everyProcess ? std::string(time) + "\n" : std::string("1\n");
      });
      std::int64_t total = 0;
      for (std::int64_t n : d.counts) {
        EXPECT_GE(n, 1);
        total += n;
      }
      EXPECT_EQ(total, cells);
    }
}

// A zone grid without any valid cell is refused before anything is divided,
// with the ranking's message and code, on every process.
TEST(MpiRegions, ZoneGridOfOnlyNodataIsTheRankingsError) {
  for (const std::vector<std::string>& zones :
       {std::vector<std::string>{"...", "..."}, std::vector<std::string>{"."}}) {
    kalmo_test::CapturedLog captured;
    const int code = ThrownCode(
        [&] { Decomposition d(zones, TimesOf([](int) { return 1.0; }), &captured.log()); });
    EXPECT_EQ(code, 7);
    EXPECT_NE(captured.console().find("all cells in the zone grid zones.asc are NODATA!"),
              std::string::npos)
        << captured.console();
    EXPECT_EQ(captured.console().find("cannot be divided"), std::string::npos);
  }
}

// Process 0 reads the speed file for every process (no other process finds
// it in its own directory) and refuses, on every process and before any
// benchmark, one it cannot take: a process that missed it would time itself
// and mix its time with the file's.
TEST(MpiRegions, RefusesASpeedFileItCannotTake) {
  const int P = Parallel::Size();
  const auto text = [](std::string t) {
    return [t](const std::string& path) { kalmo_test::WriteTextFile(path, t); };
  };
  std::string times;
  for (int p = 0; p <= P; ++p) times += std::to_string(p + 1) + " ";
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string refusal;
  } cases[] = {
      {"a word", text("fast\n"), "MPI-Regions: MpiSpeedFactor.dat does not begin with a number"},
      {"a word after the first time", text("1\nfast\n"),
       "MPI-Regions: MpiSpeedFactor.dat holds fast as time 2, which is no finite number"},
      {"a time more than processes", text(times),
       "MPI-Regions: MpiSpeedFactor.dat holds " + std::to_string(P + 1) + " times for " +
           std::to_string(P) + " processes"},
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       "MPI-Regions: MpiSpeedFactor.dat: it is a directory, not a file to read"},
      // Opened as before, it held the process until a writer came.
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "MPI-Regions: MpiSpeedFactor.dat: it is a FIFO, not a file to read"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    kalmo_test::CapturedLog captured;
    const int code = ThrownCode(
        [&] { Decomposition d(kBasin, nullptr, &captured.log(), std::nullopt, k.plant); });
    // Without MPI the speed file is never read.
    EXPECT_EQ(code, Parallel::Enabled() ? 19 : 0);
    if (!Parallel::Enabled()) continue;
    EXPECT_NE(captured.console().find(k.refusal), std::string::npos) << captured.console();
    EXPECT_EQ(captured.console().find("MPI wtime"), std::string::npos) << captured.console();
  }
}

// A basin of any width is divided, however many runs its rows hold: one
// to three columns, rows without valid cells, a row of speckles, one row for
// every process. Each process gets its share, and the strips hold every run.
TEST(MpiRegions, BasinsOfAnyWidthAreDivided) {
  const std::vector<std::string> speckled = {"1.1.1.1.1.", "1111111111"};
  for (const auto* basin : {&kalmo_test::kOneColumn, &kalmo_test::kTwoColumns,
                            &kalmo_test::kThreeColumns, &speckled, &kalmo_test::kOneRow}) {
    const std::vector<std::string>& zones = *basin;
    SCOPED_TRACE(zones.front());
    std::int64_t cells = 0;
    for (const std::string& row : zones)
      cells += static_cast<std::int64_t>(row.size()) - std::count(row.begin(), row.end(), '.');
    kalmo_test::CapturedLog captured;
    std::unique_ptr<Decomposition> d;
    ASSERT_EQ(ThrownCode([&] {
                d = std::make_unique<Decomposition>(zones, TimesOf([](int) { return 1.0; }),
                                                    &captured.log());
              }),
              0)
        << captured.console();
    std::int64_t total = 0;
    for (std::int64_t n : d->counts) {
      EXPECT_GE(n, 1);
      total += n;
    }
    EXPECT_EQ(total, cells);
    ExpectStripsOfTheDivision(*d);
  }
}
