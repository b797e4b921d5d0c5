#include "framework/end_files.h"

#include <cstdio>
#include <utility>

#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/parallel.h"

EndFiles* EndFiles::current_ = nullptr;

namespace {

// Collective, where a file failed on some process: that process names it,
// and every other names the lowest such process and its file.
[[noreturn]] void StopWithFailure(DiagnosticsLog& log, const std::string& failed,
                                  const char* lead) {
  double first = failed.empty() ? Parallel::Size() : Parallel::Rank();
  Parallel::AllReduceMin(&first, 1);
  const std::string named = BroadcastText(failed, static_cast<int>(first));
  if (!failed.empty()) ThrowOutputWriteError(log, failed);
  Fatal(log, error_code::kWrite, lead, static_cast<int>(first), " could not write ", named);
}

}  // namespace

EndFiles::EndFiles() { current_ = this; }

EndFiles::~EndFiles() {
  if (current_ == this) current_ = nullptr;
  Discard();
}

EndFiles* EndFiles::Current() { return current_; }

EndFiles* EndFiles::Keeping() { return current_ && current_->keeping_ ? current_ : nullptr; }

void EndFiles::Keep() { keeping_ = true; }

void EndFiles::Add(const ReplacedFile& file, std::string bytes) {
  // Written again in the same step, the file is kept once, as last written.
  std::erase_if(kept_, [&file](const Kept& k) { return k.file.WritePath() == file.WritePath(); });
  kept_.push_back(Kept{file, std::move(bytes), {}, false, true, false});
}

void EndFiles::AddShare(const ReplacedFile& file, std::vector<Piece> pieces, bool renames) {
  // Every process drops the same earlier version, so that the shares meet.
  std::erase_if(kept_, [&file](const Kept& k) { return k.file.WritePath() == file.WritePath(); });
  kept_.push_back(Kept{file, {}, std::move(pieces), true, renames, false});
}

bool EndFiles::WriteWhole(Kept& kept) const {
  kept.written = true;
  std::FILE* file = std::fopen(kept.file.WritePath().c_str(), "wb");
  if (!file) return false;
  const bool whole =
      std::fwrite(kept.bytes.data(), 1, kept.bytes.size(), file) == kept.bytes.size() &&
      std::fflush(file) == 0;
  return std::fclose(file) == 0 && whole;
}

bool EndFiles::WriteShare(Kept& kept) const {
  kept.written = true;
  Parallel::SharedFile shared;
  if (!shared.Open(kept.file.WritePath(), Parallel::SharedFile::Mode::kCreateWrite)) return false;
  bool ok = true;
  for (const Piece& piece : kept.pieces)
    ok = ok && shared.WriteAt(piece.offset, piece.bytes.data(), piece.bytes.size());
  if (FailedAnywhere(!ok)) return false;
  return !FailedAnywhere(!shared.Close());
}

void EndFiles::WriteTemporaries(DiagnosticsLog& log) {
  keeping_ = false;
  std::string failed;
  for (Kept& kept : kept_) {
    // Files every process writes are written on every process, also after
    // a failure, so that the processes meet; a process's own files stop.
    const bool ok = kept.shared ? WriteShare(kept) : !failed.empty() || WriteWhole(kept);
    if (!ok && failed.empty()) failed = kept.file.Path();
    kept.bytes = std::string();
    kept.pieces.clear();
  }
  if (!FailedAnywhere(!failed.empty())) return;
  Discard();
  StopWithFailure(log, failed, "the run's end files keep their earlier versions: process ");
}

bool EndFiles::Waiting() const { return !kept_.empty(); }

std::string EndFiles::ReadablePath(const std::string& path) const {
  const ReplacedFile file(path);
  for (const Kept& kept : kept_)
    if (kept.written && kept.file.WritePath() == file.WritePath()) return file.WritePath();
  return path;
}

void EndFiles::Place(DiagnosticsLog& log) {
  std::string failed;
  for (const Kept& kept : std::exchange(kept_, {}))
    if (kept.written && kept.renames && !kept.file.CommitNow(false) && failed.empty())
      failed = kept.file.Path();
  if (FailedAnywhere(!failed.empty()))
    StopWithFailure(log, failed, "the run's end files did not all take their names: process ");
}

void EndFiles::Discard() {
  for (const Kept& kept : std::exchange(kept_, {}))
    if (kept.written && kept.renames) kept.file.Discard();
}
