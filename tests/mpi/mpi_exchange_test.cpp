// Gathers, scatters and halo exchanges along a real decomposition, and the
// reduction and broadcast of zone records.
#include "framework/mpi_exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "framework/parallel.h"
#include "test_layouts.h"

using kalmo_test::Decomposition;
using kalmo_test::Layout;
using kalmo_test::Layouts;
using kalmo_test::Oval;
using kalmo_test::TimesOf;

namespace {

// Marks cells that no transfer touched; it differs from every value of F and of its negative.
constexpr double kSentinel = -5;

// Distinct in every cell and exact in a double, so the checks can demand equality and a misplaced
// value shows: F(2, 3) is 2003.25.
double F(int r, int c) { return 1000.0 * r + c + 0.25; }
// Neighbouring columns lie 10 apart, which leaves room for the levels used here: F(2, 3, 4) is
// 20032.5 + 4 = 20036.5.
double F(int r, int c, int level) { return 10 * F(r, c) + level; }

// An oval catchment of four zones with a hole in its middle.

// Where each receive descriptor lands: its peer, -1 elsewhere.
std::vector<std::vector<int>> Pieces(const Decomposition& d) {
  // One row and column more than the grid, so that it can be indexed from 1 like the grids.
  std::vector<std::vector<int>> at(static_cast<std::size_t>(d.nrows()) + 1,
                                   std::vector<int>(static_cast<std::size_t>(d.ncols()) + 1, -1));
  for (const HaloDescriptor& h : d.receive)
    for (int c = h.firstColumn; c < h.firstColumn + h.count; ++c) at[h.row][c] = h.peer;
  return at;
}

// Searches only the log of the calling process.
bool InLog(const Decomposition& d, const std::string& text) {
  return d.captured.console().find(text) != std::string::npos;
}

}  // namespace

