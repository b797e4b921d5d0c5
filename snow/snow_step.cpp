// The snow model's step: the cell loop and the end of the step.
#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_table_batch.h"
#include "snow/glacier_state.h"
#include "snow/permafrost_state.h"
#include "snow/snow_dump.h"
#include "snow/snow_glacier_host.h"
#include "snow/snow_slide_step.h"
#include "snow/snowmod.h"

namespace {

// Albedo falls exponentially with the snow's age, from ALBsnow_max at age 0 towards ALBsnow_min.
// With limits 0.4 and 0.9, age 10 and T = -1 it is 0.4 + 0.5 * exp(-1.2), about 0.55.
double SnowAlbedo(const SnowSettings& s, double age, double T) {
  const double k = T <= 0 ? -0.12 : -0.05;
  return s.ALBsnow_min + (s.ALBsnow_max - s.ALBsnow_min) * std::exp(k * age);
}

// Reads a grid that may not be held: a null grid gives the fallback.
double Value(ConstGrid g, int row, int column, double fallback = 0) {
  return g ? g[row][column] : fallback;
}

}  // namespace

bool schneemodellklasse::Computed(int row, int column) const {
  return zoneGrid[row][column] != nodata &&
         (!mpiRegions || mpiRegions[row][column] == static_cast<double>(processNumber));
}

// The land use grid holds a position in the table. Without a table, or with a position outside it,
// the cell keeps the value already in the albedo grid; the test for negative values also keeps the
// cast to an unsigned index valid.
double schneemodellklasse::LanduseAlbedo(int row, int column, const ModelDate& date) const {
  const double position = landuse[1][row][column];
  if (!landuseTable || position < 0 || position >= static_cast<double>(landuseTable->size()))
    return albedo[row][column];
  return (*landuseTable)[static_cast<std::size_t>(position)].AlbedoOnDate(
      *log, static_cast<int>(date.day), static_cast<int>(date.month), static_cast<int>(date.year),
      1, row, column, elevation[row][column]);
}

// Computes the step's cells; FinishSnowStep later does the slides, sums and outputs. The melt
// factor and the day's light fractions come first because the constants and the cell updates use
// them.
void schneemodellklasse::RunSnowStep(const ModelDate& date) {
  RunStep(date.hour, date.day, date.month, date.year);
  if (active == 0) return;
  meltFactor = SeasonalMeltFactor(static_cast<int>(date.day), static_cast<int>(date.month));
  DaylightFraction();
  // The tables are opened before the cells run; their values are added in FinishSnowStep.
  for (SnowTable* t : StepOrder()) t->table->BeginStep();
  if (glacierPart.On()) glacierPart.BeginStep(date);
  if (permafrost) permafrost->table.table->BeginStep();
  // Tracers count from 1, so element 0 is passed over.
  for (std::size_t i = 1; i < tracerStates.size(); ++i)
    if (tracerStates[i].statistic) tracerStates[i].statistic->BeginStep();
  SnowStepConstants constants = SnowStepConstants::For(timeInterval, meltFactor, nodata);
  constants.layered = snowLayers.Active() != 0;
  const SnowPackUpdate update(settings, constants);
  const RowRange rows = OwnRows(*this);
  SnowDumper* dumper = StepDumper();
  ForEachRow(log, rows, [this, &update, &date, dumper](int row) {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!InCellLoop(row, c)) continue;
      CellStep(row, c, update, date);
      if (dumper) dumper->Check(row, c);
    }
  });
  // Runs after the whole loop, so the dump sees the finished state of the step's cells.
  if (dumper) DumpDisorderedSnowLayers(date);
}

SnowDumper* schneemodellklasse::StepDumper() {
  if (!dumpMode || !snowLayers.Layered()) return nullptr;
  // Made at the first step that needs it and then kept. It receives the grid pointers once, so the
  // grids must stay where they are afterwards.
  if (!snowDumper)
    snowDumper = std::make_unique<SnowDumper>(*this, DumpSources(),
                                              static_cast<std::int64_t>(maximumDumpFiles));
  return snowDumper.get();
}

