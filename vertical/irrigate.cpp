#include "vertical/irrigate.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "vertical/irrigation_demand.h"
#include "vertical/upstream_order.h"

namespace {

SubModelArgs IrrigationArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = irrigationclass::kModuleName;
  return own;
}

constexpr const char* kRoutingNeeded =
    "if irrigation is modelled, also routing has to be modelled!";

}  // namespace

irrigationclass::irrigationclass(int& errorWord, const SubModelArgs& args,
                                 const IrrigationTable* table, StatisticsEntry* statisticsRegistry,
                                 int statisticsCapacity)
    : teilmodellklasse(IrrigationArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord,
                     [&] { SetUp(table, statisticsRegistry, statisticsCapacity); });
}

void irrigationclass::SetUp(const IrrigationTable* table, StatisticsEntry* registry, int capacity) {
  if (active == 0) return;
  if (hruSwitch != 0) {
    // Inactive among hydrologic response units: nothing of the section is
    // read.
    controlFile.Close();
    return;
  }
  *log << "file irrigate, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  FindExchangeGrids();
  table_ = table;
  entryCount_ = table && !table->empty() ? static_cast<int>(table->size()) - 1 : 0;
  ReadParameterPair(controlFile, groundwaterFile_.name, groundwaterFile_.code,
                    "Name des GWSTANDstatfiles fuer ");
  ReadParameterPair(controlFile, surfaceFile_.name, surfaceFile_.code,
                    "Name des GWSTANDstatfiles fuer ");
  controlFile.Close();
  LinkGrids();
  MakeTable(groundwaterTable_, groundwaterZones_, groundwaterFile_, kGroundwaterLabel, registry,
            capacity);
  MakeTable(surfaceTable_, surfaceZones_, surfaceFile_, kSurfaceLabel, registry, capacity);
  if (processNumber == 0) held_ = WholeMatrix(0.0);
}

bool irrigationclass::Divided() { return processCount > 1 && FindExchangeGrids(); }

void irrigationclass::LinkGrids() {
  precipitationEntry_ = RequireGrid("precipitation");
  codesEntry_ = RequireGrid("irrigation_codes");
  pumpingEntry_ = RequireGrid("Max_Pumping");
  amountsEntry_ = RequireGrid("irrigation_amounts");
  sb1Entry_ = RequireGrid("SB_1_grid");
  sbLowEntry_ = RequireGrid("SBLOW_grid");
  sbHighEntry_ = RequireGrid("SBHIGH_grid");
  ratioEntry_ = RequireGrid("ETR2ETP");
  rootEntry_ = RequireGrid("root_depth1");
  if (!relCellArea)
    if (const int i = FindGrid("RelCellArea")) relCellArea = grids[i].grid;
}

