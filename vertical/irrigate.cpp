/*
 * Works out, once per time step, how much irrigation water the cells want and how much of it they
 * get, and adds that water to the precipitation grid. The demand pass fills a per-cell grid
 * carried from step to step; the demands of surface-water cells are then summed by subbasin, and
 * process 0 serves those sums from reservoirs and rivers. The resulting factor per subbasin scales
 * the cells' demands in the apply pass, which also mixes the tracers' concentrations. In a divided
 * run the processes compute their own cells, pass the sums along in turn and receive the factors
 * by broadcast. The hand-overs from the routing must have arrived before the first step, and the
 * tracers must be set up before the soil's stores are linked.
 */
#include "vertical/irrigate.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/zone_sum_chain.h"
#include "framework/zone_table_batch.h"
#include "vertical/irrigation_demand.h"
#include "vertical/upstream_order.h"

namespace {

// The base class takes its arguments before the constructor's body runs, so the module name has to
// be put into a copy beforehand; the caller's arguments stay unchanged.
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
  // The ports are opened before the set-up and whether or not the module is active, so the setters
  // behind them must themselves ignore a hand-over to an inactive module.
  WatchFloatingPointErrors();
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord,
                     [&] { SetUp(table, statisticsRegistry, statisticsCapacity); });
}

void irrigationclass::OpenPorts() {
  Offer<ZoneRecord*>("surface_water_demand", [this] { return GetSurfaceWaterDemandTable(); });
  // What irrigation takes from a river lowers its discharge.
  AcceptWritable<RiverflowEntry*>("riverflow_table",
                                  [this](RiverflowEntry* t) { SetRiverflowTable(t); });
  // The soil's runoff comes once its tracer set-up has registered its
  // tracer stores, and irrigation's own tracers are set up: irrigation links
  // the stores then.
  Accept<ConstGrid>(
      "soil_total_runoff",
      [this](ConstGrid q) {
        SetTotalRunoffArray(q);
        LinkSoilTracerStorage();
      },
      PortReadiness::kAfterTracers);
  // Taken in the order declared: the reservoirs' array completes the pair.
  // Irrigation leaves in them what it took.
  AcceptWritable<double**>("max_irrigation",
                           [this](double** rivers) { handedMaxIrrigation_ = rivers; });
  AcceptWritable<double**>("max_irrigation_from_reservoirs", [this](double** reservoirs) {
    SetMaxIrrigationArrays(handedMaxIrrigation_, reservoirs);
  });
  Accept<const RoutingTargets*>("routing_targets",
                                [this](const RoutingTargets* t) { SetRoutingTargets(t); });
  Accept<const AreaShares*>("area_shares",
                            [this](const AreaShares* shares) { SetAbfrelArray(shares); });
  // Like every module's block, read after its tracer set-up.
  Accept<StateFile>(
      "state_file", [this](StateFile s) { ReadState(s.name, s.readMode); },
      PortReadiness::kAfterTracers);
}

// Leaves early, with no grids linked and no tables made, when the module is inactive or hydrologic
// response units are in use.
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
  // Entry 0 of the table is a placeholder, so a table of 5 records gives the valid codes 1 to 4. A
  // null or empty table gives 0, and then no code is valid and no cell is irrigated.
  entryCount_ = table && !table->empty() ? static_cast<int>(table->size()) - 1 : 0;
  // Both pairs come from the same open control file one after the other, so the groundwater entry
  // has to stand before the surface-water entry in the section.
  ReadParameterPair(controlFile, groundwaterFile_.name, groundwaterFile_.code,
                    "Name des GWSTANDstatfiles fuer ");
  ReadParameterPair(controlFile, surfaceFile_.name, surfaceFile_.code,
                    "Name des GWSTANDstatfiles fuer ");
  controlFile.Close();
  // Must come before the tables are made: linking may set relCellArea, which MakeTable passes on
  // to their constructor.
  LookUpTogether([this] { LinkGrids(); });
  MakeTable(groundwaterTable_, groundwaterZones_, groundwaterFile_, kGroundwaterLabel, registry,
            capacity);
  MakeTable(surfaceTable_, surfaceZones_, surfaceFile_, kSurfaceLabel, registry, capacity);
}

