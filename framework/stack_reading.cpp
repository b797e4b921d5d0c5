// Reading stack files into model stacks: recognition, the exact geometry
// check, MPI-IO reading of binary stacks by every process, and the reading
// and distribution of the others by process 0.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/ascii_header.h"
#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/file_fingerprints.h"
#include "framework/file_recognition.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/input_file.h"
#include "framework/interrupt_signals.h"
#include "framework/memory_room.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/shared_file_open.h"
#include "framework/text_file.h"

namespace {

// Kinds of stack file; the numbers are those the readers share.
enum class StackFileKind : int { Float = 0, Ascii = 1, Double = 2 };

std::size_t WidthOf(StackFileKind kind) {
  return kind == StackFileKind::Double ? sizeof(double) : sizeof(float);
}

// The lead of the message of a failed binary read.
const char* ReadingLead(StackFileKind kind) {
  switch (kind) {
    case StackFileKind::Double:
      return "error reading double stack ";
    case StackFileKind::Float:
      return "error reading float stack ";
    default:
      return "error reading ascii stack ";
  }
}

// What the header gives, for the message of a file that ends before it.
std::string Shape(int nrows, int ncols, int levels) {
  return "the header gives " + std::to_string(ncols) + " x " + std::to_string(nrows) +
         " cells of " + std::to_string(levels + 1) + " values, levels 0 to " +
         std::to_string(levels);
}

// The stack file as process 0 reads it with the standard file functions.
// Errors log their FATAL entry and throw; a file still open when the reader
// goes is closed unchecked.
class StackFileReader {
 public:
  StackFileReader(DiagnosticsLog& log, std::string path) : log_(log), path_(std::move(path)) {}
  ~StackFileReader() {
    if (file_) std::fclose(file_);
  }
  StackFileReader(const StackFileReader&) = delete;
  StackFileReader& operator=(const StackFileReader&) = delete;

  const std::string& Path() const { return path_; }

  void Open() {
    input_file::RefuseOtherKind(log_, error_code::kGridRead, path_);
    file_ = text_file::Open(path_, "rb");
    if (file_) return;
    FatalOpen(log_, error_code::kGridOpen, path_);
  }

  // Recognises the kind by content and reads the twelve header values.
  StackFileKind ReadHeader(double header[12], double modelNodata) {
    using namespace file_recognition;
    const std::string head = ReadHead(file_);
    if (BeginsLikeAsciiHeader(AsciiHeaderKind::kStack, head)) {
      ReadAsciiHeader(header);
      return StackFileKind::Ascii;
    }
    // A binary header is recognised by -9999, or by the model's own nodata,
    // so that the model reads back every stack it writes. A float stack may
    // be shorter than a double header.
    const BinaryKind binary = BinaryHeader(head, modelNodata);
    const std::size_t width = binary == BinaryKind::kDouble ? sizeof(double) : sizeof(float);
    if (binary != BinaryKind::kNone && head.size() < 12 * width)
      Fatal(log_, error_code::kGridRead, "error reading from ", path_, ": the file's ",
            static_cast<std::uint64_t>(head.size()), " bytes cut the header of 12 values of ",
            width, " bytes");
    if (binary == BinaryKind::kDouble) {
      std::memcpy(header, head.data(), 12 * sizeof(double));
      asRead_ = PositionalAsRead(AsciiHeaderKind::kStack, header);
      return StackFileKind::Double;
    }
    if (binary == BinaryKind::kFloat) {
      float floats[12];
      std::memcpy(floats, head.data(), sizeof floats);
      std::copy(floats, floats + 12, header);
      asRead_ = PositionalAsRead(AsciiHeaderKind::kStack, header);
      return StackFileKind::Float;
    }
    // An ASCII stack saved as UTF-16 holds NUL bytes between its letters.
    text_file::RefuseOtherEncoding(log_, error_code::kGridRead, path_, head);
    Fatal(log_, error_code::kGridRead,
          "could not recognise file format (ascii, double or double) for stack ", path_, ": ",
          Unrecognised(AsciiHeaderKind::kStack, head, modelNodata));
  }

  // The header values as the file gave them, each with its key.
  const HeaderAsRead& AsRead() const { return asRead_; }

