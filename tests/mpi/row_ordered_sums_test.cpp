// Sums of cells divided among processes, rows cut in the middle, that equal
// bit for bit what one process makes: each row's cells in column order, the
// rows in order, the passes in order.
#include "unsatzon/row_ordered_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/parallel.h"

namespace {

constexpr int kRows = 9, kColumns = 7, kSlots = 5, kPasses = 3;

// Values whose sums depend on their order.
double Value(int r, int c, int pass, int k) {
  return std::sin(1.3 * r + 0.7 * c + pass + k) * std::pow(10.0, (r * c + k) % 7 - 3);
}
std::size_t SlotOf(int r, int c, int k) { return static_cast<std::size_t>((r + c * k) % kSlots); }

// Cells in row order cut into equal runs, the last process first as the
// model's division does; a cut may fall inside a row.
int Owner(int r, int c, int processes) {
  const int index = (r - 1) * kColumns + (c - 1);
  return processes - 1 - index * processes / (kRows * kColumns);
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

// What one process holds: start values, then per pass and row the row's
// cell sums (each cell's own additions first) in column order.
std::vector<ZoneRecord> OneProcess() {
  std::vector<ZoneRecord> totals(kSlots, ZoneRecord{0.1, 0.2, 0, 0, 0.3});
  for (int pass = 0; pass < kPasses; ++pass)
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
          totals[s].n += row[s].n;
          totals[s].sx += row[s].sx;
          totals[s].RelCellSum += row[s].RelCellSum;
        }
    }
  return totals;
}

}  // namespace

TEST(RowOrderedSumsMpi, DividedCellsSumAsOneProcessBitForBit) {
  const int P = Parallel::Size(), p = Parallel::Rank();
  std::vector<char> shared(kRows + 1, 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      for (int d = 1; d <= kColumns; ++d)
        if (Owner(r, c, P) == p && Owner(r, d, P) != p) shared[static_cast<std::size_t>(r)] = 1;
  RowOrderedSums sums;
  sums.Reset(kSlots, kRows, shared);
  auto fill = [&] {
    for (int pass = 0; pass < kPasses; ++pass) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c)
          if (Owner(r, c, P) == p) {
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
  fill();
  sums.AddInRowOrder(targetsOf(first).data());
  fill();
  sums.AddInRowOrder(targetsOf(totals).data());
  if (p != 0) {
    for (const ZoneRecord& z : totals) EXPECT_EQ(z.n, 0.1) << "only process 0 adds";
  } else {
    const std::vector<ZoneRecord> expected = OneProcess();
    for (std::size_t s = 0; s < kSlots; ++s) {
      EXPECT_EQ(totals[s].n, expected[s].n) << "slot " << s << " of " << P << " processes";
      EXPECT_EQ(totals[s].sx, expected[s].sx) << s;
      EXPECT_EQ(totals[s].RelCellSum, expected[s].RelCellSum) << s;
    }
  }
  // Process 0's totals reach every process.
  RowOrderedSums::Broadcast(totals);
  if (p != 0) {
    const std::vector<ZoneRecord> expected = OneProcess();
    for (std::size_t s = 0; s < kSlots; ++s) EXPECT_EQ(totals[s].sx, expected[s].sx) << s;
  }
}
