/*
 * Builds the evapotranspiration module and computes the potential rates of a step. Construction
 * goes from the settings to the inputs they call for and then to the registered outputs, and last
 * to the lake section. In a step, RunPotentialET first derives the date, daylight and radiation
 * values, CellLoop packs those common to the cells into one PotentialStepValues, and ComputeCell
 * writes the output grids from it. RunPhase is the entry that picks the work for each phase of the
 * time step.
 */
#include "vertical/etpetr.h"

#include <algorithm>
#include <cmath>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "submodel_base/control_file_place.h"
#include "submodel_base/lake_settings.h"
#include "vertical/evaporation_physics.h"

namespace {

// The base class takes its arguments before the constructor body runs, so the module name has to
// be put into a copy beforehand.
SubModelArgs EvapotranspirationArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = verdunstungsmodellklasse::kModuleName;
  return own;
}

}  // namespace

verdunstungsmodellklasse::verdunstungsmodellklasse(int& errorWord, const SubModelArgs& args,
                                                   StatisticsEntry* statisticsRegistry,
                                                   int statisticsCapacity)
    : teilmodellklasse(EvapotranspirationArgs(args)) {
  WatchFloatingPointErrors();
  OpenPorts();
  // An inactive module returns early from SetUp without throwing, so its lake section is still
  // read; an exception in SetUp skips it.
  CatchIntoErrorWord(*this, errorWord, [&] {
    SetUp(statisticsRegistry, statisticsCapacity);
    ReadLakeSection("[lake_model]");
  });
}

void verdunstungsmodellklasse::OpenPorts() {
  // The handlers capture this, so the object must stay at its address while they can be called.
  Accept<ConstGrid>("radiation_correction", [this](ConstGrid g) { SetRadiationCorrectionGrid(g); });
  // The snow's evaporation leaves the solid snow storage.
  AcceptWritable<Grid>("snowstorage_solid", [this](Grid g) { SetSolidSnowStorageGrid(g); });
  // A lake's open water evaporates from the soil's ponding.
  AcceptWritable<Grid>("ponding_storage", [this](Grid g) { TakeSoilPonding(g); });
  Accept<int>("snow_method", [this](int method) { SetSnowMethod(method); });
  Accept<SubStepTiming>("soil_sub_steps",
                        [this](SubStepTiming soil) { SetSubSteps(soil.subSteps); });
}

// --- construction ----------------------------------------------------------------------------

void verdunstungsmodellklasse::SetUp(StatisticsEntry* registry, int capacity) {
  if (active == 0 || !HasRegistry()) return;
  *log << "file "
       << "etpetr"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  FindExchangeGrids();
  const MultilayerLanduseTable* table = multilayerLanduseTable;
  // The count comes from entry 1, so a table holding only entry 0, like no table, gives one layer.
  layers = table && table->size() > 1 ? (*table)[1].layerCount : 1;
  // Assigned in place: empirical_ holds a reference to settings_ and sees the values read here.
  // The inputs and outputs below depend on the method and layer count, so this has to come first.
  settings_ = EvapotranspirationSectionReader(*this).Read(layers);
  controlFile.Close();
  inputs_.FindOptional(*this, settings_);
  LookUpTogether([this] { inputs_.LinkRequired(*this, settings_, layers); });
  // A cell area grid that is already set wins over the declared one.
  if (!relCellArea)
    if (const GridView h = FindDeclared("RelCellArea")) SetRelCellArea(h.Data());
  outputs_.Register(*this, settings_, layers, registry, capacity);
  radiation_.SizeSunTable();
  // GlacierizedCells takes precedence over ice_firn; with neither, glacierFraction stays null.
  if (const GridView h = FindDeclared("GlacierizedCells"))
    glacierFraction = h.Data();
  else if (const GridView i = FindDeclared("ice_firn"))
    glacierFraction = i.Data();
  if (hruSwitch != 0) {
    const ConstGrid units = RequireDeclared("HydrologicResponseUnits").Data();
    SetHruGrids(units, RequireDeclared("MasterHydrologicResponseUnits").Data());
  }
}

// --- lakes -----------------------------------------------------------------------------------

void verdunstungsmodellklasse::ReadLakeSection(const std::string& section) {
  if (!HasLakeGrid(*this, ".\n")) return;
  lakeSwitch = OpenLakeSection(*this, section);
  if (lakeSwitch != 0) ReadLakeSettings(section);
  controlFile.Close();
}

