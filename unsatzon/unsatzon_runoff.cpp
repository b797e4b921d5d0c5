// The runoff generation of the unsaturated zone: the flow-time zones built
// once, the sub-steps that gather every cell's direct runoff and interflow
// into them, and the end of the step that routes the outlet zones through
// the linear reservoirs and forms the subbasins' total runoff.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/mpi_exchange.h"
#include "framework/parallel.h"
#include "unsatzon/groundwater_table.h"
#include "unsatzon/unsatzon.h"

namespace {

// The state block reaches the zones and reservoirs through these accessors.
RunoffZoneState RunoffStateOf(SubbasinRunoff& runoff, int tracers) {
  RunoffZoneState s;
  s.tracerCount = tracers;
  s.zoneCount = [&runoff](int i) { return runoff.maxzeit[static_cast<std::size_t>(i)]; };
  s.zones = [&runoff](int t, int i, bool interflow) {
    FlowTimeZoneArray& zones = interflow ? runoff.qiZones : runoff.qdZones;
    return zones[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)].data();
  };
  s.reservoir = [&runoff](int t, int i, bool interflow) -> double& {
    return interflow ? runoff.QIi(t, i) : runoff.QDd(t, i);
  };
  return s;
}

constexpr const char* kNotInitialised =
    " not initialized (may be, tracer module not linked? -> programmers error!)";

// Appends text to process 0's text log; a log that cannot be opened costs a
// warning only.
void AppendToModelLog(DiagnosticsLog& log, int rank, const std::string& text, const char* failure,
                      const char* failureEnd) {
  if (rank != 0) return;
  const std::string fileName = "modell_0.log";
  std::FILE* f = std::fopen(fileName.c_str(), "a");
  if (!f) {
    log << failure << fileName << failureEnd << "[end-entry]";
    return;
  }
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

}  // namespace

int unsatzonmodellklasse::SubbasinOf(int r, int c) const {
  const Grid zones = subbasinGrid ? subbasinGrid : zoneGrid;
  const double code = zones[r][c];
  if (code < 0 || code > soilLargestZoneCode) return 0;
  return (*soilZoneCodeMap)[static_cast<std::size_t>(code)];
}

void unsatzonmodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                       StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (active == 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    tracerCount = std::max(count, 0);
    tracerTable = table;
    // The step grids and tables are looked up with the flow-time zones.
    if (groundwaterFlowActive != 0) RegisterRiverExchange();
    InitFlowTimeZones();
    if (tracerCount > 0)
      solutes.SetUp(registry, capacity, soilZoneTable, soilZoneCount, settings.storageReadMode == 1,
                    groundwaterFlowActive != 0);
    runoff.AllocateArrays();
    if (groundwaterFlowActive != 0) {
      riverflowTable.assign(static_cast<std::size_t>(soilZoneCount) + 1, RiverflowEntry{});
      riverflow = riverflowTable.data();
    }
    if (tracerCount > 0) solutes.StartTopConcentrations();
    StartTotalRunoff();
    runoffTargets = runoff.SlotRecords();
    runoffSums.Reset(runoff.SlotCount(), nrows, OwnRows(*this),
                     RowOrderedSums::SharedRows(*this, zoneGrid), runoffTargets.data());
    AttachRunoffState(RunoffStateOf(runoff, tracerCount));
    // The stored zones and reservoirs replace those just set up.
    if (settings.storageReadMode == 1) ReadUnsatzonState();
    runoffReady = true;
  });
}

void unsatzonmodellklasse::FreeTracers() {
  if (initialised != 0) points.FlushTracers();
  points.DropTracers();
  solutes.Free();
  runoffState = {};
  runoffTargets = {};
  runoff.Free();
  if (!riverflowTable.empty()) riverflow = nullptr;
  riverflowTable.clear();
  runoffReady = false;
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
  const auto rows = static_cast<std::size_t>(soilZoneCount) + 1;
  runoff.subbasins = soilZoneCount;
  runoff.maxzeit.assign(rows, flowTimes ? 0 : 1);
  std::vector<double> raised(rows, 0.0);
  if (flowTimes) CountFlowTimeZones(raised);
  runoff.AllocateZones(tracerCount);
  if (flowTimes) return ShareFlowTimeZones(raised);
  for (FlowTimeZoneArray* zones : {&runoff.qdZones, &runoff.qiZones})
    for (auto& perTracer : *zones)
      for (std::size_t s = 1; s < rows; ++s) {
        perTracer[s][1].rel = 1;
        perTracer[s][1].zonenwert = 1;
      }
  AppendToModelLog(*log, processNumber,
                   "flow time distribution will not be calculated since no flow time grid was "
                   "provided\n",
                   "WARNING: log file ", " could not be opened");
}

