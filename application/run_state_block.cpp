/*
 * Carries what a run holds open between steps into its continuation, as named lists of numbers in
 * one block. Open reads the block and checks it against the present division, Restore hands out
 * its parts, Keep gathers new ones at the run's end and Write appends them. Open sets checking_
 * and restoring_, which steer Restore; Keep sets kept_, without which KeepPart and Write do
 * nothing. Several steps exchange data among the processes, so all processes have to reach them in
 * the same order.
 */
#include "application/run_state_block.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/end_files.h"
#include "framework/fatal_error.h"
#include "framework/file_fingerprints.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/parallel.h"
#include "framework/registry_holder.h"
#include "framework/state_file.h"
#include "framework/state_set.h"
#include "framework/text_file.h"
#include "framework/zonalstatistic.h"

namespace {

// The valid cells of this process, as the division counted them.
std::int64_t OwnCells(const modelobject& host) {
  // Without counts, or with a rank beyond them, the result is 0; the same value is then stored by
  // KeepOwnParts and compared by CheckDivision.
  const auto rank = static_cast<std::size_t>(host.processNumber);
  return host.cellCounts && rank < host.cellCounts->size() ? (*host.cellCounts)[rank] : 0;
}

// A grid's name in the block: its internal name, else its file name.
const std::string& GridName(const GridEntry& e) {
  return e.hasInternalName ? e.internalName : e.fileName;
}

// Where a file written at the run's end stands while it waits for its name.
std::string ReadablePath(const std::string& path) {
  const EndFiles* endFiles = EndFiles::Current();
  return endFiles ? endFiles->ReadablePath(path) : path;
}

// The file's part, when its name can stand in the block and it can be read.
std::optional<run_state::Part> FilePart(const std::string& path) {
  const std::string name = file_fingerprints::BaseName(path);
  file_fingerprints::Print print;
  if (name.empty() || name.find_first_of(" \t\n") != std::string::npos ||
      !file_fingerprints::Take(ReadablePath(path), print))
    return std::nullopt;
  // The hash is split into 32-bit halves because a double holds whole numbers exactly only up to 2
  // to the power 53. A hash of 0x0000000200000005 becomes 2 and 5. The third number is the size;
  // ShareFileParts relies on there being three.
  return run_state::Part{
      run_state::kFile,
      name,
      {static_cast<double>(print.hash >> 32), static_cast<double>(print.hash & 0xffffffffu),
       static_cast<double>(print.bytes)}};
}

const run_state::Part* StoredFile(const run_state::Block& block, const std::string& name) {
  for (const run_state::Part& part : block.parts)
    if (part.kind == run_state::kFile && part.name == name) return &part;
  return nullptr;
}

// Process 0's texts to every process.
void ShareTexts(std::vector<std::string>& texts) {
  std::string joined;
  // Each text is closed by a line feed, so "a" and "b" travel as four characters. A text that held
  // a line feed itself would arrive as two.
  for (const std::string& text : texts) joined += text + '\n';
  std::uint64_t bytes = joined.size();
  // The length goes ahead so that the other processes can size their buffer before the characters
  // come.
  Parallel::Broadcast(&bytes, sizeof bytes, 0);
  joined.resize(bytes);
  Parallel::Broadcast(joined.data(), bytes, 0);
  texts.clear();
  for (std::size_t at = 0, end = 0; (end = joined.find('\n', at)) != std::string::npos;
       at = end + 1)
    texts.push_back(joined.substr(at, end - at));
}

// Process 0's file parts to every process.
void ShareFileParts(std::vector<run_state::Part>& parts) {
  std::vector<std::string> names;
  std::vector<double> numbers;
  for (const run_state::Part& part : parts) {
    names.push_back(part.name);
    numbers.insert(numbers.end(), part.numbers.begin(), part.numbers.end());
  }
  ShareTexts(names);
  // ShareTexts has given every process the same number of names, so all buffers get the same size.
  // File k owns numbers 3k to 3k + 2, for example 3 to 5 for the second file.
  numbers.resize(3 * names.size());
  Parallel::Broadcast(numbers.data(), numbers.size() * sizeof(double), 0);
  parts.clear();
  for (std::size_t k = 0; k < names.size(); ++k)
    parts.push_back({run_state::kFile,
                     names[k],
                     {numbers.begin() + static_cast<std::ptrdiff_t>(3 * k),
                      numbers.begin() + static_cast<std::ptrdiff_t>(3 * k + 3)}});
}

}  // namespace

