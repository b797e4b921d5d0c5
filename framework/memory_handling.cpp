#include "framework/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/memory_room.h"

#if defined(__SANITIZE_ADDRESS__)
#define KALMO_POISON_TRIMMED_ROWS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALMO_POISON_TRIMMED_ROWS 1
#endif
#endif
#if KALMO_POISON_TRIMMED_ROWS
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr std::int64_t kBlockLimit = 2147480000;
constexpr std::int64_t kBlockOverhead = 24;

std::int64_t PowerOfTwo(std::int64_t k) { return k <= 0 ? 1 : std::int64_t{1} << k; }

// Visits, in order, the blocks a grid of rows f..l and last column m is
// placed in, allocating nothing: a grid freed where memory has run short
// (the run's end after a failure) must not need any.
template <typename Visit>
void ForEachMatrixBlock(std::int64_t f, std::int64_t l, std::int64_t m, Visit visit) {
  if (l < f) return;
  const std::int64_t R = 8 * (m + 1);
  const std::int64_t T = (l - f + 2) * R;
  const std::int64_t S = static_cast<std::int64_t>(0.1 * static_cast<double>(T));
  std::int64_t i = f;
  std::int64_t X = T;
  while (true) {
    const auto k = static_cast<std::int64_t>(
        memory_handling::CeilLog2(static_cast<double>(X + kBlockOverhead)));
    if ((X <= S && PowerOfTwo(k) < kBlockLimit) || PowerOfTwo(k - 1) < R + kBlockOverhead) {
      visit(memory_handling::MatrixBlock{i, l - i + 1});
      return;
    }
    const std::int64_t B = std::min(PowerOfTwo(k - 1) - kBlockOverhead, kBlockLimit);
    const std::int64_t n = B / R;
    visit(memory_handling::MatrixBlock{i, n});
    X = (l + 1 - i - n) * R;
    i += n;
    if (X <= 0) return;
  }
}

// Every grid and stack alive, by its address: the object that made it, which
// frees it when it goes unless it was freed before, and the rows, columns
// and (for a trimmed grid) stored columns it was made with. Whatever frees,
// writes or keeps rows of an array learns its shape here, since a row
// pointer does not tell it. The stored columns are copied: the table they
// come from may go before the grid does.
struct HeldShape {
  enum class Kind { kGrid, kTrimmedGrid, kStack };
  HeldShape(const memory_handling* maker, Kind k, std::int64_t first, std::int64_t last,
            std::int64_t columns, std::span<const RowExtent> extents = {})
      : owner(maker),
        kind(k),
        f(first),
        l(last),
        m(columns),
        stored(extents.begin(),
               extents.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                     extents.size(), static_cast<std::size_t>(
                                                         std::max<std::int64_t>(l - f + 1, 0))))) {}
  const memory_handling* owner;
  Kind kind;
  std::int64_t f, l, m;
  std::vector<RowExtent> stored;
};
using Kind = HeldShape::Kind;

class HeldArrays {
 public:
  void Add(void* array, HeldShape shape) {
    const std::lock_guard<std::mutex> hold(lock_);
    held_.insert_or_assign(array, std::move(shape));
  }
  // The shape, which the array no longer has in the table.
  std::optional<HeldShape> Take(void* array) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = held_.find(array);
    if (at == held_.end()) return std::nullopt;
    HeldShape shape = std::move(at->second);
    held_.erase(at);
    return shape;
  }
  // The recorded shape itself, which stays in place until the array is
  // freed. Found by the array's address, which a read-only view shares.
  const HeldShape* Held(const void* array) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = held_.find(const_cast<void*>(array));
    return at == held_.end() ? nullptr : &at->second;
  }
  // Frees every array the owner still holds (free: array, shape), without
  // allocating: an object's end cannot fail.
  template <typename Free>
  void FreeOwnedBy(const memory_handling* owner, Free free) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto at = held_.begin(); at != held_.end();) {
      if (at->second.owner != owner) {
        ++at;
        continue;
      }
      free(at->first, at->second);
      at = held_.erase(at);
    }
  }
  std::size_t Count() {
    const std::lock_guard<std::mutex> hold(lock_);
    return held_.size();
  }

 private:
  std::mutex lock_;
  std::unordered_map<void*, HeldShape> held_;
};

