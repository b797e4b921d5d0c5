/*
 * Sets the surface routing module up, connects it to its suppliers and users, and takes it down
 * again; the routing numerics are only started from here. The constructor opens the hand-over
 * ports, then SetUp links grids, reads settings and builds tables, cell data and the active set,
 * each step reading what earlier ones stored. InitTracers comes later and allocates the runoff
 * arrays, so the total runoff can be asked for only after it. RunPhase maps the phases of a model
 * step to the module's methods, and FinishRun releases what both set-ups made. A switched-off
 * module skips nearly all of this through its tests of active.
 */
#include "surface/surfrout.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"

namespace {

// Works on a copy, so the caller's arguments keep their own module name while the base class is
// constructed with this module's.
SubModelArgs SurfaceRoutingBase(const SurfaceRoutingArgs& args) {
  SubModelArgs own = args.base;
  own.moduleName = surfaceroutingclass::kModuleName;
  return own;
}

// Replaces the first "%i" only: "_CONC_QD_%i_" with 2 gives "_CONC_QD_2_". The format must contain
// one, since without it find returns npos and replace throws std::out_of_range.
std::string Numbered(const char* format, int i) {
  return std::string(format).replace(std::string(format).find("%i"), 2, std::to_string(i));
}

// A river depth or width that is not a finite number >= 0 would pass as
// "no river" (a nan fails every comparison) or give a negative cross-section.
constexpr ValueCheck kRiverGridCheck = ValueCheck::AtLeast(0).WithCode(error_code::kGridRead);

}  // namespace

surfaceroutingclass::surfaceroutingclass(int& errorWord, const SurfaceRoutingArgs& args)
    : teilmodellklasse(SurfaceRoutingBase(args)),
      statisticsRegistry(args.statisticsRegistry),
      statisticsCapacity(args.statisticsCapacity) {
  SetDumpOptions(args.base.dump);
  // Opened before active is tested, so a switched-off module has its ports too and answers through
  // them that it is off.
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [this] {
    FindExchangeGrids();
    if (active == 0) return;
    SetUp();
  });
}

// The lambdas run at the hand-over, not here, so an offered value is the one current at that
// moment. They capture this, so the module must stay alive and in place as long as the ports are
// used. The on/off result of the setters is dropped on this path.
void surfaceroutingclass::OpenPorts() {
  // The runoff rows are made at the tracer set-up.
  Offer<double**>(
      "surface_total_runoff", [this] { return GetTotalRunoff(); }, PortReadiness::kAfterTracers);
  Offer<bool>("surface_routing_active", [this] { return IsActive() > 0; });
  Accept<ConstGrid>("soil_baseflow", [this](ConstGrid q) { SetBaseflow(q); });
  Accept<const double*>("direct_runoff_recession",
                        [this](const double* minutes) { SetDirectFlowRecession(minutes); });
  Accept<const double*>("interflow_recession",
                        [this](const double* minutes) { SetInterflowRecession(minutes); });
  Accept<const double*>("glacier_outflow",
                        [this](const double* outflow) { SetGlacierOutflow(outflow); });
  // Like every module's block, read after its tracer set-up.
  Accept<StateFile>(
      "state_file", [this](StateFile s) { ReadState(s.name, s.readMode); },
      PortReadiness::kAfterTracers);
}

