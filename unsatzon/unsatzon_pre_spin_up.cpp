// The temperature pre-spin-up: degree days and the mean air temperature
// accumulated over an input period, then a permafrost-aware soil
// temperature profile per cell.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "tables/landuse_record.h"
#include "unsatzon/permafrost_profile.h"
#include "unsatzon/soil_heat_part.h"

namespace {

// A year of 365 days in minutes: 8760 steps of 60 minutes give exactly 1 year.
constexpr double kMinutesPerYear = 525600;
constexpr double kNotGiven = -9999;

}  // namespace

// Each call stands for one time step. The air temperature enters two sums per cell: the annual one
// runs on until SetPreSpinUpTemperatures, the daily one is closed at the day's end and its mean
// goes to the thawing or the freezing total. The counters are raised before the loop, so the daily
// divisor is at least 1.
void SoilHeatPart::AccumulateDegreeDays(std::int64_t hour) {
  if (!Active() || !airTemperature_)
    Fatal(*host_.log, error_code::kPreSpinUpHeatTransfer,
          "heat transfer model not active in unsatzon_model. This is required for "
          "pre-SpinUp!",
          Active() ? "" : "\n",
          Active() ? std::string() : host_.SwitchedOffText("[heat_transfer]"));
  if (!degreeDays_.started) CreateDegreeDayGrids();
  ++degreeDays_.dayCount;
  ++degreeDays_.stepCount;
  const bool dayEnd = calendar::EndsDay(hour, host_.minToIntEnd);
  // The steps really summed, not a nominal day length: a first day that begins at noon is divided
  // by its own steps.
  const double perDay = static_cast<double>(degreeDays_.dayCount);
  const DegreeDayGrids& g = degreeDays_;
  const ConstGrid air = airTemperature_;
  ForEachOwnRow(host_, [&](int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      g.daily[r][c] += air[r][c];
      g.annual[r][c] += air[r][c];
      if (!dayEnd) continue;
      // Frost is kept as a positive amount: 24 steps that sum to -48 give a mean of -2, and the
      // freezing total grows by 2.
      const double mean = g.daily[r][c] / perDay;
      if (mean >= 0)
        g.thawing[r][c] += mean;
      else
        g.freezing[r][c] -= mean;
      g.daily[r][c] = 0;
    }
  });
  if (dayEnd) degreeDays_.dayCount = 0;
}

// A grid already registered is returned with the values it holds; a new one starts at 0 in the
// owned valid cells. Only new grids go on the created list, so the later release leaves supplied
// ones alone.
Grid SoilHeatPart::DegreeDayGrid(const char* name) {
  if (const Grid supplied = host_.FindWritable(name).Data()) return supplied;
  const Grid g = arrays_.NewGrid({name, 0}, name, OwnRows(host_));
  degreeDays_.created.push_back(host_.FindDeclared(name).Index());
  return g;
}

void SoilHeatPart::CreateDegreeDayGrids() {
  // A supplied grid is taken over; every one that is missing is made, so
  // that no accumulator is left out.
  degreeDays_.freezing = DegreeDayGrid("FreezingDegreeDays");
  degreeDays_.thawing = DegreeDayGrid("thawingDegreeDays");
  degreeDays_.daily = DegreeDayGrid("DailyTemperature");
  degreeDays_.annual = DegreeDayGrid("AnnualTemperature");
  degreeDays_.started = true;
}

