/*
 * Keeps a grid that holds a running sum by day and a mean by night. The first bright step clears
 * it, later ones only raise the count, and the first dark step divides by that count. Keep adds no
 * sunshine itself, so the adding has to follow it in each bright step.
 */
#include "vertical/sunshine_bookkeeping.h"

#include "framework/cell_loop.h"
#include "framework/row_range.h"
#include "submodel_base/teilmod.h"

void SunshineBookkeeping::Keep(const teilmodellklasse& m, Grid ssd, double daylightFraction) {
  const bool bright = daylightFraction > 0.05;
  const auto each = [&](auto body) {
    ForEachOwnRow(m, [&](int r) {
      const RowExtent& e = (*m.rowExtent)[static_cast<std::size_t>(r)];
      for (int c = e.first; c <= e.last; ++c)
        if (m.zoneGrid[r][c] != m.nodata &&
            (!m.mpiRegions || static_cast<int>(m.mpiRegions[r][c]) == m.processNumber))
          body(ssd[r][c]);
    });
  };
  if (bright && countingDaylight_) {
    ++daylightSteps_;
  } else if (bright) {
    each([](double& x) { x = 0; });
    countingDaylight_ = true;
    daylightSteps_ = 1;
  } else if (countingDaylight_) {
    const int n = daylightSteps_;
    // A sum of 4.2 over 7 bright steps becomes 0.6; a count below 1, possible after a restore,
    // gives 0.5 and avoids dividing by zero.
    each([n](double& x) { x = n < 1 ? 0.5 : x / n; });
    countingDaylight_ = false;
  }
}

std::vector<double> SunshineBookkeeping::StepState(const teilmodellklasse& m, ConstGrid ssd) const {
  std::vector<double> numbers{countingDaylight_ ? 1.0 : 0.0, static_cast<double>(daylightSteps_)};
  ForEachOwnValidCellInOrder(m, OwnRows(m), [&](int r, int c) { numbers.push_back(ssd[r][c]); });
  return numbers;
}

bool SunshineBookkeeping::RestoreStepState(const teilmodellklasse& m, Grid ssd,
                                           const std::vector<double>& numbers) {
  std::size_t cells = 0;
  ForEachOwnValidCellInOrder(m, OwnRows(m), [&](int, int) { ++cells; });
  // Checked before anything is assigned, so a refused state leaves members and grid unchanged.
  if (numbers.size() != 2 + cells || numbers[1] < 0) return false;
  countingDaylight_ = numbers[0] != 0;
  daylightSteps_ = static_cast<int>(numbers[1]);
  std::size_t k = 2;
  ForEachOwnValidCellInOrder(m, OwnRows(m), [&](int r, int c) { ssd[r][c] = numbers[k++]; });
  return true;
}