void RunStateBlock::Open(modelobject& host, const std::string* fileName, int readMode) {
  log_ = host.log;
  if (!fileName || fileName->empty()) return;
  writePath_ = *fileName;
  modelobject::PrefixDirectory(host.outputDirectory, writePath_);
  // Written at the end, and checked with the run's other outputs before the
  // set-up writes any.
  held_outputs::Plan(writePath_, held_outputs::Writing::kReplaced,
                     {error_code::kWrite, "error writing "}, "the state file");
  // The write path is already set and planned here, so a cold start, which reads nothing, can
  // still keep and write a block.
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  readPath_ = *fileName;
  modelobject::PrefixDirectory(host.inputDirectory, readPath_);
  readPath_ = state_set::Choose(*host.log, readPath_);
  // -1 no file, 0 no block, else the processes that wrote it.
  int stored = -1;
  state_file::RequireText(*host.log, readPath_);
  if (std::FILE* file = text_file::Open(readPath_, "r")) {
    stored = 0;
    std::string problem;
    const bool found = state_file::SeekLineContaining(file, run_state::kHead);
    const bool read = found && run_state::Read(file, block_, problem);
    // Worked out while the file is still open, since the place is taken from the stream.
    const std::string place = found && !read ? state_file::PlaceInFile(file, readPath_) : "";
    // A block that reads well but names fewer than one process is refused too; problem is not used
    // for its message then.
    if (found && (!read || block_.processes < 1)) {
      std::fclose(file);
      Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ",
            run_state::kHead, " of ", readPath_, ": ",
            read ? std::string("number of processes") : problem, " cannot be read",
            read ? "" : "\n", place, read ? "" : " where it was expected", "\nKalmo throws...");
    }
    // A file without a block may still be refused as cut short. That error passes through here as
    // an int and is caught only to close the file.
    if (!found) {
      try {
        state_file::RefuseCutShort(*host.log, file, readPath_, run_state::kHead);
      } catch (int) {
        std::fclose(file);
        throw;
      }
    }
    std::fclose(file);
    if (found) stored = block_.processes;
  }
  int written = stored;
  // A process that found no block learns the count from the others: with 4 on some processes and
  // -1 on the rest, written becomes 4 on all of them.
  Parallel::AllReduceMax(&written, 1);
  // The same on every process, whereas restoring_ depends on this process's own file. Collective
  // steps must therefore hang on checking_.
  checking_ = written > 0;
  if (written > 0) {
    CheckDivision(host, stored, written);
    restoring_ = stored > 0;
  }
}

