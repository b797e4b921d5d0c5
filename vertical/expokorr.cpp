/*
 * Computes for each cell how much direct radiation its slope receives compared with a horizontal
 * plane, and adjusts the temperature by that factor. Set-up reads the settings, finds the terrain
 * grids, registers the module's own grids and gives every process the terrain for the shadows. In
 * the radiation phase RunStep follows the sun through sub-intervals, sums up plane and slope
 * radiation and divides them. The correction grid therefore holds a sum during the step and the
 * factor after it. With a recompute interval above 1 the factors stand for several steps, and step
 * state can be saved and restored between them.
 */
#include "vertical/expokorr.h"

#include <cmath>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"

namespace {

// The base constructor already takes the module name from the arguments, so the name is set in a
// copy that exists before the base is built.
SubModelArgs RadiationCorrectionArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = expokorrklasse::kModuleName;
  return own;
}

// It cancels out of the correction factor, as slope and plane sums both contain it, but it sets
// the level of the Ieff_max grid.
constexpr double kSolarConstant = 1367;
// ln(0.2): below the factor 0.2 the temperature correction stays there.
constexpr double kLowestLogFactor = 1.6094;

}  // namespace

expokorrklasse::expokorrklasse(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(RadiationCorrectionArgs(args)) {
  WatchFloatingPointErrors();
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [this] { SetUp(); });
}

void expokorrklasse::OpenPorts() {
  // The port opens before SetUp registers the grid, so the lambda fetches it at the time of the
  // request.
  Offer<Grid>("radiation_correction", [this] { return GetCorrectionGrid(); });
}

// The lines are read by position, so the order of the calls is the order of the section.
RadiationCorrectionSettings expokorrklasse::ReadSection() {
  RadiationCorrectionSettings s;
  ControlFile& f = controlFile;
  ReadParameterLine(f, s.method, "methode of correction for ");
  ReadParameterLine(f, s.temperatureFileName, "name of the TKORR-Grid for");
  ReadParameterLine(f, s.temperatureWriteCode, "Writegrid EXKORR for ", ValueCheck::WriteCode());
  ReadParameterLine(f, s.temperatureScaling, "scaling factor for Tkorr for ");
  ReadParameterLine(f, s.correctionFileName, "name of the EXKORR-Grids for");
  ReadParameterLine(f, s.correctionWriteCode, "Writegrid EXKORR for ", ValueCheck::WriteCode());
  ReadParameterLine(f, s.shadowFileName, "name of the SHAPE-Grid for");
  ReadParameterLine(f, s.shadowWriteCode, "Writegrid SHAPE for ", ValueCheck::WriteCode());
  ReadParameterLine(f, s.recomputeInterval, "number if timesteps for ");
  // Every sub-interval computes a terrain shadow of the whole basin: one
  // shorter than a minute adds nothing of the sun's path, and a huge count
  // never ended the step. No sub-interval would leave the factor 0.
  const double most = std::floor(timeInterval);
  const std::string expected = "a number of sub-intervals from 1 to " + ValueText(most) +
                               " (a minute or more each in the step of " + ValueText(timeInterval) +
                               " minutes)";
  // A step of 60 minutes allows 1 to 60 sub-intervals, one of 7.5 minutes 1 to 7.
  ReadParameterLine(f, s.splittings, "number of splittings for ",
                    ValueCheck::Between(1, most).Expecting(expected));
  if (s.method < 1 || s.method > 4) {
    // Warns before the method is replaced, so that the message shows the number as read.
    WarnValueMeaning(*log, "method of correction", name, s.method, "1..4",
                     "taken as 2 (shadow and temperature)");
    s.method = 2;
  }
  return s;
}