void surfaceroutingclass::SetUp() {
  *log << "file "
       << "surfrout"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Hydrologic response units have no neighbouring cells to route between.
  if (hruSwitch != 0) {
    SwitchOff();
    return;
  }
  // Only 3 gives the switch a meaning beyond "on".
  if (active > 0 && active != 1 && active != 3)
    WarnValueMeaning(*log, "flow control parameter", name, active, "0, 1 or 3",
                     "on, with exchange between all valid neighbours (as 1)");
  RefuseGlaciers();
  LookUpTogether([this] { LinkInputGrids(); });
  settings = ReadSurfaceRoutingSettings(*this);
  // The interval is in minutes and the inner step in seconds: 60 min in 4 sub-steps gives 900 s.
  innerStep = timeInterval / subStepCount * 60;
  // Without sub-steps nothing routes, and the bounds have no step to divide.
  if (subStepCount > 0) FitSubStepBounds(*this, innerStep, settings);
  controlFile.Close();
  RegisterGrids();
  CreateTables();
  // Copies the settings into the cell data, so it has to follow both the reading of the section
  // and the fitting of the sub-step bounds.
  LookUpTogether([this] { LinkLateGrids(); });
  // Once every late grid is known to exist.
  for (const char* river : {"river_depth", "river_width"})
    RequireGridValues(RequireDeclared(river).Index(), kRiverGridCheck);
  // Needs cells.method from LinkLateGrids; SetUpActiveSet in turn takes a non-empty fixedPaths as
  // the sign that method 1 or 2 is in use.
  KeepFixedPaths();
  SetUpActiveSet();
  // Record 0 is kept beside the subbasins 1..nzones, hence the extra element here and in the loop
  // that starts at 0.
  before.assign(static_cast<std::size_t>(nzones) + 1, ZoneRecord{});
  for (int z = 0; z <= nzones; ++z) {
    ZoneRecord& b = before[static_cast<std::size_t>(z)];
    b.zonenwert = zoneTable[z].zonenwert;
    b.rel = zoneTable[z].rel;
    b.RelCellSum = zoneTable[z].RelCellSum;
  }
  // The other three sets start as copies, so all four carry the same zone values and cell sums for
  // each subbasin.
  after = river = riverStart = before;
  losses.assign(static_cast<std::size_t>(nzones) + 1, 0.0);
  // Stays last: an exception in any step above leaves the module not marked as initialised.
  SetInitialised(1);
}

// Either grid alone is enough to refuse the run. The grid ice_firn is not tested here;
// LinkInputGrids takes it as an optional input.
void surfaceroutingclass::RefuseGlaciers() {
  if (!FindDeclared("GlacierizedCells") && !FindDeclared("GlacierCodes")) return;
  Fatal(*log, error_code::kUsage,
        "error: Surface routing module cannot be used when glacier model is active. Remove grids "
        "for glacier codes and glaciated cell fractions from the grid list");
}

void surfaceroutingclass::LinkInputGrids() {
  surface_routing::SurfaceCells& s = cells;
  s.z = RequireDeclared("[elevation_model]").Data();
  // Without a multilayer table, or with an empty one, there is one layer; otherwise the first
  // table entry sets the count for the whole grid.
  int layers = 1;
  if (multilayerLanduseTable && !multilayerLanduseTable->empty())
    layers = (*multilayerLanduseTable)[0].layerCount;
  // Layers count from 1 and element 0 stays null: 3 layers give 4 elements, and LanduseLayers
  // subtracts the extra one again.
  s.landuse.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  coverage.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  for (int k = 1; k <= layers; ++k) {
    s.landuse[static_cast<std::size_t>(k)] = RequireDeclared("landuse" + std::to_string(k)).Data();
    coverage[static_cast<std::size_t>(k)] =
        RequireDeclared("vegetation_coverage_degree" + std::to_string(k)).Data();
  }
  soilTypes = RequireDeclared("soil_types").Data();
  s.surfaceStorage = RequireWritable("SurfStorSiltingUp").Data();
  if (const GridView ice = FindDeclared("ice_firn")) iceFirn = ice.Data();
}

void surfaceroutingclass::LinkLateGrids() {
  surface_routing::SurfaceCells& s = cells;
  directFlow = RequireWritable("directflow").Data();
  interflowGrid = RequireDeclared("interflow").Data();
  s.riverDepth = RequireDeclared("river_depth").Data();
  s.riverWidth = RequireDeclared("river_width").Data();
  riverLinks = RequireDeclared("river_links").Data();
  flowTimesGrid = FindDeclared("flow_times");
  flowTimes = flowTimesGrid.Data();
  // The cell sizes are required only where relative cell areas are given; otherwise both pointers
  // stay null, which readers must allow for.
  if (FindDeclared("RelCellArea")) {
    cellSizeX = RequireDeclared("CellSizeX").Data();
    cellSizeY = RequireDeclared("CellSizeY").Data();
  }
  // The silting-up model registers its grids before this module's set-up.
  siltingUpRunoff = FindDeclared("DirectRunoffSiltingUp");
  // Copied by value for the cell loops: a setting changed after this point does not reach cells.
  s.nrows = nrows;
  s.ncols = ncols;
  s.w = cellsize;
  s.nodata = nodata;
  s.method = settings.method;
  s.zone = zoneGrid;
  s.landuseTable = landuseTable;
  s.dtMin = settings.shortestStep;
  s.dtMax = settings.longestStep;
  s.velocityError = settings.velocityError;
  s.velocitySteps = settings.velocitySteps;
  s.wakeError = settings.wakeError;
  s.wakeSteps = settings.wakeSteps;
  s.cropDepth = settings.cropDepth;
  s.concentration = settings.concentration;
  s.log = log;
}