// With a single process the first test already decides, and the exchange grids are not looked up.
bool irrigationclass::Divided() { return processCount > 1 && FindExchangeGrids(); }

// Keeps handles, not data pointers; LinkStepGrids fetches the pointers anew in every step.
// Precipitation and the irrigation amounts need write access because ApplyPass changes both.
void irrigationclass::LinkGrids() {
  precipitation_ = RequireWritable("precipitation");
  codes_ = RequireDeclared("irrigation_codes");
  pumping_ = RequireDeclared("Max_Pumping");
  amounts_ = RequireWritable("irrigation_amounts");
  sb1_ = RequireWritable("SB_1_grid");
  sbLow_ = RequireDeclared("SBLOW_grid");
  sbHigh_ = RequireDeclared("SBHIGH_grid");
  ratio_ = RequireWritable("ETR2ETP");
  root_ = RequireDeclared("root_depth1");
  // The cell-area grid is optional and is not looked up again when the module already has one.
  // Without it AddSurface weighs each cell with 1.
  if (!relCellArea)
    if (const GridView h = FindDeclared("RelCellArea")) SetRelCellArea(h.Data());
}

// The table works on the storage of the zones vector, in which the step code also sums. The vector
// must therefore not be resized while the table exists. Index 0 holds the record of the whole
// area, 1 to nzones the subbasins.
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
  // The failure code leaves as a plain thrown integer, which SetUp's caller turns into the error
  // word; the header is not written then.
  if (failure != 0) throw failure;
  table->WriteHeader(label, name, registry, capacity);
}

void irrigationclass::SetTotalRunoffArray(ConstGrid runoff) {
  if (active != 0) totalRunoff = runoff;
}

void irrigationclass::SetRiverflowTable(RiverflowEntry* table) {
  if (active != 0) riverflowTable = table;
}