SnowDumpSources schneemodellklasse::DumpSources() const {
  SnowDumpSources d;
  d.layers = &snowLayers;
  d.evaporation = snowEvaporation;
  d.solid = solid;
  d.liquid = liquid;
  d.total = total;
  d.temperature = temperature;
  d.albedo = albedo;
  d.landuse = &landuse;
  d.elevation = elevation;
  d.precipitation = precipitation;
  d.glaciers = glacierPart.On();
  if (d.glaciers) d.glacier = glacierPart.State()->glacier;
  d.energyBalance = settings.EnergyBalance();
  d.degreeDay = settings.DegreeDay();
  d.snowTemperature = snowTemperature;
  d.surfaceTemperature = surfaceTemperature;
  d.energyBalanceGrid = energyBalance;
  d.humidity = humidity;
  d.cloudiness = cloudiness;
  d.radiation = radiation;
  // The firn grids are passed on for dynamic glaciers only; the first test keeps the glacier state
  // from being asked when there is none.
  if (d.glaciers && glacierPart.Settings().Dynamic()) {
    d.firn = glacierPart.State()->firn;
    d.firnLevels = glacierPart.Settings().firn_levels;
  }
  d.lakes = lakeSwitch != 0;
  d.lakeCodes = lakeCodes;
  d.ponding = pondingGrid;
  d.wind = wind;
  d.radiationCorrection = radiationCorrection;
  d.closeAfterDump = closeAfterDump;
  d.repairAfterDump = repairAfterDump;
  return d;
}

void schneemodellklasse::DumpDisorderedSnowLayers(const ModelDate& date) {
  const RowRange rows = OwnRows(*this);
  for (int row = rows.first; row <= rows.last; ++row) {
    if (!snowDumper->TakeMark(row)) continue;
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (InCellLoop(row, c)) snowDumper->Dump(row, c, date);
  }
}

// Takes one cell through the step: albedo for the radiation terms, then either the glacier part or
// the own pack with its tracers, then the closing values. FinishCell runs on both ways.
void schneemodellklasse::CellStep(int row, int c, const SnowPackUpdate& update,
                                  const ModelDate& date) {
  const SnowSettings& s = settings;
  const double T = temperature[row][c];
  const double P = precipitation[row][c];
  const bool layered = snowLayers.Active() != 0;
  if (layered) StartLayeredCell(row, c, T);
  outflow[row][c] = 0;
  meltOnly[row][c] = 0;
  const double age = snowAge[row][c];
  // Must precede CellInput, which reads this albedo. It rests on the age left by the previous
  // step; FinishCell sets the albedo again from the new pack and age, with a limit of 5 instead of
  // 2.5.
  albedo[row][c] =
      solid[row][c] + liquid[row][c] > 2.5 ? SnowAlbedo(s, age, T) : LanduseAlbedo(row, c, date);
  // When the glacier part has handled the cell, the own pack and the tracers are left out.
  if (glacierPart.On() && glacierPart.CellStep(SnowGlacierHost(*this), row, c, update))
    return FinishCell(row, c, date);
  // Needs the precipitation and the pack from before the update, since StepOwnPack changes both
  // grids.
  CarryTracersIn(row, c, P, solid[row][c] + liquid[row][c]);
  const SnowCellState st = StepOwnPack(update, CellInput(row, c), row, c);
  // The volume is all the water the tracer is spread over: what left the pack plus what stayed.
  CarryTracersOut(row, c, outflow[row][c] + st.liquid + st.solid);
  FinishCell(row, c, date);
}

// Loads the pack into a local state, lets the update add snow, rain and vapour, melts it and
// stores it back. The input is taken by value because the link to the layers is added here; that
// link lives only as long as this call.
SnowCellState schneemodellklasse::StepOwnPack(const SnowPackUpdate& update, SnowCellInput in,
                                              int row, int c) {
  SnowCellState st;
  st.solid = solid[row][c];
  st.liquid = liquid[row][c];
  st.total = st.solid + st.liquid;
  const SnowPackGrids pack = CellPackGrids();
  LoadBalance(pack, row, c, st);
  const bool layered = snowLayers.Active() != 0;
  const SnowLayerLink layers{&snowLayers, row, c};
  if (layered) in.layers = &layers;
  const double melt = UpdateCellPack(update, in, pack, row, c, precipitation[row][c], st);
  // Melt cannot exceed the ice present: a melt of 3 on 2 of ice counts as 2. Taken before
  // MeltPack, which changes the pack.
  const double melted = std::min(melt, st.solid);
  outflow[row][c] = snow_physics::MeltPack(melt, st.solid, st.liquid, settings.CWH);
  // If any ice melted, the whole outflow counts as melt, rain that ran through included; otherwise
  // the cell keeps 0.
  if (melted > 0) meltOnly[row][c] = outflow[row][c];
  solid[row][c] = st.solid;
  liquid[row][c] = st.liquid;
  if (!layered) return st;
  // The layers lose the same ice as the pack, so that the two stay in step.
  if (melted > 0) snowLayers.TakeMelt(row, c, melted, in.T);
  PassLayerRelease(row, c);
  return st;
}

