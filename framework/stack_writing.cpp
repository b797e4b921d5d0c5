// Writing model stacks as stack files: ASCII by process 0, binary by every
// process together with MPI-IO.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/interrupt_signals.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/row_range.h"

namespace {

// Text is collected and written in pieces of about this size.
constexpr std::size_t kTextChunk = std::size_t{1} << 20;

// An ASCII stack file of process 0, under a temporary name that replaces the
// file once it is whole; every write is checked (18).
class AsciiStackWriter {
 public:
  AsciiStackWriter(const modelobject& owner, std::string path)
      : owner_(owner), path_(std::move(path)), replaced_(path_) {
    file_ = std::fopen(replaced_.WritePath().c_str(), "wt");
    if (file_) return;
    FatalOpen(*owner_.log, error_code::kGridCreate, path_);
  }
  ~AsciiStackWriter() {
    if (!file_) return;
    std::fclose(file_);
    replaced_.Discard();
  }
  AsciiStackWriter(const AsciiStackWriter&) = delete;
  AsciiStackWriter& operator=(const AsciiStackWriter&) = delete;

  // Header values with every digit they need, so that the exact geometry
  // check of the reader passes on the model's own files.
  void Header(const double header[12]) {
    static const char* const kWords[12] = {"stack_ncols", "nrows",  "xll",     "yll",
                                           "cs",          "nodata", "cnt",     "min",
                                           "max",         "sum",    "average", "numlevels"};
    for (int i = 0; i < 12; ++i)
      text_ += std::string(kWords[i]) + "\t" + FormatRoundTrip(header[i]) + "\n";
  }

  // One "%lg" line a value.
  void Values(const double* values, std::size_t count) {
    char number[32];
    for (std::size_t i = 0; i < count; ++i) {
      char* end =
          std::to_chars(number, number + sizeof number, values[i], std::chars_format::general, 6)
              .ptr;
      *end++ = '\n';
      text_.append(number, end);
    }
    if (text_.size() >= kTextChunk) Flush();
  }

  void Close() {
    Flush();
    if (std::fflush(file_) != 0) owner_.ThrowWriteError(path_, error_code::kWrite);
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) {
      replaced_.Discard();
      FatalClose(*owner_.log, error_code::kGridWriteClose, path_);
    }
    if (!replaced_.Commit(false)) owner_.ThrowWriteError(path_, error_code::kWrite);
  }

 private:
  void Flush() {
    if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size())
      owner_.ThrowWriteError(path_, error_code::kWrite);
    text_.clear();
  }

  const modelobject& owner_;
  std::string path_;
  ReplacedFile replaced_;
  std::FILE* file_ = nullptr;
  std::string text_;
};

// Every cell's levels as cellLevels gives them; nodata for a null.
template <typename CellLevels>
void WriteAsciiStack(modelobject& o, const std::string& path, int levels, CellLevels cellLevels) {
  AsciiStackWriter writer(o, path);
  writer.Header(o.header);
  const auto perCell = static_cast<std::size_t>(levels) + 1;
  const std::vector<double> nodataCell(perCell, o.nodata);
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c) {
      const double* values = cellLevels(r, c);
      writer.Values(values ? values : nodataCell.data(), perCell);
    }
  writer.Close();
}

// The path of a stack file in the output directory; header made that of
// the stack.
std::string StackFilePath(const modelobject& o, const std::string& fileName, int levels,
                          double* header) {
  std::string path = fileName;
  o.PrefixDirectory(o.outputDirectory, path);
  const double head[12] = {static_cast<double>(o.ncols),
                           static_cast<double>(o.nrows),
                           o.xllcorner,
                           o.yllcorner,
                           o.cellsize,
                           o.nodata,
                           0,
                           0,
                           0,
                           0,
                           0,
                           static_cast<double>(levels)};
  std::copy(head, head + 12, header);
  return path;
}

// Cells numbered in file order from 0: (row - 1) * ncols + column - 1.
struct CellRun {
  std::int64_t first = -1;
  std::int64_t last = -2;
  bool Empty() const { return last < first; }
};

bool OwnCell(const modelobject& o, int r, int c) {
  return !o.mpiRegions || o.mpiRegions[r][c] == o.processNumber;
}

CellRun OwnCells(const modelobject& o) {
  CellRun run;
  const RowRange rows = OwnRows(o);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= o.ncols; ++c) {
      if (!OwnCell(o, r, c)) continue;
      const std::int64_t cell = static_cast<std::int64_t>(r - 1) * o.ncols + c - 1;
      if (run.Empty()) run.first = cell;
      run.last = cell;
    }
  return run;
}

