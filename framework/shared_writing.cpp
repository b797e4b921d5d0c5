// Grid and stack files written by every process together: each process
// formats the cells of its share (framework/file_share.h) from its own rows
// and places the bytes at their offset in the file, so that no process
// gathers, holds or formats the cells of another.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/end_files.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/interrupt_signals.h"
#include "framework/modelobject.h"
#include "framework/output_file.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/shared_file_open.h"
#include "framework/weighted_statistics.h"

namespace {

// The statistics of a binary grid travel along the file order with this tag,
// apart from every other message.
constexpr int kStatisticsTag = 29201;

// A piece of a share's bytes, collected in a buffer made once and kept for
// the next file: a step writes many files.
std::vector<char>& ShareBuffer() {
  static std::vector<char> buffer;
  return buffer;
}

char* Reserve(std::size_t bytes) {
  std::vector<char>& buffer = ShareBuffer();
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

// Where a process's bytes of a file go, at their offsets.
using ShareWrite = std::function<bool(std::int64_t, const void*, std::size_t)>;

// What a file's writers say when it cannot be made.
enum class Kind { kTextGrid, kBinaryGrid, kStack };

[[noreturn]] void ThrowCreateError(const modelobject& o, const std::string& path, Kind kind) {
  if (kind == Kind::kStack) FatalOpen(*o.log, error_code::kGridCreate, path);
  Fatal(*o.log, error_code::kGridCreate, "error creating ", path,
        kind == Kind::kTextGrid ? " for writing in text mode." : " for writing in binary mode.");
}

// The temporary of a file written together goes with a failure that leaves
// its writing, on whichever process the failure comes: a stopped run leaves
// no new temporary.
class Unplaced {
 public:
  explicit Unplaced(const ReplacedFile& file) : file_(file) {}
  ~Unplaced() {
    if (!placed_) file_.Discard();
  }
  Unplaced(const Unplaced&) = delete;
  Unplaced& operator=(const Unplaced&) = delete;
  void Placed() { placed_ = true; }

 private:
  const ReplacedFile& file_;
  bool placed_ = false;
};

// Collective: the code with which every process stops where the part of
// some process could not be written (the highest of their codes: a failed
// write 18, a failure that threw its own), 0 where every part was.
int FailureOfAnyPart(int code) {
  Parallel::AllReduceMax(&code, 1);
  if (code != 0) collective_section::Agree();
  return code;
}

// Collective: the file is written as a temporary beside it, which process 0
// renames once every process has closed it; process 0 writes head at the
// start, every process its bytes by write(file), false on a failed write. A
// failure of a process's part (memory that runs short) is agreed on before
// the close, so that every process stops there together.
template <typename Write>
void Place(const modelobject& o, const std::string& path, Kind kind, const std::string& head,
           Write write) {
  const ReplacedFile replaced(path);
  Parallel::SharedFile shared;
  if (!OpenSharedFile(*o.log, shared, replaced.WritePath(),
                      Parallel::SharedFile::Mode::kCreateWrite, path))
    ThrowCreateError(o, path, kind);
  Unplaced temporary(replaced);
  int failure = 0;
  try {
    // Known before any process writes, so that a process that fails alone
    // after this point removes it with the others it knows.
    NoteTemporaryWrittenTogether(replaced);
    if (EndFiles* end = EndFiles::Holding(); end && o.processNumber != 0) end->Share(replaced);
    bool ok = true;
    if (o.processNumber == 0 && !head.empty()) ok = shared.WriteAt(0, head.data(), head.size());
    if (ok)
      ok = write(ShareWrite([&shared](std::int64_t offset, const void* data, std::size_t bytes) {
        return shared.WriteAt(offset, data, bytes);
      }));
    if (!ok) failure = error_code::kWrite;
  } catch (...) {
    failure = collective_section::CodeOfFailure("writing", path);
  }
  if (const int code = FailureOfAnyPart(failure)) {
    if (failure != 0 && failure != error_code::kWrite) throw failure;
    if (code != error_code::kWrite)
      Fatal(*o.log, code, "error writing ", path, ": another process could not write its part");
    o.ThrowWriteError(path, error_code::kWrite);
  }
  // Each process's part of a file of the run's end reaches the disk before
  // any end file takes its name. A close that fails lost data too (a full
  // disk shows there); every process checks its own.
  const bool synced = !EndFiles::Holding() || shared.Sync();
  if (FailedAnywhere(!(shared.Close() && synced))) o.ThrowWriteError(path, error_code::kWrite);
  const bool placed = o.processNumber != 0 || replaced.Commit(false);
  if (FailedAnywhere(!placed)) {
    if (!placed) ThrowNotPlaced(*o.log, replaced);
    Fatal(*o.log, error_code::kWrite, "error writing ", path,
          ": process 0 could not give the file its name");
  }
  temporary.Placed();
}

// Where a process's text begins: after the head and the texts of the
// processes before it in file order. Collective.
std::int64_t TextOffset(const modelobject& o, const FileShare& share, std::size_t head,
                        std::size_t bytes) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(o.processCount), 0);
  counts[static_cast<std::size_t>(o.processNumber)] = static_cast<std::int64_t>(bytes);
  Parallel::AllReduceSum(counts.data(), counts.size());
  auto offset = static_cast<std::int64_t>(head);
  for (int p : share.order) {
    if (p == o.processNumber) break;
    offset += counts[static_cast<std::size_t>(p)];
  }
  return offset;
}

