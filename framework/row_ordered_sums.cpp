#include "framework/row_ordered_sums.h"

#include <algorithm>
#include <cmath>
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

void RowOrderedSums::Reset(std::size_t slots, int rows, RowRange own, std::vector<char> shared,
                           ZoneRecord* const* targets) {
  cell_.Reset(slots);
  row_.Reset(slots);
  block_.Reset(slots);
  own_ = own;
  shared_ = std::move(shared);
  sums_.clear();
  targets_ = targets;
  single_ = Parallel::Size() == 1;
  rows_ = rows + 1;
  pass_ = 0;
}

void RowOrderedSums::Emit(double key, int column, std::size_t slot, const ZoneRecord& z) {
  sums_.push_back(
      {key, static_cast<double>(column), static_cast<double>(slot), z.n, z.sx, z.RelCellSum});
}

void RowOrderedSums::EndCell(int r, int c) {
  if (shared_[static_cast<std::size_t>(r)]) {
    const double key = Key(r);
    cell_.Flush([&](std::size_t slot, const ZoneRecord& z) { Emit(key, c, slot, z); });
  } else {
    cell_.Flush([&](std::size_t slot, const ZoneRecord& z) { Add(row_.At(slot), z); });
  }
}

bool RowOrderedSums::HoldsBlock(int r) const {
  const int first = BlockStart(r), last = std::min(first + kBlockRows, rows_) - 1;
  if (first < own_.first || last > own_.last) return false;
  for (int k = first; k <= last; ++k)
    if (shared_[static_cast<std::size_t>(k)]) return false;
  return true;
}

void RowOrderedSums::EndRow(int r) {
  if (!HoldsBlock(r)) {
    // Another process holds rows of the block: the row goes to process 0.
    const double key = Key(r);
    row_.Flush([&](std::size_t slot, const ZoneRecord& z) { Emit(key, 0, slot, z); });
    return;
  }
  row_.Flush([this](std::size_t slot, const ZoneRecord& z) { Add(block_.At(slot), z); });
  if (r == std::min(BlockStart(r) + kBlockRows, rows_) - 1) EndBlock(r);
}

void RowOrderedSums::EndBlock(int r) {
  // A block sum sorts before any row of its block.
  const double key = Key(BlockStart(r));
  block_.Flush([&](std::size_t slot, const ZoneRecord& z) { Emit(key, -1, slot, z); });
}

void RowOrderedSums::AddInRowOrder() {
  // A single process's sums are already in row and pass order; its rows
  // that do not fill a block come as row sums like any other process's.
  if (single_) {
    for (const Sum& s : sums_) Fold(&s);
    Fold(nullptr);
  } else {
    Collect();
  }
  sums_.clear();
  pass_ = 0;
}

namespace {

// What a process tells process 0 of its sums before it sends them: their
// count, whether they follow each other in order, and the first and last.
struct Outline {
  double count = 0, inOrder = 1, firstKey = 0, firstColumn = 0, lastKey = 0, lastColumn = 0;
};

template <typename S>
bool Before(const S& a, const S& b) {
  return a.key < b.key || (a.key == b.key && a.column < b.column);
}

template <typename S>
Outline OutlineOf(const std::vector<S>& sums) {
  Outline o;
  o.count = static_cast<double>(sums.size());
  if (sums.empty()) return o;
  for (std::size_t i = 1; i < sums.size() && o.inOrder != 0; ++i)
    if (Before(sums[i], sums[i - 1])) o.inOrder = 0;
  o.firstKey = sums.front().key;
  o.firstColumn = sums.front().column;
  o.lastKey = sums.back().key;
  o.lastColumn = sums.back().column;
  return o;
}

// The processes' sums, taken from the last process to process 0 as the
// division gives them the rows, follow each other in row and pass order.
bool FollowEachOther(const std::vector<Outline>& outlines) {
  const Outline* previous = nullptr;
  for (auto o = outlines.rbegin(); o != outlines.rend(); ++o) {
    if (o->count == 0) continue;
    if (o->inOrder == 0) return false;
    if (previous && (o->firstKey < previous->lastKey ||
                     (o->firstKey == previous->lastKey && o->firstColumn < previous->lastColumn)))
      return false;
    previous = &*o;
  }
  return true;
}

}  // namespace

void RowOrderedSums::Collect() {
  constexpr std::size_t kWidth = sizeof(Sum) / sizeof(double);
  constexpr std::size_t kOutlineWidth = sizeof(Outline) / sizeof(double);
  const int rank = Parallel::Rank(), size = Parallel::Size();
  if (rank != 0) {
    const Outline outline = OutlineOf(sums_);
    Parallel::Send(&outline.count, kOutlineWidth, 0, kCountTag);
    if (!sums_.empty()) Parallel::Send(&sums_.front().key, sums_.size() * kWidth, 0, kSumsTag);
    return;
  }
  std::vector<Outline> outlines(static_cast<std::size_t>(size));
  outlines[0] = OutlineOf(sums_);
  for (int p = 1; p < size; ++p)
    Parallel::Receive(&outlines[static_cast<std::size_t>(p)].count, kOutlineWidth, p, kCountTag);
  std::vector<std::size_t> counts;
  for (const Outline& o : outlines) counts.push_back(static_cast<std::size_t>(o.count));
  if (!FollowEachOther(outlines)) {
    CollectWhole(counts);
    return;
  }
  // Each process's sums are added as they come, in one buffer: process 0
  // never holds every process's sums at once.
  for (int p = size - 1; p >= 1; --p) {
    const std::size_t count = counts[static_cast<std::size_t>(p)];
    if (count == 0) continue;
    received_.resize(count);
    Parallel::Receive(&received_.front().key, count * kWidth, p, kSumsTag);
    for (const Sum& s : received_) Fold(&s);
  }
  for (const Sum& s : sums_) Fold(&s);
  Fold(nullptr);
}