void unsatzonmodellklasse::CountFlowTimeZones(std::vector<double>& raised) {
  std::vector<double> longest(raised.size(), 0.0);
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      const auto s = static_cast<std::size_t>(SubbasinOf(r, c));
      if (s < 1) continue;
      bool up = false;
      const int z = FlowTimeZone(flowTimes[r][c], timeInterval, up);
      flowTimes[r][c] = z;
      longest[s] = std::max(longest[s], static_cast<double>(z));
      if (up) raised[s] += 1;
    }
  }
  Parallel::AllReduceMax(longest.data() + 1, longest.size() - 1);
  for (std::size_t s = 1; s < longest.size(); ++s) runoff.maxzeit[s] = static_cast<int>(longest[s]);
}

void unsatzonmodellklasse::ShareFlowTimeZones(const std::vector<double>& raised) {
  const RowRange rows = OwnRows(*this);
  std::vector<std::vector<ZoneRecord>>& water = runoff.qdZones[0];
  const std::vector<ZoneRecord*> targets = runoff.SlotRecords();
  runoffSums.Reset(runoff.SlotCount(), nrows, OwnRows(*this),
                   RowOrderedSums::SharedRows(*this, zoneGrid), targets.data());
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c) || hruCopy.Skips(r, c)) continue;
      const int s = SubbasinOf(r, c);
      if (s < 1) continue;
      ZoneRecord& z =
          runoffSums.At(runoff.ZoneSlot(false, 0, s, static_cast<int>(flowTimes[r][c])));
      z.n += Weight(r, c);
      z.RelCellSum += Weight(r, c);
      runoffSums.EndCell(r, c);
    }
    runoffSums.EndRow(r);
    *log << ".";
  }
  *log << "[end-entry]";
  // Process 0 holds the weights summed alike on every division, the others
  // zeros: one reduction hands them and the raised-cell counts to all.
  runoffSums.AddInRowOrder();
  std::vector<double> packed;
  for (std::size_t s = 1; s < water.size(); ++s)
    for (const ZoneRecord& z : water[s]) packed.insert(packed.end(), {z.n, z.RelCellSum});
  packed.insert(packed.end(), raised.begin() + 1, raised.end());
  Parallel::AllReduceSum(packed.data(), packed.size());
  std::size_t i = 0;
  std::string text = "flow time distribution:\n";
  char line[64];
  for (std::size_t s = 1; s < water.size(); ++s) {
    const std::size_t first = i;
    double g = 0;
    for (std::size_t k = 0; k < water[s].size(); ++k, i += 2) {
      for (FlowTimeZoneArray* zones : {&runoff.qdZones, &runoff.qiZones}) {
        (*zones)[0][s][k].n = packed[i];
        (*zones)[0][s][k].RelCellSum = packed[i + 1];
      }
      if (k >= 1) g += packed[i];
    }
    const int code = static_cast<int>(subbasinZones[s].zonenwert);
    const int last = runoff.maxzeit[s];
    if (last <= 0 || g == 0)
      Fatal(*log, error_code::kFlowTimeZones, "all cells in ",
            FindDeclared("flow_times").Entry().fileName, ", subbasin ", code, " are NODATA!");
    std::snprintf(line, sizeof line, "TG\t%4d\t(%3d\tZonen):", code, last);
    text += line;
    for (int k = 1; k <= last; ++k) {
      const double share = packed[first + 2 * static_cast<std::size_t>(k)] / g;
      for (FlowTimeZoneArray* zones : {&runoff.qdZones, &runoff.qiZones})
        for (auto& perTracer : *zones) {
          perTracer[s][static_cast<std::size_t>(k)].rel = share;
          perTracer[s][static_cast<std::size_t>(k)].zonenwert = k;
        }
      std::snprintf(line, sizeof line, "\t%5.3f", share);
      text += line;
    }
    if (!(water[s][1].rel > 0))
      Fatal(*log, error_code::kFirstFlowTimeZoneEmpty,
            "in flow-travel-time grid: the first time zone of subbasin ", s, " has no cells!");
    for (ZoneRecord& z : water[s]) z.n = 0;
    text += "\n";
  }
  for (std::size_t s = 1; s < water.size(); ++s, ++i)
    if (packed[i] > 0 && processNumber == 0)
      *log << "WARNING: " << static_cast<long long>(packed[i]) << " cells of subbasin "
           << static_cast<int>(subbasinZones[s].zonenwert)
           << " have a flow time of 0 s or less (or none); their runoff goes into flow-time "
              "zone 1"
           << "[end-entry]";
  AppendToModelLog(*log, processNumber, text, "WARNING: error opening log-file ", "");
  // Process 0 alone holds the start weights, in the scale of the running
  // weights that every sub-step adds: neither the process count nor the
  // sub-steps change the first steps' runoff.
  const double scale = processNumber == 0 ? std::max(1, subStepCount) : 0.0;
  for (FlowTimeZoneArray* zones : {&runoff.qdZones, &runoff.qiZones})
    for (std::size_t s = 1; s < water.size(); ++s) CumulateStartWeights((*zones)[0][s], scale);
}

