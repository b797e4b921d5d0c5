#pragma once
// The end of a run's objects in a fixed order, which is also the order of
// the state file's blocks.

#include <functional>
#include <new>
#include <vector>

#include "framework/modelobject.h"

class DiagnosticsLog;

// Logs memory that ran short in a part of the run's end, where it can, and
// makes it the failure (81) unless failure holds a code. Throws nothing: an
// entry that finds no room goes to stderr as a fixed text.
void NoteMemoryShortAtTheEnd(int& failure, DiagnosticsLog* log) noexcept;

// An exception of no known kind in a part of the run's end: logged where it
// can be, the failure (103) unless failure holds a code. Throws nothing.
void NoteUnknownFailureAtTheEnd(int& failure, DiagnosticsLog* log) noexcept;

// Each sub-model writes its state block (the first writer of a process
// starts the file, the others append) and finishes; other objects clean up.
// The run's own block, when given, ends the file: it is called with whether
// a block before it started the file. The blocks go to a temporary that
// replaces the state file after the last one, so the file holds either the
// whole new state or the previous one. Once every process has written its
// blocks, the temporaries reach the disk, and only once every process's
// have does any take its place (state_set.h). A failed block does not keep
// the rest from finishing: its code is returned (0 when every block was
// written), and its file keeps the previous state, as do the files of every
// other process (which return the failing process's code): a warm start
// reads them together.
// failure: the code of a part of the run's end before it that failed on
// this process (0: none), agreed on with the blocks.
int FinishObjectsInOrder(const std::vector<modelobject*>& order,
                         const std::function<bool(bool append)>& lastBlock = {}, int failure = 0);

// Runs a part of the run's end; where it fails, failure takes its code
// unless it holds one (memory that runs short logged and named 81), and the
// end goes on, so that the failing process meets the others where they do:
// whatever the part throws stays here, so that no process leaves the
// agreement on the end's failures while the others' state files wait. A
// template, so that nothing is allocated outside the catch.
template <typename Part>
void AttemptPartOfTheEnd(int& failure, DiagnosticsLog* log, Part part) noexcept {
  try {
    part();
  } catch (int code) {
    if (failure == 0) failure = code;
  } catch (const std::bad_alloc&) {
    NoteMemoryShortAtTheEnd(failure, log);
  } catch (...) {
    NoteUnknownFailureAtTheEnd(failure, log);
  }
}