void irrigationclass::MakeTable(std::unique_ptr<zonalstatistic>& table,
                                std::vector<ZoneRecord>& zones, TableFile& file, const char* label,
                                StatisticsEntry* registry, int capacity) {
  zones.assign(static_cast<std::size_t>(nzones) + 1, ZoneRecord{});
  for (int z = 0; z <= nzones; ++z) {
    zones[static_cast<std::size_t>(z)].zonenwert = zoneTable[z].zonenwert;
    zones[static_cast<std::size_t>(z)].rel = zoneTable[z].rel;
  }
  int failure = 0;
  table = std::make_unique<zonalstatistic>(failure, log, registry, capacity, relCellArea, nrows,
                                           ncols, zones.data(), nzones, file.code, 4, file.name,
                                           outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  table->WriteHeader(label, name, registry, capacity);
}

Grid irrigationclass::WholeMatrix(double validValue) {
  const Grid g = matrix(1, nrows, 1, ncols, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) g[r][c] = zoneGrid[r][c] == nodata ? nodata : validValue;
  return g;
}

void irrigationclass::SetTotalRunoffArray(double** runoff) {
  if (active != 0) totalRunoff = runoff;
}

void irrigationclass::SetRiverflowTable(RiverflowEntry* table) {
  if (active != 0) riverflowTable = table;
}

void irrigationclass::SetMaxIrrigationArrays(double** fromRivers, double** fromReservoirs) {
  if (active == 0) return;
  if (processNumber != 0 && !fromRivers && !fromReservoirs) {
    // The routing runs on process 0 alone; the copies land here.
    const std::size_t n = static_cast<std::size_t>(nzones) + 1;
    receivedRiver_.assign(n, 0.0);
    receivedReservoir_.assign(n, 0.0);
    receivedRows_ = {receivedRiver_.data(), receivedReservoir_.data()};
    fromRivers = &receivedRows_[0];
    fromReservoirs = &receivedRows_[1];
  }
  if (!fromRivers || !fromReservoirs)
    Fatal(*log, kRoutingMissing, kRoutingNeeded,
          !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                      : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTargets(RoutingTargets* targets) {
  if (active == 0 || (!targets && processNumber != 0)) return;
  if (!targets)
    Fatal(*log, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled! ",
          "\n(Adress of array routing-target is NULL)\n");
  routingTargets = targets;
  if (Computes()) BuildSupply();
}

void irrigationclass::SetAbfrelArray(AreaShares* shares) {
  if (active == 0 || (!shares && processNumber != 0)) return;
  if (!shares)
    Fatal(*log, kRoutingMissing, kRoutingNeeded, " \n(Adress of array abfrel is NULL)\n");
  abfrel = shares;
}

// Every subbasin withdraws once, after all subbasins upstream of it, so
// that each finds its river lowered by everything taken above it.
void irrigationclass::BuildSupply() {
  const std::vector<int>& downstream = routingTargets->downstream;
  UpstreamOrder order = OrderUpstreamFirst(downstream, nzones);
  if (order.cycleMember != 0)
    Fatal(*log, kCyclicDownstreamMap, "the downstream map of the routing has a cycle: subbasin ",
          zoneTable[order.cycleMember].zonenwert,
          " drains back into itself; irrigation cannot follow its water downstream");
  std::vector<double> shares(static_cast<std::size_t>(nzones) + 1, 0.0);
  for (int z = 1; z <= nzones; ++z) shares[static_cast<std::size_t>(z)] = zoneTable[z].rel;
  supply_ = std::make_unique<IrrigationSupply>(std::move(shares), zoneTable[0].rel, downstream,
                                               std::move(order.order));
}

void irrigationclass::LinkSoilTracerStorage() {
  if (!Computes() || tracerCount <= 0) return;
  soilTracer_.assign(static_cast<std::size_t>(tracerCount) + 1, SoilTracer{});
  for (int t = 1; t <= tracerCount; ++t) {
    SoilTracer& s = soilTracer_[static_cast<std::size_t>(t)];
    const std::string n = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
    s.entry = FindGrid(n, true);
    const GridEntry* e = s.entry > 0 ? &grids[s.entry] : nullptr;
    // A soil model that keeps no stack for the tracer offers its layer-1
    // concentration grid alone.
    s.fromStack = e && e->stack && (*tracerTable)[static_cast<std::size_t>(t)].evaporating == 1;
    const bool present = e && (s.fromStack || e->grid);
    if (!present) RequireGrid(n);
  }
}

void irrigationclass::InitTracers(int& errorWord, int count, TracerTable* table,
                                  StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (!Computes()) return;
  teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
  if (errorWord != 0) return;
  tracerInputEntry_.assign(static_cast<std::size_t>(tracerCount) + 1, 0);
  step_.tracerInput.assign(static_cast<std::size_t>(tracerCount) + 1, WholeGrid{});
  for (int t = 1; t <= tracerCount; ++t)
    tracerInputEntry_[static_cast<std::size_t>(t)] =
        RequireGrid("concflux_tracer_" + std::to_string(t) + "_input");
}

void irrigationclass::FreeTracers() {
  if (!Computes()) return;
  teilmodellklasse::FreeTracers();
  soilTracer_.clear();
  tracerInputEntry_.clear();
}

void irrigationclass::FlushStatistics() {
  if (!Computes()) return;
  for (zonalstatistic* t : {groundwaterTable_.get(), surfaceTable_.get()})
    if (t) t->FlushRows();
  for (const TracerState& t : tracerStates)
    if (t.statistic) t.statistic->FlushRows();
}

void irrigationclass::Cleanup() {
  if (Computes()) {
    for (auto* t : {&groundwaterTable_, &surfaceTable_}) {
      if (*t) (*t)->Finish();
      t->reset();
    }
    groundwaterZones_.clear();
    surfaceZones_.clear();
    for (Grid* g : {&held_, &applied_}) {
      if (*g) FreeMatrix(*g, 1, nrows, 1, ncols, nrows);
      *g = nullptr;
    }
    sbLow_.Release(*this);
    sbHigh_.Release(*this);
  }
  modelobject::Cleanup();
}

void irrigationclass::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                              std::int64_t year) {
  if (!Computes()) return;
  if (!maxirrig || !maxirrigFromReservoirs || (processNumber == 0 && !supply_))
    Fatal(*log, kRoutingMissing, kRoutingNeeded,
          "\n(the routing's arrays were never handed over)\n");
  teilmodellklasse::RunStep(hour, day, month, year);
  BeginTables();
  if (!preparedForSteps_) {
    sbLow_.Gather(*this, sbLowEntry_);
    sbHigh_.Gather(*this, sbHighEntry_);
    if (processNumber == 0 && Divided()) applied_ = WholeMatrix(0.0);
    if (soilTracer_.empty()) LinkSoilTracerStorage();
    preparedForSteps_ = true;
  }
  GatherStep();
  if (processNumber == 0) {
    DemandPass(month, day);
    supply_->Serve(surfaceZones_.data(), maxirrig[0], maxirrigFromReservoirs[0], riverflowTable,
                   timeInterval);
    ApplyPass();
  }
  ScatterStep();
  ReleaseStep();
  OutputRegistryGrid(amountsEntry_);
  EndTables(year, month, day, hour);
  ShareRoutingArrays();
}

void irrigationclass::BeginTables() {
  for (const TracerState& t : tracerStates)
    if (t.statistic) t.statistic->BeginStep();
  groundwaterTable_->BeginStep();
  surfaceTable_->BeginStep();
  // The demand table holds the step's sums even when its file is off.
  for (ZoneRecord& z : surfaceZones_) z.n = z.sx = z.RelCellSum = 0;
}

void irrigationclass::GatherStep() {
  step_.precipitation.Gather(*this, precipitationEntry_);
  step_.pumping.Gather(*this, pumpingEntry_);
  step_.sb1.Gather(*this, sb1Entry_);
  step_.ratio.Gather(*this, ratioEntry_);
  step_.root.Gather(*this, rootEntry_);
  for (int t = 1; t <= tracerCount; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    step_.tracerInput[i].Gather(*this, tracerInputEntry_[i]);
    MPIGatherGrid(tracerStates[i].fluxEntry, nullptr);
    SoilTracer& s = soilTracer_[i];
    if (s.fromStack)
      s.stack.Gather(*this, s.entry);
    else
      s.grid.Gather(*this, s.entry);
  }
}

void irrigationclass::ReleaseStep() {
  for (WholeGrid* g : {&step_.precipitation, &step_.pumping, &step_.sb1, &step_.ratio, &step_.root})
    g->Release(*this);
  for (int t = 1; t <= tracerCount; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    step_.tracerInput[i].Release(*this);
    soilTracer_[i].stack.Release(*this);
    soilTracer_[i].grid.Release(*this);
  }
}

int irrigationclass::Position(int row, int column) const {
  return static_cast<int>(grids[codesEntry_].grid[row][column]);
}

// Weighted as the statistics tables weigh a cell, so that sum / weight sum
// is the mean in mm over the subbasin.
void irrigationclass::AddSurface(int row, int column, int zone, double amount) {
  ZoneRecord& z = surfaceZones_[static_cast<std::size_t>(zone)];
  const double g = relCellArea && relCellArea[row] && relCellArea[row][column] > kNodata
                       ? relCellArea[row][column]
                       : 1.0;
  z.n += 1;
  z.RelCellSum += g;
  z.sx += amount * g;
}

void irrigationclass::DemandPass(std::int64_t month, std::int64_t day) {
  const Grid pumping = step_.pumping.get(), sb1 = step_.sb1.get(), ratio = step_.ratio.get();
  const Grid root = step_.root.get(), low = sbLow_.get(), high = sbHigh_.get();
  for (int r = 1; r <= nrows; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (zoneGrid[r][c] == nodata) {
        held_[r][c] = nodata;
        continue;
      }
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
      const int p = Position(r, c);
      if (p < 1 || p > entryCount_) {
        held_[r][c] = 0;
        AddSurface(r, c, zone, 0.0);
        continue;
      }
      const IrrigationRecord& e = (*table_)[static_cast<std::size_t>(p)];
      const IrrigationCell cell{sb1[r][c],   low[r][c],  high[r][c],
                                ratio[r][c], root[r][c], pumping[r][c]};
      const double a = IrrigationDemand(e, held_[r][c], cell, month, day, timeInterval);
      held_[r][c] = a;
      if (e.origin == 1 || e.origin == 2) AddSurface(r, c, zone, e.origin == 2 ? a : 0.0);
    }
  }
}

void irrigationclass::ApplyPass() {
  for (ZoneRecord& z : surfaceZones_) z.n = z.sx = z.RelCellSum = 0;
  const Grid applied = applied_ ? applied_ : grids[amountsEntry_].grid;
  const Grid rain = step_.precipitation.get();
  for (int r = 1; r <= nrows; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (zoneGrid[r][c] == nodata) {
        applied[r][c] = nodata;
        continue;
      }
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
      const int p = Position(r, c);
      const bool valid = p >= 1 && p <= entryCount_;
      const int origin = valid ? (*table_)[static_cast<std::size_t>(p)].origin : 0;
      // Groundwater cells keep their water; surface-water cells get what
      // the reservoir and the river of their subbasin give.
      const double a = !valid        ? 0.0
                       : origin == 2 ? held_[r][c] * supply_->Scale(zone)
                                     : held_[r][c];
      applied[r][c] = a;
      if (!valid || origin == 1 || origin == 2) {
        groundwaterTable_->AddCellValue(r, c, zone, origin == 1 ? a : 0.0, 1);
        AddSurface(r, c, zone, origin == 2 ? a : 0.0);
      }
      if (zoneGrid[r][c] <= 0 || p < 0 || p > entryCount_) continue;
      MixTracers(r, c, zone, origin, a, rain[r][c]);
      rain[r][c] += a;
    }
  }
}

