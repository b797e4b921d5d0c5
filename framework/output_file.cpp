/*
 * Puts output on the disk by two routes. A replacing file is written under the name ReplacedFile
 * chose, closed, and then committed, which renames it at once or hands it to a holder. OutputFile
 * streams straight to its path, and when a write or the close fails it closes the stream, trims
 * text back to a line end and throws. CreateOutputFile plans a path first, then passes the
 * creation to held_outputs as a task.
 */
#include "framework/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "framework/end_files.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/held_outputs.h"
#include "framework/interrupt_signals.h"
#include "framework/replacement_hold.h"

namespace {

// "a.grd" gives ".", "/a.grd" gives "/" and "out/a.grd" gives "out".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a link points to, else the name in its folder's one spelling, so
// that every name of a file leads to one temporary; the name itself where
// neither can be resolved.
std::string ResolvedTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    return realpath(path.c_str(), resolved) ? resolved : path;
  // The folder is resolved rather than the whole path, since realpath fails on a file that does
  // not exist yet.
  if (!realpath(FolderOf(path).c_str(), resolved)) return path;
  const std::size_t slash = path.rfind('/');
  return std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

bool IsOtherThanRegular(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

bool SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  // fsync covers the file's data whoever wrote it, so a descriptor opened anew serves for a stream
  // already closed.
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

}  // namespace

ReplacedFile::ReplacedFile(const std::string& path)
    : path_(path), target_(ResolvedTarget(path)), writePath_(target_ + ".tmp") {
  // Equal names are the mark of writing in place: later steps test for it before they sync, rename
  // or remove the file.
  if (IsOtherThanRegular(target_)) writePath_ = target_;
}

bool ReplacedFile::Commit(bool durable) const {
  if (writePath_ == target_) return true;
  // The end files come before a hold when both are present. True then means handed over, not yet
  // renamed.
  if (EndFiles* end = EndFiles::Holding()) {
    end->Add(*this, durable);
    return true;
  }
  if (ReplacementHold* hold = ReplacementHold::Current()) {
    hold->Add(*this, durable);
    return true;
  }
  return CommitNow(durable);
}

bool ReplacedFile::CommitNow(bool durable) const {
  if (writePath_ == target_) return true;
  // The data goes to the disk before the rename; the other way round, a power cut could leave the
  // final name on incomplete contents.
  if (durable && !SyncTemporary()) return false;
  if (!Rename()) return false;
  return !durable || SyncFolder();
}

bool ReplacedFile::Failed(const char* what) const {
  // errno is read here, so this has to run straight after the failed call.
  why_ = std::string(what) + ": " + std::strerror(errno);
  return false;
}

bool ReplacedFile::Rename() const {
  return writePath_ == target_ || std::rename(writePath_.c_str(), target_.c_str()) == 0 ||
         Failed("it cannot take the place of its earlier version");
}

bool ReplacedFile::SyncFolder() const {
  // The new name itself reaches the disk with its folder.
  return SyncPath(FolderOf(target_), O_RDONLY | O_DIRECTORY) ||
         Failed("its new name does not reach the disk");
}

std::string ReplacedFile::Folder() const { return FolderOf(target_); }

bool ReplacedFile::SyncTemporary() const {
  return writePath_ == target_ || SyncPath(writePath_, O_RDONLY) ||
         Failed("it does not reach the disk");
}

void ReplacedFile::Discard() const {
  // Written in place there is no temporary, and the removal would hit the target itself.
  if (writePath_ != target_) std::remove(writePath_.c_str());
}

void ThrowNotPlaced(DiagnosticsLog& log, const ReplacedFile& file) {
  file.Discard();
  Fatal(log, error_code::kWrite, "write error ", file.Path(), " ! (", file.Why(), ")");
}

namespace {
// Main thread only, as every file written together.
std::set<std::string>& TemporariesWrittenTogether() {
  static std::set<std::string> paths;
  return paths;
}
}  // namespace

void NoteTemporaryWrittenTogether(const ReplacedFile& file) {
  if (file.WritePath() != file.Target()) TemporariesWrittenTogether().insert(file.WritePath());
}

void DiscardTemporariesWrittenTogether() {
  for (const std::string& path : std::exchange(TemporariesWrittenTogether(), {}))
    std::remove(path.c_str());
}

OutputFile::OutputFile(DiagnosticsLog& log, std::string path, const char* mode)
    : log_(log),
      path_(std::move(path)),
      file_(std::fopen(path_.c_str(), mode)),
      lines_(std::strchr(mode, 'b') == nullptr) {
  struct stat status {};
  // The size after opening: 0 with "w", the earlier length when appending.
  if (file_ && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode))
    start_ = status.st_size;
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::RequireOpen() const {
  if (!file_) ThrowOutputWriteError(log_, path_);
}

void OutputFile::Write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail();
}

void OutputFile::Close() {
  // A full disk shows at the latest when the buffer is flushed.
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // Cleared before anything can throw, so that the destructor does not close the stream a second
  // time.
  std::FILE* closing = std::exchange(file_, nullptr);
  if (std::fclose(closing) != 0 || !written) {
    if (lines_) KeepWholeLines(path_, start_);
    ThrowOutputWriteError(log_, path_);
  }
}

void OutputFile::Fail() {
  // What the buffer still holds may reach the file here, or part of it.
  std::fclose(std::exchange(file_, nullptr));
  // The cut has to follow the close, or text flushed by it could land after the cut.
  if (lines_) KeepWholeLines(path_, start_);
  ThrowOutputWriteError(log_, path_);
}

void KeepWholeLines(const std::string& path, long long start) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  long long end = 0;
  // Anything but a regular file leaves end at 0, which skips both the search and the cut.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) end = status.st_size;
  // Back from the end, a block at a time, to the last line end.
  long long keep = start;
  char block[4096];
  for (long long to = end; to > start && keep == start;) {
    const long long from = std::max(start, to - static_cast<long long>(sizeof block));
    const ssize_t n = pread(fd, block, static_cast<std::size_t>(to - from), from);
    if (n != to - from) break;
    for (long long k = to - from; k > 0; --k)
      if (block[k - 1] == '\n') {
        // The line end itself is kept. With start 100 and 10000 bytes, the first block begins at
        // 5904; a line end at offset 9989 has k 4086, so keep is 9990 and the last 10 bytes go.
        keep = from + k;
        break;
      }
    to = from;
  }
  // A file that cannot be cut keeps the part: the run stops anyway.
  [[maybe_unused]] const int cut = end > keep ? ftruncate(fd, keep) : 0;
  close(fd);
}

void CreateOutputFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                      const OpenFailure& failure, const std::string& writer) {
  held_outputs::Plan(path, held_outputs::Writing::kInPlace, failure, writer);
  // The task copies path, head and failure because it may run after this call has returned; log is
  // held by reference and must still exist then.
  held_outputs::Write(
      [&log, path, head, failure] {
        IgnoreInterrupt();
        OutputFile file(log, path, "w");
        if (!file.IsOpen()) Fatal(log, failure.code, failure.lead, path, failure.tail);
        file.Write(head);
        file.Close();
        RestoreDefaultInterrupt();
      },
      held_outputs::Meeting::kAlone);
}

void ThrowOutputWriteError(DiagnosticsLog& log, const std::string& path) {
  Fatal(log, error_code::kWrite, "write error ", path, " !");
}
