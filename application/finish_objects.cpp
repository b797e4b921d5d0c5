#include "application/finish_objects.h"

#include <new>
#include <optional>

#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/end_files.h"
#include "framework/error_codes.h"
#include "framework/memory_room.h"
#include "framework/parallel.h"
#include "framework/state_file.h"
#include "submodel_base/teilmod.h"

namespace {

// The code of the first failure of a part of the end. Memory that runs
// short is named here, so that every process learns of it and none leaves
// a new state file.
template <typename Part>
void Attempt(int& failure, DiagnosticsLog* log, Part part) {
  try {
    part();
  } catch (int code) {
    if (failure == 0) failure = code;
  } catch (const std::bad_alloc&) {
    if (log)
      *log << "FATAL: memory allocation error in the run's end: "
           << HandledAllocationShortfall("the run", "its state files") << ": " << kMemoryRemedies
           << "[end-entry]";
    if (failure == 0) failure = error_code::kObjectAllocation;
  }
}

// The files of all processes are one state, continued together: where one
// process could not write its part, none replaces its previous state. The
// code with which this process ends then, the failing process's (the
// highest where several failed), so that memory that ran short is named as
// such by every process; 0 where every process can go on.
int FailureAnywhere(int failure, DiagnosticsLog* log) {
  int code = failure;
  Parallel::AllReduceMax(&code, 1);
  if (code == 0) return 0;
  collective_section::Agree();
  if (failure != 0) return failure;
  if (log)
    *log << "FATAL: the state files keep their previous state: another process could not "
            "write its blocks (and the grids and stacks of the run's end keep theirs)"
         << "[end-entry]";
  return code;
}

}  // namespace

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
    Attempt(stateFailure, log, [&] {
      if (model->WriteState(append)) append = true;
    });
    model->Finish();
  }
  Attempt(stateFailure, log, [&] {
    if (lastBlock) lastBlock(append);
  });
  // Every process's file reaches the disk before the first takes its place.
  Attempt(stateFailure, log, [&] {
    if (log && stateFailure == 0) stateFiles.Sync(*log);
  });
  // The grids and stacks of the run's end wait beside their files: with the
  // state files, all take their names or none.
  std::optional<EndFiles> own;
  if (!EndFiles::Current()) own.emplace();
  EndFiles& endFiles = *EndFiles::Current();
  if (const int code = FailureAnywhere(stateFailure, log)) {
    endFiles.Discard();
    return code;
  }
  for (const ReplacedFile& file : stateFiles.TakeWhole()) endFiles.Add(file, true);
  Attempt(stateFailure, log, [&] {
    if (log) endFiles.Place(*log);
  });
  return stateFailure;
}