bool OwnCell(const modelobject& o, int r, int c) {
  return !o.mpiRegions || o.mpiRegions[r][c] == o.processNumber;
}

// Visits the cells of the share in file order: visit(r, c, own), own telling
// whether the cell is one of this process's own cells.
template <typename Visit>
void VisitShare(const modelobject& o, const FileShare& share, Visit visit) {
  if (share.Empty()) return;
  const RowRange own = OwnRows(o);
  const int firstRow = static_cast<int>(share.first / o.ncols) + 1;
  const int lastRow = static_cast<int>(share.last / o.ncols) + 1;
  for (int r = firstRow; r <= lastRow; ++r) {
    const int from = r == firstRow ? static_cast<int>(share.first % o.ncols) + 1 : 1;
    const int to = r == lastRow ? static_cast<int>(share.last % o.ncols) + 1 : o.ncols;
    const bool ownRow = r >= own.first && r <= own.last;
    for (int c = from; c <= to; ++c) visit(r, c, ownRow && OwnCell(o, r, c));
  }
}

// The weights with which a binary grid's header counts the cells of a row:
// the valid columns by their relative area, or every column alike in a row
// without valid columns.
double CellWeight(const modelobject& o, int r, int c, bool& counted) {
  const bool extent = o.rowExtent && static_cast<std::size_t>(r) < o.rowExtent->size();
  const RowExtent e = extent ? (*o.rowExtent)[static_cast<std::size_t>(r)] : RowExtent{0, -1};
  if (!extent || e.last < 1) {
    counted = true;
    return 1.0;
  }
  counted = c >= e.first && c <= e.last;
  return o.relCellArea ? o.relCellArea[r][c] : 1.0;
}

// The header statistics of a binary grid, added cell by cell in file order
// as one process adds them: each process goes on from the state of the
// process before it and hands its own on; process 0 ends with them.
// Collective.
void ShareStatistics(const modelobject& o, const FileShare& share, Grid grid, double values[6]) {
  const auto at = std::find(share.order.begin(), share.order.end(), o.processNumber);
  const bool member = at != share.order.end();
  WeightedStatistics statistics(o.nodata);
  WeightedStatistics::State state{};
  if (member && at != share.order.begin()) {
    Parallel::Receive(state.data(), state.size(), *(at - 1), kStatisticsTag);
    statistics.Restore(state);
  }
  VisitShare(o, share, [&](int r, int c, bool own) {
    if (!own || !grid[r]) return;
    bool counted = false;
    const double weight = CellWeight(o, r, c, counted);
    if (counted) statistics.Add(grid[r][c], weight);
  });
  state = statistics.Save();
  const int last = share.order.empty() ? 0 : share.order.back();
  if (member && at + 1 != share.order.end())
    Parallel::Send(state.data(), state.size(), *(at + 1), kStatisticsTag);
  else if (member && o.processNumber != 0)
    Parallel::Send(state.data(), state.size(), 0, kStatisticsTag);
  if (o.processNumber == 0 && last != 0) {
    Parallel::Receive(state.data(), state.size(), last, kStatisticsTag);
    statistics.Restore(state);
  }
  statistics.Get(values[0], values[1], values[2], values[3], values[4], values[5]);
}

template <typename T>
std::string BinaryHead(const double header[12]) {
  T head[12];
  std::copy(header, header + 12, head);
  return std::string(reinterpret_cast<const char*>(head), sizeof head);
}

std::string Joined(const modelobject& o, const std::string& fileName) {
  std::string path = fileName;
  modelobject::PrefixDirectory(o.outputDirectory, path);
  return path;
}

// Bytes passed to the file in pieces of kPieceBytes from offset on, so that
// no process holds a copy of its share of a file; ok turns false on a failed
// write.
class PieceWriter {
  // Large enough that a share goes out in few writes; every process keeps
  // the buffer for the run.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