void expokorrklasse::SetUp() {
  // Without zones the base read no section and knows no grids.
  if (!HasRegistry()) return;
  FindExchangeGrids();
  if (active != 0) {
    *log << "file "
         << "expokorr"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Comes before the grids are registered, since their file names and write codes are taken from
    // these settings.
    settings_ = ReadSection();
    controlFile.Close();
    LookUpTogether([this] {
      elevation = RequireDeclared("[elevation_model]").Data();
      aspect = RequireDeclared("slope_aspect").Data();
      slope = RequireDeclared("slope_angle").Data();
      // Optional, unlike the terrain grids: without it the overcast rule is left out and the
      // temperature correction uses 0.5.
      if (const GridView h = FindDeclared("sunshine_duration")) sunshine = h.Data();
      if (hruSwitch != 0) {
        const ConstGrid units = RequireDeclared("HydrologicResponseUnits").Data();
        SetHruGrids(units, RequireDeclared("MasterHydrologicResponseUnits").Data());
      }
    });
  } else if (hruSwitch != 0 && !masterHruGrid) {
    // A module that is switched off may still copy the night temperature cell by cell, so it takes
    // the master units if they exist and does not insist on them.
    if (const GridView h = FindDeclared("MasterHydrologicResponseUnits"))
      SetHruGrids(hruGrid, h.Data());
  }
  // Has to precede the registrations, because the corrected temperature grid is made only when
  // there is a temperature to correct.
  FindTemperature();
  if (active != 0) {
    correction =
        RegisterOwnGrid(settings_.correctionFileName, "radiation_correction",
                        settings_.correctionWriteCode, correctionEntry, firstOwnRow, lastOwnRow);
    shadow = RegisterOwnGrid(settings_.shadowFileName, "Shadow", settings_.shadowWriteCode,
                             shadowEntry, firstOwnRow, lastOwnRow);
    effectiveRadiation =
        RegisterOwnGrid("Ieff_max", "Ieff_max", 0, effectiveEntry, firstOwnRow, lastOwnRow);
    // Starts at the full interval, so that the first step computes instead of relying on results
    // that do not exist yet.
    stepCounter = settings_.recomputeInterval;
    if (settings_.CorrectsTemperature() && temperatureGrid) {
      correctedTemperature = RegisterOwnGrid(settings_.temperatureFileName, "corr_temperature",
                                             settings_.temperatureWriteCode,
                                             correctedTemperatureEntry, firstOwnRow, lastOwnRow);
      // With an interval of 1 each step computes anew and no copy is needed; the pointer left null
      // then switches KeepCorrectedTemperature off.
      if (settings_.recomputeInterval > 1)
        lastCorrectedTemperature = NewCellGrid({firstOwnRow, lastOwnRow});
    }
    if (CastsShadows()) ShareShadowTerrain();
  }
  // Night and day share one grid unless the steps are long; then the night temperature gets a grid
  // of its own.
  nightTemperatureGrid = temperatureGrid;
  if (temperatureGrid && LongSteps()) RegisterNightTemperature();
}

void expokorrklasse::ShareShadowTerrain() {
  // Process 0 holds the zone grid and the elevation model whole from the
  // set-up; every other process takes its copy once, here.
  bool whole = true;
  if (processNumber == 0) {
    const EntryView dem = FindDeclared("[elevation_model]").Entry();
    const EntryView zones = FindDeclared("[zone_grid]").Entry();
    whole =
        zones.firstRow == 1 && zones.lastRow == nrows && dem.firstRow == 1 && dem.lastRow == nrows;
  }
  // Only process 0 can judge this, but all processes must reach the same verdict before the
  // broadcasts, in which each of them has to take part.
  if (FailedAnywhere(!whole))
    Fatal(*log, error_code::kRequiredGridMissing, name,
          ": the terrain shadow needs the zone grid and the elevation model whole on process 0");
  terrain = processNumber == 0 ? ShadowTerrain(zoneGrid, elevation, nrows, ncols, cellsize, nodata)
                               : ShadowTerrain(nrows, ncols, cellsize);
  // The kinds go first: the other processes place their elevations from them, and only then do
  // their vectors have the sizes that the next broadcasts use.
  std::vector<std::uint8_t>& kinds = terrain.Kinds();
  Parallel::Broadcast(kinds.data(), kinds.size(), 0);
  if (processNumber != 0) terrain.PlaceElevations();
  for (std::vector<double>* held : {&terrain.Elevations(), &terrain.EdgeElevations()})
    Parallel::Broadcast(held->data(), held->size() * sizeof(double), 0);
  // Without a region grid a process shades each cell of its own rows, otherwise only the cells
  // carrying its number.
  terrain.ShadeCells(RowRange{firstOwnRow, lastOwnRow}, [this](int r, int c) {
    return !mpiRegions || static_cast<int>(mpiRegions[r][c]) == processNumber;
  });
}

