// What the derived grids, the code grids and the region grids of the set-up
// share: their rows, their registration, their single write and their file
// names; and the two checks of the set-up that make no grid.
#include <array>
#include <cstdint>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/parallel.h"

void defaultini::SetUpGridRows(int& first, int& last) const {
  first = 1;
  last = nrows;
  if (processNumber == 0 || firstOwnRow < 1) return;
  first = firstOwnRow >= 2 ? firstOwnRow - 1 : firstOwnRow;
  last = lastOwnRow < nrows ? lastOwnRow + 1 : lastOwnRow;
}

int defaultini::RegisterDerivedGrid(const std::string& fileName, const std::string& internalName,
                                    int first, int last, const char* noFreeEntryMessage) {
  const int index = FirstFreeGridEntry();
  if (index == 0) {
    Fatal(*log, error_code::kNoFreeEntry, noFreeEntryMessage);
  }
  const Grid grid = matrix(first, last, 1, ncols, nrows);
  RegisterGrid(index, fileName, grid, nullptr, 1, internalName, 0, first, last);
  standardGrids_.AddReaderGrids(1);
  return index;
}

void defaultini::WriteGridOnce(int index) {
  PlanOutputFile(RegisteredAt(index).Entry().fileName, false,
                 "grid " + RegisteredAt(index).Entry().internalName);
  held_outputs::Write(
      [this, index] {
        // Units digit 1 writes at this call; back at 0 the per-step output never
        // writes the grid again.
        GridEntry& e = RegisteredAt(index).MutableEntry();
        e.unitsDigit = 1;
        OutputRegistryGrid(index);
        e.unitsDigit = 0;
      },
      held_outputs::Meeting::kTogether);
}

std::string defaultini::OwnFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string defaultini::DerivedFileName(const std::string& base, const std::string& withDot,
                                        const std::string& withoutDot) {
  // The folder of the source ("../input/", "/data/") is the user's: a grid
  // made from it goes to the output folder, beside the run's other outputs.
  const std::string own = OwnFileName(base);
  const std::size_t dot = own.find_last_of('.');
  if (dot == std::string::npos) return own + withoutDot;
  return own.substr(0, dot) + withDot;
}

void defaultini::SendRowsFromProcessZero(Grid whole, Grid local, bool extendedRows) {
  if (processCount <= 1) return;
  // Every process's own rows, known to all.
  std::vector<std::int64_t> rows(2 * static_cast<std::size_t>(processCount), 0);
  rows[2 * static_cast<std::size_t>(processNumber)] = firstOwnRow;
  rows[2 * static_cast<std::size_t>(processNumber) + 1] = lastOwnRow;
  Parallel::AllReduceSum(rows.data(), rows.size());
  auto rangeOf = [&](int p) {
    int first = static_cast<int>(rows[2 * static_cast<std::size_t>(p)]);
    int last = static_cast<int>(rows[2 * static_cast<std::size_t>(p) + 1]);
    if (extendedRows) {
      if (first >= 2) --first;
      if (last < nrows) ++last;
    }
    return std::array<int, 2>{first, last};
  };
  const auto count = static_cast<std::size_t>(ncols);
  // Both ends walk the rows in order, completing them in windows so that a
  // tall grid never holds thousands of pending requests.
  constexpr std::size_t kWindow = 512;
  Parallel::RequestList requests;
  if (processNumber != 0) {
    const auto [first, last] = rangeOf(processNumber);
    for (int r = first; r <= last; ++r) {
      requests.PostReceive(local[r] + 1, count, 0, r);
      if (requests.Pending() >= kWindow) requests.WaitAll();
    }
    requests.WaitAll();
    return;
  }
  for (int p = 1; p < processCount; ++p) {
    const auto [first, last] = rangeOf(p);
    for (int r = first; r <= last; ++r) {
      requests.PostSend(whole[r] + 1, count, p, r);
      if (requests.Pending() >= kWindow) requests.WaitAll();
    }
    requests.WaitAll();
  }
}

void defaultini::ReadRadiationCorrection() {
  SeekSection("[radiation_correction]", true);
  // The module's switch, named as the module names it.
  ReadParameterLine(controlFile, radiationCorrectionSwitch, "flow control parameter for ");
}

void defaultini::check_ice_firn_grid() {
  if (FindRegisteredStack("ice_firn")) return;
  *log << "INFO: ice-grid not found in memory (at position " << EndOfUsedEntries() << ")"
       << "[end-entry]";
}
