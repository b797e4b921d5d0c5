// Irrigation's block of the state file: per cell of a demand method that
// this process computes, the amount carried through a dry spell and the
// root zone's water content and transpiration ratio that the next step
// decides on, so that a warm start continues a spell as the run would have.
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/row_range.h"
#include "framework/state_file.h"
#include "submodel_base/state_file_place.h"
#include "vertical/irrigate.h"

namespace {

constexpr const char* kHead = "[irrigation]";
// The carried amount, SB_1 and ETR2ETP.
constexpr std::size_t kValuesPerCell = 3;

}  // namespace

// Looks at the whole table, not at this process's cells, so a process that holds no demand cell
// still answers true when another part of the basin may use such a method.
bool irrigationclass::CarriesState() const {
  for (int p = 1; p <= entryCount_; ++p) {
    const int method = (*table_)[static_cast<std::size_t>(p)].method;
    if (method == IrrigationRecord::kSuctionDemand ||
        method == IrrigationRecord::kEvapotranspirationDemand)
      return true;
  }
  return false;
}

bool irrigationclass::Carries(int row, int column) const {
  // Undivided, process 0 computes every cell.
  if ((!divided_ && processNumber != 0) || !Mine(row, column)) return false;
  // The zone is tested before the table position is looked up, and the position before it indexes
  // the table: a cell outside 1..entryCount_ follows no entry and carries nothing.
  if (zoneGrid[row][column] == nodata) return false;
  const int p = Position(row, column);
  if (p < 1 || p > entryCount_) return false;
  const int method = (*table_)[static_cast<std::size_t>(p)].method;
  return method == IrrigationRecord::kSuctionDemand ||
         method == IrrigationRecord::kEvapotranspirationDemand;
}

// Counts with the same walk and the same test as KeepBlockOfStep and ReadCarriedBlock. The three
// must stay alike, because the block stores no cell coordinates and its values are matched to
// cells by order alone.
int irrigationclass::StoredCellCount() const {
  int count = 0;
  const RowRange rows = StepRows();
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) count += Carries(r, c) ? 1 : 0;
  }
  return count;
}

// Only notes the file name and what to do with it; the block itself is read later by
// ReadCarriedState. With readMode 0 nothing is read, yet carriesState_ may still be set, so a cold
// start can write a block at its end.
void irrigationclass::ReadState(const std::string* fileName, int readMode) {
  // Modes 2 and 4 start from the groundwater level: no block is kept.
  if (!Computes() || !fileName || readMode == 2 || readMode == 4) return;
  stateFileName_ = *fileName;
  carriesState_ = CarriesState();
  readsState_ = readMode != 0 && carriesState_;
}

void irrigationclass::KeepBlockOfStep() {
  // Before the first step has prepared the module, there are no carried values to take.
  if (!carriesState_ || !preparedForSteps_) return;
  const ConstGrid sb1 = sb1_.Data(), ratio = ratio_.Data();
  // Each flush replaces the block of the one before, so WriteState writes the values of the last
  // flush.
  blockOfStep_.clear();
  const RowRange rows = StepRows();
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Carries(r, c)) continue;
      // The order within a cell must match the reads in ReadCarriedBlock. Two cells give six
      // values: amount, SB_1 and ratio of the first, then those of the second.
      blockOfStep_.insert(blockOfStep_.end(), {held_[r][c], sb1[r][c], ratio[r][c]});
    }
  }
}

void irrigationclass::ReadCarriedState() {
  std::string path = stateFileName_;
  PrefixDirectory(inputDirectory, path);
  std::FILE* file = state_file::OpenToRead(*log, path);
  // A missing file or block is no error: the run goes on with a warning, and held_ and the soil
  // grids keep the values they have.
  if (!file || !state_file::SeekLineContaining(file, kHead)) {
    if (file) std::fclose(file);
    *log << "WARNING: no " << kHead << " block in storage content file " << path
         << ": the irrigation by demand starts without a dry spell"
         << "[end-entry]";
    return;
  }
  try {
    ReadCarriedBlock(file, path);
  } catch (int) {
    // The file is closed here because the rethrown error skips the fclose below.
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

void irrigationclass::ReadCarriedBlock(std::FILE* file, const std::string& path) {
  auto number = [&](const char* label) {
    double v = 0;
    if (!state_file::ReadNumber(file, v))
      Fatal(*log, error_code::kStateMismatch, "(irrigation model) error in storage file content ",
            "reading ", label, ":\nthe value in the storage file cannot be read\nKalmo throws...",
            StateFileWordFacts(file, path));
    return v;
  };
  // The count is read as a double, like every number of the block, and compared with this
  // process's own cells before any grid is changed.
  const double cells = number("number of cells");
  state_file::SkipLine(file);
  if (cells != StoredCellCount())
    Fatal(*log, error_code::kStateMismatch, "(irrigation model) error in storage file content ",
          "reading number of cells:\nvalue in actual control is:   ", StoredCellCount(),
          "\nbut value in storage file is: ", cells, "\nKalmo throws...",
          StateFileLine(file, path));
  const Grid sb1 = sb1_.Data(), ratio = ratio_.Data();
  const RowRange rows = StepRows();
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Carries(r, c)) continue;
      // A non-zero amount makes the demand rule continue the spell with it: 5 mm restored stays 5
      // mm while the soil is dry, instead of being worked out anew from the present deficit.
      held_[r][c] = number("carried amount");
      sb1[r][c] = number("SB_1");
      ratio[r][c] = number("ETR2ETP");
      state_file::SkipLine(file);
    }
  }
  // The last SkipLine has moved past the final cell, so this looks at the line after it, which
  // WriteState leaves empty.
  if (!state_file::RestOfLineIsBlank(file))
    Fatal(*log, error_code::kStateMismatch, "(irrigation model) error in storage file content ",
          "reading carried amount:\nthe block holds more values than its ", StoredCellCount(),
          " cells\nKalmo throws...", "\n", path,
          ": expected the block to end with the values of its cells (a state file of another "
          "basin or another number of processes?)");
}

bool irrigationclass::WriteState(bool append) {
  // False tells the caller that no block was written.
  if (!Computes() || !carriesState_ || stateFileName_.empty() || !preparedForSteps_) return false;
  std::string path = stateFileName_;
  PrefixDirectory(outputDirectory, path);
  state_file::BlockFile block(*log, path, append, "error writing ");
  std::FILE* f = block.Stream();
  // Three values per cell, so nine stored values give a count of 3. A process without such cells
  // writes a count of 0, which its next warm start finds and accepts.
  std::fprintf(f, "%s\n%zu (number of cells)\n", kHead, blockOfStep_.size() / kValuesPerCell);
  for (std::size_t i = 0; i < blockOfStep_.size(); i += kValuesPerCell) {
    state_file::PrintExact(f, blockOfStep_[i], " ");
    state_file::PrintExact(f, blockOfStep_[i + 1], " ");
    state_file::PrintExact(f, blockOfStep_[i + 2], "\n");
  }
  // This empty line ends the block; without it, a block appended next would stand where
  // ReadCarriedBlock expects a blank line.
  std::fputs("\n", f);
  block.Close();
  return true;
}