  // What is wrong with levels that the file cannot hold (a binary stack
  // exactly, a text stack at least one byte a value); empty when nothing is.
  std::string SizeFault(StackFileKind kind, int nrows, int ncols, int levels) const {
    const bool binary = kind != StackFileKind::Ascii;
    const std::uint64_t width = binary ? WidthOf(kind) : 1;
    std::uint64_t values = 0;
    const std::int64_t bytes = FileBytes(file_);
    const bool counted = !__builtin_mul_overflow(
        static_cast<std::uint64_t>(nrows) * static_cast<std::uint64_t>(ncols),
        static_cast<std::uint64_t>(levels) + 1, &values);
    if (counted && FileHoldsValues(bytes, values, width, binary ? 12 * width : 0)) return {};
    std::ostringstream fault;
    fault << ReadingLead(kind) << path_ << ": the header gives " << levels << " levels of " << nrows
          << " x " << ncols << " cells, which the file's " << bytes << " bytes cannot hold (";
    if (binary)
      fault << "exactly 12 header values and levels + 1 values a cell of " << width
            << " bytes each)";
    else
      fault << "at least one byte a value)";
    return fault.str();
  }

  // Rows 1..nrows, every cell's levels 0..L.
  void ReadAllRows(StackFileKind kind, Stack stack, int nrows, int ncols, int levels) {
    const auto perCell = static_cast<std::size_t>(levels) + 1;
    if (kind == StackFileKind::Ascii) {
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
          for (int k = 0; k <= levels; ++k) {
            if (scanner_->ReadNumber(stack[r][c][k])) continue;
            const std::string word = scanner_->NextWordText();
            Fatal(log_, error_code::kGridRead, "error reading ascii stack ", path_, " at row ", r,
                  ", column ", c, ", level ", k, ": ", word, " read, expected a number",
                  word == "nothing" ? " (" + Shape(nrows, ncols, levels) + ")" : "");
          }
      // A value too many where it stands shifts every later one into the
      // next level or cell.
      if (scanner_->AtEnd()) return;
      Fatal(log_, error_code::kGridRead, "error reading ascii stack ", path_,
            ": more follows after the ", ncols, " x ", nrows, " cells of ", levels + 1,
            " values (levels 0 to ", levels, ") of its header");
    }
    const std::size_t width = WidthOf(kind);
    if (std::fseek(file_, static_cast<long>(12 * width), SEEK_SET) != 0) FailRow(kind, 1, 1);
    std::vector<float> floats(kind == StackFileKind::Float ? perCell : 0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        double* cell = stack[r][c];
        if (kind == StackFileKind::Double) {
          if (std::fread(cell, width, perCell, file_) != perCell) FailRow(kind, r, c);
        } else {
          if (std::fread(floats.data(), width, perCell, file_) != perCell) FailRow(kind, r, c);
          std::copy(floats.begin(), floats.end(), cell);
        }
      }
  }

  // closing names where the close happens: "stack (1)", "grid", "stack (2)".
  void Close(const char* closing) {
    if (!file_) return;
    const int result = std::fclose(file_);
    file_ = nullptr;
    scanner_.reset();
    if (result == 0) return;
    Fatal(log_, error_code::kGridClose, "error closing ", closing, " ", path_);
  }

  [[noreturn]] void FailRow(StackFileKind kind, int r, int c) const {
    Fatal(log_, error_code::kGridRead, ReadingLead(kind), path_, " at row ", r, ", column ", c);
  }

 private:
  void ReadAsciiHeader(double header[12]) {
    text_file::Rewind(file_);
    scanner_ = std::make_unique<GridTextScanner>(file_);
    const AsciiHeader ascii = AsciiHeader::Read(AsciiHeaderKind::kStack, *scanner_, log_, path_);
    ascii.CopyTo(header);
    asRead_ = ascii.AsRead();
  }

