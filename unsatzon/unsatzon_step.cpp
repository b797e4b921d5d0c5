// The step of the unsaturated zone: the tracer set-up that makes the
// runoff generation's zones and arrays, the start of every step, the
// sub-steps (the soil columns, the member cells, the runoff collection) and
// the end of the step with its tables and outputs.
#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "unsatzon/unsatzon.h"

// Sets up the tracers and what depends on their number, also when there are none. Failures inside
// the block are meant for errorWord, which stays 0 for an inactive model or a set-up that
// succeeds.
void unsatzonmodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                       StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (active == 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    // A negative count is taken as no tracers.
    SetTracers(std::max(count, 0), table);
    // The step grids and tables are looked up with the flow-time zones.
    if (groundwaterFlowActive != 0) RegisterRiverExchange();
    InitFlowTimeZones();
    if (tracerCount > 0)
      solutes.SetUp(registry, capacity, soilZoneTable, soilZoneCount, settings.storageReadMode == 1,
                    groundwaterFlowActive != 0);
    if (groundwaterFlowActive != 0) {
      // One entry more than there are zones, so that the zone numbers 1 to soilZoneCount can be
      // used as indices. The raw pointer is taken after the assign, which may move the storage.
      riverflowTable.assign(static_cast<std::size_t>(soilZoneCount) + 1, RiverflowEntry{});
      riverflow = riverflowTable.data();
    }
    if (tracerCount > 0) solutes.StartTopConcentrations();
    runoff.Start();
    // The stored zones and reservoirs replace those just set up.
    if (settings.storageReadMode == 1) ReadUnsatzonState();
    // Comes last, since BeginStep demands readiness: a set-up that failed on the way never reaches
    // this mark.
    runoff.MarkReady();
  });
}

void unsatzonmodellklasse::FreeTracers() {
  if (initialised != 0) points.FlushTracers();
  points.DropTracers();
  solutes.Free();
  runoff.Free();
  // The pointer is reset only when the table here was filled, and the test must precede the clear,
  // after which the table is always empty.
  if (!riverflowTable.empty()) riverflow = nullptr;
  riverflowTable.clear();
}

void unsatzonmodellklasse::InitFlowTimeZones() {
  if (active == 0) return;
  *log << "looking for longest flow travel time"
       << "[end-entry]";
  if (!stepGrids) ResolveStepGrids();
  irrigationAmounts = LinkedIfPresent("irrigation_amounts");
  // Collective: the member cells without a unit are counted over all
  // processes and named once.
  if (!hruCopy.Built()) hruCopy.Build(*this, zoneGrid, name);
  statistics.ResolveStepTables();
  runoff.BuildFlowTimeZones();
}

// Logs the step's date at the chosen interval: 0 or less is silent, 1 logs each step, and a larger
// one logs when the hour at the step's end is a multiple of it. With interval 6 and an end one
// hour after the date, hour 11 gives 12 and is logged, hour 12 gives 13 and is not.
void unsatzonmodellklasse::Announce(const ModelDate& date) {
  const int interval = GetLogInterval();
  if (interval <= 0) return;
  const std::int64_t stepEnd = date.hour + static_cast<std::int64_t>(GetMinToIntEndHours());
  if (interval != 1 && stepEnd % interval != 0) return;
  log->SetWidth(20);
  *log << name << " " << date.day << "." << date.month << "." << date.year << " " << date.hour
       << ". h "
       << "(time of meteo data)" << configTag << "[end-entry]";
}

// Opens a step that may hold several calls of RunStep. The date is set first because the log line
// and, later, the tables and point outputs take it from currentDate.
void unsatzonmodellklasse::BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                     std::int64_t year) {
  if (active == 0) return;
  runoff.RequireReady("Qg");
  SetCurrentDate(ModelDate{hour, day, month, year});
  // With the counter at 0 the first RunStep finds no previous sub-step to collect.
  subStepsRun = 0;
  Announce(currentDate);
  TakePumpedGroundwater();
  runoff.Shift();
  statistics.BeginStep();
  solutes.BeginStep();
}

void unsatzonmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                   std::int64_t year) {
  if (active == 0) return;
  const ModelDate date{hour, day, month, year};
  // The grids still hold the previous sub-step, as the other models left them.
  if (subStepsRun++ > 0) {
    stepOutputs.AddSubStep(OutputChoices());
    runoff.CollectHandedOn(*stepGrids);
  }
  SolveSoilColumns(balanceTrace, &date);
  // The member cells must be filled between solving and collecting: they are not solved
  // themselves, and the collection would otherwise take their old values.
  CopyMasterHRUResults();
  CollectRunoff();
  if (points.Here())
    points.AppendStep(currentDate, {qDown.Data(), theta, hydraulicHeads, soilHeat.Temperatures(),
                                    &SoilAt(settings.controlRow, settings.controlColumn)});
}

// Gives the member cells the results of the cell computed for them. The copy is built here if the
// tracer set-up has not done so.
void unsatzonmodellklasse::CopyMasterHRUResults() {
  if (hruSwitch == 0) return;
  if (!hruCopy.Built()) hruCopy.Build(*this, zoneGrid, name);
  const SoilStepGrids& g = *stepGrids;
  // Grids of options that are switched off are null and are passed over. Ponding is listed only
  // with a maximum ponding grid, so a result added to the model needs its own entry here.
  for (Grid grid : {g.directflow,
                    g.interflow,
                    g.recharge,
                    g.capillaryRise,
                    g.percolation,
                    g.infiltrationExcess,
                    g.infiltration,
                    g.macropore,
                    g.drainageFlow,
                    g.riverInfiltration,
                    g.riverExfiltration,
                    g.substeps,
                    g.storageCoefficient,
                    g.sb1,
                    g.sb2,
                    g.rootZoneSuction,
                    g.root,
                    baseflow,
                    groundwaterLevel,
                    groundwaterDistance,
                    thetaInGroundwaterLevel,
                    maxPonding ? ponding : nullptr})
    if (grid) hruCopy.Apply(grid);
  // The downward flux takes part only when it is held whole; otherwise a null takes its place and
  // is skipped.
  for (Stack stack : {theta, geodeticHeads, hydraulicHeads, qDown.Whole() ? qDown.Data() : nullptr,
                      soilHeat.Temperatures()})
    if (stack) hruCopy.ApplyStack(stack, maxSoilLayers);
  // The layered snow pack: members are not computed, so their layers would
  // keep the pack they started with.
  const SnowLayerStackSet& snow = snowPack.Stacks();
  // These stacks are as deep as the snow pack's layers, not the soil's, hence the other layer
  // count.
  for (Stack stack : {snow.solid, snow.liquid, snow.temperature, snow.theta, snow.heads,
                      snow.heights, snow.flux, snow.thickness, snow.density})
    if (stack) hruCopy.ApplyStack(stack, snowPack.MaxLayers());
  if (snow.upperIndex) hruCopy.Apply(snow.upperIndex);
  // Starts at 1, because the results of the water, number 0, are among the grids copied above.
  for (int t = 1; t <= tracerCount; ++t) {
    const UnsatzonSolute& solute = solutes.At(t);
    hruCopy.Apply(solute.direct);
    hruCopy.Apply(solute.interflow);
    hruCopy.ApplyStack(solute.profile, maxSoilLayers);
  }
}

void unsatzonmodellklasse::CollectRunoff() {
  if (!stepGrids) ResolveStepGrids();
  runoff.Collect(*stepGrids);
}

// The date arguments are ignored in favour of currentDate, which BeginStep set.
void unsatzonmodellklasse::EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  if (active == 0) return;
  // Takes the last sub-step, which no further RunStep collects, and must do so before the runoff
  // ends its step.
  if (stepGrids) runoff.CollectHandedOn(*stepGrids);
  runoff.EndStep();
  statistics.EndStep(currentDate, groundwaterFlowActive != 0);
  stepOutputs.Write(OutputChoices());
  if (tracerCount <= 0) return;
  // The mixing comes before the solutes end their step, as they are handed the runoff's subbasins
  // there.
  runoff.MixTracers();
  solutes.EndStep(runoff.Subbasins(), currentDate);
}

// The values are matched by position with the members of StepOutputChoices. Soil temperature
// counts only when it is active and has a method above 0.
StepOutputChoices unsatzonmodellklasse::OutputChoices() const {
  return {groundwaterFlowActive != 0, drainageDepth != nullptr, maxPonding != nullptr,
          soilHeat.Settings().Active() && soilHeat.Settings().method > 0,
          snowPack.Settings().Active()};
}

void unsatzonmodellklasse::FlushBuffers() {
  if (active == 0) return;
  points.FlushAll();
  statistics.FlushRows();
  solutes.FlushRows();
}
