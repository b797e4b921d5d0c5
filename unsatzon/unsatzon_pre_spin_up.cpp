// The temperature pre-spin-up: degree days and the mean air temperature
// accumulated over an input period, then a permafrost-aware soil
// temperature profile per cell.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "tables/landuse_record.h"
#include "unsatzon/permafrost_profile.h"
#include "unsatzon/unsatzon.h"

namespace {

constexpr double kMinutesPerYear = 525600;
constexpr double kNotGiven = -9999;

}  // namespace

void unsatzonmodellklasse::AccumulateDegreeDays(std::int64_t hour, std::int64_t, std::int64_t,
                                                std::int64_t) {
  if (!heat.Active() || !temperature)
    Fatal(*log, error_code::kPreSpinUpHeatTransfer,
          "heat transfer model not active in unsatzon_model. This is required for "
          "pre-SpinUp!");
  if (!degreeDays.started) CreateDegreeDayGrids();
  ++degreeDays.dayCount;
  ++degreeDays.stepCount;
  const bool dayEnd = static_cast<double>(hour) + minToIntEndHours == 24;
  const double perDay = static_cast<double>(degreeDays.dayCount);
  const DegreeDayGrids& g = degreeDays;
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnedValid(r, c)) continue;
      g.daily[r][c] += temperature[r][c];
      g.annual[r][c] += temperature[r][c];
      if (!dayEnd) continue;
      const double mean = g.daily[r][c] / perDay;
      if (mean >= 0)
        g.thawing[r][c] += mean;
      else
        g.freezing[r][c] -= mean;
      g.daily[r][c] = 0;
    }
  });
  if (dayEnd) degreeDays.dayCount = 0;
}

Grid unsatzonmodellklasse::DegreeDayGrid(const char* name) {
  if (const Grid supplied = LinkedIfPresent(name)) return supplied;
  const Grid g = NewGrid({name, 0}, name, OwnRows(*this));
  degreeDays.created.push_back(owned.back().entry);
  return g;
}

void unsatzonmodellklasse::CreateDegreeDayGrids() {
  // A supplied grid is taken over; every one that is missing is made, so
  // that no accumulator is left out.
  degreeDays.freezing = DegreeDayGrid("FreezingDegreeDays");
  degreeDays.thawing = DegreeDayGrid("thawingDegreeDays");
  degreeDays.daily = DegreeDayGrid("DailyTemperature");
  degreeDays.annual = DegreeDayGrid("AnnualTemperature");
  degreeDays.started = true;
}

void unsatzonmodellklasse::SetPreSpinUpSoilTemperatures() {
  if (!degreeDays.started || degreeDays.stepCount == 0)
    Fatal(*log, error_code::kPreSpinUpHeatTransfer,
          "the temperature pre-SpinUp period holds no time step: there are no air temperatures "
          "to set the soil temperatures from.");
  const double steps = static_cast<double>(degreeDays.stepCount);
  soil_heat::DegreeDayClimate climate;
  climate.years = steps * timeInterval / kMinutesPerYear;
  const DegreeDayGrids& g = degreeDays;
  PerThread<std::vector<double>> work(
      std::vector<double>(static_cast<std::size_t>(maxSoilLayers) + 1));
  ForEachOwnRow(*this, [&](int r) {
    std::vector<double>& T = work.Mine();
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnedValid(r, c)) continue;
      g.annual[r][c] /= steps;
      soil_heat::DegreeDayClimate cell = climate;
      cell.annualMean = g.annual[r][c];
      cell.freezingDays = g.freezing[r][c];
      cell.thawingDays = g.thawing[r][c];
      PreSpinUpNFactors(r, c, cell);
      if (heatFluxLowerBoundary) cell.heatFlux = heatFluxLowerBoundary[r][c];
      const SoilTypeRecord& soil = SoilAt(r, c);
      const soil_heat::PermafrostColumn column{
          soil.layerCount, soil.thickness.data(),         soil.theta_sat.data(),
          theta[r][c],     soil.DryThermalConduct.data(), geodeticHeads[r][c]};
      soil_heat::PreSpinUpProfile(cell, column, heat.dTModLamWat, heat.dTModLamIce, T.data());
      std::copy(T.begin() + 1, T.begin() + soil.layerCount + 1, soilTemperature[r][c] + 1);
    }
  });
  WritePreSpinUpResults();
  for (int entry : degreeDays.created) ReleaseOwnedEntry(entry);
  degreeDays = {};
  soilTemperatureInitPending = false;
}

void unsatzonmodellklasse::PreSpinUpNFactors(int r, int c,
                                             soil_heat::DegreeDayClimate& cell) const {
  cell.nFreezing = heat.dTModNFactorFreezing;
  cell.nThawing = heat.dTModNFactorThawing;
  const Grid landuse = vegetation.size() > 1 ? vegetation[1].landuse : nullptr;
  if (!landuse || !landuseTable) return;
  const double position = landuse[r][c];
  if (position < 0 || position >= static_cast<double>(landuseTable->size())) return;
  const LanduseRecord& l = (*landuseTable)[static_cast<std::size_t>(position)];
  if (l.GetNfFreezing() >= kNotGiven) cell.nFreezing = l.GetNfFreezing();
  if (l.GetNfThawing() >= kNotGiven) cell.nThawing = l.GetNfThawing();
}

void unsatzonmodellklasse::WritePreSpinUpResults() {
  for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"}) {
    const GridHandle grid = FindDeclared(name);
    const Grid whole = MPIGatherGridCopy(grid.Index(), nullptr);
    if (processNumber == 0)
      WriteGridMasked(name, whole ? whole : grid.Data(), asciiGrids, doubleGrids);
    if (whole) FreeMatrix(whole, 1, nrows, 1, ncols, nrows);
  }
  const StackHandle stack = FindDeclaredStack("Soil_Temperature_Stack");
  const std::string& file = heat.temperatureStack.fileName;
  if (!asciiGrids) {
    WriteStack(file, soilTemperature, maxSoilLayers, false, doubleGrids);
    return;
  }
  const Stack whole = MPIGatherStackCopy(stack.Index(), nullptr);
  if (processNumber == 0)
    WriteStack(file, whole ? whole : soilTemperature, maxSoilLayers, true, false);
  if (whole) Free3DMatrix(whole, 1, nrows);
}

void unsatzonmodellklasse::ReleaseOwnedEntry(int entry) {
  const auto it = std::find_if(owned.begin(), owned.end(),
                               [entry](const OwnedArray& a) { return a.entry == entry; });
  if (it == owned.end()) return;
  if (it->grid) FreeMatrix(it->grid, it->rows.first, it->rows.last, 1, ncols, nrows);
  if (it->stack) Free3DMatrix(it->stack, it->rows.first, it->rows.last);
  GridEntry& e = OwnGrid(entry).Entry();
  e.grid = nullptr;
  e.stack = nullptr;
  ReleaseGrid(entry);
  owned.erase(it);
}