void irrigationclass::MixTracers(int row, int column, int zone, int origin, double amount,
                                 double rain) {
  for (int t = 1; t <= tracerCount; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    TracerState& s = tracerStates[i];
    const double in = step_.tracerInput[i].get()[row][column];
    double& out = s.flux[row][column];
    if (amount > 0 && (origin == 1 || origin == 2)) {
      const SoilTracer& soil = soilTracer_[i];
      const double source = origin == 2      ? maxirrig[t][zone]
                            : soil.fromStack ? soil.stack.get()[row][column][1]
                                             : soil.grid.get()[row][column];
      out = WeightedMean(in, source, rain, amount);
    } else if (amount <= 0) {
      out = rain > 0 ? in : 0.0;
    }
    s.statistic->AddCellValue(row, column, zone, out, rain + amount);
  }
}

void irrigationclass::ScatterStep() {
  const bool root = processNumber == 0;
  if (root && step_.precipitation.Copied())
    CopyOwnCells(step_.precipitation.get(), grids[precipitationEntry_].grid);
  MPIScatterGrid(precipitationEntry_, root ? step_.precipitation.get() : nullptr);
  if (root && applied_) CopyOwnCells(applied_, grids[amountsEntry_].grid);
  MPIScatterGrid(amountsEntry_, root ? applied_ : nullptr);
  for (int t = 1; t <= tracerCount; ++t)
    MPIScatterGrid(tracerStates[static_cast<std::size_t>(t)].fluxEntry, nullptr);
}