void unsatzonmodellklasse::StartTotalRunoff() {
  const SubbasinParameters& b = settings.subbasins;
  // Water, then every tracer: one record per subbasin each.
  const auto count = static_cast<std::size_t>(soilZoneCount) + 1;
  std::vector<ZoneRecord> totals((static_cast<std::size_t>(tracerCount) + 1) * count);
  std::vector<ZoneRecord*> targets;
  for (ZoneRecord& z : totals) targets.push_back(&z);
  runoffSums.Reset(totals.size(), nrows, OwnRows(*this),
                   RowOrderedSums::SharedRows(*this, zoneGrid), targets.data());
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c) || hruCopy.Skips(r, c)) continue;
      const auto s = static_cast<std::size_t>(SubbasinOf(r, c));
      if (s < 1) continue;
      if (groundwaterFlowActive == 0)
        baseflow[r][c] =
            TableBaseflowRate(b.qbRedFactor[s], b.kelsqlat[s], groundwaterDistance[r][c], 1, 1);
      const double q = baseflow[r][c], a = Weight(r, c);
      ZoneRecord& z = runoffSums.At(s);
      z.sx += q * a;
      z.n += a;
      for (int t = 1; t <= tracerCount; ++t) {
        ZoneRecord& zt = runoffSums.At(static_cast<std::size_t>(t) * count + s);
        zt.sx += a * q * solutes.At(t).top[r][c];
        zt.n += a * q;
      }
      runoffSums.EndCell(r, c);
    }
    runoffSums.EndRow(r);
  }
  runoffSums.AddInRowOrder();
  // Process 0's sums, alike on every division, to all.
  std::vector<double> sums(2 * totals.size(), 0.0);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    sums[2 * i] = totals[i].sx;
    sums[2 * i + 1] = totals[i].n;
  }
  Parallel::AllReduceSum(sums.data(), sums.size());
  for (int t = 0; t <= tracerCount; ++t)
    for (int s = 1; s <= soilZoneCount; ++s) {
      const std::size_t i = 2 * (static_cast<std::size_t>(t) * count + static_cast<std::size_t>(s));
      runoff.Qg(t, s) = sums[i + 1] > 0 ? sums[i] / sums[i + 1] : 0.0;
    }
}

double** unsatzonmodellklasse::RunoffRows(TracerSubbasinArray& a, const char* arrayName) {
  if (active == 0) return nullptr;
  if (!runoffReady) Fatal(*log, error_code::kTotalRunoffNotSet, arrayName, kNotInitialised);
  return a.Rows();
}

double** unsatzonmodellklasse::GetTotalRunoff() { return RunoffRows(runoff.Qg, "Qg"); }
double** unsatzonmodellklasse::GetDirectRunoff() { return RunoffRows(runoff.QD, "QD"); }
double** unsatzonmodellklasse::GetInterflow() { return RunoffRows(runoff.QI, "QI"); }
double** unsatzonmodellklasse::GetBaseflow() { return RunoffRows(runoff.QBb, "QBb"); }

double* unsatzonmodellklasse::GetGlacierOutflow() {
  if (active == 0) return nullptr;
  if (!runoffReady) Fatal(*log, error_code::kTotalRunoffNotSet, "glacier outflow", kNotInitialised);
  return runoff.glacierOutflow.data();
}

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

