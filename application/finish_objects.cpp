#include "application/finish_objects.h"

#include <cstdio>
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
            "write its blocks or end its part of the run (and the grids and stacks of the run's "
            "end keep theirs)"
         << "[end-entry]";
  return code;
}

}  // namespace

// Memory that runs short is named here, so that every process learns of it
// and none leaves a new state file. The entry's own allocations may fail
// too: a fixed text then says it.
void NoteMemoryShortAtTheEnd(int& failure, DiagnosticsLog* log) noexcept {
  const bool first = failure == 0;
  if (first) failure = error_code::kObjectAllocation;
  if (!log) return;
  try {
    *log << "FATAL: memory allocation error in the run's end: "
         << HandledAllocationShortfall("the run", "its state files") << ": " << kMemoryRemedies
         << "[end-entry]";
  } catch (...) {
    if (first)
      std::fputs("FATAL: memory allocation error in the run's end: no room left for its entry\n",
                 stderr);
  }
}

void NoteUnknownFailureAtTheEnd(int& failure, DiagnosticsLog* log) noexcept {
  const bool first = failure == 0;
  if (first) failure = error_code::kNotAnIntCode;
  if (!log) return;
  try {
    *log << "FATAL: an exception of no known kind in the run's end[end-entry]";
  } catch (...) {
    if (first) std::fputs("FATAL: an exception of no known kind in the run's end\n", stderr);
  }
}

int FinishObjectsInOrder(const std::vector<modelobject*>& order,
                         const std::function<bool(bool append)>& lastBlock, int failure) {
  bool append = false;
  int stateFailure = failure;
  DiagnosticsLog* log = nullptr;
  // The state files take their blocks together once every block is written.
  state_file::Session stateFiles;
  for (modelobject* object : order) {
    if (!object) continue;
    if (!log) log = object->log;
    auto* model = dynamic_cast<teilmodellklasse*>(object);
    // A part that fails on one process (a table's last rows, a point file's
    // close) is agreed on with the others below, as a state block is, so
    // that no process leaves the others waiting with their new files.
    if (!model) {
      AttemptPartOfTheEnd(stateFailure, log, [&] { object->Cleanup(); });
      continue;
    }
    AttemptPartOfTheEnd(stateFailure, log, [&] {
      if (model->WriteState(append)) append = true;
    });
    AttemptPartOfTheEnd(stateFailure, log, [&] { model->Finish(); });
  }
  AttemptPartOfTheEnd(stateFailure, log, [&] {
    if (lastBlock) lastBlock(append);
  });
  // Every process's file reaches the disk before the first takes its place.
  AttemptPartOfTheEnd(stateFailure, log, [&] {
    if (log && stateFailure == 0) stateFiles.Sync(*log);
  });
  // The grids and stacks of the run's end wait beside their files: with the
  // state files, all take their names or none.
  std::optional<EndFiles> own;
  if (!EndFiles::Current()) own.emplace();
  EndFiles& endFiles = *EndFiles::Current();
  AttemptPartOfTheEnd(stateFailure, log, [&] {
    if (stateFailure != 0) return;
    stateFiles.HandOver([&endFiles](const ReplacedFile& file) { endFiles.Add(file, true); });
  });
  if (const int code = FailureAnywhere(stateFailure, log)) {
    endFiles.Discard();
    return code;
  }
  AttemptPartOfTheEnd(stateFailure, log, [&] {
    if (log) endFiles.Place(*log);
  });
  return stateFailure;
}