// Turns the annual sums into means in place, derives each cell's profile from them and the degree
// days, writes the results and resets the accumulation.
void SoilHeatPart::SetPreSpinUpTemperatures() {
  if (!degreeDays_.started || degreeDays_.stepCount == 0)
    Fatal(*host_.log, error_code::kPreSpinUpHeatTransfer,
          "the temperature pre-SpinUp period holds no time step: there are no air temperatures "
          "to set the soil temperatures from.");
  const double steps = static_cast<double>(degreeDays_.stepCount);
  soil_heat::DegreeDayClimate climate;
  climate.years = steps * host_.timeInterval / kMinutesPerYear;
  const DegreeDayGrids& g = degreeDays_;
  const SoilTypeTable& types = *soil_.soilTable;
  // One scratch profile per thread. Levels count from 1, hence the extra element; a soil's
  // layerCount must not exceed soil_.layers.
  PerThread<std::vector<double>> work(
      std::vector<double>(static_cast<std::size_t>(soil_.layers) + 1));
  ForEachOwnRow(host_, [&](int r) {
    std::vector<double>& T = work.Mine();
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      g.annual[r][c] /= steps;
      soil_heat::DegreeDayClimate cell = climate;
      cell.annualMean = g.annual[r][c];
      cell.freezingDays = g.freezing[r][c];
      cell.thawingDays = g.thawing[r][c];
      PreSpinUpNFactors(r, c, cell);
      if (heatFluxLowerBoundary_) cell.heatFlux = heatFluxLowerBoundary_[r][c];
      const SoilTypeRecord& soil = types[static_cast<std::size_t>(soil_.soilTypes[r][c])];
      const soil_heat::PermafrostColumn column{
          soil.layerCount,   soil.thickness.data(),         soil.theta_sat.data(),
          soil_.theta[r][c], soil.DryThermalConduct.data(), soil_.geodeticHeads[r][c]};
      soil_heat::PreSpinUpProfile(cell, column, settings_.dTModLamWat, settings_.dTModLamIce,
                                  T.data());
      // Only the soil's own levels are replaced; deeper ones keep what the stack held.
      std::copy(T.begin() + 1, T.begin() + soil.layerCount + 1, temperature_[r][c] + 1);
    }
  });
  // The output finds the grids by name, so it must come before their release.
  WritePreSpinUpResults();
  for (int entry : degreeDays_.created) arrays_.ReleaseOwnedEntry(entry);
  degreeDays_ = {};
  initPending_ = false;
}

// The settings give the factors unless the cell's land use has a record. The land use grid holds
// positions in the table, not codes: 3 picks the record at index 3. A negative or too large
// position keeps the settings' factors.
void SoilHeatPart::PreSpinUpNFactors(int r, int c, soil_heat::DegreeDayClimate& cell) const {
  cell.nFreezing = settings_.dTModNFactorFreezing;
  cell.nThawing = settings_.dTModNFactorThawing;
  const ConstGrid landuse = soil_.landuse;
  const LanduseTable* table = host_.landuseTable;
  if (!landuse || !table) return;
  const double position = landuse[r][c];
  if (position < 0 || position >= static_cast<double>(table->size())) return;
  const LanduseRecord& l = (*table)[static_cast<std::size_t>(position)];
  if (l.GetNfFreezing() >= kNotGiven) cell.nFreezing = l.GetNfFreezing();
  if (l.GetNfThawing() >= kNotGiven) cell.nThawing = l.GetNfThawing();
}

void SoilHeatPart::WritePreSpinUpResults() {
  const bool ascii = host_.asciiGrids, asDouble = host_.doubleGrids;
  const bool zero = host_.processNumber == 0;
  for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"}) {
    const WritableGrid grid = host_.FindWritable(name);
    // Every process takes part in the gathering, though only process 0 writes. Without a gathered
    // copy the grid itself is written.
    const Grid whole = host_.MPIGatherGridCopy(grid);
    if (zero) host_.WriteGridMasked(name, whole ? whole : grid.Data(), ascii, asDouble);
    if (whole) host_.FreeMatrix(whole, 1, host_.nrows, 1, host_.ncols, host_.nrows);
  }
  const StackView stack = host_.FindDeclaredStack("Soil_Temperature_Stack");
  const std::string& file = settings_.temperatureStack.fileName;
  // Here each process passes its own stack to the writer; the ASCII output below is gathered first
  // and written by process 0 alone.
  if (!ascii) {
    host_.WriteStack(file, temperature_, soil_.layers, false, asDouble);
    return;
  }
  const Stack whole = host_.MPIGatherStackCopy(stack);
  if (zero) host_.WriteStack(file, whole ? whole : temperature_, soil_.layers, true, false);
  if (whole) host_.Free3DMatrix(whole, 1, host_.nrows);
}