// Never destroyed: an object that outlives the statics (one of static
// storage itself) still finds it when it goes.
HeldArrays& Arrays() {
  static HeldArrays* const arrays = new HeldArrays;
  return *arrays;
}

}  // namespace

// An object made without a log still fails with its code.
void memory_handling::Fail(const char* message, int code) {
  if (!log) throw code;
  Fatal(*log, code, message);
}

std::string memory_handling::AllocationOwner() const { return name.empty() ? "the program" : name; }

void memory_handling::FailAllocation(const char* message, int code, const std::string& what,
                                     std::uint64_t bytes) {
  if (!log) throw code;
  Fatal(*log, code, message, ": ", AllocationShortfall(AllocationOwner(), what, bytes), ": ",
        kMemoryRemedies);
}

namespace {

std::string GridShape(std::int64_t f, std::int64_t l, std::int64_t m) {
  return "a grid of rows " + std::to_string(f) + " to " + std::to_string(l) + " of " +
         std::to_string(m) + " columns";
}

std::uint64_t Doubles(std::int64_t count) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)) * sizeof(double);
}

}  // namespace

double memory_handling::CeilLog2(double x) {
  double k = 0;
  while (x > 1) {
    x /= 2;
    ++k;
  }
  return k;
}

void memory_handling::CheckRowLength(std::int64_t m) {
  const std::int64_t rowBytes = 8 * (m + 1);
  if (rowBytes + kBlockOverhead > kBlockLimit) Fail("too long matrix rows", error_code::kNoMemory);
}

std::vector<memory_handling::MatrixBlock> memory_handling::PlanMatrixBlocks(std::int64_t f,
                                                                            std::int64_t l,
                                                                            std::int64_t m) {
  std::vector<MatrixBlock> blocks;
  ForEachMatrixBlock(f, l, m, [&blocks](const MatrixBlock& b) { blocks.push_back(b); });
  return blocks;
}

namespace {

// The columns a trimmed grid of rows f.. holds in row r; empty when it holds
// none.
RowExtent TrimmedColumns(std::span<const RowExtent> stored, std::int64_t f, std::int64_t r,
                         std::int64_t m) {
  if (r < f || r - f >= static_cast<std::int64_t>(stored.size())) return {};
  const RowExtent e = stored[static_cast<std::size_t>(r - f)];
  return {std::max(e.first, 1), static_cast<int>(std::min<std::int64_t>(e.last, m))};
}

#if KALMO_POISON_TRIMMED_ROWS

// A whole row, columns 0..m, with those outside e unaddressable.
double* NewTrimmedRow(RowExtent e, std::int64_t m) {
  auto row = static_cast<double*>(std::calloc(static_cast<std::size_t>(m + 1), sizeof(double)));
  if (!row) return nullptr;
  ASAN_POISON_MEMORY_REGION(row, static_cast<std::size_t>(e.first) * sizeof(double));
  ASAN_POISON_MEMORY_REGION(row + e.last + 1,
                            static_cast<std::size_t>(m - e.last) * sizeof(double));
  return row;
}

void FreeTrimmedRow(double* row, RowExtent, std::int64_t m) {
  ASAN_UNPOISON_MEMORY_REGION(row, static_cast<std::size_t>(m + 1) * sizeof(double));
  std::free(row);
}

#else

// The row pointer puts column e.first at the start of the block: the block
// is never indexed below it, so the pointer is only moved, not formed
// inside it.
double* NewTrimmedRow(RowExtent e, std::int64_t) {
  auto block = static_cast<double*>(
      std::calloc(static_cast<std::size_t>(e.last - e.first + 1), sizeof(double)));
  if (!block) return nullptr;
  return reinterpret_cast<double*>(reinterpret_cast<std::uintptr_t>(block) -
                                   static_cast<std::uintptr_t>(e.first) * sizeof(double));
}

void FreeTrimmedRow(double* row, RowExtent e, std::int64_t) {
  std::free(reinterpret_cast<double*>(reinterpret_cast<std::uintptr_t>(row) +
                                      static_cast<std::uintptr_t>(e.first) * sizeof(double)));
}

#endif

// The blocks of a grid in whole rows and its row pointers; a block not (yet)
// made is null, since the row pointers start zeroed.
void FreeGridBlocks(Grid grid, std::int64_t f, std::int64_t l, std::int64_t m) {
  ForEachMatrixBlock(f, l, m, [grid](const memory_handling::MatrixBlock& b) {
    std::free(grid[b.firstRow]);
    grid[b.firstRow] = nullptr;
  });
  std::free(grid);
}

void FreeTrimmedGrid(Grid grid, const HeldShape& s) {
  for (std::int64_t r = s.f; r <= s.l; ++r) {
    const RowExtent e = TrimmedColumns(s.stored, s.f, r, s.m);
    if (grid[r] && e.first <= e.last) FreeTrimmedRow(grid[r], e, s.m);
    grid[r] = nullptr;
  }
  std::free(grid);
}

// The rows of a stack that were made, and its row pointers.
void FreeStackRows(Stack stack, std::int64_t f, std::int64_t l) {
  for (std::int64_t r = f; r <= l; ++r) {
    if (!stack[r]) continue;
    std::free(stack[r][0]);
    std::free(stack[r]);
    stack[r] = nullptr;
  }
  std::free(stack);
}

void FreeHeld(void* array, const HeldShape& s) {
  switch (s.kind) {
    case Kind::kGrid:
      FreeGridBlocks(static_cast<Grid>(array), s.f, s.l, s.m);
      return;
    case Kind::kTrimmedGrid:
      FreeTrimmedGrid(static_cast<Grid>(array), s);
      return;
    case Kind::kStack:
      FreeStackRows(static_cast<Stack>(array), s.f, s.l);
      return;
  }
}

// In the shape the array was made with, whatever rows its caller gives. An
// array no object holds any more (freed with the object that made it, its
// address still in a registry entry) is no one's to free.
void FreeArray(void* array) {
  if (!array) return;
  if (const std::optional<HeldShape> held = Arrays().Take(array)) FreeHeld(array, *held);
}

// Frees what a failing allocation made so far once its failure is logged,
// so that the entry tells the room as the allocation found it.
template <typename Free>
class FreedUnlessKept {
 public:
  explicit FreedUnlessKept(Free free) : free_(std::move(free)) {}
  ~FreedUnlessKept() {
    if (!kept_) free_();
  }
  FreedUnlessKept(const FreedUnlessKept&) = delete;
  FreedUnlessKept& operator=(const FreedUnlessKept&) = delete;
  void Keep() { kept_ = true; }