void RowOrderedSums::CollectWhole(const std::vector<std::size_t>& counts) {
  constexpr std::size_t kWidth = sizeof(Sum) / sizeof(double);
  const int size = Parallel::Size();
  std::vector<std::size_t> first(static_cast<std::size_t>(size) + 1, 0);
  for (int p = 0; p < size; ++p)
    first[static_cast<std::size_t>(p) + 1] =
        first[static_cast<std::size_t>(p)] + counts[static_cast<std::size_t>(p)];
  std::vector<Sum> all(sums_);
  all.resize(first[static_cast<std::size_t>(size)]);
  for (int p = 1; p < size; ++p) {
    const std::size_t at = first[static_cast<std::size_t>(p)];
    const std::size_t count = first[static_cast<std::size_t>(p) + 1] - at;
    if (count > 0) Parallel::Receive(&all[at].key, count * kWidth, p, kSumsTag);
  }
  // Within a pass the processes' sums follow each other from the last to
  // process 0, as the division gives the first cells to the last process.
  // The order is kept as runs of the sums, not as a copy of them.
  std::vector<std::size_t> next(first.begin(), first.end() - 1),
      end(first.begin() + 1, first.end());
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, end) of all
  std::size_t taken = 0;
  for (int pass = 0; pass < pass_ || taken < all.size(); ++pass) {
    const double limit = static_cast<double>(pass + 1) * rows_;
    for (int p = size - 1; p >= 0; --p) {
      std::size_t& i = next[static_cast<std::size_t>(p)];
      const std::size_t from = i;
      while (i < end[static_cast<std::size_t>(p)] && all[i].key < limit) ++i;
      if (i > from) runs.push_back({from, i});
      taken += i - from;
    }
  }
  auto forEachInRuns = [&](auto visit) {
    for (const auto& [from, to] : runs)
      for (std::size_t i = from; i < to; ++i) visit(all[i]);
  };
  const Sum* previous = nullptr;
  bool sorted = true;
  forEachInRuns([&](const Sum& s) {
    sorted = sorted && !(previous && Before(s, *previous));
    previous = &s;
  });
  if (sorted) {
    forEachInRuns([this](const Sum& s) { Fold(&s); });
  } else {
    // Another division keeps the order of each cell's and each row's sums.
    std::vector<Sum> merged;
    merged.reserve(all.size());
    forEachInRuns([&](const Sum& s) { merged.push_back(s); });
    std::stable_sort(merged.begin(), merged.end(), Before<Sum>);
    for (const Sum& s : merged) Fold(&s);
  }
  Fold(nullptr);
}

void RowOrderedSums::Fold(const Sum* s) {
  if (hasPrevious_) AddSum(previous_, s);
  hasPrevious_ = s != nullptr;
  if (s) previous_ = *s;
}

void RowOrderedSums::AddSum(const Sum& s, const Sum* next) {
  // The block of a sum, as the first row's key of that block.
  auto blockOf = [this](double key) {
    const double pass = std::floor(key / rows_);
    return pass * rows_ + BlockStart(static_cast<int>(key - pass * rows_));
  };
  const ZoneRecord z{s.n, s.sx, 0, 0, s.RelCellSum};
  const auto slot = static_cast<std::size_t>(s.slot);
  if (s.column < 0) {
    Add(*targets_[slot], z);
    return;
  }
  if (s.column == 0) {
    Add(block_.At(slot), z);
  } else {
    // A shared row's cells, summed as the row's single owner sums them.
    Add(row_.At(slot), z);
    if (!next || next->key != s.key)
      row_.Flush([this](std::size_t k, const ZoneRecord& sum) { Add(block_.At(k), sum); });
  }
  if (!next || blockOf(next->key) != blockOf(s.key))
    block_.Flush([this](std::size_t k, const ZoneRecord& sum) { Add(*targets_[k], sum); });
}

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

std::vector<char> RowOrderedSums::SharedRows(modelobject& o, ConstGrid zones) {
  std::vector<char> shared(static_cast<std::size_t>(o.nrows) + 1, 0);
  o.FindExchangeGrids();
  if (o.processCount <= 1 || !o.mpiRegions) return shared;
  const RowRange rows = OwnRows(o);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (zones[r][c] != o.nodata && o.mpiRegions[r][c] != o.processNumber)
        shared[static_cast<std::size_t>(r)] = 1;
  }
  return shared;
}