// The plain temperature takes precedence over the one of 14 h. With neither, no corrected and no
// night temperature grid is registered.
void expokorrklasse::FindTemperature() {
  GridView temperature = FindDeclared("temperature");
  if (!temperature) temperature = FindDeclared("temperature_14");
  if (temperature) temperatureGrid = temperature.Data();
}

// Takes a free registry entry, allocates the rows and registers them. The entry number goes back
// through the reference, and ReleaseOwnGrid needs it later to free the grid.
Grid expokorrklasse::RegisterOwnGrid(const std::string& fileName, const std::string& internalName,
                                     int writeCode, int& entry, int firstRow, int lastRow) {
  entry = FirstFreeGridEntry();
  if (entry == 0) Fatal(*log, error_code::kNoFreeEntry, "no free grid left", 1000);
  const Grid grid = NewCellGrid({firstRow, lastRow});
  const ConstGrid zones = zoneGrid;
  const double none = nodata;
  ForEachRow(log, RowRange{firstRow, lastRow}, [=, this](int r) {
    const RowRange columns = StoredColumnsOf(r);
    // Cells outside the zones are marked as nodata from the start; the others begin at 0.
    for (int c = columns.first; c <= columns.last; ++c)
      grid[r][c] = zones[r][c] == none ? none : 0.0;
  });
  RegisterGrid(entry, fileName, grid, nullptr, 1, internalName, writeCode, firstRow, lastRow);
  return grid;
}

void expokorrklasse::RegisterNightTemperature() {
  ownNightTemperature = RegisterOwnGrid("$$temperature_night$$", "temperature_night", 0,
                                        nightTemperatureEntry, firstOwnRow, lastOwnRow);
  nightTemperatureGrid = ownNightTemperature;
}

void expokorrklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                             std::int64_t year) {
  // Stands before the test for an inactive module, because the set-up registers this grid whether
  // the module is active or not.
  if (nightTemperatureEntry > 0) {
    const ConstGrid from = temperatureGrid;
    const Grid to = ownNightTemperature;
    ForEachOwnRow(*this, [&](int r) {
      const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
      for (int c = extent.first; c <= extent.last; ++c)
        if (Computed(r, c)) to[r][c] = from[r][c];
    });
  }
  if (active == 0) return;
  // With an interval of 3 the first step computes and sets the counter to 1, the next two raise it
  // to 2 and 3 and put the held temperature back, and the fourth computes again.
  if (stepCounter < settings_.recomputeInterval) {
    ++stepCounter;
    KeepCorrectedTemperature(true);
    return;
  }
  stepCounter = 1;
  teilmodellklasse::RunStep(hour, day, month, year);
  ComputeStep(day, month);
  // Needs the finished sums of ComputeStep. The copy for the steps in between is taken afterwards,
  // once the temperature is corrected.
  ComputeCorrectionGrids(horizontalSum);
  KeepCorrectedTemperature(false);
  ModuleOutputs& outputs = StartOutputs();
  outputs.Grid(OwnGrid(shadowEntry));
  outputs.Grid(OwnGrid(correctionEntry));
  if (correctedTemperature) outputs.Grid(OwnGrid(correctedTemperatureEntry));
  OutputRegistryGrids(outputs);
}

