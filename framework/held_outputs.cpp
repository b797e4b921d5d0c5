#include "framework/held_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "framework/broadcast_text.h"
#include "framework/collective_section.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/parallel.h"

namespace held_outputs {

namespace {

struct Planned {
  std::string path;
  Writing writing;
  OpenFailure failure;
  std::string writer;
  // Claimed only: its writer goes on without a file it cannot open.
  bool checked = true;
};

struct HeldWrite {
  std::function<void()> write;
  Meeting meeting;
};

struct Held {
  bool holding = false;
  std::vector<HeldWrite> writes;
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

// One name for the spellings of one file ("output//a.txt", "./output/a.txt",
// its absolute name, a link to it): folders that exist are resolved, the
// rest is taken as written.
std::string SameFileName(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path).lexically_normal().string() : resolved.string();
}

// For each file planned on any process (by its one name), the spelling it
// was first planned under and the outputs that write it: the same on every
// process.
struct Writers {
  std::string path;
  std::set<std::string> outputs;
};

std::map<std::string, Writers> WritersOnEveryProcess(const std::vector<Planned>& planned) {
  std::string own;
  for (const Planned& p : planned)
    for (const std::string* field : {&p.path, &p.writer}) own.append(*field).push_back('\0');
  std::map<std::string, Writers> files;
  for (int root = 0; root < Parallel::Size(); ++root) {
    const std::string text = BroadcastText(root == Parallel::Rank() ? own : std::string(), root);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t pathEnd = text.find('\0', at);
      const std::size_t writerEnd = text.find('\0', pathEnd + 1);
      const std::string path = text.substr(at, pathEnd - at);
      Writers& file = files.try_emplace(SameFileName(path), Writers{path, {}}).first->second;
      file.outputs.insert(text.substr(pathEnd + 1, writerEnd - pathEnd - 1));
      at = writerEnd + 1;
    }
  }
  return files;
}

// The later write would replace the earlier or mix its rows among the
// earlier's; the outputs are named in their alphabetical order, so that the
// entry does not depend on which process planned which.
void RefuseSharedFiles(const std::vector<Planned>& planned, DiagnosticsLog& log) {
  for (const auto& [name, file] : WritersOnEveryProcess(planned)) {
    if (file.outputs.size() < 2) continue;
    Drop();
    Fatal(log, error_code::kControlFile, "output file ", file.path, " is written by two outputs, ",
          *file.outputs.begin(), " and ", *std::next(file.outputs.begin()),
          ": give each output a file name of its own");
  }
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

void Plan(const std::string& path, Writing writing, const OpenFailure& failure,
          const std::string& writer) {
  Held& held = State();
  if (held.holding) held.planned.push_back({path, writing, failure, writer});
}

void Claim(const std::string& path, const std::string& writer) {
  Held& held = State();
  if (held.holding) held.planned.push_back({path, Writing::kInPlace, {0}, writer, false});
}

void Check(DiagnosticsLog& log) {
  const std::vector<Planned> planned = std::exchange(State().planned, {});
  RefuseSharedFiles(planned, log);
  const auto failed = std::find_if(planned.begin(), planned.end(), [](const Planned& p) {
    return p.checked && !CanBeWritten(p.path, p.writing);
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

namespace {
// Collective: where a process failed with a code (0: none did), every
// process stops, the failing one with its own code and entry.
void StopIfFailedAnywhere(DiagnosticsLog& log, int failure) {
  int code = failure;
  Parallel::AllReduceMax(&code, 1);
  if (code == 0) return;
  collective_section::Agree();
  if (failure != 0) throw failure;
  Fatal(log, code, "the run stops before its first step: another process could not write a file ",
        "of the set-up");
}
}  // namespace

void Release(DiagnosticsLog& log) {
  Held& held = State();
  held.holding = false;
  held.planned.clear();
  const std::vector<HeldWrite> writes = std::exchange(held.writes, {});
  // After a write that fails the others are dropped with the run. A write
  // of this process alone that failed stops every process together where
  // they next meet.
  int failure = 0;
  for (const HeldWrite& w : writes) {
    if (w.meeting == Meeting::kTogether) {
      StopIfFailedAnywhere(log, failure);
      InCollectiveSection("writing the set-up's outputs", w.write);
    } else if (failure == 0) {
      try {
        w.write();
      } catch (...) {
        failure = collective_section::CodeOfFailure("writing the set-up's outputs");
      }
    }
  }
  StopIfFailedAnywhere(log, failure);
}

void Drop() {
  Held& held = State();
  held.holding = false;
  held.writes.clear();
  held.planned.clear();
}

void Write(std::function<void()> write, Meeting meeting) {
  Held& held = State();
  if (held.holding)
    held.writes.push_back({std::move(write), meeting});
  else
    write();
}

}  // namespace held_outputs