void unsatzonmodellklasse::BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                     std::int64_t year) {
  if (active == 0) return;
  if (!runoffReady) Fatal(*log, error_code::kTotalRunoffNotSet, "Qg", kNotInitialised);
  currentDate = ModelDate{hour, day, month, year};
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
  if (subStepsRun++ > 0) stepOutputs.AddSubStep(OutputChoices());
  SolveSoilColumns(balanceTrace, &date);
  CopyMasterHRUResults();
  CollectRunoff();
  if (points.Here())
    points.AppendStep(currentDate, {qDown, theta, hydraulicHeads, soilHeat.Temperatures(),
                                    &SoilAt(settings.controlRow, settings.controlColumn)});
}

void unsatzonmodellklasse::CopyMasterHRUResults() {
  if (hruSwitch == 0) return;
  if (!hruCopy.Built()) hruCopy.Build(*this, zoneGrid, name);
  const SoilStepGrids& g = *stepGrids;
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
  for (Stack stack : {theta, geodeticHeads, hydraulicHeads, qDown, soilHeat.Temperatures()})
    if (stack) hruCopy.ApplyStack(stack, maxSoilLayers);
  // The layered snow pack: members are not computed, so their layers would
  // keep the pack they started with.
  const SnowLayerStackSet& snow = snowPack.Stacks();
  for (Stack stack : {snow.solid, snow.liquid, snow.temperature, snow.theta, snow.heads,
                      snow.heights, snow.flux, snow.thickness, snow.density})
    if (stack) hruCopy.ApplyStack(stack, MaxSnowLayers());
  if (snow.upperIndex) hruCopy.Apply(snow.upperIndex);
  for (int t = 1; t <= tracerCount; ++t) {
    const UnsatzonSolute& solute = solutes.At(t);
    hruCopy.Apply(solute.direct);
    hruCopy.Apply(solute.interflow);
    hruCopy.ApplyStack(solute.profile, maxSoilLayers);
  }
}

void unsatzonmodellklasse::CollectRunoff() {
  if (!stepGrids) ResolveStepGrids();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c) && !hruCopy.Skips(r, c)) {
        CollectCell(r, c);
        runoffSums.EndCell(r, c);
      }
    runoffSums.EndRow(r);
  }
  runoffSums.NextPass();
}

double unsatzonmodellklasse::BaseflowValue(int r, int c) const {
  // Pumped groundwater has left the layers at the start of the step.
  const double n = std::max(1, subStepCount);
  const SoilStepGrids& g = *stepGrids;
  if (groundwaterFlowActive != 0) return g.riverExfiltration ? n * g.riverExfiltration[r][c] : 0.0;
  return n * baseflow[r][c];
}

void unsatzonmodellklasse::CollectCell(int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  const int s = SubbasinOf(r, c);
  if (s < 1) return;
  const Grid glacierGrid = glacier ? glacier : g.glacier;
  const double gf = glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
  const double area = Weight(r, c), n = std::max(1, subStepCount);
  const auto z = static_cast<std::size_t>(flowTimes && !surfaceRoutingActive ? flowTimes[r][c] : 1);
  ZoneRecord& direct = runoffSums.At(runoff.ZoneSlot(false, 0, s, static_cast<int>(z)));
  ZoneRecord& inter = runoffSums.At(runoff.ZoneSlot(true, 0, s, static_cast<int>(z)));
  auto at = [r, c](Grid grid) { return grid ? grid[r][c] : 0.0; };
  const double immobilised = glacierOld && glacierGrid && glacierOld[r][c] != glacierGrid[r][c] &&
                                     glacierOld[r][c] >= 0 && glacierGrid[r][c] >= 0
                                 ? (glacierOld[r][c] - glacierGrid[r][c]) * at(g.sb2)
                                 : 0.0;
  const double soil = 1 - gf;
  auto add = [&](int kind, double value, double w) {
    if (zonalstatistic* t = statistics.StepTable(kind)) t->AddCellValue(r, c, s, value, w);
  };
  auto addTables = [&](double w, bool computed) {
    const double k = computed ? 1.0 : 0.0;
    add(static_cast<int>(UnsatzonTable::kSb1), k * at(g.sb1), w);
    add(static_cast<int>(UnsatzonTable::kSb2), k * at(g.sb2), w);
    add(kImmobilisedTableKind, immobilised, w);
    add(static_cast<int>(UnsatzonTable::kRoot), k * at(g.root), w);
    add(static_cast<int>(UnsatzonTable::kInfex), k * n * at(g.infiltrationExcess), w);
    add(static_cast<int>(UnsatzonTable::kGwn), k * n * at(g.recharge), w);
    add(static_cast<int>(UnsatzonTable::kMacro), k * n * at(g.macropore), w);
    add(kSubStepTableKind, k * at(g.substeps), w);
    add(static_cast<int>(UnsatzonTable::kInfilt), k * n * at(g.infiltration), w);
    add(static_cast<int>(UnsatzonTable::kGwstand), k * at(groundwaterDistance), w);
    // Also without its table: the subbasins' baseflow comes from it.
    ZoneRecord& base = runoffSums.At(runoff.BaseflowSlot(s));
    base.n += w;
    base.sx += (computed ? BaseflowValue(r, c) : 0.0) * area * w;
    base.RelCellSum += area * w;
    if (groundwaterFlowActive != 0) {
      add(static_cast<int>(UnsatzonTable::kGwin), k * n * at(g.riverInfiltration), w);
      add(static_cast<int>(UnsatzonTable::kGwex), k * n * at(g.riverExfiltration), w);
    }
    if (maxPonding) add(static_cast<int>(UnsatzonTable::kPond), k * at(ponding), w);
    add(static_cast<int>(UnsatzonTable::kQdrain), k * n * at(g.drainageFlow), w);
  };
  if (gf < 1) {
    direct.sx += at(g.directflow) * area * soil * n;
    direct.n += soil;
    direct.RelCellSum += area * soil;
    inter.sx += at(g.interflow) * area * soil * n;
    inter.n += soil;
    inter.RelCellSum += area * soil;
    addTables(soil, true);
    if (tracerCount > 0) {
      const bool exfiltration = groundwaterFlowActive != 0;
      const SoluteCellFlows flows{at(g.directflow), at(g.interflow),
                                  exfiltration ? at(g.riverExfiltration) : baseflow[r][c],
                                  exfiltration};
      solutes.Collect(runoffSums, runoff, flows, r, c, s, static_cast<int>(z), area, soil);
    }
  }
  if (gf > 0) {
    // The glacier's water reaches the total runoff through the snow model.
    for (ZoneRecord* record : {&direct, &inter}) {
      record->n += gf;
      record->RelCellSum += area * gf;
    }
    addTables(gf, false);
  }
}

