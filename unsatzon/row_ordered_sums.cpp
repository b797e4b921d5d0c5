/*
 * Adds up zone records from several processes in a fixed order of rows and columns, because
 * floating-point sums depend on the order of addition. Cells of a row held by one process are
 * summed there into a row sum; cells of a shared row are kept singly. AddInRowOrder gathers both
 * kinds on process 0, sorts them and adds them to the targets, and Broadcast then gives totals to
 * the other processes. EndCell has to follow each cell, and EndRow each row, before the gathering.
 */
#include "unsatzon/row_ordered_sums.h"

#include <algorithm>
#include <utility>

#include "framework/parallel.h"

namespace {

// The messages of the sums, apart from every other exchange.
constexpr int kCountTag = 29001, kSumsTag = 29002;

void Add(ZoneRecord& to, const ZoneRecord& z) {
  to.n += z.n;
  to.sx += z.sx;
  to.RelCellSum += z.RelCellSum;
}

}  // namespace

void RowOrderedSums::Touched::Reset(std::size_t slots) {
  records_.assign(slots, ZoneRecord{});
  touched_.assign(slots, 0);
  order_.clear();
  order_.reserve(slots);
}

void RowOrderedSums::Reset(std::size_t slots, int rows, std::vector<char> shared) {
  cell_.Reset(slots);
  row_.Reset(slots);
  shared_ = std::move(shared);
  sums_.clear();
  rows_ = rows + 1;
  pass_ = 0;
}

// Column and slot are stored as doubles so that a list of sums can be sent as one plain array of
// doubles.
void RowOrderedSums::Emit(double key, int column, std::size_t slot, const ZoneRecord& z) {
  sums_.push_back(
      {key, static_cast<double>(column), static_cast<double>(slot), z.n, z.sx, z.RelCellSum});
}

void RowOrderedSums::EndCell(int r, int c) {
  // Another process holds cells of this row too, so no row sum can be formed yet; the column is
  // kept for sorting. Column 0 marks a finished row sum, so cell columns must start at 1.
  if (shared_[static_cast<std::size_t>(r)]) {
    const double key = Key(r);
    cell_.Flush([&](std::size_t slot, const ZoneRecord& z) { Emit(key, c, slot, z); });
  } else {
    cell_.Flush([&](std::size_t slot, const ZoneRecord& z) { Add(row_.At(slot), z); });
  }
}

void RowOrderedSums::EndRow(int r) {
  const double key = Key(r);
  row_.Flush([&](std::size_t slot, const ZoneRecord& z) { Emit(key, 0, slot, z); });
}

// All processes must call this together; targets is read on process 0 only.
void RowOrderedSums::AddInRowOrder(ZoneRecord* const* targets) {
  constexpr std::size_t kWidth = sizeof(Sum) / sizeof(double);
  const int rank = Parallel::Rank(), size = Parallel::Size();
  if (rank != 0) {
    const double count = static_cast<double>(sums_.size());
    Parallel::Send(&count, 1, 0, kCountTag);
    // An empty list sends its count alone, and the receiver skips the second message for a count
    // of 0 to match.
    if (!sums_.empty()) Parallel::Send(&sums_.front().key, sums_.size() * kWidth, 0, kSumsTag);
  } else {
    for (int p = 1; p < size; ++p) {
      double count = 0;
      Parallel::Receive(&count, 1, p, kCountTag);
      const std::size_t first = sums_.size();
      sums_.resize(first + static_cast<std::size_t>(count));
      if (count > 0)
        Parallel::Receive(&sums_[first].key, (sums_.size() - first) * kWidth, p, kSumsTag);
    }
    // A cell has one owner and a row's sums come from one process: the
    // order of each cell's and row's sums is kept.
    std::stable_sort(sums_.begin(), sums_.end(), [](const Sum& a, const Sum& b) {
      return a.key < b.key || (a.key == b.key && a.column < b.column);
    });
    auto target = [targets](std::size_t slot) -> ZoneRecord& { return *targets[slot]; };
    for (std::size_t i = 0; i < sums_.size(); ++i) {
      const Sum& s = sums_[i];
      const ZoneRecord z{s.n, s.sx, 0, 0, s.RelCellSum};
      const auto slot = static_cast<std::size_t>(s.slot);
      if (s.column == 0) {
        Add(target(slot), z);
        continue;
      }
      // A shared row's cells, summed as the row's single owner sums them.
      Add(row_.At(slot), z);
      // The row's last cell releases its subtotal. Cells a and b enter the target as total + (a +
      // b), not (total + a) + b, which can round differently.
      if (i + 1 == sums_.size() || sums_[i + 1].key != s.key)
        row_.Flush([&](std::size_t k, const ZoneRecord& sum) { Add(target(k), sum); });
    }
  }
  sums_.clear();
  pass_ = 0;
}

// The vector must have the same length on each process; values outside process 0 are overwritten.
void RowOrderedSums::Broadcast(std::vector<ZoneRecord>& totals) {
  std::vector<double> packed;
  packed.reserve(3 * totals.size());
  for (const ZoneRecord& z : totals) packed.insert(packed.end(), {z.n, z.sx, z.RelCellSum});
  Parallel::Broadcast(packed.data(), packed.size() * sizeof(double), 0);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    totals[i].n = packed[3 * i];
    totals[i].sx = packed[3 * i + 1];
    totals[i].RelCellSum = packed[3 * i + 2];
  }
}
