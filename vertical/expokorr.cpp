#include "vertical/expokorr.h"

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

namespace {

SubModelArgs RadiationCorrectionArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = expokorrklasse::kModuleName;
  return own;
}

}  // namespace

expokorrklasse::expokorrklasse(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(RadiationCorrectionArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active != 0) RefuseUnavailableModule();
    SetUpSwitchedOff();
  });
}

void expokorrklasse::SetUpSwitchedOff() {
  // Without zones the base read no section and knows no grids.
  if (!grids) return;
  FindExchangeGrids();
  if (hruSwitch != 0 && !masterHruGrid)
    if (const int i = FindGrid("MasterHydrologicResponseUnits")) masterHruGrid = grids[i].grid;
  int entry = FindGrid("temperature");
  if (entry == 0) entry = FindGrid("temperature_14");
  if (entry > 0) temperatureGrid = grids[entry].grid;
  nightTemperatureGrid = temperatureGrid;
  if (temperatureGrid && LongSteps()) RegisterNightTemperature();
}

void expokorrklasse::RegisterNightTemperature() {
  const int entry = FirstFreeGridEntry();
  if (entry == 0) Fatal(*log, error_code::kNoFreeEntry, "no free grid left", 1000);
  const Grid grid = matrix(firstOwnRow, lastOwnRow, 1, ncols, nrows);
  ForEachRow(log, RowRange{firstOwnRow, lastOwnRow}, [&](int r) {
    for (int c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0.0;
  });
  RegisterGrid(entry, "$$temperature_night$$", grid, nullptr, 1, "temperature_night", 0,
               firstOwnRow, lastOwnRow);
  nightTemperatureGrid = grid;
  nightTemperatureEntry = entry;
}

void expokorrklasse::RunStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  if (nightTemperatureEntry < 0) return;
  const Grid from = temperatureGrid, to = nightTemperatureGrid;
  ForEachRow(log, RowRange{firstOwnRow, lastOwnRow}, [&](int r) {
    const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = extent.first; c <= extent.last; ++c) {
      if (zoneGrid[r][c] == nodata) continue;
      if (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber) continue;
      if (masterHruGrid && masterHruGrid[r][c] == nodata) continue;
      to[r][c] = from[r][c];
    }
  });
}

void expokorrklasse::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  if (phase == StepPhase::kRadiation) RunStep(d.hour, d.day, d.month, d.year);
}

void expokorrklasse::Cleanup() {
  if (nightTemperatureEntry > 0) {
    const GridEntry& e = grids[nightTemperatureEntry];
    FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, ncols, nrows);
    ReleaseGrid(nightTemperatureEntry);
    nightTemperatureEntry = -1;
    nightTemperatureGrid = temperatureGrid;
  }
  modelobject::Cleanup();
}