// The cells this process writes. The own cells of every process form one run
// in file order; each process writes its run and the cells after it up to
// the next run, the first process in file order also the cells from cell 0,
// so that together they write every cell once.
CellRun CellsToWrite(const modelobject& o, std::int64_t totalCells) {
  const CellRun own = OwnCells(o);
  const auto size = static_cast<std::size_t>(o.processCount);
  std::vector<std::int64_t> firsts(size, 0), lasts(size, 0);
  firsts[static_cast<std::size_t>(o.processNumber)] = own.first;
  lasts[static_cast<std::size_t>(o.processNumber)] = own.last;
  Parallel::AllReduceSum(firsts.data(), size);
  Parallel::AllReduceSum(lasts.data(), size);
  if (own.Empty()) return own;
  CellRun write{own.first, totalCells - 1};
  bool preceded = false;
  for (std::size_t p = 0; p < size; ++p) {
    if (lasts[p] < firsts[p] || static_cast<int>(p) == o.processNumber) continue;
    if (lasts[p] < own.first) preceded = true;
    if (firsts[p] > own.last) write.last = std::min(write.last, firsts[p] - 1);
  }
  if (!preceded) write.first = 0;
  return write;
}

template <typename T>
void CollectCells(const modelobject& o, Stack stack, int levels, CellRun cells,
                  std::vector<T>& buffer) {
  const auto perCell = static_cast<std::size_t>(levels) + 1;
  buffer.assign(static_cast<std::size_t>(cells.last - cells.first + 1) * perCell,
                static_cast<T>(o.nodata));
  const RowRange rows = OwnRows(o);
  for (std::int64_t cell = cells.first; cell <= cells.last; ++cell) {
    const int r = static_cast<int>(cell / o.ncols) + 1;
    const int c = static_cast<int>(cell % o.ncols) + 1;
    if (r < rows.first || r > rows.last || !OwnCell(o, r, c)) continue;
    T* to = buffer.data() + static_cast<std::size_t>(cell - cells.first) * perCell;
    std::copy(stack[r][c], stack[r][c] + perCell, to);
  }
}

// Collective: process 0 writes the header, every process its cells with one
// write; the file is emptied first and every cell is written, nodata where
// no process owns it. They write a temporary, which process 0 renames once
// every process has closed it.
template <typename T>
void WriteBinaryStack(modelobject& o, const std::string& path, Stack stack, int levels) {
  const ReplacedFile replaced(path);
  Parallel::SharedFile shared;
  if (!shared.Open(replaced.WritePath(), Parallel::SharedFile::Mode::kCreateWrite))
    FatalOpen(*o.log, error_code::kGridCreate, path);
  const std::int64_t totalCells = static_cast<std::int64_t>(o.nrows) * o.ncols;
  const CellRun cells = CellsToWrite(o, totalCells);
  bool ok = true;
  if (o.processNumber == 0) {
    T head[12];
    std::copy(o.header, o.header + 12, head);
    ok = shared.WriteAt(0, head, sizeof head);
  }
  if (ok && !cells.Empty()) {
    std::vector<T> buffer;
    CollectCells(o, stack, levels, cells, buffer);
    const std::int64_t offset = (12 + cells.first * (static_cast<std::int64_t>(levels) + 1)) *
                                static_cast<std::int64_t>(sizeof(T));
    ok = shared.WriteAt(offset, buffer.data(), buffer.size() * sizeof(T));
  }
  const bool written = !FailedAnywhere(!ok);
  const bool closed = written && !FailedAnywhere(!shared.Close());
  if (!closed && o.processNumber == 0) replaced.Discard();
  if (!written) o.ThrowWriteError(path, error_code::kWrite);
  if (!closed) FatalClose(*o.log, error_code::kGridWriteClose, path);
  if (FailedAnywhere(o.processNumber == 0 && !replaced.Commit(false)))
    o.ThrowWriteError(path, error_code::kWrite);
}

}  // namespace

void modelobject::WriteStack(const std::string& fileName, Stack stack, int levels, bool ascii,
                             bool asDouble) {
  IgnoreInterrupt();
  const std::string path = StackFilePath(*this, fileName, levels, header_);
  if (ascii) {
    if (processNumber == 0)
      WriteAsciiStack(*this, path, levels,
                      [stack](int r, int c) { return stack && stack[r] ? stack[r][c] : nullptr; });
  } else {
    FindExchangeGrids();
    if (asDouble)
      WriteBinaryStack<double>(*this, path, stack, levels);
    else
      WriteBinaryStack<float>(*this, path, stack, levels);
  }
  ArmInterruptHandler();
}

void modelobject::WriteOwnCellsStack(const std::string& fileName, Stack stack, int levels) {
  IgnoreInterrupt();
  const std::string path = StackFilePath(*this, fileName, levels, header_);
  if (processNumber == 0)
    WriteAsciiStack(*this, path, levels, [this, stack](int r, int c) -> const double* {
      const bool own = stack[r] && mpiRegions[r] && mpiRegions[r][c] == 0;
      return own ? stack[r][c] : nullptr;
    });
  ArmInterruptHandler();
}