// One byte for each own cell, 0 meaning not found yet. Rows are ncols + 1 long so that FixedPath
// can add the column without a shift: with own rows 11 to 20 and 50 columns there are 510 bytes,
// and cell (12, 3) is byte 1 * 51 + 3 = 54.
void surfaceroutingclass::KeepFixedPaths() {
  if (cells.method != 1 && cells.method != 2) return;
  const RowRange own = OwnRows(*this);
  fixedPaths.assign(
      static_cast<std::size_t>(own.last - own.first + 1) * static_cast<std::size_t>(ncols + 1), 0);
  // Points into the vector's buffer, so fixedPaths must not be resized while cells refers to it.
  cells.fixedPaths = fixedPaths.data();
  cells.fixedPathsFirstRow = own.first;
}

void surfaceroutingclass::SetUpActiveSet() {
  if (fixedPaths.empty()) return;
  const RowRange own = OwnRows(*this);
  const auto rows = static_cast<std::size_t>(own.last - own.first + 1);
  // First column 1 and last column 0 is the empty range: no cell of the row is active yet.
  restless.assign(rows, RowRange{1, 0});
  nextRestless = restless;
  // foreign[r - own.first + 1] for the rows from own.first - 1 to own.last + 1.
  std::vector<char> foreign(rows + 2, 0);
  // Clamped to the grid, so the slot of a row beyond the top or bottom edge stays 0.
  for (int r = std::max(1, own.first - 1); r <= std::min(nrows, own.last + 1); ++r) {
    // In a row beside the own ones every valid cell counts as foreign; in an own row only those
    // that OwnedValid rejects do.
    const bool ownRow = r >= own.first && r <= own.last;
    for (int c = 1; c <= ncols; ++c)
      if (zoneGrid[r][c] != nodata && !(ownRow && OwnedValid(r, c)))
        foreign[static_cast<std::size_t>(r - own.first + 1)] = 1;
  }
  // Own row own.first + i has its mark in foreign[i + 1], so i, i + 1 and i + 2 are the row above,
  // the row itself and the row below. With own.first = 11, i = 0 reads the rows 10, 11 and 12.
  nearForeign.assign(rows, 0);
  for (std::size_t i = 0; i < rows; ++i)
    nearForeign[i] = foreign[i] || foreign[i + 1] || foreign[i + 2];
  // Every process of a divided run exchanges the marks, so that all post the
  // same halo fields.
  if (processCount <= 1 || !mpiRegions) return;
  const RowRange halo = OwnRows(*this, true);
  // Covers the halo rows as well; FinishRun must free it with the same range.
  activeMarks = NewCellGrid(halo);
}

void surfaceroutingclass::CreateTables() {
  struct Table {
    SurfaceRoutingOutput* output;
    const char* label;
    int decimals;
  };
  // The order must be that of SurfaceRoutingTable, because Table and TableRecords use the enum
  // value as the index.
  const Table list[kTables] = {
      {&settings.directRunoff, "Direct_Discharge_Surface_Routing", 5},
      {&settings.interflow, "Interflow_Surface_Routing", 5},
      {&settings.baseflow, "Baseflow_Surface_Routing", 5},
      {&settings.totalRunoff, "Total_Runoff_Surface_Routing", 6},
      {&settings.surfaceStorage, "Surface_Storage_in_SurfaceRouting_Module", 6},
  };
  for (int t = 0; t < kTables; ++t) {
    std::vector<ZoneRecord>& records = tableRecords[t];
    records.assign(static_cast<std::size_t>(nzones) + 1, ZoneRecord{});
    for (int z = 0; z <= nzones; ++z) {
      records[static_cast<std::size_t>(z)].zonenwert = zoneTable[z].zonenwert;
      records[static_cast<std::size_t>(z)].rel = zoneTable[z].rel;
      records[static_cast<std::size_t>(z)].RelCellSum = zoneTable[z].RelCellSum;
    }
    int failure = 0;
    // The table joins the name to the output directory; the settings keep it as read.
    std::string fileName = list[t].output->fileName;
    // The table receives the records as a bare pointer. FinishRun therefore finishes and resets
    // the tables before it clears the records, and the vectors should not be resized in between.
    tables[t] = std::make_unique<zonalstatistic>(
        failure, log, statisticsRegistry, statisticsCapacity, relCellArea, nrows, ncols,
        records.data(), nzones, list[t].output->code, list[t].decimals, fileName, outputDirectory,
        listedZoneCount, listedZones);
    // Thrown as a plain int for the CatchIntoErrorWord around the set-up, as InitTracers does with
    // its baseWord.
    if (failure != 0) throw failure;
    tables[t]->WriteHeader(list[t].label, name, statisticsRegistry, statisticsCapacity);
  }
}

