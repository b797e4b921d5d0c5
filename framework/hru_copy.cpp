// Which cells copy which master, found once a run; the copy itself runs in
// parallel over the own rows every step.
#include "framework/hru_copy.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/row_range.h"

// Finds a unit by position instead of by search, which holds only while the list is numbered
// without gaps. Entry 0 is never returned; the units start at entry 1, so a list of fewer than two
// entries names none.
const HRURecord* FindHru(const std::vector<HRURecord>& list, double number) {
  if (list.size() < 2) return nullptr;
  // With a first unit numbered 41, the number 43 gives 43 - 41 + 1 = 3, the third unit; 40 gives 0
  // and is turned down below. A fraction is cut off first, so 43.7 finds the same unit.
  const double index = std::trunc(number) - static_cast<double>(list[1].number) + 1;
  // Also false for NaN.
  if (!(index >= 1 && index < static_cast<double>(list.size()))) return nullptr;
  // The cast comes after the range check because converting a NaN or an out-of-range double to an
  // integer is undefined.
  return &list[static_cast<std::size_t>(index)];
}

const HRURecord* HruMasterOf(const modelobject& o, int r, int c) {
  // Nodata in masterHruGrid is what marks a member; a cell with any other value there counts as a
  // master and gets null.
  if (!o.hruSwitch || !o.hruGrid || !o.masterHruGrid || !o.hruList ||
      o.masterHruGrid[r][c] != o.nodata)
    return nullptr;
  const HRURecord* unit = FindHru(*o.hruList, o.hruGrid[r][c]);
  // A master this process does not hold names no unit of it either.
  const RowRange rows = OwnRows(o);
  if (unit && unit->masterRow >= rows.first && unit->masterRow <= rows.last &&
      unit->masterColumn >= 1 && unit->masterColumn <= o.ncols)
    return unit;
  return nullptr;
}

void HruCopy::Build(const modelobject& o, ConstGrid zone, const std::string& moduleName) {
  built_ = true;
  // Leaves before the sum over the processes below, so whether units are in use must come out
  // alike on every process; otherwise some would wait in that sum for the others.
  if (!o.hruSwitch || !o.hruGrid || !o.masterHruGrid || !o.hruList) return;
  const RowRange rows = OwnRows(o);
  firstRow_ = rows.first;
  lastRow_ = rows.last;
  ncols_ = o.ncols;
  const double rank = o.processNumber;
  std::vector<std::pair<int, int>> skipped;
  // One entry more than there are rows, so that the last row also has an end: rows 5 to 7 take
  // four entries.
  rowStart_.assign(static_cast<std::size_t>(rows.last - rows.first) + 2, 0);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if ((zone && zone[r][c] == o.nodata) || (o.mpiRegions && o.mpiRegions[r][c] != rank) ||
          o.masterHruGrid[r][c] != o.nodata)
        continue;
      // Keeps the master's position with the member, so that the copies in each step need no
      // lookup in the unit list.
      if (const HRURecord* unit = HruMasterOf(o, r, c))
        members_.push_back({c, unit->masterRow, unit->masterColumn});
      else
        skipped.emplace_back(r, c);
    }
    // Set even for a row without members, whose start and end are then equal: with two members in
    // row 5, none in row 6 and three in row 7, rowStart_ holds 0, 2, 2, 5.
    rowStart_[static_cast<std::size_t>(r - rows.first) + 1] = members_.size();
  }
  if (!skipped.empty()) {
    // Sized by the last cell's index. Rows 5 to 6 with 4 columns take 1 * 5 + 4 + 1 = 10 bytes, as
    // each row also has a slot for column 0.
    skipped_.assign(Index(rows.last, o.ncols) + 1, 0);
    for (auto [r, c] : skipped) skipped_[Index(r, c)] = 1;
  }
  skippedTotal_ = static_cast<std::int64_t>(skipped.size());
  // Processes that skipped nothing must join the sum too, so it stands outside any test of the
  // local count.
  Parallel::AllReduceSum(&skippedTotal_, 1);
  if (skippedTotal_ > 0 && o.processNumber == 0)
    *o.log << "WARNING: " << moduleName << ": " << skippedTotal_
           << " cells carry no hydrologic response unit (nodata in the first classification "
              "grid, or a number that names no unit); they are skipped: no master value is "
              "copied to them and they stay out of the statistics"
           << "[end-entry]";
}

void HruCopy::Apply(Grid grid) const {
  // Also covers an object whose Build returned early or never ran: rowStart_ is empty then and
  // must not be indexed.
  if (members_.empty()) return;
  ForEachRow(nullptr, RowRange{firstRow_, lastRow_}, [this, grid](int r) {
    const auto i = static_cast<std::size_t>(r - firstRow_);
    double* out = grid[r];
    for (std::size_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k) {
      const Member& m = members_[k];
      out[m.column] = grid[m.masterRow][m.masterColumn];
    }
  });
}

void HruCopy::ApplyStack(Stack stack, int levels) const {
  if (members_.empty()) return;
  ForEachRow(nullptr, RowRange{firstRow_, lastRow_}, [this, stack, levels](int r) {
    const auto i = static_cast<std::size_t>(r - firstRow_);
    for (std::size_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k) {
      const Member& m = members_[k];
      const double* master = stack[m.masterRow][m.masterColumn];
      // The top level is included, hence the + 1: levels = 3 copies the four values 0 to 3.
      std::copy(master, master + levels + 1, stack[r][m.column]);
    }
  });
}