double schneemodellklasse::UpdateCellPack(const SnowPackUpdate& update, const SnowCellInput& in,
                                          const SnowPackGrids& pack, int row, int c, double P,
                                          SnowCellState& st) {
  SnowCallFluxes fluxes;
  const double melt = UpdatePack(update, in, row, c, st, fluxes);
  snowFraction[row][c] = fluxes.snow;
  rainFraction[row][c] = fluxes.rain;
  // Deposited vapour is added to the grid itself, so FinishCell's test for fresh snow sees the
  // raised value.
  precipitation[row][c] = P + fluxes.deposition;
  StoreBalance(pack, row, c, st);
  return melt;
}

// Gathers the cell's forcing. Grids that are not held read as 0, the radiation correction as 1;
// the two flags tell a missing grid from a true 0.
SnowCellInput schneemodellklasse::CellInput(int row, int c) const {
  SnowCellInput in;
  in.T = temperature[row][c];
  in.P = precipitation[row][c];
  in.lakeWithWater =
      lakeSwitch != 0 && lakeCodes[row][c] > 0 && pondingGrid && pondingGrid[row][c] > 0;
  in.wind = Value(wind, row, c);
  in.humidity = Value(humidity, row, c);
  in.cloudiness = Value(cloudiness, row, c);
  in.albedo = albedo[row][c];
  in.radiation = Value(radiation, row, c);
  in.vapourPressure = Value(vapour, row, c);
  in.hasRadiationCorrection = radiationCorrection != nullptr;
  in.radiationCorrection = Value(radiationCorrection, row, c, 1);
  in.elevation = elevation[row][c];
  in.depositionIndex = Value(depositionIndex, row, c);
  in.hasSurfaceTemperature = measuredSurface != nullptr;
  in.surfaceTemperature = Value(measuredSurface, row, c);
  return in;
}

// Steps above 720 are split into a night and a day call on the same state, so the day starts from
// the pack the night left, and the melt of both is summed. The input is a copy, so swapping T and
// b does not reach the caller.
double schneemodellklasse::UpdatePack(const SnowPackUpdate& update, SnowCellInput in, int row,
                                      int c, SnowCellState& st, SnowCallFluxes& fluxes) const {
  double melt = 0;
  if (timeInterval <= 720) {
    melt = update.Update(in, st, fluxes);
  } else {
    // Night then day, each with its share of the step's precipitation.
    const double T = in.T;
    in.T = nightTemperature[row][c];
    in.b = daylight.nightFraction;
    melt = update.Update(in, st, fluxes);
    in.T = T;
    in.b = daylight.daylightFraction;
    melt += update.Update(in, st, fluxes);
  }
  // Both calls of a long step: the evaporation is what the pack lost in all.
  if (fluxes.vapourSet) st.evaporation = -fluxes.vapour;
  return melt;
}

// Outside the energy-balance methods the state keeps its defaults and none of these grids is
// touched. The energy balance itself is read only with active heat transfer.
void schneemodellklasse::LoadBalance(const SnowPackGrids& g, int row, int c,
                                     SnowCellState& st) const {
  if (!settings.EnergyBalance()) return;
  st.snowTemperature = g.snowTemperature[row][c];
  st.surfaceTemperature = g.surfaceTemperature[row][c];
  st.evaporation = Value(g.evaporation, row, c);
  st.energyBalance = heatTransferActive != 0 ? g.energyBalance[row][c] : 0;
}