 private:
  Free free_;
  bool kept_ = false;
};

}  // namespace

memory_handling::~memory_handling() { Arrays().FreeOwnedBy(this, FreeHeld); }

std::size_t memory_handling::ArraysHeld() { return Arrays().Count(); }

Grid memory_handling::matrix(std::int64_t f, std::int64_t l, std::int64_t, std::int64_t m,
                             std::int64_t N) {
  CheckRowLength(m);
  const std::int64_t pointers = (N < 1 ? l : N) + 1;
  const std::int64_t W = m + 1;
  auto grid = static_cast<Grid>(std::calloc(static_cast<std::size_t>(pointers), sizeof(double*)));
  if (!grid)
    FailAllocation("memory allocation error 1 in matrix()", error_code::kNoMemory,
                   GridShape(f, l, m), Doubles(pointers + (l - f + 1) * W));
  FreedUnlessKept made([&] { FreeGridBlocks(grid, f, l, m); });
  for (const MatrixBlock& b : PlanMatrixBlocks(f, l, m)) {
    auto block =
        static_cast<double*>(std::calloc(static_cast<std::size_t>(b.rows * W), sizeof(double)));
    // The rows of this block and of those to come.
    if (!block)
      FailAllocation("memory allocation error 2 in matrix()", error_code::kNoMemory,
                     GridShape(f, l, m), Doubles((l - b.firstRow + 1) * W));
    for (std::int64_t r = 0; r < b.rows; ++r) grid[b.firstRow + r] = block + r * W;
  }
  Arrays().Add(grid, {this, Kind::kGrid, f, l, m});
  made.Keep();
  return grid;
}

void memory_handling::FreeMatrix(Grid grid, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                 std::int64_t) {
  FreeArray(grid);
}

