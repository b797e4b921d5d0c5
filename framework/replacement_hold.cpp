#include "framework/replacement_hold.h"

#include <algorithm>
#include <utility>

#include "framework/agreed_stop.h"
#include "framework/grid_files.h"

ReplacementHold* ReplacementHold::current_ = nullptr;

ReplacementHold::ReplacementHold() { current_ = this; }

ReplacementHold::~ReplacementHold() {
  current_ = nullptr;
  PlaceAll();
}

void ReplacementHold::Add(const ReplacedFile& file, bool durable) {
  std::erase_if(waiting_,
                [&file](const Waiting& w) { return w.file.WritePath() == file.WritePath(); });
  waiting_.push_back({file, durable});
}

const ReplacedFile* ReplacementHold::PlaceAll() {
  const ReplacedFile* failed = nullptr;
  placed_ = std::exchange(waiting_, {});
  for (const Waiting& w : placed_)
    if (!w.file.CommitNow(w.durable) && !failed) failed = &w.file;
  return failed;
}

void ReplacementHold::Release(DiagnosticsLog& log) {
  current_ = nullptr;
  const ReplacedFile* failed = PlaceAll();
  // Every process stops together where a file of any could not take its
  // place: one that stopped alone would leave the others waiting for it.
  if (!FailedAnywhere(failed != nullptr)) return;
  if (failed) failed->Discard();
  StopWithFailedFile(log, failed ? failed->Path() : "", failed ? failed->Why() : "",
                     "the step's grids and stacks: ");
}
