#include "framework/held_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/broadcast_text.h"
#include "framework/fatal_error.h"
#include "framework/parallel.h"

namespace held_outputs {

namespace {

struct Planned {
  std::string path;
  Writing writing;
  OpenFailure failure;
};

struct Held {
  bool holding = false;
  std::vector<std::function<void()>> writes;
  std::vector<Planned> planned;
};

Held& State() {
  static Held held;
  return held;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderTakesFiles(const std::string& folder) {
  struct stat status {};
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         access(folder.c_str(), W_OK | X_OK) == 0;
}

// An existing regular file that opens for writing, left as it is.
bool OpensForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

bool CanBeWritten(const std::string& path, Writing writing) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT && FolderTakesFiles(FolderOf(ReplacedFile(path).WritePath()));
  if (S_ISDIR(status.st_mode)) return false;
  // A device or a pipe is written where it is, and opened only then: a pipe
  // would wait here for its reader.
  if (!S_ISREG(status.st_mode)) return true;
  if (writing == Writing::kInPlace) return OpensForWriting(path);
  return FolderTakesFiles(FolderOf(ReplacedFile(path).WritePath()));
}

void Hold() {
  Held& held = State();
  held.holding = true;
  held.writes.clear();
  held.planned.clear();
}

void Plan(const std::string& path, Writing writing, const OpenFailure& failure) {
  Held& held = State();
  if (held.holding) held.planned.push_back({path, writing, failure});
}

void Check(DiagnosticsLog& log) {
  const std::vector<Planned> planned = std::exchange(State().planned, {});
  const auto failed = std::find_if(planned.begin(), planned.end(), [](const Planned& p) {
    return !CanBeWritten(p.path, p.writing);
  });
  const int rank = Parallel::Rank(), size = Parallel::Size();
  // The lowest process with a file that cannot be opened speaks for all, so
  // that the job ends with one code and entry however many processes it has.
  int speaker = failed != planned.end() ? size - rank : 0;
  Parallel::AllReduceMax(&speaker, 1);
  if (speaker == 0) return;
  const int root = size - speaker;
  const bool speaks = rank == root;
  std::int32_t code = speaks ? failed->failure.code : 0;
  Parallel::Broadcast(&code, sizeof code, root);
  const std::string lead = BroadcastText(speaks ? failed->failure.lead : "", root);
  const std::string path = BroadcastText(speaks ? failed->path : "", root);
  const std::string tail = BroadcastText(speaks ? failed->failure.tail : "", root);
  Drop();
  Fatal(log, code, lead, path, tail);
}

void Release() {
  Held& held = State();
  held.holding = false;
  held.planned.clear();
  // After a write that fails the others are dropped with the run.
  const std::vector<std::function<void()>> writes = std::exchange(held.writes, {});
  for (const std::function<void()>& write : writes) write();
}

void Drop() {
  Held& held = State();
  held.holding = false;
  held.writes.clear();
  held.planned.clear();
}

void Write(std::function<void()> write) {
  Held& held = State();
  if (held.holding)
    held.writes.push_back(std::move(write));
  else
    write();
}

}  // namespace held_outputs