Grid memory_handling::TrimmedMatrix(std::int64_t f, std::int64_t l, std::int64_t m, std::int64_t N,
                                    std::span<const RowExtent> stored) {
  CheckRowLength(m);
  const std::int64_t pointers = (N < 1 ? l : N) + 1;
  // The values of rows from..l.
  auto rowsFrom = [&](std::int64_t from) {
    std::int64_t values = 0;
    for (std::int64_t r = from; r <= l; ++r) {
      const RowExtent e = TrimmedColumns(stored, f, r, m);
      values += std::max(e.last - e.first + 1, 0);
    }
    return values;
  };
  auto grid = static_cast<Grid>(std::calloc(static_cast<std::size_t>(pointers), sizeof(double*)));
  if (!grid)
    FailAllocation("memory allocation error 1 in matrix()", error_code::kNoMemory,
                   GridShape(f, l, m), Doubles(pointers + rowsFrom(f)));
  HeldShape shape(this, Kind::kTrimmedGrid, f, l, m, stored);
  FreedUnlessKept made([&] { FreeTrimmedGrid(grid, shape); });
  for (std::int64_t r = f; r <= l; ++r) {
    const RowExtent e = TrimmedColumns(stored, f, r, m);
    if (e.last < e.first) continue;
    grid[r] = NewTrimmedRow(e, m);
    if (!grid[r])
      FailAllocation("memory allocation error 2 in matrix()", error_code::kNoMemory,
                     GridShape(f, l, m), Doubles(rowsFrom(r)));
  }
  made.Keep();
  Arrays().Add(grid, std::move(shape));
  return grid;
}

void memory_handling::FreeTrimmedMatrix(Grid grid, std::int64_t, std::int64_t, std::int64_t,
                                        std::span<const RowExtent>) {
  FreeArray(grid);
}

memory_handling::HeldColumns::HeldColumns(ConstGrid grid, std::int64_t m) : m_(m) {
  // The columns are read where the shape is kept, while the grid lives.
  const HeldShape* shape = grid ? Arrays().Held(grid) : nullptr;
  if (!shape || shape->kind != Kind::kTrimmedGrid) return;
  trimmed_ = true;
  first_ = shape->f;
  stored_ = shape->stored;
}

RowRange memory_handling::HeldColumns::Of(std::int64_t row) const {
  if (!trimmed_) return {1, static_cast<int>(m_)};
  const RowExtent e = TrimmedColumns(stored_, first_, row, m_);
  return e.first <= e.last ? RowRange{e.first, e.last} : RowRange{1, 0};
}

double memory_handling::HeldColumns::ValueOr(ConstGrid grid, std::int64_t m, int row, int column,
                                             double missing) {
  const RowRange held = HeldColumns(grid, m).Of(row);
  return grid[row] && column >= held.first && column <= held.last ? grid[row][column] : missing;
}

void memory_handling::KeepMatrixRows(Grid grid, std::int64_t f, std::int64_t l,
                                     std::int64_t keepFirst, std::int64_t keepLast, std::int64_t m,
                                     std::span<const RowExtent> stored) {
  if (!grid) return;
  if (const HeldShape* shape = Arrays().Held(grid); shape && shape->kind == Kind::kTrimmedGrid) {
    // Its rows are blocks of their own already: the others go.
    for (std::int64_t r = shape->f; r <= shape->l; ++r) {
      if (r >= keepFirst && r <= keepLast) continue;
      const RowExtent e = TrimmedColumns(shape->stored, shape->f, r, shape->m);
      if (grid[r] && e.first <= e.last) FreeTrimmedRow(grid[r], e, shape->m);
      grid[r] = nullptr;
    }
    return;
  }
  const bool trim = !stored.empty();
  Grid kept = trim ? TrimmedMatrix(keepFirst, keepLast, m, l, stored)
                   : matrix(keepFirst, keepLast, 1, m, l);
  for (std::int64_t r = keepFirst; r <= keepLast; ++r) {
    const RowExtent e =
        trim ? TrimmedColumns(stored, keepFirst, r, m) : RowExtent{0, static_cast<int>(m)};
    if (e.first <= e.last) std::copy(grid[r] + e.first, grid[r] + e.last + 1, kept[r] + e.first);
  }
  // The grid keeps its address and its maker, and takes the kept rows with
  // their shape.
  HeldShape keptShape = *Arrays().Take(kept);
  if (const std::optional<HeldShape> was = Arrays().Take(grid)) {
    keptShape.owner = was->owner;
    f = was->f;
    l = was->l;
  }
  ForEachMatrixBlock(f, l, m, [grid](const MatrixBlock& b) { std::free(grid[b.firstRow]); });
  for (std::int64_t r = f; r <= l; ++r)
    grid[r] = r >= keepFirst && r <= keepLast ? kept[r] : nullptr;
  Arrays().Add(grid, std::move(keptShape));
  std::free(kept);
}