// Runs scatter, gather and gathered copy in turn on one grid, changing cells in between so that
// each step must really move values to pass.
TEST(MpiExchange, ScatterThenGatherReturnsTheGrid) {
  for (const Layout& l : Layouts())
    for (bool extentsKnown : {true, false}) {
      SCOPED_TRACE(std::string(l.name) + (extentsKnown ? "" : ", before the row extents"));
      Decomposition d(l.zones, l.speed);
      // Rebuilds the exchanger without row extents; every expectation below stays the same, so the
      // extents may not change a result.
      if (!extentsKnown)
        d.MakeExchanger([](kalmo_test::ModelObjectBuilder& b) { b.RowExtents(nullptr); });
      kalmo_test::ClockedModelObject& x = *d.exchanger;
      const bool root = d.rank == 0;
      // Starts as sentinel everywhere; only process 0 then fills in the basin, so the others can
      // get values from the scatter alone.
      Grid g = d.NewGrid(kSentinel);
      if (root)
        for (int r = 1; r <= d.nrows(); ++r)
          for (int c = 1; c <= d.ncols(); ++c) g[r][c] = d.Valid(r, c) ? F(r, c) : kNodata;
      const int index = d.Register("probe", g, nullptr, 1);

      x.MPIScatterGrid(index, nullptr);
      for (int r = d.lo(); r <= d.hi(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) {
          // Process 0 keeps its full grid. The others receive their own cells and nothing more:
          // halo cells must still hold the sentinel.
          const double want =
              root ? (d.Valid(r, c) ? F(r, c) : kNodata) : (d.Own(r, c) ? F(r, c) : kSentinel);
          ASSERT_EQ(g[r][c], want) << "row " << r << " col " << c;
        }

      // Wipes the cells of the other processes on process 0, so correct values after the gather
      // must have come from their owners.
      if (root)
        for (int r = 1; r <= d.nrows(); ++r)
          for (int c = 1; c <= d.ncols(); ++c)
            if (d.Valid(r, c) && !d.Own(r, c)) g[r][c] = kSentinel;
      // Index 0 means no registry entry, and the grid is passed directly instead.
      x.MPIGatherGrid(0, g);
      if (root) {
        for (int r = 1; r <= d.nrows(); ++r)
          for (int c = 1; c <= d.ncols(); ++c)
            ASSERT_EQ(g[r][c], d.Valid(r, c) ? F(r, c) : kNodata) << "row " << r << " col " << c;
      }

      // The copy takes every owner's current values, nodata elsewhere.
      if (!root)
        for (int r = d.first; r <= d.last; ++r)
          for (int c = 1; c <= d.ncols(); ++c)
            if (d.Own(r, c)) g[r][c] += 0.5;
      // The owners have just added 0.5, so the copy must hold 2003.75 for a cell (2, 3) of another
      // process, while the grid of process 0 still has 2003.25.
      Grid copy = x.MPIGatherGridCopy(index, nullptr);
      // Only process 0 of a job with several processes gets a copy; callers must be ready for
      // null.
      if (!root || d.size == 1) {
        EXPECT_EQ(copy, nullptr);
      } else {
        ASSERT_NE(copy, nullptr);
        for (int r = 1; r <= d.nrows(); ++r)
          for (int c = 1; c <= d.ncols(); ++c) {
            const double want = !d.Valid(r, c) ? kNodata : d.Own(r, c) ? F(r, c) : F(r, c) + 0.5;
            ASSERT_EQ(copy[r][c], want) << "row " << r << " col " << c;
          }
        // The copy belongs to the caller and spans all rows, whatever rows the process itself
        // holds.
        d.reader->FreeMatrix(copy, 1, d.nrows(), 1, d.ncols(), d.nrows());
      }
      d.FreeGrid(g);
    }
}

// The same round trip for stacks. The sign of a value tells who supplied it: the owners turn
// theirs negative between scatter and gather.
TEST(MpiExchange, ScatterThenGatherReturnsTheStack) {
  constexpr int kLevels = 5;
  for (const Layout& l : Layouts()) {
    SCOPED_TRACE(l.name);
    Decomposition d(l.zones, l.speed);
    kalmo_test::ClockedModelObject& x = *d.exchanger;
    const bool root = d.rank == 0, several = d.size > 1;
    Stack s = d.NewStack(kLevels, kSentinel);
    // Also fills cells outside the basin, which the gathered copy must later show as nodata.
    if (root)
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k) s[r][c][k] = F(r, c, k);
    const int index = d.Register("layers", nullptr, s, kLevels);
    // On process 0 every cell is compared, on the others the own cells; the rest must still hold
    // the sentinel on all levels, 0 and kLevels included.
    auto expectOwnCells = [&](std::function<double(int, int, int)> want) {
      for (int r = d.lo(); r <= d.hi(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k)
            ASSERT_EQ(s[r][c][k], root || d.Own(r, c) ? want(r, c, k) : kSentinel)
                << "row " << r << " col " << c << " level " << k;
    };

    // The entry's 5 levels travel, not the 3 asked for.
    x.MPIScatterStack(index, nullptr, 3);
    expectOwnCells([](int r, int c, int k) { return F(r, c, k); });
    // The message belongs to a real transfer, so a single process must not write it.
    EXPECT_EQ(InLog(d, "re-distributing stack layers for mpi-rank " + std::to_string(d.rank)),
              several);

    // From here on process 0 holds outdated values for these cells until the gather.
    if (!root)
      for (int r = d.first; r <= d.last; ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k)
            if (d.Own(r, c)) s[r][c][k] = -F(r, c, k);
    x.MPIGatherStack(index, nullptr);
    auto gathered = [&](int r, int c, int k) { return d.Own(r, c) ? F(r, c, k) : -F(r, c, k); };
    if (root && several) {
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k)
            if (d.Valid(r, c)) {
              ASSERT_EQ(s[r][c][k], gathered(r, c, k));
            }
    }
    EXPECT_EQ(InLog(d, "synchronising stack layers for mpi-rank " + std::to_string(d.rank)),
              several);

    // Unlike the gather in place, the copy has nodata outside the basin, where the stack itself
    // keeps its old contents.
    Stack copy = x.MPIGatherStackCopy(index, nullptr);
    if (!root || !several) {
      EXPECT_EQ(copy, nullptr);
    } else {
      ASSERT_NE(copy, nullptr);
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k)
            ASSERT_EQ(copy[r][c][k], d.Valid(r, c) ? gathered(r, c, k) : kNodata);
      d.reader->Free3DMatrix(copy, 1, d.nrows());
    }

    // Without an entry the levels come from the argument, and must.
    if (!root)
      for (int r = d.lo(); r <= d.hi(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          for (int k = 0; k <= kLevels; ++k) s[r][c][k] = kSentinel;
    // The stack of process 0 now holds the negated values it gathered, so the others must get
    // exactly those back in place of the sentinel.
    x.MPIScatterStack(0, s, kLevels);
    expectOwnCells([&](int r, int c, int k) { return root ? s[r][c][k] : -F(r, c, k); });
    int code = 0;
    // Zero levels without an entry throws the int 1010 when there is something to send; a single
    // process returns before that matters.
    try {
      x.MPIScatterStack(0, s, 0);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, several ? 1010 : 0);
    d.FreeStack(s);
  }
}

// Sends the same grid and stack in three ways and expects the same cells filled each time.
TEST(MpiExchange, HaloExchangeMovesOnlyTheNeededPieces) {
  constexpr int kLevels = 2;
  enum class Way { kOneByOne, kMerged, kPostedThenFinished };
  const struct {
    Way way;
    const char* name;
  } ways[] = {{Way::kOneByOne, ""},
              {Way::kMerged, ", grid and stack in one message"},
              {Way::kPostedThenFinished, ", posted, own cells changed, finished"}};
  for (const Layout& l : Layouts())
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(l.name) + way.name);
      Decomposition d(l.zones, l.speed);
      kalmo_test::ClockedModelObject& x = *d.exchanger;
      Grid g = d.NewGrid(kSentinel);
      Stack s = d.NewStack(kLevels, kSentinel);
      // Changes own cells only, so the halo cells keep what the exchange brought.
      const auto setOwnCells = [&](double sign) {
        for (int r = d.lo(); r <= d.hi(); ++r)
          for (int c = 1; c <= d.ncols(); ++c)
            if (d.Own(r, c)) {
              g[r][c] = sign * F(r, c);
              for (int k = 0; k <= kLevels; ++k) s[r][c][k] = sign * F(r, c, k);
            }
      };
      setOwnCells(1);
      const int gridIndex = d.Register("halo_grid", g, nullptr, 1);
      const int stackIndex = d.Register("halo_stack", nullptr, s, kLevels);
      // The grid comes first and the stack second; post and finish must be given the same fields
      // in the same order, because they share one message.
      const HaloField fields[] = {x.HaloOfGrid(gridIndex), x.HaloOfStack(stackIndex, s)};
      if (way.way == Way::kOneByOne) {
        x.MPIExchangeHaloGrid(gridIndex, nullptr);
        x.MPIExchangeHaloStack(stackIndex, s);
      } else if (way.way == Way::kMerged) {
        x.MPIExchangeHalos(fields);
      } else {
        // The values at the post travel, whatever the own cells become
        // while the messages are under way.
        Parallel::RequestList requests;
        x.MPIPostHalos(fields, requests);
        // Were the values read only at the finish, the neighbours' halo cells would turn out
        // negative.
        setOwnCells(-1);
        x.MPIFinishHalos(fields, requests);
        // Restores the own cells, so that the common check below fits all three ways.
        setOwnCells(1);
        // Nothing posted: the grid alone must not be unpacked from the
        // messages of the grid and the stack.
        Parallel::RequestList none;
        // An empty request list means that there is nothing to unpack, and the halo cells must
        // stay as the finish above left them.
        x.MPIFinishHalos(std::span(fields, 1), none);
      }

      const auto pieces = Pieces(d);
      int moved = 0;
      for (int r = d.lo(); r <= d.hi(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) {
          // The reader's halo grid names the cells needed, independently of the descriptors, so a
          // needed cell that no piece covers makes the check fail.
          const bool halo = d.reader->Domain().HaloGrid()[r][c] != kNodata;
          // A piece also spans cells of its peer or of nobody between halo
          // cells; those of nobody carry the sender's (untouched) value.
          const bool arrives = halo || (pieces[r][c] >= 0 && d.Valid(r, c));
          const bool filled = d.Own(r, c) || arrives;
          // Counts the cells that arrived; one process alone must receive none.
          moved += arrives;
          ASSERT_EQ(g[r][c], filled ? F(r, c) : kSentinel) << "row " << r << " col " << c;
          for (int k = 0; k <= kLevels; ++k)
            ASSERT_EQ(s[r][c][k], filled ? F(r, c, k) : kSentinel) << "row " << r << " col " << c;
        }
      if (d.size == 1) {
        EXPECT_EQ(moved, 0);
      }
      d.FreeGrid(g);
      d.FreeStack(s);
    }
}

