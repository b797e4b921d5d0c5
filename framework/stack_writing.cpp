// Writing model stacks as stack files: ASCII by process 0 from a stack it
// holds whole, binary by every process together (framework/shared_writing.cpp).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/interrupt_signals.h"
#include "framework/modelobject.h"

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

  void Header(const double header[12]) {
    text_ += AsciiStackHeader(header);
    values_ = CellText(header[5]);
  }

  // One "%lg" line a value; a nodata value as the header gives it.
  void Values(const double* values, std::size_t count) {
    char number[CellText::kLongest + 1];
    for (std::size_t i = 0; i < count; ++i) {
      char* end = values_.Write(number, values[i]);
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
      owner_.ThrowWriteError(path_, error_code::kWrite);
    }
    if (!replaced_.Commit(false)) ThrowNotPlaced(*owner_.log, replaced_);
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
  CellText values_{owner_.nodata};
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
  SetHeaderGeometry(header, o.ncols, o.nrows, o.xllcorner, o.yllcorner, o.cellsize, o.nodata,
                    levels);
  return path;
}

}  // namespace

void modelobject::WriteStack(const std::string& fileName, Stack stack, int levels, bool ascii,
                             bool asDouble) {
  if (!ascii) {
    WriteStackTogether(fileName, stack, levels, false, asDouble);
    return;
  }
  IgnoreInterrupt();
  const std::string path = StackFilePath(*this, fileName, levels, header_);
  if (processNumber == 0)
    WriteAsciiStack(*this, path, levels,
                    [stack](int r, int c) { return stack && stack[r] ? stack[r][c] : nullptr; });
  ArmInterruptHandler();
}

void modelobject::WriteOwnCellsStack(const std::string& fileName, Stack stack, int levels) {
  IgnoreInterrupt();
  const std::string path = StackFilePath(*this, fileName, levels, header_);
  if (processNumber == 0)
    WriteAsciiStack(*this, path, levels, [this, stack](int r, int c) -> const double* {
      const bool own = stack && stack[r] && mpiRegions[r] && mpiRegions[r][c] == 0;
      return own ? stack[r][c] : nullptr;
    });
  ArmInterruptHandler();
}
