#include "application/finish_objects.h"

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/grid_files.h"
#include "framework/state_file.h"
#include "submodel_base/teilmod.h"

int FinishObjectsInOrder(const std::vector<modelobject*>& order,
                         const std::function<bool(bool append)>& lastBlock) {
  bool append = false;
  int stateFailure = 0;
  DiagnosticsLog* log = nullptr;
  // The state files take their blocks together once every block is written.
  state_file::Session stateFiles;
  for (modelobject* object : order) {
    if (!object) continue;
    if (!log) log = object->log;
    auto* model = dynamic_cast<teilmodellklasse*>(object);
    if (!model) {
      object->Cleanup();
      continue;
    }
    try {
      if (model->WriteState(append)) append = true;
    } catch (int code) {
      if (stateFailure == 0) stateFailure = code;
    }
    model->Finish();
  }
  try {
    if (lastBlock) lastBlock(append);
  } catch (int code) {
    if (stateFailure == 0) stateFailure = code;
  }
  // The files of all processes are one state, continued together: where one
  // process could not write its blocks, none replaces its previous state.
  if (FailedAnywhere(stateFailure != 0)) {
    if (stateFailure != 0) return stateFailure;
    if (log)
      *log << "FATAL: the state files keep their previous state: another process could not "
              "write its blocks"
           << "[end-entry]";
    return error_code::kWrite;
  }
  try {
    if (log) stateFiles.Commit(*log);
  } catch (int code) {
    if (stateFailure == 0) stateFailure = code;
  }
  return stateFailure;
}