// Every process computes the sums of the whole basin beside those of its own cells, which gives
// the expected result without any communication.
TEST(MpiExchange, ZoneRecordSumsEqualTheOneProcessSums) {
  const std::vector<std::string> zones = Oval();
  Decomposition d(zones, TimesOf([](int) { return 1.0; }));
  constexpr int kZones = 4;
  auto code = [&](int r, int c) { return zones[r - 1][c - 1] - '0'; };
  // These weights are not exact in binary, so their sums depend on the order of adding, unlike
  // those of F.
  auto weight = [](int r, int c) { return 0.5 + 0.01 * c + 0.001 * r; };

  // Record 0 takes the whole basin and the records 1 to 4 the zones.
  std::vector<ZoneRecord> own(kZones + 1), whole(kZones + 1);
  // These two fields are no sums. They differ between the processes, so a reduction or broadcast
  // that overwrites them shows: zone 2 on rank 1 holds 21.
  for (int z = 0; z <= kZones; ++z) {
    own[z].zonenwert = 10 * z + d.rank;
    own[z].rel = 0.1 * d.rank;
  }
  for (int r = 1; r <= d.nrows(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      if (zones[r - 1][c - 1] == '.') continue;
      // The row range is tested first, so that ownership is asked only for rows this process
      // holds.
      const bool mine = r >= d.lo() && r <= d.hi() && d.Own(r, c);
      // Each cell counts twice, in the total and in its own zone.
      for (int z : {0, code(r, c)}) {
        whole[z].n += 1;
        whole[z].sx += F(r, c);
        whole[z].RelCellSum += weight(r, c);
        if (!mine) continue;
        own[z].n += 1;
        own[z].sx += F(r, c);
        own[z].RelCellSum += weight(r, c);
      }
    }
  std::vector<ZoneRecord> records = own;
  // With false the weights are left out and each process keeps its own. The count and the value
  // sum end on process 0, and the others are left with 0.
  MPIReduceZoneRecords(records.data(), kZones, false);
  std::vector<double> rootWeights(kZones + 1);
  for (int z = 0; z <= kZones; ++z) {
    const bool root = d.rank == 0;
    EXPECT_EQ(records[z].n, root ? whole[z].n : 0) << "zone " << z;
    EXPECT_EQ(records[z].sx, root ? whole[z].sx : 0) << "zone " << z;
    EXPECT_EQ(records[z].RelCellSum, own[z].RelCellSum);
    EXPECT_EQ(records[z].zonenwert, own[z].zonenwert);
    EXPECT_EQ(records[z].rel, own[z].rel);
    rootWeights[z] = own[z].RelCellSum;
  }
  // After the broadcast below every process must hold the weights of process 0, so these are
  // fetched separately for comparison.
  Parallel::Broadcast(rootWeights.data(), rootWeights.size() * sizeof(double), 0);

  // Carries the count, the value sum and the weights, but leaves zonenwert as each process had it.
  MPIBroadcastZoneRecords(records.data(), kZones);
  for (int z = 0; z <= kZones; ++z) {
    EXPECT_EQ(records[z].n, whole[z].n);
    EXPECT_EQ(records[z].sx, whole[z].sx);
    EXPECT_EQ(records[z].RelCellSum, rootWeights[z]);
    EXPECT_EQ(records[z].zonenwert, own[z].zonenwert);
  }

  // Starts again from the unreduced records, as a second reduction of the same ones would add up
  // sums.
  records = own;
  MPIReduceZoneRecords(records.data(), kZones, true);
  if (d.rank == 0) {
    // The processes add the weights in another order than the loop above, hence a tolerance here
    // and not for n and sx.
    for (int z = 0; z <= kZones; ++z) EXPECT_NEAR(records[z].RelCellSum, whole[z].RelCellSum, 1e-9);
  }
}

TEST(MpiExchange, ZoneTablesReducedTogetherKeepTheirOwnSums) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  // Tables of 1, 4 and 7 records; every summed field of every process is
  // distinct, and exact, so a record summed into another table's or
  // zone's place shows.
  const int sizes[] = {0, 3, 6};
  // Table 1, zone 2, field 1 on rank 0 gives 1000 + 200 + 10 + 0.5 = 1210.5. Fields lie 10 apart,
  // so they stay distinct for ranks below 10.
  auto value = [](int table, int zone, int field, int p) {
    return 1000.0 * table + 100.0 * zone + 10.0 * field + p + 0.5;
  };
  std::vector<std::vector<ZoneRecord>> tables;
  std::vector<ZoneTableRecords> parts;
  for (int t = 0; t < 3; ++t) {
    // A size is the highest zone number, so a table has one record more, and size 0 still has its
    // record 0.
    std::vector<ZoneRecord>& records = tables.emplace_back(sizes[t] + 1);
    for (int z = 0; z <= sizes[t]; ++z) {
      // The fields 0, 1 and 2 go to n, sx and RelCellSum; the two values between them are
      // zonenwert and rel, which are not summed.
      records[z] = {value(t, z, 0, rank), value(t, z, 1, rank), 7.0 * z + t, 0.25 * rank,
                    value(t, z, 2, rank)};
    }
  }
  // The pointers are collected only when all tables exist and no longer grow.
  for (int t = 0; t < 3; ++t) parts.push_back({tables[t].data(), sizes[t]});
  MPIReduceZoneTables(parts);
  for (int t = 0; t < 3; ++t)
    for (int z = 0; z <= sizes[t]; ++z) {
      const ZoneRecord& r = tables[t][z];
      double sums[3] = {0, 0, 0};
      // Only process 0 ends with sums; the summed fields of the others are expected to be cleared.
      for (int f = 0; f < 3; ++f)
        for (int p = 0; p < P; ++p) sums[f] += rank == 0 ? value(t, z, f, p) : 0;
      EXPECT_EQ(r.n, sums[0]) << "table " << t << ", zone " << z;
      EXPECT_EQ(r.sx, sums[1]) << "table " << t << ", zone " << z;
      EXPECT_EQ(r.RelCellSum, sums[2]) << "table " << t << ", zone " << z;
      EXPECT_EQ(r.zonenwert, 7.0 * z + t);
      EXPECT_EQ(r.rel, 0.25 * rank);
    }
}