Stack memory_handling::Alloc3DMatrix(std::int64_t f, std::int64_t l, std::int64_t a, std::int64_t m,
                                     std::int64_t levels, std::int64_t N,
                                     const std::vector<RowExtent>* stored) {
  const std::int64_t pointers = (N < 1 ? l : N) + 1;
  const std::int64_t L1 = levels + 1;
  // The cells row r holds. Untrimmed, column c is cell c of the row;
  // trimmed, cell 0 is the spare.
  auto cellsOf = [&](std::int64_t r) {
    const bool trimmed = stored && r < static_cast<std::int64_t>(stored->size());
    if (!trimmed) return m + 1;
    const RowExtent e = (*stored)[static_cast<std::size_t>(r)];
    return std::max<std::int64_t>(
               std::min<std::int64_t>(e.last, m) - std::max<std::int64_t>(e.first, a) + 1, 0) +
           1;
  };
  // The column pointers and values of rows from..l.
  auto rowsFrom = [&](std::int64_t from) {
    std::int64_t values = 0;
    for (std::int64_t r = from; r <= l; ++r) values += m + 1 + cellsOf(r) * L1;
    return Doubles(values);
  };
  const std::string shape = "a stack of rows " + std::to_string(f) + " to " + std::to_string(l) +
                            " of " + std::to_string(m) + " columns and " + std::to_string(levels) +
                            " levels";
  auto stack =
      static_cast<Stack>(std::calloc(static_cast<std::size_t>(pointers), sizeof(double**)));
  if (!stack)
    FailAllocation("memory allocation error (1) in 3_d_matrix()", error_code::kNoMemory, shape,
                   Doubles(pointers) + rowsFrom(f));
  FreedUnlessKept made([&] { FreeStackRows(stack, f, l); });
  for (std::int64_t r = f; r <= l; ++r) {
    auto columns = static_cast<Grid>(std::calloc(static_cast<std::size_t>(m + 1), sizeof(double*)));
    if (!columns)
      FailAllocation("memory allocation error (2) in 3_d_matrix()", error_code::kNoMemory, shape,
                     rowsFrom(r));
    stack[r] = columns;
    const bool trimmed = stored && r < static_cast<std::int64_t>(stored->size());
    const RowExtent e = trimmed ? (*stored)[static_cast<std::size_t>(r)] : RowExtent{};
    const std::int64_t first = trimmed ? std::max<std::int64_t>(e.first, a) : 0;
    const std::int64_t last = trimmed ? std::min<std::int64_t>(e.last, m) : m;
    auto block = static_cast<double*>(
        std::calloc(static_cast<std::size_t>(cellsOf(r) * L1), sizeof(double)));
    if (!block)
      FailAllocation("memory allocation error (3) in 3_d_matrix()", error_code::kNoMemory, shape,
                     rowsFrom(r) - Doubles(m + 1));
    columns[0] = block;
    for (std::int64_t c = a; c <= m; ++c)
      columns[c] = !trimmed                  ? block + c * L1
                   : c >= first && c <= last ? block + (c - first + 1) * L1
                                             : block;
  }
  Arrays().Add(stack, {this, Kind::kStack, f, l, m});
  made.Keep();
  return stack;
}

void memory_handling::Free3DMatrix(Stack stack, std::int64_t, std::int64_t) { FreeArray(stack); }

void* memory_handling::AllocZeroed(std::int64_t bytes, unsigned int code) {
  void* p = bytes > 0 ? std::calloc(static_cast<std::size_t>(bytes), 1) : std::calloc(1, 1);
  if (p) return p;
  if (!log) throw error_code::kObjectAllocation;
  Fatal(*log, error_code::kObjectAllocation, "memory allocation error in ", name, " (", code, "): ",
        AllocationShortfall(AllocationOwner(), "a buffer",
                            static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 1))),
        ": ", kMemoryRemedies);
}

void memory_handling::ThrowAllocError(int code) {
  if (!log) throw error_code::kObjectAllocation;
  Fatal(*log, error_code::kObjectAllocation, "memory allocation error in ", name, " (", code,
        "): ", HandledAllocationShortfall(AllocationOwner(), ""), ": ", kMemoryRemedies);
}
