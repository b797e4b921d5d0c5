// The unsaturated zone's block of the state file and the end of its run.
#include <algorithm>
#include <array>
#include <cstdio>

#include "framework/fatal_error.h"
#include "framework/row_range.h"
#include "framework/state_file.h"
#include "unsatzon/unsatzon.h"

std::string unsatzonmodellklasse::StatePath(const std::string* directory) const {
  std::string path = settings.stateFileName;
  PrefixDirectory(directory, path);
  return path;
}

// An inactive or uninitialised model returns false before the path is formed, so no file is opened
// for it; true means the block was written and closed.
bool unsatzonmodellklasse::WriteState(bool append) {
  if (active == 0 || initialised == 0) return false;
  return WriteUnsatzonState(append);
}

bool unsatzonmodellklasse::WriteUnsatzonState(bool append) {
  const std::string path = StatePath(outputDirectory);
  state_file::BlockFile file(*log, path, append, "error writing ");
  WriteUnsatzonBlock(file.Stream(), settings.subbasins, runoff.State());
  file.Close();
  return true;
}

// The order of these three grids is the order of the numbers within a cell, for StepState and
// RestoreStepState alike. Changing it makes vectors saved earlier restore into the wrong grids.
std::array<Grid, 3> unsatzonmodellklasse::StepStateGrids() const {
  return {OwnGridIfPresent("SB_1_grid"), OwnGridIfPresent("MeanThetaInRootZone"),
          OwnGridIfPresent("SB_2_grid")};
}

// Flattens the state cell by cell: two valid cells give six numbers, the three of the first cell
// and then the three of the second. An inactive model or one missing grid gives an empty vector,
// not a partial one.
std::vector<double> unsatzonmodellklasse::StepState() const {
  const std::array<Grid, 3> carried = StepStateGrids();
  if (active == 0 || std::find(carried.begin(), carried.end(), nullptr) != carried.end()) return {};
  std::vector<double> numbers;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int r, int c) {
    for (const Grid g : carried) numbers.push_back(g[r][c]);
  });
  return numbers;
}

bool unsatzonmodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  // Calling StepState again gives the expected length and also proves that the three grids exist,
  // since a missing one makes it empty. The loop below can therefore index them without a null
  // test.
  if (numbers.size() != StepState().size() || numbers.empty()) return false;
  std::size_t k = 0;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int r, int c) {
    for (const Grid g : StepStateGrids()) g[r][c] = numbers[k++];
  });
  return true;
}

void unsatzonmodellklasse::ReadUnsatzonState() {
  const std::string path = StatePath(inputDirectory);
  std::FILE* file = state_file::OpenToRead(*log, path);
  if (!file) Fatal(*log, error_code::kStateFileOpen, "error opening storage content file ", path);
  try {
    // Leaves the file behind the section's head line, where UnsatzonBlockReader expects the number
    // of subbasins.
    if (!state_file::SeekLineContaining(file, kModuleName))
      Fatal(*log, error_code::kStateMismatch, "error locking for the section [unsatzon_model] in ",
            path);
    UnsatzonBlockReader(*log, file, path).Read(settings.subbasins, runoff.State());
  } catch (int) {
    // The stream has no owner that closes it, so it is closed here before the error goes on to the
    // caller, and below when the reading succeeds.
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

void unsatzonmodellklasse::Finish() {
  if (active != 0) {
    if (initialised != 0) LogEndWater();
    FreeTracers();
    // The points are flushed before DropAll discards them. Without initialisation they are dropped
    // unwritten.
    if (initialised != 0) points.FlushAll();
    points.DropAll();
  }
  Cleanup();
}