void verdunstungsmodellklasse::ReadLakeSettings(const std::string& section) {
  // Remembers where the method stands, so that the error entry below can quote the word and its
  // place after later lines have been read.
  const std::size_t methodAt = controlFile.Tell();
  ReadParameterLine(controlFile, lakeInitialisationMethod, "initialization method for ");
  ReadParameterLine(controlFile, inputs_.openWater.albedo, "Albedo_OpenWater for ");
  ReadParameterLine(controlFile, inputs_.openWater.roughnessLength, "z0_OpenWater for ");
  OpenWater& water = inputs_.openWater;
  // These three are fixed at 0 and not read from the section: open water has no canopy.
  water.canopyResistance = 0;
  water.leafAreaIndex = 0;
  water.coverage = 0;
  water.lakeCodes = RequireDeclared("lake_codes").Data();
  // The TOPMODEL set-up reads the ponding; the unsaturated zone hands its
  // own over when it is built.
  if (const WritableGrid top = FindWritable("ponding_storage_top")) water.ponding = top.Data();
  if (lakeInitialisationMethod != 1 && lakeInitialisationMethod != 2)
    Fatal(*log, error_code::kEvapotranspirationSetUp, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturated, if the cell is marked as lake "
          "and POND is > 0.",
          "\n\n=======================================\n",
          ValueFacts(controlFile, controlFile.WordStart(methodAt), section, "initialization method",
                     controlFile.WordAt(methodAt), "1 or 2")
              .substr(1));
}

void verdunstungsmodellklasse::TakeSoilPonding(Grid ponding) {
  // The lake switch must have been read before the hand-over arrives, or the grid is dropped here.
  // A null grid leaves the one from the set-up in place.
  if (lakeSwitch == 0) return;
  if (ponding) inputs_.openWater.ponding = ponding;
  if (!inputs_.openWater.ponding)
    RefuseLakeWithoutPonding(*this, "\n=======================================\n");
}

// --- the step ----------------------------------------------------------------------------------

void verdunstungsmodellklasse::Announce(const ModelDate& date) {
  // Comes before the early returns, because CellLoop needs the current date even when nothing is
  // logged.
  SetCurrentDate(date);
  if (logInterval <= 0) return;
  const std::int64_t stepEnd = calendar::StepEndHour(date.hour, minToIntEnd);
  // With an interval of 24, only steps whose end hour is a multiple of 24 are logged; an interval
  // of 1 logs every step.
  if (logInterval != 1 && stepEnd % logInterval != 0) return;
  log->SetWidth(20);
  *log << "pot. evaptranspir."
       << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h "
       << "(time of meteo data)"
       << "[end-entry]";
}

void verdunstungsmodellklasse::RunPotentialET(const ModelDate& date) {
  if (active == 0) return;
  Announce(date);
  const int month = static_cast<int>(date.month);
  dayOfYear = static_cast<double>(date.day);
  // Adds the full months before this one, with daysPerMonth counted from 1: 3 February gives 3 +
  // 31 = 34.
  for (int m = 1; m < month; ++m) dayOfYear += daysPerMonth[m];
  outputs_.BeginPotentialStep();
  // The daylight split and the sun's course take the step's hour in local
  // time.
  ModelDate local = date;
  // The cast cuts off the fraction: hour 12 with a shift of -0.5 gives 11.5 and so 11.
  local.hour = static_cast<std::int64_t>(static_cast<double>(date.hour) + timeShift);
  // Has to precede the sunshine bookkeeping and the cell loop, which both read daylight.
  DaylightFraction(static_cast<double>(local.hour));
  radiation_.BeginStep(*this, local);
  sunshine_.Keep(*this, outputs_.ssdTemp.grid, daylight.daylightFraction);
  // The interval is in minutes, so a step of 1440 takes this path and one of exactly 720 does not.
  if (timeInterval > 720 && settings_.method == 1)
    penmanMonteith_.BeginDailyStep(date, dayOfYear, daysPerMonth);
  CellLoop();
  // Only after the loop is it known whether a cell had its pressure replaced.
  WarnReplacedPressure(date);
  masters_.CountUnnumberedCellsOnce();
  masters_.CopyPotentialAndCount(outputs_, inputs_, settings_.method == 1);
  outputs_.EndPotentialStep(*this, date);
}

std::vector<double> verdunstungsmodellklasse::StepState() const {
  if (active == 0 || !outputs_.ssdTemp.grid) return {};
  return sunshine_.StepState(*this, outputs_.ssdTemp.grid);
}

bool verdunstungsmodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  // Under the same condition StepState gives an empty vector, so there is nothing to restore.
  if (active == 0 || !outputs_.ssdTemp.grid) return false;
  return sunshine_.RestoreStepState(*this, outputs_.ssdTemp.grid, numbers);
}

