// Sums of cells divided among processes, rows cut in the middle, that equal
// bit for bit what one process makes: each row's cells in column order, each
// block's rows in order, the blocks in order, the passes in order.
#include "framework/row_ordered_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/parallel.h"

namespace {

constexpr int kRows = 70, kColumns = 7, kSlots = 5;

// Values whose sums depend on their order.
double Value(int r, int c, int pass, int k) {
  return std::sin(1.3 * r + 0.7 * c + pass + k) * std::pow(10.0, (r * c + k) % 7 - 3);
}
std::size_t SlotOf(int r, int c, int k) { return static_cast<std::size_t>((r + c * k) % kSlots); }

// Cells in row order cut into equal runs, the last process first as the
// model's division does (or process 0 first); a cut may fall inside a row.
int Owner(int r, int c, int processes, bool lastFirst) {
  const int index = (r - 1) * kColumns + (c - 1);
  const int k = index * processes / (kRows * kColumns);
  return lastFirst ? processes - 1 - k : k;
}

// A cell adds twice to two slots.
void AddCell(RowOrderedSums& sums, int r, int c, int pass) {
  for (int k = 0; k < 4; ++k) {
    ZoneRecord& z = sums.At(SlotOf(r, c, k % 2));
    z.n += Value(r, c, pass, k);
    z.sx += Value(r, c, pass, k + 10);
    z.RelCellSum += 1.0 / (r + c + k);
  }
}

// What one process holds: start values, then per pass and block of rows the
// block's row sums in order, each of its cell sums (each cell's own additions
// first) in column order.
std::vector<ZoneRecord> OneProcess(int passes) {
  std::vector<ZoneRecord> totals(kSlots, ZoneRecord{0.1, 0.2, 0, 0, 0.3});
  for (int pass = 0; pass < passes; ++pass) {
    std::vector<ZoneRecord> block(kSlots);
    std::vector<bool> inBlock(kSlots, false);
    for (int r = 1; r <= kRows; ++r) {
      std::vector<ZoneRecord> row(kSlots);
      std::vector<bool> used(kSlots, false);
      for (int c = 1; c <= kColumns; ++c) {
        std::vector<ZoneRecord> cell(kSlots);
        std::vector<bool> touched(kSlots, false);
        for (int k = 0; k < 4; ++k) {
          const std::size_t s = SlotOf(r, c, k % 2);
          touched[s] = true;
          cell[s].n += Value(r, c, pass, k);
          cell[s].sx += Value(r, c, pass, k + 10);
          cell[s].RelCellSum += 1.0 / (r + c + k);
        }
        for (std::size_t s = 0; s < kSlots; ++s)
          if (touched[s]) {
            used[s] = true;
            row[s].n += cell[s].n;
            row[s].sx += cell[s].sx;
            row[s].RelCellSum += cell[s].RelCellSum;
          }
      }
      for (std::size_t s = 0; s < kSlots; ++s)
        if (used[s]) {
          inBlock[s] = true;
          block[s].n += row[s].n;
          block[s].sx += row[s].sx;
          block[s].RelCellSum += row[s].RelCellSum;
        }
      if (r % RowOrderedSums::kBlockRows != 0 && r != kRows) continue;
      for (std::size_t s = 0; s < kSlots; ++s)
        if (inBlock[s]) {
          totals[s].n += block[s].n;
          totals[s].sx += block[s].sx;
          totals[s].RelCellSum += block[s].RelCellSum;
        }
      block.assign(kSlots, ZoneRecord{});
      inBlock.assign(kSlots, false);
    }
  }
  return totals;
}

void Check(bool lastFirst, int passes) {
  const int P = Parallel::Size(), p = Parallel::Rank();
  std::vector<char> shared(kRows + 1, 0);
  RowRange own{kRows + 1, 0};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      if (Owner(r, c, P, lastFirst) == p) own = {std::min(own.first, r), std::max(own.last, r)};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      for (int d = 1; d <= kColumns; ++d)
        if (Owner(r, c, P, lastFirst) == p && Owner(r, d, P, lastFirst) != p)
          shared[static_cast<std::size_t>(r)] = 1;
  RowOrderedSums sums;
  auto fill = [&] {
    for (int pass = 0; pass < passes; ++pass) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c)
          if (Owner(r, c, P, lastFirst) == p) {
            AddCell(sums, r, c, pass);
            sums.EndCell(r, c);
          }
        sums.EndRow(r);
      }
      sums.NextPass();
    }
  };
  auto targetsOf = [](std::vector<ZoneRecord>& records) {
    std::vector<ZoneRecord*> targets;
    for (ZoneRecord& z : records) targets.push_back(&z);
    return targets;
  };
  // Twice: the second hand-over starts again from pass 0 and no sums.
  std::vector<ZoneRecord> first(kSlots), totals(kSlots, ZoneRecord{0.1, 0.2, 0, 0, 0.3});
  const std::vector<ZoneRecord*> firstTargets = targetsOf(first), targets = targetsOf(totals);
  sums.Reset(kSlots, kRows, own, shared, firstTargets.data());
  fill();
  sums.AddInRowOrder();
  sums.Reset(kSlots, kRows, own, shared, targets.data());
  fill();
  sums.AddInRowOrder();
  for (std::size_t s = 0; s < kSlots && p == 0; ++s) EXPECT_NE(first[s].sx, 0) << s;
  if (p != 0) {
    for (const ZoneRecord& z : totals) EXPECT_EQ(z.n, 0.1) << "only process 0 adds";
  } else {
    const std::vector<ZoneRecord> expected = OneProcess(passes);
    for (std::size_t s = 0; s < kSlots; ++s) {
      EXPECT_EQ(totals[s].n, expected[s].n)
          << "slot " << s << " of " << P << " processes, " << passes << " passes";
      EXPECT_EQ(totals[s].sx, expected[s].sx) << s;
      EXPECT_EQ(totals[s].RelCellSum, expected[s].RelCellSum) << s;
    }
  }
  // Process 0's totals reach every process.
  RowOrderedSums::Broadcast(totals);
  if (p != 0) {
    const std::vector<ZoneRecord> expected = OneProcess(passes);
    for (std::size_t s = 0; s < kSlots; ++s) EXPECT_EQ(totals[s].sx, expected[s].sx) << s;
  }
}

}  // namespace

// One pass of the model's division: process 0 adds each process's sums as
// they come. Several passes, or process 0 first: it holds them all first.
TEST(RowOrderedSumsMpi, DividedCellsSumAsOneProcessBitForBit) {
  for (int passes : {1, 3})
    for (bool lastFirst : {true, false}) Check(lastFirst, passes);
}
