/*
 * Leaves small files in the job's directory, named by kind and rank, from which a script learns
 * how each process fared. MarkStarted must come first: it fills the paths that the recording
 * functions use, and while these are empty those functions do nothing. A provisional code from
 * RecordComingExitCode gives way to a later RecordExitCode, but not the reverse.
 */
#include "framework/job_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/parallel.h"

namespace job_records {

namespace {

constexpr const char* kDirectoryVariable = "KALMO_JOB_RECORDS";

// Fixed by MarkStarted before any other thread can record.
struct Paths {
  // An empty exitCode means that no directory was named or MarkStarted has not run.
  std::string directory, exitCode;
  int rank = 0;
};

Paths& OwnPaths() {
  static Paths paths;
  return paths;
}

// Takes over fd and closes it even after a failed write, as close stands first in the return. A
// short write or a failing close counts as not written.
bool WriteLine(int fd, int value) {
  const std::string line = std::to_string(value) + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && written;
}

}  // namespace

bool Named() {
  const char* directory = std::getenv(kDirectoryVariable);
  return directory && *directory != '\0';
}

void MarkStarted() {
  if (!Named()) return;
  Paths& paths = OwnPaths();
  paths.directory = std::getenv(kDirectoryVariable);
  paths.rank = Parallel::LaunchedRank();
  paths.exitCode = paths.directory + "/exit." + std::to_string(paths.rank);
  const std::string ready = paths.directory + "/ready." + std::to_string(paths.rank);
  const int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Without the mark the script hands a signal on after its wait.
  if (fd >= 0) WriteLine(fd, Parallel::LaunchedSize());
}

// The temporary lies in the same directory because rename cannot cross file systems; within one it
// replaces an older record in a single step.
bool RecordExitCode(int code) {
  const Paths& paths = OwnPaths();
  if (paths.exitCode.empty()) return false;
  // Whole or not at all: written aside, then renamed into place.
  std::string temporary = paths.directory + "/unfinished." + std::to_string(paths.rank) + ".XXXXXX";
  // mkstemp fills in the X's in place, so temporary afterwards holds the real name for the rename
  // or the unlink.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  if (!WriteLine(fd, code) || std::rename(temporary.c_str(), paths.exitCode.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void MarkEndedBySigterm() {
  const Paths& paths = OwnPaths();
  if (paths.exitCode.empty()) return;
  const std::string marker = paths.directory + "/terminated." + std::to_string(paths.rank);
  // The file stays empty: its existence is the whole message.
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

void RecordComingExitCode(int code) {
  const Paths& paths = OwnPaths();
  if (paths.exitCode.empty()) return;
  // O_EXCL makes the open fail when a record exists, which keeps the earlier code.
  const int fd = open(paths.exitCode.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) WriteLine(fd, code);
}

}  // namespace job_records