TEST(MpiExchange, ZoneTablesAddTheProcessesFromTheHighestRankDown) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  // 2^53 on the highest rank and 1 elsewhere: added from the highest rank
  // down, as one process meets the cells, every 1 rounds away; any other
  // order of three or more processes keeps some of them. The same in both
  // MPI libraries, whatever tree their own reductions take.
  constexpr double kLarge = 9007199254740992.0;
  // At 2^53 doubles are 2 apart, so adding 1 is a tie that rounds back to the even 2^53. With
  // three processes (2^53 + 1) + 1 stays 2^53, but 1 + 1 first would give 2^53 + 2.
  std::vector<ZoneRecord> records(2);
  for (ZoneRecord& r : records) r.sx = rank == P - 1 ? kLarge : 1.0;
  const ZoneTableRecords parts[] = {{records.data(), 1}};
  MPIReduceZoneTables(parts);
  // With one process rank 0 is also the highest rank and keeps its value.
  for (const ZoneRecord& r : records) EXPECT_EQ(r.sx, rank == 0 ? kLarge : 0);
}

// Gathers masked cells into a separate target, then in place, then scatters them back; each time
// the cells outside the mask must stay as they were.
TEST(MpiExchange, MaskCellsTravelPacked) {
  for (const Layout& l : Layouts()) {
    SCOPED_TRACE(l.name);
    Decomposition d(l.zones, l.speed);
    kalmo_test::ClockedModelObject& x = *d.exchanger;
    const bool root = d.rank == 0;
    // Every third cell is masked out; the mask also holds cells outside the
    // zones: (1, 1) and the gaps of row 4.
    auto inMask = [&](int r, int c) {
      // Row 4 is in the mask completely, so there the rule of every third cell does not apply.
      return (r == 1 && c == 1) || r == 4 || (d.Valid(r, c) && (r + c) % 3 != 0);
    };
    Grid mask = d.NewGrid(kNodata);
    Grid source = d.NewGrid(kSentinel);
    // The target starts with -7 and the source with -5, so a wrongly copied unowned cell can be
    // told from an untouched one.
    Grid target = d.NewGrid(-7);
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        if (inMask(r, c)) mask[r][c] = 1;
        if (d.Own(r, c)) source[r][c] = F(r, c);
      }
    const int maskIndex = d.Register("mask", mask, nullptr, 1);
    const int sourceIndex = d.Register("source", source, nullptr, 1);
    const int targetIndex = d.Register("target", target, nullptr, 1);

    // Every owner's masked cells reach process 0's target, whatever the
    // process count; cells without owner stay.
    x.MPIGatherRegionCells(sourceIndex, maskIndex, d.counts, target);
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        // Process 0 also copies its own masked cells, since the target is a different grid from
        // the source.
        const bool packed = root && inMask(r, c) && d.Valid(r, c);
        ASSERT_EQ(target[r][c], packed ? F(r, c) : -7) << "row " << r << " col " << c;
      }

    // Without a target the source of process 0 takes them in place.
    x.MPIGatherRegionCells(sourceIndex, maskIndex, d.counts, nullptr);
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        // Own cells hold F already, masked or not. On process 0 the cells of others are filled
        // only where the mask has them; the rest keep the sentinel.
        const bool filled = d.Own(r, c) || (root && inMask(r, c) && d.Valid(r, c));
        ASSERT_EQ(source[r][c], filled ? F(r, c) : kSentinel) << "row " << r << " col " << c;
      }

    // Doubled values cannot be mistaken for those that the gathers above left behind.
    if (root)
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) target[r][c] = d.Valid(r, c) ? 2 * F(r, c) : -7;
    x.MPIScatterRegionCells(targetIndex, maskIndex, d.counts);
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        // Own cells outside the mask do not travel and still hold the -7 they started with.
        const bool arrived = !root && d.Own(r, c) && inMask(r, c);
        const double want = root ? (d.Valid(r, c) ? 2 * F(r, c) : -7) : arrived ? 2 * F(r, c) : -7;
        ASSERT_EQ(target[r][c], want) << "row " << r << " col " << c;
      }
    for (Grid g : {mask, source, target}) d.FreeGrid(g);
  }
}