// --- tracers ------------------------------------------------------------------

void surfaceroutingclass::InitTracers(int& errorWord, int count, TracerTable* table,
                                      StatisticsEntry* registry, int capacity) {
  CatchIntoErrorWord(*this, errorWord, [&] {
    if (active == 0) return;
    int baseWord = 0;
    teilmodellklasse::InitTracers(baseWord, count, table, registry, capacity);
    // The surface water's solutes are the silting-up model's where it has
    // them, else this module's own store: then a warm start reads them with
    // the storage grids.
    const bool given = tracerCount >= 1 && FindWritable("concstor_tracer_1_SiltingUpModel");
    tracerStates.SetUp(baseWord, registry, capacity, settings.readMode == 1 && !given);
    if (baseWord != 0) throw baseWord;
    InitFlowTimeZones();
    // Tracers count from 1, so slot 0 of the concentration lists stays empty: 2 tracers give 3
    // slots.
    const auto slots = static_cast<std::size_t>(tracerCount) + 1;
    directConcentration.assign(slots, nullptr);
    interflowConcentration.assign(slots, nullptr);
    storageConcentration.assign(slots, nullptr);
    storageConcentrationEntry.assign(slots, 0);
    storageConcentrationGrid.assign(slots, WritableGrid{});
    tracerInflow.assign(slots, 0.0);
    startConcentration.assign(slots, nullptr);
    // The start concentrations include the halo rows because a cell's inflows carry the
    // concentrations of neighbours that may belong to another process.
    const RowRange halo = OwnRows(*this, true);
    for (std::size_t i = 1; i < slots; ++i) startConcentration[i] = NewCellGrid(halo);
    if (tracerCount >= 1) {
      NextEntry();
      // Assumed true first; LinkTracerGrids clears it at the first tracer that uses the module's
      // own store, so it stays true only if every tracer's grid was given.
      storageConcentrationFromRegistry = true;
      for (int i = 1; i <= tracerCount; ++i)
        LinkTracerGrids(i, tracerStates[static_cast<std::size_t>(i)]);
    }
    // Also needed without tracers: row 0 of the runoff arrays exists even when tracerCount is 0.
    AllocateRunoffArrays();
  });
}

void surfaceroutingclass::LinkTracerGrids(int i, const TracerState& state) {
  const auto k = static_cast<std::size_t>(i);
  directConcentration[k] = RequireWritable(Numbered("_CONC_QD_%i_", i)).Data();
  interflowConcentration[k] = RequireDeclared(Numbered("_CONC_QI_%i_", i)).Data();
  const std::string storage = "concstor_tracer_" + std::to_string(i) + "_SiltingUpModel";
  // A given grid is used in place and marked with entry -1; otherwise the pointer, grid and entry
  // all come from the module's own tracer store.
  if (const WritableGrid given = FindWritable(storage)) {
    storageConcentration[k] = given.Data();
    storageConcentrationGrid[k] = given;
    storageConcentrationEntry[k] = -1;
    return;
  }
  storageConcentrationFromRegistry = false;
  storageConcentration[k] = state.storage;
  storageConcentrationGrid[k] = OwnGrid(state.storageEntry);
  storageConcentrationEntry[k] = state.storageEntry;
}

void surfaceroutingclass::AllocateRunoffArrays() {
  const auto tracers = static_cast<std::size_t>(tracerCount) + 1;
  const std::vector<double> zeros(static_cast<std::size_t>(nzones) + 1, 0.0);
  for (auto* a : {&qd, &qdd, &qi, &qii, &qg}) a->assign(tracers, zeros);
  qgRows.assign(tracers, nullptr);
  // The rows point into the buffers of qg, so a change in size of qg or of one of its vectors
  // would leave qgRows dangling.
  for (std::size_t t = 0; t < tracers; ++t) qgRows[t] = qg[t].data();
}