void verdunstungsmodellklasse::CellLoop() {
  PotentialStepValues v;
  v.radiationNight = settings_.method == 2 || settings_.method == 4 || daylight.nightFlag != 0;
  v.dayFraction = daylight.daylightFraction;
  v.nightFraction = daylight.nightFraction;
  // A day or night part below 0.01 is left out: with 0.995 day and 0.005 night, only runDay is
  // set.
  v.runDay = v.dayFraction >= 0.01;
  v.runNight = v.nightFraction >= 0.01;
  v.month = static_cast<int>(currentDate.month);
  v.day = static_cast<int>(currentDate.day);
  const auto& pec = settings_.pec;
  const int m = v.month;
  // The monthly value holds at mid-month and is interpolated between. Day 1 lies 16/30 of the way
  // from the previous month's value to this one's; day 31 of a 31-day month lies 15/31 of the way
  // to the next. January reads pec[0] and December pec[13], so both entries must exist.
  v.pec = v.day <= 15 ? InterpolateLinear(-15, pec[m - 1], 15, pec[m], v.day)
                      : InterpolateLinear(16, pec[m], daysPerMonth[m] + 16, pec[m + 1], v.day);
  v.longWave = evaporation::kStefanBoltzmann * timeInterval / 60;
  ForEachOwnRow(*this, [&](int r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    // Both ends of the extent are inclusive; a row whose last column is below its first computes
    // nothing.
    for (int c = e.first; c <= e.last; ++c) ComputeCell(r, c, v);
  });
}

void verdunstungsmodellklasse::WarnReplacedPressure(const ModelDate& date) {
  if (pressureWarned || !inputs_.PressureReplaced()) return;
  pressureWarned = true;
  *log << "WARNING: " << name << ": the air pressure (\"air_pressure\") is not above 0 hPa at "
       << "cells of the step of " << date.day << "." << date.month << "." << date.year << " "
       << date.hour << ". h: those cells take the barometric pressure of their elevation and "
       << "temperature, as without the input; said once a run"
       << "[end-entry]";
}

// Inline: the body of the cell loop.
inline void verdunstungsmodellklasse::ComputeCell(int r, int c,
                                                  const PotentialStepValues& v) const {
  // Skips cells outside the zones, cells of another process and cells that are not masters of a
  // response unit. The last two tests apply only when their grid is set.
  if (zoneGrid[r][c] == nodata ||
      (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber) ||
      (masterHruGrid && masterHruGrid[r][c] == nodata)) {
    for (const EvapotranspirationLayerOutputs& g : outputs_.layer) {
      g.transpiration.grid[r][c] = nodata;
      g.interception.grid[r][c] = nodata;
    }
    return;
  }
  double s = 0, h = 0, netShortwave = 0;
  // Also fills s, h and netShortwave, which only the Penman-Monteith branch uses; the empirical
  // methods take the returned radiation.
  const double rad = radiation_.Cell(r, c, v, s, h, netShortwave);
  // Zeroed ahead of the method split, so both branches start from 0. The empirical branch leaves
  // the potential evaporation there.
  outputs_.evaporation.grid[r][c] = 0;
  outputs_.realEvaporation.grid[r][c] = 0;
  outputs_.snowEvaporation.grid[r][c] = 0;
  if (settings_.method == 1) {
    penmanMonteith_.Cell(r, c, v, s, h, netShortwave);
    return;
  }
  // The empirical formulas can go negative: at -25 degC method 3 has the factor (22 - 25) / (123 -
  // 25), which is below 0 for a positive radiation term. Such a rate becomes 0.
  const double etp = std::max(0.0, empirical_.Cell(r, c, v, rad));
  // Layers 0 and 1 get the same rate, so outputs_.layer needs at least two entries even for a
  // single vegetation layer.
  const EvapotranspirationLayerOutputs &top = outputs_.layer[0], &first = outputs_.layer[1];
  top.transpiration.grid[r][c] = first.transpiration.grid[r][c] = etp;
  top.interception.grid[r][c] = first.interception.grid[r][c] = etp;
  top.realTranspiration.grid[r][c] = first.realTranspiration.grid[r][c] = 0;
}

// --- statistics, output ----------------------------------------------------------------------

void verdunstungsmodellklasse::FlushStatistics() {
  if (active == 0) return;
  outputs_.Flush();
}

void verdunstungsmodellklasse::Cleanup() {
  // An inactive module never registered outputs, so there are none to release. The base class
  // cleans up last.
  if (active != 0) outputs_.Release(*this);
  modelobject::Cleanup();
}

void verdunstungsmodellklasse::RunPhase(StepPhase phase, const StepContext& step) {
  switch (phase) {
    case StepPhase::kPotentialEvapotranspiration:
      return RunPotentialET(step.date);
    case StepPhase::kSnowEvaporation:
      return RunSnowEvaporation(step.date);
    case StepPhase::kBeginStepAfterSurface:
      return BeginRealETStep(step.date);
    case StepPhase::kSubStepAfterSurface:
      return RealETSubStep(step.date);
    case StepPhase::kEndStepAfterSurface:
      // Linked to the TOPMODEL soil store, the real evapotranspiration is
      // drawn from it after the soil step, in one go.
      return soilStorage ? RunRealET(step.date) : FinishRealETStep(step.date);
    // Phases in which this module has no work are passed over silently.
    default:
      return;
  }
}