  DiagnosticsLog& log_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<GridTextScanner> scanner_;
  HeaderAsRead asRead_;
};

// Stacks must match the model grid exactly: a file nodata value below the
// model's does not pass, unlike grids. A float file holds the model's values
// at float precision, as the model writes them.
void CheckStackGeometry(modelobject& o, StackFileReader& reader, StackFileKind kind) {
  const double* h = o.header;
  const bool asFloat = kind == StackFileKind::Float;
  const std::string precision = asFloat ? " (exactly, as a float)" : " (exactly)";
  std::vector<GeometryDifference> differences;
  auto expect = [&](bool fits, int value, const std::string& expected) {
    if (!fits) differences.push_back({value, expected});
  };
  auto same = [&](int value, double model, const char* key) {
    const double file = h[value];
    expect(asFloat ? file == static_cast<double>(static_cast<float>(model)) : file == model, value,
           std::string(key).append(" ").append(FormatRoundTrip(model)).append(precision));
  };
  expect(std::floor(h[0]) == o.ncols, 0, "stack_ncols " + std::to_string(o.ncols));
  expect(std::floor(h[1]) == o.nrows, 1, "nrows " + std::to_string(o.nrows));
  same(2, o.xllcorner, "xll");
  same(3, o.yllcorner, "yll");
  same(4, o.cellsize, "cs");
  same(5, o.nodata, "nodata");
  if (differences.empty()) return;
  LogGeometryMismatch(o, reader.Path(), ")", reader.AsRead(), differences);
  reader.Close("stack (1)");
  throw error_code::kGridGeometry;
}

void ShareStackHeader(std::string& path, StackFileKind& kind, int& levels, double* header) {
  std::uint64_t length = path.size();
  Parallel::Broadcast(&length, sizeof length, 0);
  path.resize(length);
  Parallel::Broadcast(path.data(), length, 0);
  auto code = static_cast<int>(kind);
  Parallel::Broadcast(&code, sizeof code, 0);
  kind = static_cast<StackFileKind>(code);
  Parallel::Broadcast(header, 6 * sizeof(double), 0);
  Parallel::Broadcast(&levels, sizeof levels, 0);
  Parallel::Barrier();
}

// Collective: every process reads the cells of its rows, which lie one
// after another in the file, one row per read.
void ReadRowsTogether(modelobject& o, const std::string& path, StackFileKind kind, Stack stack,
                      RowRange rows, int levels) {
  InCollectiveSection("reading " + path, [&] {
    Parallel::SharedFile shared;
    if (!OpenSharedFile(*o.log, shared, path, Parallel::SharedFile::Mode::kReadOnly, path))
      FatalOpen(*o.log, error_code::kGridOpen, path);
    const std::size_t width = WidthOf(kind);
    const std::size_t perRow =
        static_cast<std::size_t>(o.ncols) * (static_cast<std::size_t>(levels) + 1);
    std::vector<float> floats(kind == StackFileKind::Float ? perRow : 0);
    int failedRow = 0;
    for (int r = rows.first; r <= rows.last && failedRow == 0; ++r) {
      const std::int64_t offset =
          (static_cast<std::int64_t>(r - 1) * static_cast<std::int64_t>(perRow) + 12) *
          static_cast<std::int64_t>(width);
      // The cells of a stack row follow each other from the first cell's levels.
      double* cells = stack[r][1];
      void* target = kind == StackFileKind::Double ? static_cast<void*>(cells) : floats.data();
      if (!shared.ReadAt(offset, target, perRow * width)) {
        failedRow = r;
        break;
      }
      if (kind == StackFileKind::Float) std::copy(floats.begin(), floats.end(), cells);
    }
    if (FailedAnywhere(failedRow != 0)) {
      if (failedRow != 0)
        Fatal(*o.log, error_code::kGridRead, ReadingLead(kind), path, " at row ", failedRow);
      Fatal(*o.log, error_code::kGridRead, ReadingLead(kind), path);
    }
    if (FailedAnywhere(!shared.Close()))
      Fatal(*o.log, error_code::kGridClose, "error closing stack (2) ", path);
  });
}

// A stack of one value a cell laid out as a grid (its rows hold the cells
// one after another), which travels as one, since a stack scatter needs
// levels.
std::vector<double*> StackAsGrid(const modelobject& o, Stack stack) {
  std::vector<double*> rows(static_cast<std::size_t>(o.nrows) + 1, nullptr);
  const RowRange held = o.processNumber == 0 ? RowRange{1, o.nrows} : OwnRows(o);
  for (int r = held.first; r <= held.last; ++r) rows[static_cast<std::size_t>(r)] = stack[r][0];
  return rows;
}

}  // namespace

