// Interception's block of the state file: the storage of every layer at
// every own valid cell, so that a warm start does not empty the canopy.
#include <cstdio>

#include "framework/fatal_error.h"
#include "framework/row_range.h"
#include "framework/state_file.h"
#include "submodel_base/state_file_place.h"
#include "vertical/interzep.h"

namespace {

constexpr const char* kHead = "[interception_model]";

}  // namespace

// Counts the computed cells with the same loops that write and read the block, so the number in
// the file is the number of values that follow for one layer.
int interzeptionsmodellklasse::StoredCellCount() const {
  int count = 0;
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) count += Computed(r, c) ? 1 : 0;
  }
  return count;
}

// The file name is kept even for readMode 0, which reads nothing, because WriteState writes
// nothing without one. An inactive module, a null name and the modes 2 and 4 leave both the name
// and the storage as they were.
void interzeptionsmodellklasse::ReadState(const std::string* fileName, int readMode) {
  if (active == 0 || !fileName || readMode == 2 || readMode == 4) return;
  stateFileName_ = fileName->substr(0, 1199);
  if (readMode == 0) return;
  std::string path = stateFileName_;
  PrefixDirectory(inputDirectory, path);
  std::FILE* file = state_file::OpenToRead(*log, path);
  // A file that cannot be opened and a file without the head both end in the warning, and the
  // storages keep their values. The pointer may be null here, hence the check before closing.
  if (!file || !state_file::SeekLineContaining(file, kHead)) {
    if (file) std::fclose(file);
    *log << "WARNING: no " << kHead << " block in storage content file " << path
         << ": the interception storage starts empty"
         << "[end-entry]";
    return;
  }
  // A mismatch leaves ReadStorageBlock as a thrown int; the file is closed before the error
  // travels on.
  try {
    ReadStorageBlock(file, path);
  } catch (int) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

// Takes the numbers in the order WriteState puts them: layer count, cell count, then for the
// layers 0 to layers_ the layer number and its cells row by row. With 2 layers and 3 cells that is
// 2 + 3 × (1 + 3) = 14 numbers. Values go straight into the storage grids, so a failure halfway
// leaves the earlier cells overwritten.
void interzeptionsmodellklasse::ReadStorageBlock(std::FILE* file, const std::string& path) {
  auto mismatch = [&](const char* label, double current, double stored) {
    Fatal(*log, error_code::kStateMismatch, "(interception model) error in storage file content ",
          "reading ", label, ":\nvalue in actual control is:   ", current,
          "\nbut value in storage file is: ", stored, "\nKalmo throws...",
          StateFileLine(file, path));
  };
  auto number = [&](const char* label) {
    double v = 0;
    if (!state_file::ReadNumber(file, v))
      Fatal(*log, error_code::kStateMismatch, "(interception model) error in storage file content ",
            "reading ", label, ":\nthe value in the storage file cannot be read\nKalmo throws...",
            StateFileWordFacts(file, path));
    // The rest of the line, such as "(number of layers)", is dropped, so one line gives one
    // number.
    state_file::SkipLine(file);
    return v;
  };
  const double layers = number("number of layers");
  if (layers != layers_) mismatch("number of layers", layers_, layers);
  const double cells = number("number of cells");
  if (cells != StoredCellCount()) mismatch("number of cells", StoredCellCount(), cells);
  const RowRange rows = OwnRows(*this);
  for (int l = 0; l <= layers_; ++l) {
    const double stored = number("layer");
    if (stored != l) mismatch("layer", l, stored);
    const Grid g = layer_[static_cast<std::size_t>(l)].storage.grid;
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c)
        if (Computed(r, c)) g[r][c] = number("storage");
    }
  }
  // WriteState closes the block with an empty line, which is what this check meets when the counts
  // agree.
  if (!state_file::RestOfLineIsBlank(file))
    Fatal(*log, error_code::kStateMismatch, "(interception model) error in storage file content ",
          "reading storage:\nthe block holds more values than its ", StoredCellCount(),
          " cells in each of the layers 0 to ", layers_, "\nKalmo throws...", "\n", path,
          ": expected the block to end with the values of its cells (a state file "
          "of another basin or another number of processes?)");
}

bool interzeptionsmodellklasse::WriteState(bool append) {
  if (active == 0 || initialised == 0 || stateFileName_.empty()) return false;
  std::string path = stateFileName_;
  PrefixDirectory(outputDirectory, path);
  state_file::BlockFile block(*log, path, append, "error writing ");
  std::FILE* f = block.Stream();
  std::fprintf(f, "%s\n%d (number of layers)\n%d (number of cells)\n", kHead, layers_,
               StoredCellCount());
  const RowRange rows = OwnRows(*this);
  for (int l = 0; l <= layers_; ++l) {
    std::fprintf(f, "%d (layer)\n", l);
    const Grid g = layer_[static_cast<std::size_t>(l)].storage.grid;
    // The values carry no cell position, so this order must stay that of ReadStorageBlock: another
    // one would pass the count checks and put the water into the wrong cells.
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c)
        if (Computed(r, c)) state_file::PrintExact(f, g[r][c], "\n");
    }
  }
  std::fputs("\n", f);
  block.Close();
  return true;
}