 public:
  PieceWriter(const ShareWrite& file, std::int64_t offset, std::size_t largestItem)
      : file_(file),
        offset_(offset),
        capacity_(std::max(kPieceBytes, largestItem)),
        start_(Reserve(capacity_)),
        out_(start_) {}
  // Where an item of up to bytes goes; Advance(end) takes it.
  char* Room(std::size_t bytes) {
    if (static_cast<std::size_t>(out_ - start_) + bytes > capacity_) Flush();
    return out_;
  }
  void Advance(char* end) { out_ = end; }
  bool Finish() {
    Flush();
    return ok_;
  }

 private:
  void Flush() {
    const auto bytes = static_cast<std::size_t>(out_ - start_);
    if (ok_ && bytes > 0) ok_ = file_(offset_, start_, bytes);
    offset_ += static_cast<std::int64_t>(bytes);
    out_ = start_;
  }
  const ShareWrite& file_;
  std::int64_t offset_;
  std::size_t capacity_;
  char* start_;
  char* out_;
  bool ok_ = true;
};

// Writes the values of the share, perCell a cell, as T from offset on: an
// own cell's from its cell(r, c) (nodata where that is null), nodata
// elsewhere; false on a failed write.
template <typename T, typename CellValues>
bool PlaceValues(const modelobject& o, const FileShare& share, std::size_t perCell, CellValues cell,
                 const ShareWrite& file, std::int64_t offset) {
  PieceWriter writer(file, offset, perCell * sizeof(T));
  const auto nodata = static_cast<T>(o.nodata);
  VisitShare(o, share, [&](int r, int c, bool own) {
    T* out = reinterpret_cast<T*>(writer.Room(perCell * sizeof(T)));
    const double* values = own ? cell(r, c) : nullptr;
    for (std::size_t k = 0; k < perCell; ++k) *out++ = values ? static_cast<T>(values[k]) : nodata;
    writer.Advance(reinterpret_cast<char*>(out));
  });
  return writer.Finish();
}

// Visits the text of the share, perCell values a cell, each followed by what
// separator(c, k) gives: text(first, end) for each cell's text, formatted at
// place(bytes), which gives room for bytes.
template <typename CellValues, typename Separator, typename Place, typename Text>
void FormatShare(const modelobject& o, const FileShare& share, std::size_t perCell, CellValues cell,
                 Separator separator, Place place, Text text) {
  // Cells outside the basin, those of other processes and nodata values of
  // the own cells are written as the header gives the nodata value.
  const CellText cellText(o.nodata);
  VisitShare(o, share, [&](int r, int c, bool own) {
    const double* values = own ? cell(r, c) : nullptr;
    char* const first = place(perCell * (CellText::kLongest + 1));
    char* out = first;
    for (std::size_t k = 0; k < perCell; ++k) {
      out = cellText.Write(out, values ? values[k] : o.nodata);
      *out++ = separator(c, k);
    }
    text(first, out);
  });
}

// The length of the share's text. Formatting it twice keeps no copy of it:
// the offsets of the shares after it must be known before any is written.
template <typename CellValues, typename Separator>
std::size_t TextLength(const modelobject& o, const FileShare& share, std::size_t perCell,
                       CellValues cell, Separator separator) {
  std::vector<char> scratch(perCell * (CellText::kLongest + 1));
  std::size_t bytes = 0;
  FormatShare(
      o, share, perCell, cell, separator, [&](std::size_t) { return scratch.data(); },
      [&](const char* first, const char* end) { bytes += static_cast<std::size_t>(end - first); });
  return bytes;
}

// Writes the text of the share from offset on; false on a failed write.
template <typename CellValues, typename Separator>
auto PlaceText(const modelobject& o, const FileShare& share, std::size_t perCell, CellValues cell,
               Separator separator, std::int64_t offset) {
  return [&o, &share, perCell, cell, separator, offset](const ShareWrite& file) {
    PieceWriter writer(file, offset, perCell * (CellText::kLongest + 1));
    FormatShare(
        o, share, perCell, cell, separator, [&](std::size_t bytes) { return writer.Room(bytes); },
        [&](const char*, char* end) { writer.Advance(end); });
    return writer.Finish();
  };
}

}  // namespace

