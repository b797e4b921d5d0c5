// The end of a model run: buffers flushed, every object finished and
// released in the order of its rank, which fixes the order of the
// state-file blocks.
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "application/defltuzr.h"
#include "application/finish_objects.h"
#include "application/modell_application.h"
#include "application/registry_release.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/memory_room.h"
#include "meteo/meteoint.h"
#include "submodel_base/teilmod.h"

void ModellApplication::ClearMemory() {
  try {
    // Every part up to the agreement on the state files is attempted alone:
    // a failure on one process (memory that runs short) is carried to that
    // agreement, so that no process leaves while the others' state files
    // wait as temporaries.
    int failure = 0;
    AttemptPartOfTheEnd(failure, log, [this] {
      for (const std::string& entry : profile.endEntries) LogEntry(entry);
      if (!stepTimes.Write())
        *log << "WARNING: the step times could not be written to " << stepTimes.FileName()
             << "[end-entry]";
    });
    if (initComplete == 1) {
      // Before any table or sum is flushed or finished.
      AttemptPartOfTheEnd(failure, log, [this] {
        runState.Keep(*ini, DatedObjects());
        if (std::optional<run_state::Part> last = stateDate.Part())
          runState.KeepPart(*std::move(last));
      });
      const int flushFailure = FlushBuffersAtTheEnd();
      if (failure == 0) failure = flushFailure;
      AttemptPartOfTheEnd(failure, log, [this] {
        for (int k = 1; k <= InputCount(); ++k)
          interpolators[static_cast<std::size_t>(k)]->ReportLimitsOfTheRun();
      });
    } else {
      MarkNotInitialised();
    }
    AttemptPartOfTheEnd(failure, log, [this] {
      for (int k = InputCount(); k >= 1; --k)
        if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->Cleanup();
      LogEntry(profile.inputsFreed);
      for (teilmodellklasse* model : submodels) model->ReleaseTracers();
    });
    const int stateFailure = FinishObjects(failure);
    ReleaseGridRegistry();
    LogEntry(profile.registryFreed);
    LogEntry(profile.removingModules);
    ReleaseObjects();
    statisticsRegistry.reset();
    hruList.clear();
    // A state block that could not be written fails the run once every
    // other output is written.
    if (stateFailure != 0) throw stateFailure;
    log->CheckFile();
  } catch (int code) {
    // The earlier end stays whole.
    endFiles.Discard();
    LogEndFailure(nullptr);
    throw code;
  } catch (const std::bad_alloc&) {
    endFiles.Discard();
    LogEndFailure("FATAL: memory allocation error in the run's end");
    throw error_code::kObjectAllocation;
  }
}

// Where memory has run short, the entries may find no room: a fixed text
// then goes to stderr, and the failure leaves with its code all the same.
void ModellApplication::LogEndFailure(const char* memoryEntry) noexcept {
  try {
    if (memoryEntry)
      *log << memoryEntry << ": " << HandledAllocationShortfall("the run", "its end") << ": "
           << kMemoryRemedies << "[end-entry]";
    *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
         << "[end-entry]";
  } catch (...) {
    std::fputs(memoryEntry ? memoryEntry : "FATAL: the run's end failed", stderr);
    std::fputs(" (no room left for its entry)\n", stderr);
  }
}

void ModellApplication::LogEntry(const std::string& text) {
  if (!text.empty()) *log << text << "[end-entry]";
}

void ModellApplication::MarkNotInitialised() {
  for (int k = 1; k <= InputCount(); ++k)
    if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->SetInitialised(0);
  for (RankedObject& o : owned) o.object->SetInitialised(0);
}

int ModellApplication::FlushBuffersAtTheEnd() {
  // Each part by itself: one that fails on one process (a point file's last
  // lines) is agreed on with the state blocks, and the failing process meets
  // the others wherever they meet meanwhile.
  int failure = 0;
  for (int k = 1; k <= InputCount(); ++k)
    AttemptPartOfTheEnd(failure, log,
                        [&] { interpolators[static_cast<std::size_t>(k)]->FlushStatistics(); });
  for (teilmodellklasse* model : submodels)
    AttemptPartOfTheEnd(failure, log, [model] { model->FlushBuffers(); });
  AttemptPartOfTheEnd(failure, log, [this] { ini->FlushGridStatistics(); });
  tableFlush.Flushed(FlushClock::Now());
  return failure;
}

int ModellApplication::FinishObjects(int failure) {
  std::stable_sort(owned.begin(), owned.end(),
                   [](const RankedObject& a, const RankedObject& b) { return a.rank < b.rank; });
  std::vector<modelobject*> order;
  AttemptPartOfTheEnd(failure, log, [&] {
    order.reserve(owned.size());
    for (RankedObject& o : owned) order.push_back(o.object.get());
  });
  return FinishObjectsInOrder(
      order, [this](bool append) { return runState.Write(append); }, failure);
}

void ModellApplication::ReleaseGridRegistry() {
  if (!gridRegistry) return;
  ReleaseRemainingGrids(*this, *gridRegistry, settings.domain.ncols, settings.domain.nrows);
  gridRegistry.reset();
}

void ModellApplication::ReleaseObjects() {
  submodels.clear();
  for (int k = InputCount(); k >= 1; --k) interpolators[static_cast<std::size_t>(k)].reset();
  interpolators.clear();
  // In rank order, the reader last. The views are not used after the
  // teardown.
  for (RankedObject& o : owned) o.object.reset();
  owned.clear();
}