void RunStateBlock::CheckDivision(modelobject& host, int stored, int written) const {
  // A process of a larger run finds no file of its own: the others' count
  // speaks for it.
  const int processes = Parallel::Size();
  // Both numbers are the same on every process here, so either all of them stop or none does.
  if (written != processes)
    Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ",
          "number of processes:\nvalue in actual control is:   ", processes,
          "\nbut value in storage file is: ", written,
          "\na warm start runs on as many processes as the run that wrote its state files "
          "(and divides the basin alike: keep MpiSpeedFactor.dat)\nKalmo throws...");
  // The lowest process whose cells differ tells its numbers to all.
  const std::int64_t own = OwnCells(host);
  const bool differs = stored > 0 && block_.cells != own;
  // A process that differs offers its rank, the others the process count. With 4 processes of
  // which 2 and 3 differ, the minimum is 2; a minimum of 4 means that all agree.
  double first = differs ? host.processNumber : processes;
  Parallel::AllReduceMin(&first, 1);
  if (first >= processes) return;
  const int rank = static_cast<int>(first);
  std::int64_t cells[2] = {block_.cells, own};
  // Replaces each process's own pair by that of the differing process, so that all report the same
  // numbers.
  Parallel::Broadcast(cells, sizeof cells, rank);
  Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ",
        "valid cells of process ", rank, ":\nvalue in actual control is:   ", cells[1],
        "\nbut value in storage file is: ", cells[0],
        "\nthe basin is divided among the processes otherwise than in the run that wrote the "
        "state files (keep MpiSpeedFactor.dat)\nKalmo throws...");
}

void RunStateBlock::WarnMisfit(modelobject& host, const std::string& what) const {
  *host.log << "WARNING: " << what << " in " << run_state::kHead << " of " << readPath_
            << " does not fit this run: it starts anew"
            << "[end-entry]";
}

void RunStateBlock::CheckFiles(modelobject& host) {
  std::vector<run_state::Part> found;
  std::vector<std::string> paths;
  // Process 0 alone takes the fingerprints, and only of files its own block names; a set-up file
  // the earlier run did not record is not compared.
  if (host.processNumber == 0)
    for (const std::string& path : file_fingerprints::ReadDuringSetUp())
      if (StoredFile(block_, file_fingerprints::BaseName(path)))
        if (std::optional<run_state::Part> part = FilePart(path)) {
          found.push_back(*std::move(part));
          paths.push_back(path);
        }
  ShareFileParts(found);
  // The paths are needed on every process, because the one that words the message must be the same
  // everywhere.
  ShareTexts(paths);
  // The lowest file that differs from what some process's block holds.
  double first = static_cast<double>(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    // A process without a block, or whose block lacks the file, has nothing to compare and raises
    // no objection.
    const run_state::Part* stored = restoring_ ? StoredFile(block_, found[k].name) : nullptr;
    if (stored && stored->numbers != found[k].numbers) {
      first = static_cast<double>(k);
      break;
    }
  }
  Parallel::AllReduceMin(&first, 1);
  // The number of files stands for no difference. With no files at all, 0 is compared with 0 and
  // the check passes.
  if (first >= static_cast<double>(found.size())) return;
  Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ", readPath_,
        ":\n", paths[static_cast<std::size_t>(first)],
        " is not the file the state files were written with: a run that stopped after its "
        "last step's grids and stacks but before its state files were replaced, or files of "
        "two runs joined (continue from the grids, stacks and state files of one run)"
        "\nKalmo throws...");
}

void RunStateBlock::Restore(RegistryHolder& host, const std::vector<modelobject*>& objects) {
  file_fingerprints::StopNotingReads();
  if (checking_) CheckFiles(host);
  // A process without a block of its own has nothing to hand out, so its tables, grids and
  // sub-models stay as they were built.
  if (!restoring_) return;
  // Process 0 keeps the rows of every table, and so their windows.
  if (host.processNumber == 0)
    for (zonalstatistic* table : zonalstatistic::Tables()) {
      if (table->OpenWindow().empty()) continue;
      const std::vector<double>* stored = block_.Take(run_state::kTable, table->GivenName());
      if (stored && !table->RestoreWindow(*stored))
        WarnMisfit(host, "the open window of the table " + table->GivenName());
    }
  for (int index = 1; index <= host.LastMadeEntry(); ++index) {
    if (host.AggregateWindow(index).empty()) continue;
    // Kind and name are the key of a part, so the name must be formed here just as KeepOwnParts
    // forms it. A grid renamed between two runs no longer finds its window.
    const std::string& name = GridName(host.RegisteredAt(index).Entry());
    const std::vector<double>* stored = block_.Take(run_state::kGrid, name);
    if (stored && !host.RestoreAggregateWindow(index, *stored))
      WarnMisfit(host, "the open sum of the grid " + name);
  }
  for (modelobject* object : objects) {
    // A missing part is worth a warning only if the object has step state now, since KeepOwnParts
    // stores nothing for an empty one.
    const std::vector<double>* stored = block_.Take(run_state::kModule, object->name);
    if (stored && !object->RestoreStepState(*stored))
      WarnMisfit(host, "the step state of " + object->name);
    else if (!stored && !object->StepState().empty())
      *host.log << "WARNING: " << run_state::kHead << " of " << readPath_
                << " holds no step state of " << object->name
                << " (written by an earlier version, or by a run without it): what it carries "
                   "from step to step starts anew"
                << "[end-entry]";
  }
}