int modelobject::ReadStack(const std::string& fileName, Stack& stack, bool wholeStack,
                           RowRange* held) try {
  IgnoreInterrupt();
  std::string path = fileName;
  PrefixDirectory(inputDirectory, path);
  StackFileReader reader(*log, path);
  StackFileKind kind = StackFileKind::Ascii;
  int levels = 0;
  std::string fault;
  if (processNumber == 0) {
    reader.Open();
    file_fingerprints::NoteRead(path);
    *log << "reading " << path << " for " << name << "..."
         << "[end-entry]";
    kind = reader.ReadHeader(header_, nodata);
    fault = HeaderFault(AsciiHeaderKind::kStack, header_, reader.AsRead(), path);
    if (fault.empty()) {
      levels = static_cast<int>(header_[11]);
      CheckStackGeometry(*this, reader, kind);
      fault = reader.SizeFault(kind, nrows, ncols, levels);
    }
  }
  ShareStackHeader(path, kind, levels, header_);
  // Every process stops before allocating; process 0 says why.
  if (FailedAnywhere(!fault.empty()))
    Fatal(*log, error_code::kGridRead,
          processNumber == 0 ? fault : ReadingLead(kind) + path + " (see process 0)");

  // Binary stacks not kept whole are read by every process, each its own
  // rows; all others by process 0, which then sends the strips.
  const bool ownRowsRead = kind != StackFileKind::Ascii && !wholeStack;
  const RowRange rows = !ownRowsRead && processNumber == 0 ? RowRange{1, nrows} : OwnRows(*this);
  const std::string holding =
      HoldingFault(*this, ReadingLead(kind), path, rows, static_cast<std::uint64_t>(levels) + 1);
  if (FailedAnywhere(!holding.empty()))
    Fatal(*log, error_code::kNoMemory,
          holding.empty() ? ReadingLead(kind) + path + " (another process cannot hold its rows)"
                          : holding);
  stack = Alloc3DMatrix(rows.first, rows.last, 1, ncols, levels, nrows);
  if (held) *held = rows;
  if (ownRowsRead) {
    if (processNumber == 0) reader.Close("grid");
    ReadRowsTogether(*this, path, kind, stack, rows, levels);
    RestoreDefaultInterrupt();
    return levels;
  }

  if (processNumber == 0) {
    reader.ReadAllRows(kind, stack, nrows, ncols, levels);
    reader.Close(Parallel::Enabled() ? "stack (2)" : "stack (3)");
  }
  if (processCount > 1) {
    // Every process its cells from process 0's whole stack.
    if (levels > 0)
      MPIScatterStack(0, stack, levels);
    else
      MPIScatterGrid(0, StackAsGrid(*this, stack).data());
    FindExchangeGrids();
    // Levels 1..L of the cells of other processes in the own rows are not
    // this process's to keep.
    if (processNumber != 0 && mpiRegions)
      for (int r = rows.first; r <= rows.last; ++r)
        for (int c = 1; c <= ncols; ++c)
          if (mpiRegions[r][c] != processNumber)
            std::fill(stack[r][c] + 1, stack[r][c] + levels + 1, nodata);
  }
  const RowRange own = OwnRows(*this);
  if (processNumber == 0 && !wholeStack && (own.first > 1 || own.last < nrows)) {
    Stack mine = Alloc3DMatrix(own.first, own.last, 1, ncols, levels, nrows);
    const std::size_t perRow =
        static_cast<std::size_t>(ncols) * (static_cast<std::size_t>(levels) + 1);
    for (int r = own.first; r <= own.last; ++r)
      std::copy(stack[r][1], stack[r][1] + perRow, mine[r][1]);
    Free3DMatrix(stack, 1, nrows);
    stack = mine;
    if (held) *held = own;
  }
  RestoreDefaultInterrupt();
  return levels;
} catch (const AllocationNeed&) {
  throw;
} catch (const std::bad_alloc&) {
  ThrowReadingNeed("the stack file ", inputDirectory, fileName);
}
