// What the snow model carries from step to step beside its grids and its
// block: the permafrost's days, thaw depth and the root depth it limits,
// and the glacier part's snow evaporation the energy balance may leave as
// it stands. A warm start takes them from the [run_state] block.
#include "framework/row_range.h"
#include "snow/permafrost_state.h"
#include "snow/snowmod.h"

std::vector<Grid> schneemodellklasse::StepStateGrids() const {
  std::vector<Grid> grids;
  if (active == 0) return grids;
  if (permafrost)
    for (const Grid g : permafrost->Carried()) grids.push_back(g);
  for (const Grid g : glacierPart.CarriedGrids()) grids.push_back(g);
  return grids;
}

std::vector<double> schneemodellklasse::StepState() const {
  const std::vector<Grid> carried = StepStateGrids();
  std::vector<double> numbers;
  if (carried.empty()) return numbers;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int r, int c) {
    for (const Grid g : carried) numbers.push_back(g[r][c]);
  });
  return numbers;
}

bool schneemodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  const std::vector<Grid> carried = StepStateGrids();
  std::size_t cells = 0;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int, int) { ++cells; });
  if (carried.empty() || numbers.size() != cells * carried.size()) return false;
  std::size_t k = 0;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int r, int c) {
    for (const Grid g : carried) g[r][c] = numbers[k++];
  });
  return true;
}
