#include "application/run_state_block.h"

#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/state_file.h"
#include "framework/zonalstatistic.h"

namespace {

// The valid cells of this process, as the division counted them.
std::int64_t OwnCells(const modelobject& host) {
  const auto rank = static_cast<std::size_t>(host.processNumber);
  return host.cellCounts && rank < host.cellCounts->size() ? (*host.cellCounts)[rank] : 0;
}

// A grid's name in the block: its internal name, else its file name.
const std::string& GridName(const GridEntry& e) {
  return e.hasInternalName ? e.internalName : e.fileName;
}

}  // namespace

void RunStateBlock::Open(modelobject& host, const std::string* fileName, int readMode) {
  log_ = host.log;
  if (!fileName || fileName->empty()) return;
  writePath_ = *fileName;
  modelobject::PrefixDirectory(host.outputDirectory, writePath_);
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  readPath_ = *fileName;
  modelobject::PrefixDirectory(host.inputDirectory, readPath_);
  // -1 no file, 0 no block, else the processes that wrote it.
  int stored = -1;
  if (std::FILE* file = std::fopen(readPath_.c_str(), "r")) {
    stored = 0;
    std::string problem;
    const bool found = state_file::SeekLineContaining(file, run_state::kHead);
    const bool read = found && run_state::Read(file, block_, problem);
    std::fclose(file);
    if (found && (!read || block_.processes < 1))
      Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ",
            run_state::kHead, " of ", readPath_, ": ",
            read ? std::string("number of processes") : problem,
            " cannot be read\nKalmo throws...");
    if (found) stored = block_.processes;
  }
  int written = stored;
  Parallel::AllReduceMax(&written, 1);
  if (written > 0) {
    CheckDivision(host, stored, written);
    restoring_ = stored > 0;
  } else if (stored == 0) {
    *host.log << "WARNING: no " << run_state::kHead << " block in storage content file "
              << readPath_
              << " (written by an older version): the number of processes is not checked, and "
                 "the open windows of the statistics tables and of the daily, monthly and "
                 "yearly sums, and the day's sunshine of evapotranspiration, start anew"
              << "[end-entry]";
  }
}

void RunStateBlock::CheckDivision(modelobject& host, int stored, int written) const {
  // A process of a larger run finds no file of its own: the others' count
  // speaks for it.
  const int processes = Parallel::Size();
  if (written != processes)
    Fatal(*host.log, error_code::kStateMismatch, "error in storage file content reading ",
          "number of processes:\nvalue in actual control is:   ", processes,
          "\nbut value in storage file is: ", written,
          "\na warm start runs on as many processes as the run that wrote its state files "
          "(and divides the basin alike: keep MpiSpeedFactor.dat)\nKalmo throws...");
  // The lowest process whose cells differ tells its numbers to all.
  const std::int64_t own = OwnCells(host);
  const bool differs = stored > 0 && block_.cells != own;
  double first = differs ? host.processNumber : processes;
  Parallel::AllReduceMin(&first, 1);
  if (first >= processes) return;
  const int rank = static_cast<int>(first);
  std::int64_t cells[2] = {block_.cells, own};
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

void RunStateBlock::Restore(modelobject& host, const std::vector<modelobject*>& objects) {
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
    const std::string& name = GridName(host.RegisteredAt(index).Entry());
    const std::vector<double>* stored = block_.Take(run_state::kGrid, name);
    if (stored && !host.RestoreAggregateWindow(index, *stored))
      WarnMisfit(host, "the open sum of the grid " + name);
  }
  for (modelobject* object : objects) {
    const std::vector<double>* stored = block_.Take(run_state::kModule, object->name);
    if (stored && !object->RestoreStepState(*stored))
      WarnMisfit(host, "the step state of " + object->name);
  }
}

void RunStateBlock::Keep(modelobject& host, const std::vector<modelobject*>& objects) {
  if (writePath_.empty()) return;
  run_state::Block& b = block_;
  b = run_state::Block{};
  b.processes = Parallel::Size();
  b.cells = OwnCells(host);
  if (host.processNumber == 0)
    for (const zonalstatistic* table : zonalstatistic::Tables())
      if (std::vector<double> window = table->OpenWindow(); !window.empty())
        b.parts.push_back({run_state::kTable, table->GivenName(), std::move(window)});
  for (int index = 1; index <= host.LastMadeEntry(); ++index)
    if (std::vector<double> window = host.AggregateWindow(index); !window.empty())
      b.parts.push_back(
          {run_state::kGrid, GridName(host.RegisteredAt(index).Entry()), std::move(window)});
  for (const modelobject* object : objects)
    if (std::vector<double> state = object->StepState(); !state.empty())
      b.parts.push_back({run_state::kModule, object->name, std::move(state)});
  kept_ = true;
}

bool RunStateBlock::Write(bool append) const {
  if (!kept_ || !append) return false;
  state_file::BlockFile file(*log_, writePath_, append, "error writing ");
  run_state::Write(file.Stream(), block_);
  file.Close();
  return true;
}