void unsatzonmodellklasse::EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  if (active == 0) return;
  // Process 0 alone keeps the zones and the baseflow records: the step's row
  // sums of every process, in row order.
  runoffSums.AddInRowOrder();
  if (processNumber == 0) FinishRunoffStep();
  statistics.EndStep(currentDate, groundwaterFlowActive != 0);
  stepOutputs.Write(OutputChoices());
  if (tracerCount <= 0) return;
  if (processNumber == 0)
    for (int s = 1; s <= soilZoneCount; ++s) runoff.MixTracers(s);
  solutes.EndStep(runoff, currentDate);
}

void unsatzonmodellklasse::FinishRunoffStep() {
  const SubbasinParameters& b = settings.subbasins;
  ZoneRecord* base = statistics.Entry(static_cast<int>(UnsatzonTable::kQb))->zones.data();
  ZoneRecord* direct = statistics.Entry(static_cast<int>(UnsatzonTable::kQd))->zones.data();
  ZoneRecord* inter = statistics.Entry(static_cast<int>(UnsatzonTable::kQi))->zones.data();
  ZoneRecord* total = statistics.Entry(static_cast<int>(UnsatzonTable::kQg))->zones.data();
  auto enter = [](ZoneRecord& z, double value) {
    z.n = z.RelCellSum = z.rel;
    z.sx = z.rel * value;
  };
  for (int s = 1; s <= soilZoneCount; ++s) {
    const auto i = static_cast<std::size_t>(s);
    runoff.RouteSubbasin(s, ReservoirFactor(timeInterval, b.kelsqd[i], surfaceRoutingActive),
                         ReservoirFactor(timeInterval, b.kelsqi[i], surfaceRoutingActive));
    enter(base[s], runoff.QBb(0, s));
    enter(direct[s], runoff.QDd(0, s));
    enter(inter[s], runoff.QIi(0, s));
    enter(total[s], runoff.Qg(0, s));
  }
}

StepOutputChoices unsatzonmodellklasse::OutputChoices() const {
  return {groundwaterFlowActive != 0, drainageDepth != nullptr, maxPonding != nullptr,
          soilHeat.Settings().Active() && soilHeat.Settings().method > 0,
          snowPack.Settings().Active()};
}

void unsatzonmodellklasse::FlushOutputBuffers() {
  if (active == 0) return;
  FlushPointBuffers();
  statistics.FlushRows();
  solutes.FlushRows();
}