// The concentration lists hold borrowed pointers and are merely cleared, while the start
// concentrations were allocated here and are freed over the same halo rows. Once they are cleared,
// a repeated call finds no matrix left to free.
void surfaceroutingclass::FreeTracers() {
  if (active == 0) return;
  directConcentration.clear();
  interflowConcentration.clear();
  storageConcentration.clear();
  storageConcentrationEntry.clear();
  storageConcentrationGrid.clear();
  const RowRange halo = OwnRows(*this, true);
  for (std::size_t i = 1; i < startConcentration.size(); ++i)
    FreeMatrix(startConcentration[i], halo.first, halo.last, 1, ncols, nrows);
  startConcentration.clear();
  for (auto* a : {&qd, &qdd, &qi, &qii, &qg}) a->clear();
  qgRows.clear();
  zoneQD.clear();
  zoneQI.clear();
  tracerStates.Free();
  teilmodellklasse::FreeTracers();
}

// --- wiring -------------------------------------------------------------------

double** surfaceroutingclass::GetTotalRunoff() {
  if (active == 0) return nullptr;
  if (qgRows.empty())
    Fatal(*log, error_code::kTotalRunoffNotSet,
          "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
          "programmers error!)");
  // Valid until FreeTracers clears qg; a receiver must not use the rows after that.
  return qgRows.data();
}

// Keeps the pointer, not the values, as do the recession and glacier setters below: the caller's
// array has to outlive its use here, and later changes to it are seen.
bool surfaceroutingclass::SetBaseflow(ConstGrid baseflow) {
  if (active != 0) baseflowArray = baseflow;
  return active != 0;
}

// Copies the values, unlike the pointer setters. The source needs a row for each tracer
// 0..tracerCount with nzones + 1 values. A null source, or a call before the tracer set-up when qi
// is still empty, copies nothing and still returns true.
bool surfaceroutingclass::SetInterflowArray(double** interflow) {
  if (active == 0) return false;
  for (std::size_t t = 0; interflow && t < qi.size(); ++t)
    for (std::size_t s = 0; s < qi[t].size(); ++s) qi[t][s] = interflow[t][s];
  return true;
}

bool surfaceroutingclass::SetDirectFlowArray(double** directFlowArray) {
  if (active == 0) return false;
  for (std::size_t t = 0; directFlowArray && t < qd.size(); ++t)
    for (std::size_t s = 0; s < qd[t].size(); ++s) qd[t][s] = directFlowArray[t][s];
  return true;
}

bool surfaceroutingclass::SetDirectFlowRecession(const double* minutes) {
  if (active != 0) directRecession = minutes;
  return active != 0;
}

bool surfaceroutingclass::SetGlacierOutflow(const double* outflow) {
  if (active != 0) glacierOutflow = outflow;
  return active != 0;
}

bool surfaceroutingclass::SetInterflowRecession(const double* minutes) {
  if (active != 0) interflowRecession = minutes;
  return active != 0;
}

// --- steps --------------------------------------------------------------------

void surfaceroutingclass::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  // The phase alone decides; active is not tested here. The end of the step needs no date, and
  // phases not listed do nothing.
  switch (phase) {
    case StepPhase::kBeginStep:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStep:
      return RunStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kEndStep:
      return RouteSubbasinFlows();
    default:
      return;
  }
}

void surfaceroutingclass::FlushStatistics() {
  if (active == 0) return;
  // A table pointer is null before CreateTables and after FinishRun, so the test lets a flush come
  // at either time.
  for (const auto& t : tables)
    if (t) t->FlushRows();
  for (std::size_t i = 1; i < tracerStates.size(); ++i)
    if (tracerStates[i].statistic) tracerStates[i].statistic->FlushRows();
}

// Tracers go first, while the grids they may refer to still exist. The loop over owned works from
// the back and ends only because ReleaseOwned takes the released entry off the list.
void surfaceroutingclass::FinishRun(bool /*append*/) {
  if (active != 0) {
    FreeTracers();
    for (auto& t : tables) {
      if (t) t->Finish();
      t.reset();
    }
    for (auto& records : tableRecords) records.clear();
    before.clear();
    after.clear();
    river.clear();
    losses.clear();
    while (!owned.empty()) ReleaseOwned(owned.back().entry);
    cells.landuse.clear();
    // Nulled before the vector is cleared, so that FixedPath returns null instead of an address in
    // a dead buffer.
    cells.fixedPaths = nullptr;
    fixedPaths.clear();
    restless.clear();
    nextRestless.clear();
    nearForeign.clear();
    if (activeMarks) {
      const RowRange halo = OwnRows(*this, true);
      FreeMatrix(activeMarks, halo.first, halo.last, 1, ncols, nrows);
      activeMarks = nullptr;
    }
    coverage.clear();
  }
  // Runs for a switched-off module too.
  Cleanup();
}