// Must mirror LoadBalance: a value stored under other conditions than it is loaded would be lost
// or read from a grid that is not held.
void schneemodellklasse::StoreBalance(const SnowPackGrids& g, int row, int c,
                                      const SnowCellState& st) {
  if (!settings.EnergyBalance()) return;
  g.snowTemperature[row][c] = st.snowTemperature;
  g.surfaceTemperature[row][c] = st.surfaceTemperature;
  if (g.evaporation) g.evaporation[row][c] = st.evaporation;
  if (heatTransferActive != 0) g.energyBalance[row][c] = st.energyBalance;
}

// Derives the closing values from the stored pack, so it must come after the pack has been written
// back.
void schneemodellklasse::FinishCell(int row, int c, const ModelDate& date) {
  const SnowSettings& s = settings;
  const double T = temperature[row][c];
  const double swe = solid[row][c] + liquid[row][c];
  // A step's share of a day: with 24 steps a day, a covered cell gets 1/24, and the day's steps
  // sum to 1.
  snowDays[row][c] = swe > 5 ? 1 / stepsPerDay : 0;
  // Fresh snow needs cold enough air, more than 1 of precipitation in the step and a pack above 5.
  // With T0R = 0.5 and transzone = 1, air up to 1.5 qualifies.
  const bool freshSnow = T <= s.T0R + s.transzone && precipitation[row][c] > 1.0 && swe > 5;
  snowAge[row][c] = freshSnow ? 0 : snowAge[row][c] + 1 / stepsPerDay;
  // Uses the age just updated, so fresh snow shows its full albedo in the same step.
  albedo[row][c] = swe > 5 ? SnowAlbedo(s, snowAge[row][c], T) : LanduseAlbedo(row, c, date);
  total[row][c] = swe;
  if (permafrost) PermafrostCell(row, c);
}

void schneemodellklasse::CarryTracersIn(int row, int c, double P, double swe) {
  for (int n = 1; n <= tracerCount; ++n) {
    const TracerRecord& r = (*tracerTable)[static_cast<std::size_t>(n)];
    double& stored = tracerStates[static_cast<std::size_t>(n)].storage[row][c];
    // Decay comes before the return for dry steps, so it acts with or without precipitation.
    if (r.radioactive) stored *= r.decayFactor;
    if (P <= 0) continue;
    // For a mass, 60 in the pack plus 10 of precipitation at 5 gives 110.
    const double input = tracerInputFlux[static_cast<std::size_t>(n)][row][c];
    // An evaporating tracer is a concentration of the pack, any other a mass.
    stored = r.evaporating ? WeightedMean(stored, input, swe, P) : stored + P * input;
  }
}

// Takes the tracer out with the outflow. An evaporating tracer is a concentration, so the outflow
// carries it unchanged and the stored value stays.
void schneemodellklasse::CarryTracersOut(int row, int c, double volume) {
  const double out = outflow[row][c];
  for (int n = 1; n <= tracerCount; ++n) {
    const TracerRecord& r = (*tracerTable)[static_cast<std::size_t>(n)];
    TracerState& t = tracerStates[static_cast<std::size_t>(n)];
    double& stored = t.storage[row][c];
    if (r.evaporating) {
      t.flux[row][c] = stored;
      continue;
    }
    // The outflow takes its share of the mass, capped by the greatest concentration. With 60
    // stored, an outflow of 5 and a volume of 50 the share is 6; max_conc = 1 caps it at 5,
    // leaving 55 and a flux of 5 / 5 = 1. Without volume nothing leaves.
    const double leaving = volume > 0 ? std::min(stored * out / volume, out * r.max_conc) : 0.0;
    stored -= leaving;
    t.flux[row][c] = out != 0 ? leaving / out : 0.0;
  }
}