const FileShare& modelobject::ShareOfFiles() {
  FileShare& share = fileShare_;
  if (share.known) return share;
  const RowRange rows = OwnRows(*this);
  std::int64_t first = -1, last = -2;
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnCell(*this, r, c)) continue;
      const std::int64_t cell = static_cast<std::int64_t>(r - 1) * ncols + c - 1;
      if (first < 0) first = cell;
      last = cell;
    }
  const auto size = static_cast<std::size_t>(processCount);
  std::vector<std::int64_t> firsts(size, 0), lasts(size, 0);
  firsts[static_cast<std::size_t>(processNumber)] = first;
  lasts[static_cast<std::size_t>(processNumber)] = last;
  Parallel::AllReduceSum(firsts.data(), size);
  Parallel::AllReduceSum(lasts.data(), size);
  share.order.clear();
  for (std::size_t p = 0; p < size; ++p)
    if (lasts[p] >= firsts[p]) share.order.push_back(static_cast<int>(p));
  std::sort(share.order.begin(), share.order.end(),
            [&](int a, int b) { return firsts[a] < firsts[b]; });
  share.known = true;
  if (last < first) return share;
  share.first = share.order.front() == processNumber ? 0 : first;
  share.last = static_cast<std::int64_t>(nrows) * ncols - 1;
  const auto at = std::find(share.order.begin(), share.order.end(), processNumber);
  if (at + 1 != share.order.end()) share.last = firsts[static_cast<std::size_t>(*(at + 1))] - 1;
  return share;
}

void modelobject::WriteGridTogether(const std::string& fileName, Grid grid, bool ascii,
                                    bool asDouble) {
  IgnoreInterrupt();
  const std::string path = Joined(*this, fileName);
  InCollectiveSection("writing " + path, [&] { PlaceGrid(path, grid, ascii, asDouble); });
  ArmInterruptHandler();
}

void modelobject::PlaceGrid(const std::string& path, Grid grid, bool ascii, bool asDouble) {
  FindExchangeGrids();
  const FileShare& share = ShareOfFiles();
  SetHeaderGeometry(header_, ncols, nrows, xllcorner, yllcorner, cellsize, nodata, 0);
  const auto cell = [grid](int r, int c) -> const double* {
    return grid[r] ? grid[r] + c : nullptr;
  };
  if (ascii) {
    const std::string head = AsciiGridHeader(ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
    const int columns = ncols;
    const auto separator = [columns](int c, std::size_t) { return c == columns ? '\n' : '\t'; };
    const std::size_t bytes = TextLength(*this, share, 1, cell, separator);
    const std::int64_t offset = TextOffset(*this, share, head.size(), bytes);
    Place(*this, path, Kind::kTextGrid, head, PlaceText(*this, share, 1, cell, separator, offset));
  } else {
    ShareStatistics(*this, share, grid, header_ + 6);
    const std::size_t width = asDouble ? sizeof(double) : sizeof(float);
    const std::string head = asDouble ? BinaryHead<double>(header_) : BinaryHead<float>(header_);
    const auto offset = static_cast<std::int64_t>((12 + std::max<std::int64_t>(share.first, 0)) *
                                                  static_cast<std::int64_t>(width));
    Place(*this, path, Kind::kBinaryGrid, head, [&](const ShareWrite& file) {
      return asDouble ? PlaceValues<double>(*this, share, 1, cell, file, offset)
                      : PlaceValues<float>(*this, share, 1, cell, file, offset);
    });
  }
}

void modelobject::WriteStackTogether(const std::string& fileName, Stack stack, int levels,
                                     bool ascii, bool asDouble) {
  IgnoreInterrupt();
  const std::string path = Joined(*this, fileName);
  InCollectiveSection("writing " + path, [&] { PlaceStack(path, stack, levels, ascii, asDouble); });
  ArmInterruptHandler();
}

void modelobject::PlaceStack(const std::string& path, Stack stack, int levels, bool ascii,
                             bool asDouble) {
  FindExchangeGrids();
  const FileShare& share = ShareOfFiles();
  SetHeaderGeometry(header_, ncols, nrows, xllcorner, yllcorner, cellsize, nodata, levels);
  const auto perCell = static_cast<std::size_t>(levels) + 1;
  const auto cell = [stack](int r, int c) -> const double* {
    return stack && stack[r] ? stack[r][c] : nullptr;
  };
  if (ascii) {
    const std::string head = AsciiStackHeader(header_);
    const auto separator = [](int, std::size_t) { return '\n'; };
    const std::size_t bytes = TextLength(*this, share, perCell, cell, separator);
    const std::int64_t offset = TextOffset(*this, share, head.size(), bytes);
    Place(*this, path, Kind::kStack, head,
          PlaceText(*this, share, perCell, cell, separator, offset));
  } else {
    const std::size_t width = asDouble ? sizeof(double) : sizeof(float);
    const std::string head = asDouble ? BinaryHead<double>(header_) : BinaryHead<float>(header_);
    const auto offset = static_cast<std::int64_t>(
        (12 + std::max<std::int64_t>(share.first, 0) * static_cast<std::int64_t>(perCell)) *
        static_cast<std::int64_t>(width));
    Place(*this, path, Kind::kStack, head, [&](const ShareWrite& file) {
      return asDouble ? PlaceValues<double>(*this, share, perCell, cell, file, offset)
                      : PlaceValues<float>(*this, share, perCell, cell, file, offset);
    });
  }
}