void expokorrklasse::ComputeStep(std::int64_t day, std::int64_t month) {
  double sunrise = 0, sunset = 0;
  SunriseSunset(static_cast<int>(day), static_cast<int>(month), sunrise, sunset, latitude,
                longitude);
  StartSums();
  const double stepHours = timeInterval / 60;
  const double length = stepHours / settings_.splittings;
  const double stepEnd = static_cast<double>(currentDate.hour) + minToIntEndHours;
  const double endTime = stepEnd + 0.01 + timeShift;
  // The middle of the first sub-interval. With a step of one hour and 4 splittings it lies 0.875 h
  // before the step's end, and the others follow at 0.625, 0.375 and 0.125 h.
  double t = stepEnd - (1 - 0.5 / settings_.splittings) * stepHours + timeShift;
  for (int k = 0; endTime > t; ++k) {
    const SubIntervalSun sun = SunOfSubInterval(t, length, sunrise, sunset);
    // The plane's share is the same for the whole area, so one number serves as the divisor for
    // all cells.
    horizontalSum += sun.beam * sun.cosZenith;
    // Has to come before the accumulation, which skips shaded cells. The grid is renewed each
    // time, so after the loop it shows the last sub-interval.
    ShadeSubInterval(sun);
    AccumulateSlopeRadiation(sun);
    // Counted from the first, so that round-off cannot add a sub-interval.
    t = stepEnd - (1 - 0.5 / settings_.splittings) * stepHours + timeShift + (k + 1) * length;
  }
}

void expokorrklasse::StartSums() {
  horizontalSum = 0;
  const Grid corr = correction, effective = effectiveRadiation, corrected = correctedTemperature;
  const ConstGrid temperature = temperatureGrid;
  const double none = nodata;
  ForEachOwnRow(*this, [&](int r) {
    const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = extent.first; c <= extent.last; ++c) {
      const bool computed = Computed(r, c);
      // Starts from the uncorrected temperature, with nodata in the cells that are not computed.
      if (corrected) corrected[r][c] = computed ? temperature[r][c] : none;
      if (!computed) continue;
      corr[r][c] = 0;
      effective[r][c] = 0;
    }
  });
}

// Takes t as the middle of a sub-interval, finds which part of it is dark and places the sun at
// the middle of the lit part. A dark sub-interval returns the untouched default, with day not set.
expokorrklasse::SubIntervalSun expokorrklasse::SunOfSubInterval(double t, double length,
                                                                double sunrise,
                                                                double sunset) const {
  const double a = t - length / 2, b = t + length / 2;
  // Brings both times into 0..24, so that a sunset at 25 becomes 1. Sunset can then be smaller
  // than sunrise, which is why two cases follow.
  const double r = std::fmod(24 + sunrise, 24), s = std::fmod(24 + sunset, 24);
  const double beforeSunrise = a <= r && r < b ? r - a : 0;
  double afterSunset = 0;
  // With sunrise at 6 and sunset at 20, the hour from 19.5 to 20.5 has 0.5 h after sunset. An hour
  // wholly before sunrise or after sunset counts in full.
  if (s > r)
    afterSunset = s > b && b > r ? 0 : a < s && s < b ? b - s : length;
  else
    afterSunset = s > b ? 0 : s > a ? b - s : r > b ? length : 0;
  double night = (afterSunset + beforeSunrise) / length;
  // Happens when sunset and the following sunrise both fall inside. From 0 to 24 with sunset at 1
  // and sunrise at 3 the parts are 23 and 3, and 26/24 - 1 leaves the 2 dark hours.
  if (night > 1) night -= 1;
  if (night > 0.95) night = 1;
  SubIntervalSun sun;
  if (1 - night < 0.05) return sun;
  sun.day = true;
  double elevationAngle = 0;
  // The time passed is the middle of the lit part: for 5.5 to 6.5 with sunrise at 6 it is 6 + 0.5
  // - 0.25 = 6.25.
  SunAzimuthElevation(static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
                      sun.azimuth, elevationAngle, latitude, longitude,
                      t + beforeSunrise - night * length / 2);
  sun.zenith = kPi / 2 - elevationAngle;
  sun.cosZenith = std::cos(sun.zenith);
  // The exponent grows as the sun sinks: straight overhead about 0.87 of the beam is left, at a
  // cosine of 0.3 it is 0.86 cubed, about 0.64. The limit keeps the division away from a cosine
  // near 0.
  if (elevationAngle > kLowSun)
    sun.beam = length * (1 - night) * kSolarConstant * std::pow(0.86, 0.9 / sun.cosZenith);
  return sun;
}

