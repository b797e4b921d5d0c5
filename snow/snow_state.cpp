// The snow model's block of the state file.
#include <cstdio>

#include "framework/fatal_error.h"
#include "framework/state_file.h"
#include "snow/snowmod.h"

// A run state is read only for a named file and a mode other than 0, 2 and 4; the stored albedo is
// read when there is none.
void schneemodellklasse::ReadSnowState(const std::string& fileName, int readMode) {
  const bool runState = !fileName.empty() && readMode != 0 && readMode != 2 && readMode != 4;
  if (settings.readGrids == 1 && !runState) ReadStoredAlbedo();
  // Modes 2 and 4 start from the groundwater level: no block is kept.
  if (readMode == 2 || readMode == 4 || fileName.empty()) return;
  // Kept in mode 0 as well, although nothing is read then: WriteState writes nothing without a
  // name.
  stateFileName = fileName.substr(0, 1199);
  if (readMode == 0 || !glacierPart.Reservoirs()) return;
  std::string path = stateFileName;
  PrefixDirectory(inputDirectory, path);
  std::FILE* file = state_file::OpenToRead(*log, path);
  const char* missing = file ? nullptr : "error opening storage content file ";
  if (file && !state_file::SeekLineContaining(file, kModuleName))
    missing = "[snow_model] not found in storage content file ";
  // A file or block that is not found does not stop the run: the reservoirs keep their initial
  // values.
  if (missing) {
    *log << "WARNING: in snow/glacier model: " << missing << path << "[end-entry]";
    *log << "WARNING: glacier model will be run with cold start initialization values"
         << "[end-entry]";
    if (file) std::fclose(file);
    return;
  }
  // Read errors arrive as thrown integer codes; the file is closed before they travel on.
  try {
    glacierPart.ReadState(*log, file, path);
  } catch (int) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

// Returns false when nothing was written: the model is inactive or not initialised, or no file
// name was kept.
bool schneemodellklasse::WriteState(bool append) {
  if (active <= 0 || initialised != 1 || stateFileName.empty()) return false;
  return WriteSnowState(append);
}

bool schneemodellklasse::WriteSnowState(bool append) {
  std::string path = stateFileName;
  PrefixDirectory(outputDirectory, path);
  state_file::BlockFile file(*log, path, append, "error writing ");
  glacierPart.WriteState(file.Stream());
  file.Close();
  return true;
}