void irrigationclass::CopyOwnCells(Grid from, Grid to) const {
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (mpiRegions ? mpiRegions[r][c] == processNumber : zoneGrid[r][c] != nodata)
        to[r][c] = from[r][c];
  }
}

void irrigationclass::EndTables(std::int64_t year, std::int64_t month, std::int64_t day,
                                std::int64_t hour) {
  groundwaterTable_->EndStep(year, month, day, hour, 1);
  surfaceTable_->EndStep(year, month, day, hour, 1);
  for (int t = 1; t <= tracerCount; ++t) {
    const TracerState& s = tracerStates[static_cast<std::size_t>(t)];
    s.statistic->EndStep(year, month, day, hour, 1);
    OutputRegistryGrid(s.fluxEntry);
  }
}

// Process 0 computed what the routing reads next; every process gets it,
// so that the routing's arrays agree whatever the division.
void irrigationclass::ShareRoutingArrays() {
  if (!Divided()) return;
  const std::size_t n = static_cast<std::size_t>(nzones) + 1;
  Parallel::Broadcast(maxirrig[0], n * sizeof(double), 0);
  Parallel::Broadcast(maxirrigFromReservoirs[0], n * sizeof(double), 0);
  Parallel::Broadcast(surfaceZones_.data(), n * sizeof(ZoneRecord), 0);
  if (riverflowTable) Parallel::Broadcast(riverflowTable, n * sizeof(RiverflowEntry), 0);
}