void RunStateBlock::Keep(RegistryHolder& host, const std::vector<modelobject*>& objects) {
  // Every process must agree on whether there is a state file, because the sharing below waits for
  // all of them.
  if (writePath_.empty()) return;
  // This process's parts are gathered apart from the sharing of the files'
  // parts, which every process meets: a failure of its own (memory that
  // runs short) is thrown once it has met the others there.
  std::exception_ptr failed;
  std::vector<run_state::Part> files;
  try {
    KeepOwnParts(host, objects);
    if (host.processNumber == 0)
      for (const std::string& path : file_fingerprints::Written())
        if (std::optional<run_state::Part> part = FilePart(path)) files.push_back(*std::move(part));
  } catch (...) {
    failed = std::current_exception();
    // A half-filled list is dropped, so that a failing process 0 shares no files rather than some.
    files.clear();
  }
  ShareFileParts(files);
  // Thrown before kept_ is set, so a process that failed here has no block for Write to append.
  if (failed) std::rethrow_exception(failed);
  // Every process stores process 0's fingerprints, which lets each one compare them in CheckFiles
  // at the next warm start.
  block_.parts.insert(block_.parts.end(), files.begin(), files.end());
  kept_ = true;
}

void RunStateBlock::KeepOwnParts(RegistryHolder& host, const std::vector<modelobject*>& objects) {
  run_state::Block& b = block_;
  // block_ may still hold what Open read; it is emptied so that no old part gets into the new
  // block.
  b = run_state::Block{};
  b.processes = Parallel::Size();
  b.cells = OwnCells(host);
  if (host.processNumber == 0)
    for (const zonalstatistic* table : zonalstatistic::Tables())
      if (std::vector<double> window = table->OpenWindow(); !window.empty())
        b.parts.push_back({run_state::kTable, table->GivenName(), std::move(window)});
  // Entries count from 1 and the last made one is included. An empty window leaves no part.
  for (int index = 1; index <= host.LastMadeEntry(); ++index)
    if (std::vector<double> window = host.AggregateWindow(index); !window.empty())
      b.parts.push_back(
          {run_state::kGrid, GridName(host.RegisteredAt(index).Entry()), std::move(window)});
  for (const modelobject* object : objects)
    if (std::vector<double> state = object->StepState(); !state.empty())
      b.parts.push_back({run_state::kModule, object->name, std::move(state)});
}

void RunStateBlock::KeepPart(run_state::Part part) {
  // A part given before Keep is dropped, as Keep would clear it anyway; call this between Keep and
  // Write.
  if (kept_) block_.parts.push_back(std::move(part));
}

const std::vector<double>* RunStateBlock::TakeStored(const std::string& kind,
                                                     const std::string& name) {
  return restoring_ ? block_.Take(kind, name) : nullptr;
}

bool RunStateBlock::Write(bool append) const {
  // kept_ is set only where Open has stored a write path, and with it log_, so both can be used
  // below.
  if (!kept_ || !append) return false;
  state_file::BlockFile file(*log_, writePath_, append, "error writing ");
  run_state::Write(file.Stream(), block_);
  file.Close();
  return true;
}
