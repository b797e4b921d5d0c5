#include "framework/state_set.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/file_fingerprints.h"
#include "framework/parallel.h"
#include "framework/run_state.h"
#include "framework/state_file.h"
#include "framework/text_file.h"

namespace state_set {

namespace {

// What a process's file says of the run that wrote it.
struct Member {
  bool present = false;
  // A fingerprint of the run's list of end files; 0 without one.
  std::uint64_t set = 0;
  // The [run_state] block, the file's last, reads to its end.
  bool whole = false;
};

std::map<std::string, std::string>& Redirects() {
  static std::map<std::string, std::string> redirects;
  return redirects;
}

std::uint64_t Mix(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* byte = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ byte[i]) * 1099511628211ull;
  return hash;
}

Member Inspect(const std::string& path, run_state::Block& block) {
  Member m;
  std::FILE* file = text_file::Open(path, "r");
  if (!file) return m;
  m.present = true;
  std::string problem;
  m.whole = state_file::SeekLineContaining(file, run_state::kHead) &&
            run_state::Read(file, block, problem);
  std::fclose(file);
  std::uint64_t set = 14695981039346656037ull;
  bool listed = false;
  for (const run_state::Part& part : block.parts) {
    if (part.kind != run_state::kFile) continue;
    listed = true;
    set = Mix(set, part.name.data(), part.name.size() + 1);
    set = Mix(set, part.numbers.data(), part.numbers.size() * sizeof(double));
  }
  if (listed) m.set = set == 0 ? 1 : set;
  return m;
}

// Whether every grid or stack file read so far that the block lists is the
// file it lists. Process 0 notes the reads.
bool FitsTheReads(const run_state::Block& block) {
  for (const std::string& read : file_fingerprints::ReadDuringSetUp()) {
    const std::string name = file_fingerprints::BaseName(read);
    for (const run_state::Part& part : block.parts) {
      if (part.kind != run_state::kFile || part.name != name) continue;
      file_fingerprints::Print print;
      if (!file_fingerprints::Take(read, print)) return false;
      const std::vector<double> numbers{static_cast<double>(print.hash >> 32),
                                        static_cast<double>(print.hash & 0xffffffffu),
                                        static_cast<double>(print.bytes)};
      if (part.numbers != numbers) return false;
    }
  }
  return true;
}

// Process 0's answer on every process.
bool OnProcessZero(bool answer) {
  double word = Parallel::Rank() == 0 && answer ? 1 : 0;
  Parallel::AllReduceMax(&word, 1);
  return word != 0;
}

// Every process's member, in rank order.
std::vector<Member> Gather(const Member& own) {
  const auto size = static_cast<std::size_t>(Parallel::Size());
  const auto rank = static_cast<std::size_t>(Parallel::Rank());
  std::vector<std::int64_t> words(3 * size, 0);
  words[3 * rank] = own.present ? 1 : 0;
  words[3 * rank + 1] = static_cast<std::int64_t>(own.set);
  words[3 * rank + 2] = own.whole ? 1 : 0;
  Parallel::AllReduceSum(words.data(), words.size());
  std::vector<Member> all(size);
  for (std::size_t p = 0; p < size; ++p)
    all[p] = {words[3 * p] != 0, static_cast<std::uint64_t>(words[3 * p + 1]),
              words[3 * p + 2] != 0};
  return all;
}

// The one set that a file or a whole temporary of every process with either
// holds; 0 when there is none, or more than one.
std::uint64_t CompletedSet(const std::vector<Member>& files, const std::vector<Member>& temps) {
  std::vector<std::uint64_t> candidates;
  for (std::size_t p = 0; p < files.size(); ++p) {
    if (files[p].set != 0) candidates.push_back(files[p].set);
    if (temps[p].whole) candidates.push_back(temps[p].set);
  }
  std::uint64_t chosen = 0;
  for (std::uint64_t s : candidates) {
    if (s == chosen) continue;
    bool everyProcess = true;
    for (std::size_t p = 0; p < files.size() && everyProcess; ++p)
      everyProcess = (!files[p].present && !temps[p].present) || files[p].set == s ||
                     (temps[p].whole && temps[p].set == s);
    if (!everyProcess) continue;
    if (chosen != 0) return 0;
    chosen = s;
  }
  return chosen;
}

[[noreturn]] void RefuseMixedSet(DiagnosticsLog& log, const std::string& path,
                                 const std::vector<Member>& files) {
  int first = -1, other = -1;
  for (std::size_t p = 0; p < files.size() && other < 0; ++p) {
    if (!files[p].present) continue;
    if (first < 0)
      first = static_cast<int>(p);
    else if (files[p].set != files[static_cast<std::size_t>(first)].set)
      other = static_cast<int>(p);
  }
  const std::string firstPath = BroadcastText(path, first);
  const std::string otherPath = BroadcastText(path, other);
  Fatal(log, error_code::kStateMismatch, "error in storage file content reading ", otherPath,
        ":\nit is not of the run that wrote ", firstPath,
        ": the state files of all processes are one state, and no .tmp file beside them "
        "completes the state of either run (continue from the state files of one run)"
        "\nKalmo throws...");
}

}  // namespace

std::string Choose(DiagnosticsLog& log, const std::string& path) {
  Redirects().erase(path);
  const int rank = Parallel::Rank();
  run_state::Block ownBlock, ownTemporary;
  const std::vector<Member> files = Gather(Inspect(path, ownBlock));
  const Member* first = nullptr;
  bool oneRun = true;
  for (const Member& m : files) {
    if (!m.present) continue;
    if (!first) first = &m;
    oneRun = oneRun && m.set == first->set;
  }
  const bool listed = first && first->set != 0;
  // The files of one run, but not of the run that wrote the grids read so
  // far: a run stopped after its grids took their names and before its
  // state files did, whose whole temporaries may complete its end.
  if (oneRun && (!listed || !OnProcessZero(!FitsTheReads(ownBlock)))) return path;
  const std::string temporary = path + ".tmp";
  const std::vector<Member> temps = Gather(Inspect(temporary, ownTemporary));
  std::uint64_t set = 0;
  if (!oneRun)
    set = CompletedSet(files, temps);
  else if (OnProcessZero(temps[0].whole && FitsTheReads(ownTemporary))) {
    // Only the temporaries can complete it: every file stands aside.
    std::vector<Member> aside = files;
    for (Member& m : aside) m.set = 0;
    set = CompletedSet(aside, temps);
  }
  if (oneRun && set == 0) return path;
  if (set == 0) RefuseMixedSet(log, path, files);
  int readers = 0, firstReader = -1;
  for (std::size_t p = 0; p < files.size(); ++p)
    if (files[p].set != set && (files[p].present || temps[p].present)) {
      ++readers;
      if (firstReader < 0) firstReader = static_cast<int>(p);
    }
  const std::string shown = BroadcastText(temporary, firstReader);
  log << "WARNING: the run that wrote the state files ended while it replaced them: " << readers
      << " of " << static_cast<int>(files.size())
      << " processes read theirs from the .tmp file beside it (" << shown
      << " the first), which completes that run's state"
      << "[end-entry]";
  const auto own = static_cast<std::size_t>(rank);
  if (files[own].set == set || !temps[own].whole) return path;
  Redirects()[path] = temporary;
  return temporary;
}

std::string ReadPath(const std::string& path) {
  const auto at = Redirects().find(path);
  return at == Redirects().end() ? path : at->second;
}

}  // namespace state_set