// Both arrays must come together. If both are null on a process other than 0, buffers of its own
// take their place; in the remaining cases a single null pointer ends the run, and the message
// names the river array first.
void irrigationclass::SetMaxIrrigationArrays(double** fromRivers, double** fromReservoirs) {
  if (active == 0) return;
  if (processNumber != 0 && !fromRivers && !fromReservoirs) {
    // The routing runs on process 0 alone; the copies land here.
    receivesRoutingArrays_ = true;
    // The tracer count may not be known yet at this point, so PrepareForSteps builds the buffers
    // once more before the first step uses them.
    ReceiveRoutingArrays();
    return;
  }
  if (!fromRivers || !fromReservoirs)
    Fatal(*log, kRoutingMissing, kRoutingNeeded,
          !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                      : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

// Imitates the routing's layout: row 0 of the river array is water, rows 1 to tracerCount are the
// tracers' concentrations, and the reservoir array has one row. With nzones = 3 and tracerCount =
// 2 a row has 4 values and the river buffer 12; row 2 starts at value 8, and the reservoir row is
// receivedRows_[3]. A second call zeroes the buffers and can move them, so older copies of these
// pointers become invalid.
void irrigationclass::ReceiveRoutingArrays() {
  const std::size_t n = static_cast<std::size_t>(nzones) + 1;
  const std::size_t rivers = static_cast<std::size_t>(std::max<int>(tracerCount, 0)) + 1;
  receivedRiver_.assign(rivers * n, 0.0);
  receivedReservoir_.assign(n, 0.0);
  receivedRows_.clear();
  for (std::size_t t = 0; t < rivers; ++t) receivedRows_.push_back(receivedRiver_.data() + t * n);
  receivedRows_.push_back(receivedReservoir_.data());
  // Taken after the last push_back, since a growing vector may move its elements and leave an
  // earlier pointer dangling.
  maxirrig = receivedRows_.data();
  maxirrigFromReservoirs = &receivedRows_[rivers];
}

// A null pointer is accepted without effect on processes other than 0, because process 0 alone
// serves the subbasins.
void irrigationclass::SetRoutingTargets(const RoutingTargets* targets) {
  if (active == 0 || (!targets && processNumber != 0)) return;
  if (!targets)
    Fatal(*log, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled! ",
          "\n(Adress of array routing-target is NULL)\n");
  routingTargets = targets;
  if (Computes()) BuildSupply();
}

void irrigationclass::SetAbfrelArray(const AreaShares* shares) {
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
  // Subbasins are numbered from 1, so a cycle member of 0 means that there is no cycle.
  if (order.cycleMember != 0)
    Fatal(*log, kCyclicDownstreamMap, "the downstream map of the routing has a cycle: subbasin ",
          zoneTable[order.cycleMember].zonenwert,
          " drains back into itself; irrigation cannot follow its water downstream");
  // Index 0 stays 0 in this copy; the value of the whole area is passed separately as
  // zoneTable[0].rel.
  std::vector<double> shares(static_cast<std::size_t>(nzones) + 1, 0.0);
  for (int z = 1; z <= nzones; ++z) shares[static_cast<std::size_t>(z)] = zoneTable[z].rel;
  supply_ = std::make_unique<IrrigationSupply>(std::move(shares), zoneTable[0].rel, downstream,
                                               std::move(order.order));
}

// Runs when the soil's runoff is handed over, and again from PrepareForSteps if the list is still
// empty by then. Entry 0 is unused, so that a tracer's number is its index.
void irrigationclass::LinkSoilTracerStorage() {
  if (!Computes() || tracerCount <= 0) return;
  soilTracer_.assign(static_cast<std::size_t>(tracerCount) + 1, SoilTracer{});
  for (int t = 1; t <= tracerCount; ++t) {
    SoilTracer& s = soilTracer_[static_cast<std::size_t>(t)];
    const std::string n = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
    s.storage = FindDeclaredStack(n);
    const ConstStack stack = s.storage ? s.storage.Entry().stack : nullptr;
    // A soil model that keeps no stack for the tracer offers its layer-1
    // concentration grid alone.
    s.fromStack = stack && (*tracerTable)[static_cast<std::size_t>(t)].evaporating == 1;
    // A stack counts only for a tracer whose evaporating flag is 1. For other tracers the plain
    // grid must exist, even if there is a stack.
    const bool present = s.fromStack || (s.storage && s.storage.Entry().grid);
    // The returned handle is dropped; the call is made for its check that the store is declared.
    if (!present) RequireDeclared(n);
  }
}

void irrigationclass::InitTracers(int& errorWord, int count, TracerTable* table,
                                  StatisticsEntry* registry, int capacity) {
  // The base class goes first because the tracer count it takes over sizes everything below. The
  // input grids are looked up only when the stores were set up without error.
  errorWord = 0;
  if (!Computes()) return;
  teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
  tracerStates.SetUp(errorWord, registry, capacity, false);
  if (errorWord != 0) return;
  tracerInput_.assign(static_cast<std::size_t>(tracerCount) + 1, GridHandle());
  LookUpTogether([this] {
    for (int t = 1; t <= tracerCount; ++t)
      tracerInput_[static_cast<std::size_t>(t)] =
          RequireDeclared("concflux_tracer_" + std::to_string(t) + "_input");
  });
}

void irrigationclass::FreeTracers() {
  if (!Computes()) return;
  tracerStates.Free();
  teilmodellklasse::FreeTracers();
  soilTracer_.clear();
  tracerInput_.clear();
}

void irrigationclass::FlushStatistics() {
  if (!Computes()) return;
  for (zonalstatistic* t : {groundwaterTable_.get(), surfaceTable_.get()})
    if (t) t->FlushRows();
  for (const TracerState& t : tracerStates.States())
    if (t.statistic) t.statistic->FlushRows();
}

// The tables are finished and destroyed before their zone vectors are cleared, since they work on
// that storage. The held grid is freed with the same row range it was allocated with. The base
// class cleans up even on a process that does not compute.
void irrigationclass::Cleanup() {
  if (Computes()) {
    for (auto* t : {&groundwaterTable_, &surfaceTable_}) {
      if (*t) (*t)->Finish();
      t->reset();
    }
    groundwaterZones_.clear();
    surfaceZones_.clear();
    if (held_) FreeCellGrid(held_, heldRows_);
    held_ = nullptr;
  }
  modelobject::Cleanup();
}

void irrigationclass::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                              std::int64_t year) {
  if (!Computes()) return;
  // The arrays are needed on every computing process, because MixTracers reads the river's
  // concentrations there. The supply is needed on process 0 alone, which is the one that calls
  // Serve.
  if (!maxirrig || !maxirrigFromReservoirs || (processNumber == 0 && !supply_))
    Fatal(*log, kRoutingMissing, kRoutingNeeded,
          "\n(the routing's arrays were never handed over)\n");
  teilmodellklasse::RunStep(hour, day, month, year);
  BeginTables();
  if (!preparedForSteps_) PrepareForSteps();
  LinkStepGrids();
  // Without a division process 0 holds every cell and computes alone.
  const bool computes = divided_ || processNumber == 0;
  ZoneRecord* const surface[] = {surfaceZones_.data()};
  // Records 0 to nzones, so the one of the whole area travels along.
  const int records = nzones + 1;
  // Each process computes its cells first; only the sums pass from process to
  // process, so the processes wait in turn for the additions alone.
  if (computes) DemandPass(month, day);
  // Taking over, adding and handing on must stay in this order: a process adds its cells to the
  // sums received from those before it, and handing on earlier would lose its share.
  if (divided_) ZoneSumChain::TakeOver(surface, records);
  if (computes) AddDemands();
  if (divided_) ZoneSumChain::HandOn(surface, records);
  // Serve needs the complete demand sums, hence its place after the chain. Row 0 of the river
  // array is the water; the tracer rows are used later by MixTracers.
  if (processNumber == 0) {
    supply_->Serve(surfaceZones_.data(), maxirrig[0], maxirrigFromReservoirs[0], riverflowTable,
                   timeInterval);
    // Copied into a plain array because ShareSupply broadcasts it as one buffer and ApplyPass
    // indexes it by subbasin.
    for (int z = 1; z <= nzones; ++z) scale_[static_cast<std::size_t>(z)] = supply_->Scale(z);
  }
  // Has to come before ApplyPass; otherwise the other processes would scale their cells with the
  // factors of the previous step.
  if (divided_) ShareSupply();
  // The demands have been served, and the same records now collect the water actually applied,
  // which is what the surface table reports. Zeroing earlier would take the demand away from
  // Serve; not zeroing would count demand and applied water together.
  for (ZoneRecord& z : surfaceZones_) z.n = z.sx = z.RelCellSum = 0;
  const std::vector<ZoneRecord*> applied = AppliedTables();
  if (computes) ApplyPass();
  if (divided_) ZoneSumChain::TakeOver(applied, records);
  if (computes) AddApplied();
  if (divided_) ZoneSumChain::HandOn(applied, records);
  OutputRegistryGrid(amounts_);
  EndTables(year, month, day, hour);
  ShareRoutingArrays();
}

// Runs once, in the first step, because the tracer count and the division of the grid are settled
// only then. The division is determined first, as StepRows depends on it.
void irrigationclass::PrepareForSteps() {
  divided_ = Divided();
  // The tracers are known by now: the copies of the routing's arrays get
  // their rows.
  if (receivesRoutingArrays_) ReceiveRoutingArrays();
  // Not repeated when the hand-over of the soil's runoff has already made the links.
  if (soilTracer_.empty()) LinkSoilTracerStorage();
  heldRows_ = StepRows();
  held_ = NewCellGrid(heldRows_);
  // Demand starts at 0 inside the subbasins and at nodata outside.
  for (int r = heldRows_.first; r <= heldRows_.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      held_[r][c] = zoneGrid[r][c] == nodata ? nodata : 0.0;
  }
  // Comes after the fill above, which would overwrite anything put into the held grid earlier.
  if (readsState_) ReadCarriedState();
  // A factor of 1 leaves a demand unchanged; process 0 replaces the factors of subbasins 1 to
  // nzones in each step.
  scale_.assign(static_cast<std::size_t>(nzones) + 1, 1.0);
  preparedForSteps_ = true;
}

RowRange irrigationclass::StepRows() const {
  return divided_ ? OwnRows(*this) : RowRange{1, nrows};
}

void irrigationclass::BeginTables() {
  for (const TracerState& t : tracerStates.States())
    if (t.statistic) t.statistic->BeginStep();
  groundwaterTable_->BeginStep();
  surfaceTable_->BeginStep();
  // The demand table holds the step's sums even when its file is off.
  for (ZoneRecord& z : surfaceZones_) z.n = z.sx = z.RelCellSum = 0;
}

// The grids other modules may have exchanged since the last step.
void irrigationclass::LinkStepGrids() {
  step_.precipitation = precipitation_.Data();
  step_.pumping = pumping_.Data();
  step_.sb1 = sb1_.Data();
  step_.sbLow = sbLow_.Data();
  step_.sbHigh = sbHigh_.Data();
  step_.ratio = ratio_.Data();
  step_.root = root_.Data();
  // The lower bound of 0 keeps a negative tracer count from becoming a huge unsigned size. The
  // lists always have at least the unused element 0.
  const std::size_t n = static_cast<std::size_t>(std::max<int>(tracerCount, 0)) + 1;
  step_.tracerInput.assign(n, nullptr);
  step_.soilGrid.assign(n, nullptr);
  step_.soilStack.assign(n, nullptr);
  for (std::size_t t = 1; t < n; ++t) {
    step_.tracerInput[t] = tracerInput_[t].Data();
    // Both forms of the soil's store are kept, and either may be null; MixTracers picks one by
    // fromStack.
    const EntryView soil = soilTracer_[t].storage.Entry();
    step_.soilGrid[t] = soil.grid;
    step_.soilStack[t] = soil.stack;
  }
}

int irrigationclass::Position(int row, int column) const {
  // The conversion cuts off decimals, so a code of 2.9 gives entry 2. The result may lie outside
  // the table, nodata included, and callers have to check it against 1 to entryCount_.
  return static_cast<int>(codes_.Data()[row][column]);
}

// Weighted as the statistics tables weigh a cell, so that sum / weight sum
// is the mean in mm over the subbasin.
void irrigationclass::AddSurface(int row, int column, int zone, double amount) {
  // For example, 10 mm on a cell of weight 1 and 4 mm on one of weight 0.5 give sx = 12 and
  // RelCellSum = 1.5, a mean of 8 mm.
  ZoneRecord& z = surfaceZones_[static_cast<std::size_t>(zone)];
  // A missing grid, a row that is not stored here and a nodata value all lead to the weight 1.
  const double g = relCellArea && relCellArea[row] && relCellArea[row][column] > kNodata
                       ? relCellArea[row][column]
                       : 1.0;
  z.n += 1;
  z.RelCellSum += g;
  z.sx += amount * g;
}

// Writes nothing but the cell's own place in the held grid. The sums are left to AddDemands, so
// that this pass need not wait for other processes.
void irrigationclass::DemandPass(std::int64_t month, std::int64_t day) {
  const ConstGrid pumping = step_.pumping, sb1 = step_.sb1, ratio = step_.ratio;
  const ConstGrid root = step_.root, low = step_.sbLow, high = step_.sbHigh;
  ForEachHeldCell([&](int r, int c) {
    if (zoneGrid[r][c] == nodata) {
      held_[r][c] = nodata;
      return;
    }
    const int p = Position(r, c);
    // A cell without a valid table entry loses any demand carried over from the step before.
    if (p < 1 || p > entryCount_) {
      held_[r][c] = 0;
      return;
    }
    const IrrigationRecord& e = (*table_)[static_cast<std::size_t>(p)];
    const IrrigationCell cell{sb1[r][c],   low[r][c],  high[r][c],
                              ratio[r][c], root[r][c], pumping[r][c]};
    // The cell's value from the last step goes in and the new demand replaces it. ApplyPass does
    // not write the scaled amount back, so what is carried on is the demand and not the water
    // received.
    held_[r][c] = IrrigationDemand(e, held_[r][c], cell, month, day, timeInterval);
  });
}

// The demands of the surface-water cells, in the order of the cells.
void irrigationclass::AddDemands() {
  ForEachHeldCell([&](int r, int c) {
    if (zoneGrid[r][c] == nodata) return;
    // The grid holds the subbasins' codes; the map turns a code into the index used by the tables
    // and the factors.
    const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
    const int p = Position(r, c);
    // Unirrigated cells count with 0 mm, so that the mean refers to their area too. With four
    // cells of equal weight, 10 mm on one surface-water cell and no entry for the other three give
    // 2.5 mm.
    if (p < 1 || p > entryCount_) {
      AddSurface(r, c, zone, 0.0);
      return;
    }
    const int origin = (*table_)[static_cast<std::size_t>(p)].origin;
    // Origin 2 is surface water and adds its demand. Origin 1 is groundwater and adds only its
    // weight, and other origins leave the sums untouched.
    if (origin == 1 || origin == 2) AddSurface(r, c, zone, origin == 2 ? held_[r][c] : 0.0);
  });
}

// Process 0 served the subbasins; every process applies the factors to its
// cells, and its cells' tracers mix in the routing's concentrations.
void irrigationclass::ShareSupply() {
  const std::size_t bytes = (static_cast<std::size_t>(nzones) + 1) * sizeof(double);
  std::vector<Parallel::BufferPiece> pieces = {{scale_.data(), bytes}};
  // Starts at row 1: the cells need the tracers' concentrations, while the water of row 0 already
  // acts through the factors. With nzones = 3 and two tracers, three pieces of 32 bytes go out.
  for (int t = 1; t <= tracerCount; ++t) pieces.push_back({maxirrig[t], bytes});
  Parallel::BroadcastTogether(pieces, broadcastScratch_, 0);
}

// The pointers lead straight into the zone vectors, so the additions between taking over and
// handing on change the very records that are passed along.
std::vector<ZoneRecord*> irrigationclass::AppliedTables() {
  std::vector<ZoneRecord*> tables = {surfaceZones_.data(), groundwaterZones_.data()};
  for (int t = 1; t <= tracerCount; ++t)
    tables.push_back(tracerStates[static_cast<std::size_t>(t)].zones.data());
  return tables;
}

void irrigationclass::ApplyPass() {
  const Grid applied = amounts_.Data();
  const Grid rain = step_.precipitation;
  ForEachHeldCell([&](int r, int c) {
    if (zoneGrid[r][c] == nodata) {
      applied[r][c] = nodata;
      return;
    }
    const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
    const int p = Position(r, c);
    const bool valid = p >= 1 && p <= entryCount_;
    // Origin 0 stands for a cell without a table entry.
    const int origin = valid ? (*table_)[static_cast<std::size_t>(p)].origin : 0;
    // Groundwater cells keep their water; surface-water cells get what
    // the reservoir and the river of their subbasin give.
    const double a = !valid        ? 0.0
                     : origin == 2 ? held_[r][c] * scale_[static_cast<std::size_t>(zone)]
                                   : held_[r][c];
    // A surface-water demand of 8 mm with a factor of 0.25 gives 2 mm here, while a groundwater
    // cell with the same demand gets the full 8 mm.
    applied[r][c] = a;
    // Code 0 passes this test although it has no table entry: the cell gets no water, but its
    // tracer flux must still be set from the rain. Negative codes and codes beyond the table stop
    // here.
    if (zoneGrid[r][c] <= 0 || p < 0 || p > entryCount_) return;
    // Must come before the rain is raised, since the mixing weighs the rain alone against the
    // irrigation amount; afterwards the irrigation would count twice.
    MixTracers(r, c, zone, origin, a, rain[r][c]);
    // This is the precipitation grid itself, so whatever reads it later in the step finds rain and
    // irrigation together.
    rain[r][c] += a;
  });
}

// The applied water and the tracers' fluxes, in the order of the cells; a
// tracer's weight is the cell's water, rain and irrigation.
void irrigationclass::AddApplied() {
  const Grid applied = amounts_.Data();
  const ConstGrid water = step_.precipitation;
  ForEachHeldCell([&](int r, int c) {
    if (zoneGrid[r][c] == nodata) return;
    const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
    const int p = Position(r, c);
    const bool valid = p >= 1 && p <= entryCount_;
    const int origin = valid ? (*table_)[static_cast<std::size_t>(p)].origin : 0;
    const double a = applied[r][c];
    // Such a cell counts in both tables, with 0 in the one its water does not come from. A
    // groundwater cell with 5 mm adds 5 to the groundwater table and 0 to the surface table, each
    // with the cell's weight.
    if (!valid || origin == 1 || origin == 2) {
      groundwaterTable_->AddCellValue(r, c, zone, origin == 1 ? a : 0.0, 1);
      AddSurface(r, c, zone, origin == 2 ? a : 0.0);
    }
    // The same condition as in ApplyPass, so that only cells which went through MixTracers enter
    // the tracers' statistics.
    if (zoneGrid[r][c] <= 0 || p < 0 || p > entryCount_) return;
    for (int t = 1; t <= tracerCount; ++t) {
      const TracerState& tracer = tracerStates[static_cast<std::size_t>(t)];
      tracer.statistic->AddCellValue(r, c, zone, tracer.flux[r][c], water[r][c]);
    }
  });
}

void irrigationclass::MixTracers(int row, int column, int zone, int origin, double amount,
                                 double rain) {
  // The rain passed in is the amount before irrigation. Each tracer's flux grid receives a
  // concentration, not a mass.
  for (int t = 1; t <= tracerCount; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    TracerState& s = tracerStates[i];
    const double in = step_.tracerInput[i][row][column];
    double& out = s.flux[row][column];
    if (amount > 0 && (origin == 1 || origin == 2)) {
      // Surface water brings the river concentration of the cell's subbasin. Groundwater brings
      // that of the soil's layer 1, read from the stack or from the plain grid as
      // LinkSoilTracerStorage decided.
      const double source = origin == 2                ? maxirrig[t][zone]
                            : soilTracer_[i].fromStack ? step_.soilStack[i][row][column][1]
                                                       : step_.soilGrid[i][row][column];
      // With 6 mm of rain at concentration 2 and 2 mm of irrigation at 10, the mixture has (12 +
      // 20) / 8 = 4.
      out = WeightedMean(in, source, rain, amount);
    } else if (amount <= 0) {
      // Without irrigation the input concentration passes through, and a cell with no rain either
      // is set to 0 so that no value of an earlier step remains.
      out = rain > 0 ? in : 0.0;
    }
  }
}

// Called after the applied sums have gone through the chain, so that the tables close on complete
// sums.
void irrigationclass::EndTables(std::int64_t year, std::int64_t month, std::int64_t day,
                                std::int64_t hour) {
  ZoneTableBatch tables;
  tables.Add(groundwaterTable_.get());
  tables.Add(surfaceTable_.get());
  for (int t = 1; t <= tracerCount; ++t)
    tables.Add(tracerStates[static_cast<std::size_t>(t)].statistic.get());
  tables.EndStep(year, month, day, hour);
  for (int t = 1; t <= tracerCount; ++t)
    OutputRegistryGrid(OwnGrid(tracerStates[static_cast<std::size_t>(t)].fluxEntry));
}

// Process 0 computed what the routing reads next; every process gets it,
// so that the routing's arrays agree whatever the division.
void irrigationclass::ShareRoutingArrays() {
  if (!Divided()) return;
  const std::size_t n = static_cast<std::size_t>(nzones) + 1;
  // The records travel as raw bytes, so ZoneRecord and RiverflowEntry must not come to hold
  // pointers or other owned data. Only row 0 of the river array is sent, as the tracer rows went
  // out in ShareSupply. Without a river-flow table its piece has 0 bytes.
  const Parallel::BufferPiece pieces[] = {
      {maxirrig[0], n * sizeof(double)},
      {maxirrigFromReservoirs[0], n * sizeof(double)},
      {surfaceZones_.data(), n * sizeof(ZoneRecord)},
      {riverflowTable, riverflowTable ? n * sizeof(RiverflowEntry) : 0}};
  Parallel::BroadcastTogether(pieces, broadcastScratch_, 0);
}
