#include "framework/end_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "framework/agreed_stop.h"
#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/earlier_version.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/interrupt_signals.h"
#include "framework/parallel.h"

EndFiles* EndFiles::current_ = nullptr;

namespace {

std::string Because(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

EndFiles::EndFiles() { current_ = this; }

EndFiles::~EndFiles() {
  if (current_ == this) current_ = nullptr;
  Discard();
}

EndFiles* EndFiles::Current() { return current_; }

EndFiles* EndFiles::Holding() { return current_ && current_->holding_ ? current_ : nullptr; }

void EndFiles::Hold() { holding_ = true; }

void EndFiles::Add(const ReplacedFile& file, bool durable) {
  std::erase_if(waiting_,
                [&file](const Held& w) { return w.file.WritePath() == file.WritePath(); });
  waiting_.push_back({file, durable, true});
}

void EndFiles::Share(const ReplacedFile& file) {
  std::erase_if(waiting_,
                [&file](const Held& w) { return w.file.WritePath() == file.WritePath(); });
  waiting_.push_back({file, false, false});
}

std::string EndFiles::ReadablePath(const std::string& path) const {
  const ReplacedFile file(path);
  for (const Held& w : waiting_)
    if (w.file.WritePath() == file.WritePath()) return file.WritePath();
  return path;
}

void EndFiles::Place(DiagnosticsLog& log) {
  InCollectiveSection("giving the run's end files their names", [&] { PlaceAll(log); });
}

void EndFiles::PlaceAll(DiagnosticsLog& log) {
  holding_ = false;
  std::vector<Held> files;
  std::vector<EarlierVersion> earlier;
  // What each process readies alone is agreed on before any file moves, so
  // that a failure there (memory that runs short) leaves every process's
  // files as they are, its temporaries removed by every process.
  int code = 0;
  try {
    files = waiting_;
    std::erase_if(files, [](const Held& w) { return !w.renames; });
    // A run stopped between the two kinds leaves new grids beside the
    // earlier state files and the new ones' whole temporaries, which a warm
    // start reads (state_set.h).
    std::stable_partition(files.begin(), files.end(), [](const Held& w) { return !w.durable; });
    earlier.reserve(files.size());
    for (const Held& w : files) earlier.emplace_back(w.file.Target());
  } catch (...) {
    code = collective_section::CodeOfFailure("readying the run's end files for their names");
  }
  StopIfFailedAnywhere(log, code);
  waiting_.clear();
  // A Ctrl-C does not end the process halfway.
  IgnoreInterrupt();
  Failure failure;
  // Every new file reaches the disk before the first takes its name, the
  // grids and stacks as the state files: a power cut after the names leaves
  // none empty under its new name.
  for (std::size_t k = 0; k < files.size() && failure.path.empty(); ++k)
    if (!files[k].file.SyncTemporary()) failure = {files[k].file.Path(), files[k].file.Why()};
  for (std::size_t k = 0; k < files.size() && failure.path.empty(); ++k)
    if (!earlier[k].Keep())
      failure = {files[k].file.Path(),
                 Because("its earlier version cannot be kept aside as " + earlier[k].Aside())};
  bool stopped = FailedAnywhere(!failure.path.empty());
  std::size_t placed = 0;
  for (const bool durable : {false, true}) {
    if (stopped) break;
    placed = TakeNames(files, placed, durable, failure);
    stopped = FailedAnywhere(!failure.path.empty());
  }
  if (stopped) failure.why += PutBack(log, files, earlier, placed, failure.path.empty());
  for (EarlierVersion& e : earlier) e.Drop();
  ArmInterruptHandler();
  if (stopped)
    StopWithFailedFile(log, failure.path, failure.why,
                       "the run's end files keep their earlier versions: ");
}

void EndFiles::StopIfFailedAnywhere(DiagnosticsLog& log, int code) {
  Parallel::AllReduceMax(&code, 1);
  if (code == 0) return;
  collective_section::Agree();
  Discard();
  Fatal(log, code, "the run's end files keep their earlier versions: a process could not ready ",
        "them for their names");
}

std::size_t EndFiles::TakeNames(const std::vector<Held>& files, std::size_t from, bool durable,
                                Failure& failure) {
  std::size_t k = from;
  for (; k < files.size() && files[k].durable == durable; ++k) {
    const ReplacedFile& file = files[k].file;
    if (!file.Rename()) {
      failure = {file.Path(), file.Why()};
      break;
    }
    if (durable && !file.SyncFolder()) {
      failure = {file.Path(), file.Why()};
      return k + 1;
    }
  }
  // The grids' and stacks' new names reach the disk with their folders,
  // each folder once.
  std::vector<std::string> synced;
  for (std::size_t j = from; j < k && !durable && failure.path.empty(); ++j) {
    const ReplacedFile& file = files[j].file;
    if (std::find(synced.begin(), synced.end(), file.Folder()) != synced.end()) continue;
    synced.push_back(file.Folder());
    if (!file.SyncFolder()) failure = {file.Path(), file.Why()};
  }
  return k;
}

std::string EndFiles::PutBack(DiagnosticsLog& log, const std::vector<Held>& files,
                              std::vector<EarlierVersion>& earlier, std::size_t placed,
                              bool failedElsewhere) {
  // A version that cannot be put back stays aside, named.
  std::string left;
  for (std::size_t k = 0; k < files.size(); ++k)
    if (k >= placed)
      files[k].file.Discard();
    else if (!earlier[k].PutBack())
      left += "; " + Because(files[k].file.Target() + " keeps its new version, its earlier one " +
                             "stands beside it as " + earlier[k].Aside());
  if (!left.empty() && failedElsewhere)
    log << "WARNING: the run's end files could not all get their earlier versions back" << left
        << "[end-entry]";
  return left.empty() ? "; every file of the run's end keeps its earlier version" : left;
}

void EndFiles::Discard() {
  holding_ = false;
  for (const Held& w : std::exchange(waiting_, {})) w.file.Discard();
}
