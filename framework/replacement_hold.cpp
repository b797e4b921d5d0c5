#include "framework/replacement_hold.h"

#include <algorithm>
#include <utility>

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

std::string ReplacementHold::PlaceAll() {
  std::string failed;
  for (const Waiting& w : std::exchange(waiting_, {}))
    if (!w.file.CommitNow(w.durable) && failed.empty()) failed = w.file.Path();
  return failed;
}

void ReplacementHold::Release(DiagnosticsLog& log) {
  current_ = nullptr;
  if (const std::string failed = PlaceAll(); !failed.empty()) ThrowOutputWriteError(log, failed);
}
