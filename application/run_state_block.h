#pragma once
// The run's [run_state] block, the last of every process's state file: the
// number of processes and of this process's cells, the open windows of the
// statistics tables and of the grids' daily, monthly and yearly sums, and
// what the sub-models carry over a day (framework/run_state.h). A warm
// start reads it first, so that a continuation on another number of
// processes or another division of the basin is refused before any block
// is read, and hands every owner its part once the run is built.

#include <string>
#include <vector>

#include "framework/run_state.h"

class DiagnosticsLog;
class modelobject;
class RegistryHolder;

class RunStateBlock {
 public:
  // At set-up, as soon as the state file's name (null: none) and the read
  // mode are known. Keeps where the block is written; a warm start (read
  // modes other than 0, 2 and 4) reads this process's block. A file without
  // one (of an older version) gets one WARNING, and everything of the block
  // starts anew; a block of another number of processes, or of another
  // division, stops every process with 71. host is the control-file
  // reader. Collective.
  void Open(modelobject& host, const std::string* fileName, int readMode);
  // Once every table, grid and sub-model exists: each takes its stored
  // part. What has none starts anew; a part that does not fit its owner
  // (another interval, write code or grid) too, with a WARNING.
  // Before that, a grid or stack file read during set-up that is not the
  // one the state files were written with (a run stopped after its last
  // step's grids but before its state files, or files of two runs joined)
  // stops every process with 71. Collective.
  void Restore(RegistryHolder& host, const std::vector<modelobject*>& objects);
  // At the end of the run, before any object finishes or flushes its last
  // rows. Collective.
  void Keep(RegistryHolder& host, const std::vector<modelobject*>& objects);
  // One more part of the kept block (the driver's own).
  void KeepPart(run_state::Part part);
  // A warm start: the stored part of that kind and name, taken; null when
  // there is none.
  const std::vector<double>* TakeStored(const std::string& kind, const std::string& name);
  // The state file a warm start reads this process's block from.
  const std::string& ReadPath() const { return readPath_; }
  // Appends the kept block to the state file the other blocks have
  // started (18 when it cannot be written); append is false when no block
  // was written, and then neither is this one. False when there is none.
  bool Write(bool append) const;

 private:
  // This process's own parts of the block (all but the files').
  void KeepOwnParts(RegistryHolder& host, const std::vector<modelobject*>& objects);
  void CheckDivision(modelobject& host, int stored, int written) const;
  void WarnMisfit(modelobject& host, const std::string& what) const;
  void CheckFiles(modelobject& host);

  DiagnosticsLog* log_ = nullptr;
  std::string readPath_, writePath_;
  bool restoring_ = false;
  // Some process has a block: every process takes part in CheckFiles.
  bool checking_ = false;
  bool kept_ = false;
  run_state::Block block_;
};