void expokorrklasse::ShadeSubInterval(const SubIntervalSun& sun) {
  const Grid shade = shadow;
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // Clears the previous shadow, at night too, so an unshaded and a dark cell both hold 0; it
      // is the day flag that keeps the night out of the sums.
      if (zoneGrid[r][c] == nodata || (masterHruGrid && masterHruGrid[r][c] == nodata)) continue;
      if (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber) continue;
      shade[r][c] = 0;
    }
  });
  // Each process shades its own cells from its copy of the terrain: nothing
  // crosses between the processes.
  if (sun.day && CastsShadows())
    ComputeTerrainShadow(terrain, sun.azimuth, kPi / 2 - sun.zenith, shade);
}

void expokorrklasse::AccumulateSlopeRadiation(const SubIntervalSun& sun) {
  if (!sun.day || sun.beam == 0) return;
  const double toRadians = kPi / 180;
  // As the plane gains beam times cosZenith, this limit holds the final factor to at most 5. With
  // a cosine of 0.1 an incidence of 0.8 counts as 0.5.
  const double cap = 5 * sun.cosZenith;
  const Grid corr = correction, shade = shadow;
  const ConstGrid asp = aspect, inclination = slope, relativeSunshine = sunshine;
  ForEachOwnRow(*this, [=, this](int r) {
    const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = extent.first; c <= extent.last; ++c) {
      if (!Computed(r, c) || shade[r][c] >= 0.5) continue;
      double incidence = SlopeIncidenceCosine(asp[r][c] * toRadians, inclination[r][c] * toRadians,
                                              sun.azimuth, sun.zenith);
      // The sun stands behind the slope. This and the shadow test come before the overcast rule,
      // so such cells receive nothing under clouds either.
      if (incidence <= 0) continue;
      // Under an overcast sky the slope sees what the plane sees.
      if (relativeSunshine && relativeSunshine[r][c] < 0.1) incidence = sun.cosZenith;
      corr[r][c] += (incidence < cap ? incidence : cap) * sun.beam;
    }
  });
}

void expokorrklasse::ComputeCorrectionGrids(double horizontal) {
  const double sum = horizontal, scaling = settings_.temperatureScaling;
  const Grid corr = correction, effective = effectiveRadiation, corrected = correctedTemperature;
  const ConstGrid temperature = temperatureGrid, relativeSunshine = sunshine;
  ForEachOwnRow(*this, [=, this](int r) {
    const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = extent.first; c <= extent.last; ++c) {
      if (!Computed(r, c)) continue;
      // Keeps the radiation sum before the next lines replace it with the ratio.
      effective[r][c] = corr[r][c];
      // Without any sun the factor is 0 instead of a division by 0.
      const double f = sum > 0 ? corr[r][c] / sum : 0;
      corr[r][c] = f;
      if (!corrected) continue;
      const double s = relativeSunshine ? relativeSunshine[r][c] : 0.5;
      const double t = temperature[r][c];
      // A factor of 1 leaves the temperature as it is. With sunshine 0.5 and scaling 5, a factor
      // of 2 adds about 1.7 degrees and one of 0.2 or less takes off about 4.0; the two branches
      // meet at 0.2.
      if (f > 0.2)
        corrected[r][c] = t + s * std::log(f) * scaling;
      else
        corrected[r][c] = sum > 0 ? t - s * kLowestLogFactor * scaling : t;
    }
  });
}