// Closes the step in a fixed order: copies within the hydrological units, slides, sums, routing,
// outputs. The slides change the packs, so sums taken before them would miss what moved.
void schneemodellklasse::FinishSnowStep(const ModelDate& date) {
  RunStep(date.hour, date.day, date.month, date.year);
  if (active == 0) return;
  if (hruSwitch != 0) {
    if (!hruCopy.Built()) hruCopy.Build(*this, zoneGrid, name);
    // The grids of some methods may not be held, hence the test.
    for (Grid g : {total, solid, liquid, snowDays, snowAge, snowFraction, rainFraction, albedo,
                   outflow, meltOnly, snowTemperature, surfaceTemperature})
      if (g) hruCopy.Apply(g);
    if (glacierPart.On()) glacierPart.CopyMasterState(hruCopy);
  }
  if (slides) slides->Run();
  AddStatistics();
  if (glacierPart.On()) glacierPart.AddStatistics(SnowGlacierHost(*this));
  // The melt routing and the glacier evaluation change none of these sums.
  ZoneTableBatch tables;
  for (SnowTable* t : StepOrder()) tables.Add(t->table.get());
  if (permafrost) tables.Add(permafrost->table.table.get());
  for (std::size_t i = 1; i < tracerStates.size(); ++i) tables.Add(tracerStates[i].statistic.get());
  tables.EndStep(date.year, date.month, date.day, date.hour);
  // Routing follows the end of the tables' step and precedes the glacier evaluation.
  if (glacierPart.On()) glacierPart.RouteMelt(date, processNumber);
  if (glacierPart.On() && glacierPart.EvaluationStep(date, minToIntEnd))
    glacierPart.Evaluate(SnowGlacierHost(*this));
  ModuleOutputs& outputs = StartOutputs();
  for (const WritableGrid& h : stepOutputs) outputs.Grid(h);
  if (glacierPart.On()) glacierPart.AddOutputs(outputs);
  for (std::size_t i = 1; i < tracerStates.size(); ++i)
    if (tracerStates[i].storageEntry > 0) outputs.Grid(OwnGrid(tracerStates[i].storageEntry));
  OutputRegistryGrids(outputs);
}

void schneemodellklasse::AddTracerStatistics(int row, int c, int zone) {
  // The concentration of the snow cover's outflow, weighted by the outflow.
  for (std::size_t i = 1; i < tracerStates.size(); ++i)
    if (zonalstatistic* t = tracerStates[i].statistic.get())
      t->AddCellValue(row, c, zone, tracerStates[i].flux[row][c], outflow[row][c]);
}

// Adds the finished cells to the zone tables, leaving out cells of other processes and those that
// the unit copy skips.
void schneemodellklasse::AddStatistics() {
  const RowRange rows = OwnRows(*this);
  // A table that was not set up is passed over, so the calls below need no tests of their own.
  auto add = [&](TableIndex i, int row, int c, int zone, double x) {
    if (tables[i].table) tables[i].table->AddCellValue(row, c, zone, x, 1);
  };
  // A margin above nodata: with -9999, temperatures up to -9998 count as missing and stay out of
  // the means.
  const double valid = nodata + 1;
  const ConstGrid glacier = glacierPart.On() ? glacierPart.State()->glacier : nullptr;
  for (int row = rows.first; row <= rows.last; ++row) {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(row, c) || hruCopy.Skips(row, c)) continue;
      // The zone code serves as an index, which is valid only because Computed has already
      // excluded nodata.
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][c])];
      add(kStorageTable, row, c, zone, solid[row][c] + liquid[row][c]);
      add(kOutflowTable, row, c, zone, outflow[row][c]);
      add(kMeltOnlyTable, row, c, zone, meltOnly[row][c]);
      add(kDaysTable, row, c, zone, snowDays[row][c]);
      add(kAgeTable, row, c, zone, snowAge[row][c]);
      add(kSnowTable, row, c, zone, snowFraction[row][c]);
      add(kRainTable, row, c, zone, rainFraction[row][c]);
      add(kAlbedoTable, row, c, zone, albedo[row][c]);
      // One test stands for all three slide grids, so they must be held together or not at all.
      if (inputMass) {
        add(kInputMassTable, row, c, zone, inputMass[row][c]);
        add(kMobileMassTable, row, c, zone, mobileMass[row][c]);
        add(kDepositionTable, row, c, zone, deposition[row][c]);
      }
      if (permafrost)
        permafrost->table.table->AddCellValue(row, c, zone, permafrost->thawDepth[row][c], 1);
      // Glacierized cells carry no tracer.
      if (!glacier || !(std::clamp(glacier[row][c], 0.0, 1.0) > 0))
        AddTracerStatistics(row, c, zone);
      // Ends the cell for the other methods; a sum meant for all methods must go above this line.
      if (!settings.EnergyBalance()) continue;
      if (snowTemperature[row][c] > valid)
        add(kSnowTemperatureTable, row, c, zone, snowTemperature[row][c]);
      if (surfaceTemperature[row][c] > valid)
        add(kSurfaceTemperatureTable, row, c, zone, surfaceTemperature[row][c]);
    }
  }
}