// Saves the corrected temperature after a computed step, or puts it back in a skipped one,
// depending on the direction.
void expokorrklasse::KeepCorrectedTemperature(bool restore) {
  if (!lastCorrectedTemperature) return;
  const Grid from = restore ? lastCorrectedTemperature : correctedTemperature;
  const Grid to = restore ? correctedTemperature : lastCorrectedTemperature;
  ForEachOwnRow(*this, [=, this](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) to[r][c] = from[r][c];
  });
}

void expokorrklasse::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  // Other phases pass without any work.
  if (phase == StepPhase::kRadiation) RunStep(d.hour, d.day, d.month, d.year);
}

// The order fixes the layout of the saved state, so StepState and RestoreStepState must both go
// through this list.
std::vector<Grid> expokorrklasse::HeldGrids() const {
  std::vector<Grid> held{correction, effectiveRadiation};
  if (lastCorrectedTemperature) held.push_back(lastCorrectedTemperature);
  return held;
}

// Plain serial loops, because the callers append to a vector or count an index and depend on a
// repeatable order of the cells.
template <typename Body>
void expokorrklasse::ForEachComputedCellInOrder(Body body) const {
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    const RowExtent& extent = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = extent.first; c <= extent.last; ++c)
      if (Computed(r, c)) body(r, c);
  }
}

std::vector<double> expokorrklasse::StepState() const {
  // An interval of 1 computes in each step and has nothing to carry over. Otherwise the interval
  // and the counter lead, then the cells follow grid by grid: 100 cells in 3 grids give 302
  // numbers.
  if (active == 0 || settings_.recomputeInterval <= 1) return {};
  std::vector<double> numbers{static_cast<double>(settings_.recomputeInterval),
                              static_cast<double>(stepCounter)};
  for (const Grid g : HeldGrids())
    ForEachComputedCellInOrder([&](int r, int c) { numbers.push_back(g[r][c]); });
  return numbers;
}

bool expokorrklasse::RestoreStepState(const std::vector<double>& numbers) {
  if (active == 0 || settings_.recomputeInterval <= 1) return false;
  std::size_t cells = 0;
  ForEachComputedCellInOrder([&](int, int) { ++cells; });
  const std::vector<Grid> held = HeldGrids();
  // All tests come before the first assignment, so a state with another cell count, grid count or
  // interval leaves the module unchanged.
  if (numbers.size() != 2 + cells * held.size() || numbers[0] != settings_.recomputeInterval ||
      numbers[1] < 1 || numbers[1] > settings_.recomputeInterval)
    return false;
  stepCounter = static_cast<int>(numbers[1]);
  std::size_t k = 2;
  // The corrected temperature itself is not restored here; a skipped step fetches it from the held
  // copy.
  for (const Grid g : held)
    ForEachComputedCellInOrder([&](int r, int c) { g[r][c] = numbers[k++]; });
  return true;
}

void expokorrklasse::ReleaseOwnGrid(int& entry) {
  if (entry <= 0) return;
  // The grid and its rows are read from the entry before the registry gives it up. The -1
  // afterwards turns a second call into a no-op.
  const GridEntry& e = OwnGrid(entry).Entry();
  FreeCellGrid(e.grid, {static_cast<int>(e.firstRow), static_cast<int>(e.lastRow)});
  ReleaseGrid(entry);
  entry = -1;
}

void expokorrklasse::Cleanup() {
  ReleaseOwnGrid(nightTemperatureEntry);
  // Points back to the shared temperature, since the night grid has just been freed.
  nightTemperatureGrid = temperatureGrid;
  ReleaseOwnGrid(correctedTemperatureEntry);
  ReleaseOwnGrid(shadowEntry);
  ReleaseOwnGrid(correctionEntry);
  ReleaseOwnGrid(effectiveEntry);
  correctedTemperature = shadow = correction = effectiveRadiation = nullptr;
  terrain = ShadowTerrain();
  // This copy was never registered, so it is freed directly, with the same rows it was allocated
  // with.
  if (lastCorrectedTemperature) FreeCellGrid(lastCorrectedTemperature, {firstOwnRow, lastOwnRow});
  lastCorrectedTemperature = nullptr;
  modelobject::Cleanup();
}
