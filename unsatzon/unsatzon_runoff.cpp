// The runoff generation of the unsaturated zone: the flow-time zones built
// once, the sub-steps that gather every cell's direct runoff and interflow
// into them, and the end of the step that routes the outlet zones through
// the linear reservoirs and forms the subbasins' total runoff.
#include "unsatzon/unsatzon_runoff.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/hru_copy.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/text_log.h"
#include "submodel_base/flow_time_facts.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/groundwater_table.h"
#include "unsatzon/soil_step_grids.h"
#include "unsatzon/unsatzon_owned_arrays.h"
#include "unsatzon/unsatzon_solutes.h"
#include "unsatzon/unsatzon_tables.h"

namespace {

// The state block reaches the zones and reservoirs through these accessors.
RunoffZoneState RunoffStateOf(SubbasinRunoff& runoff, int tracers) {
  // The accessors hold a reference to the runoff block and look the arrays up at each call, so
  // they must not outlive it. The reservoir comes back by reference, which lets the caller set it
  // as well as read it.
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
  TextLog file(log, TextLog::Name(0));
  if (!file.IsOpen()) {
    log << failure << file.Path() << failureEnd << "[end-entry]";
    return;
  }
  file.Write(text);
  file.Close();
}

}  // namespace

UnsatzonRunoff::UnsatzonRunoff(const RunoffSources& sources, const SubbasinParameters& subbasins,
                               UnsatzonTables& statistics, const UnsatzonSolutes& solutes,
                               const HruCopy& members)
    : sources_(sources),
      subbasins_(subbasins),
      statistics_(statistics),
      solutes_(solutes),
      members_(members) {}

RunoffZoneState UnsatzonRunoff::Unattached() {
  RunoffZoneState s;
  s.zoneCount = [](int) { return 0; };
  s.zones = [](int, int, bool) -> ZoneRecord* { return nullptr; };
  s.reservoir = [this](int, int, bool) -> double& { return unattachedReservoir_ = 0; };
  return s;
}

// Gathered anew at each use, so a changed sub-step count or grid is picked up. The zone grid
// serves as the subbasin grid when none is given, and the sub-step count is at least 1 because
// flows are multiplied by it.
UnsatzonRunoff::CellSources UnsatzonRunoff::Cells() const {
  const RunoffSources& h = sources_;
  return {h.subbasinGrid ? h.subbasinGrid : h.model.zoneGrid,
          h.flowTimes,
          h.baseflow,
          h.groundwaterDistance,
          h.glacier,
          h.glacierOld,
          h.maxPonding,
          h.ponding,
          h.model.relCellArea,
          h.codeMap,
          h.largestCode,
          std::max(1, h.model.subStepCount),
          h.surfaceRouting,
          h.groundwaterFlow != 0};
}

// Turns a grid code into the subbasin's running index: with 2 stored in the map at 9, a cell of
// code 9 belongs to subbasin 2. Codes below 0 or above the largest give 0, which callers take as
// no subbasin.
int UnsatzonRunoff::SubbasinOf(const CellSources& s, int r, int c) {
  const double code = s.subbasins[r][c];
  if (code < 0 || code > s.largestCode) return 0;
  return (*s.codeMap)[static_cast<std::size_t>(code)];
}

// Binds the sums to a list of records; a record's position in the list is the slot number that At
// takes. The records must stay in place until the sums are bound anew.
void UnsatzonRunoff::ResetSums(const std::vector<ZoneRecord*>& targets) {
  teilmodellklasse& m = sources_.model;
  sums_.Reset(targets.size(), m.nrows, OwnRows(m), RowOrderedSums::SharedRows(m, m.zoneGrid),
              targets.data());
}

// Calls cell for each owned valid cell that has a subbasin and is not skipped by members_. The row
// is closed even when no cell in it counted, and rowEnd follows once per row.
template <typename Cell, typename RowEnd>
void UnsatzonRunoff::SumSubbasinCells(const CellSources& cells, Cell&& cell, RowEnd&& rowEnd) {
  const teilmodellklasse& m = sources_.model;
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(m.rowExtent, r, m.ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValidCell(m, r, c) || members_.Skips(r, c)) continue;
      const int s = SubbasinOf(cells, r, c);
      if (s < 1) continue;
      cell(r, c, s);
      sums_.EndCell(r, c);
    }
    sums_.EndRow(r);
    rowEnd(r);
  }
}

// The zone counts must be known before AllocateZones, since they size the arrays. Without a flow
// time grid each subbasin has a single zone that carries its whole share. This has to run before
// Start, which lists the zone records.
void UnsatzonRunoff::BuildFlowTimeZones() {
  const teilmodellklasse& m = sources_.model;
  const auto rows = static_cast<std::size_t>(sources_.subbasinCount) + 1;
  runoff_.subbasins = sources_.subbasinCount;
  runoff_.maxzeit.assign(rows, sources_.flowTimes ? 0 : 1);
  std::vector<double> raised(rows, 0.0);
  if (sources_.flowTimes) CountFlowTimeZones(raised);
  runoff_.AllocateZones(m.tracerCount);
  if (sources_.flowTimes) return ShareFlowTimeZones(raised);
  for (FlowTimeZoneArray* zones : {&runoff_.qdZones, &runoff_.qiZones})
    for (auto& perTracer : *zones)
      for (std::size_t s = 1; s < rows; ++s) {
        perTracer[s][1].rel = 1;
        perTracer[s][1].zonenwert = 1;
      }
  AppendToModelLog(*m.log, m.processNumber,
                   "flow time distribution will not be calculated since no flow time grid was "
                   "provided\n",
                   "WARNING: log file ", " could not be opened");
}

// Finds the highest zone number per subbasin over all processes. The flow time grid is overwritten
// with zone numbers, which the later sums use as indices, so this may run only once per loaded
// grid. The raised counts stay local until ShareFlowTimeZones adds them up.
void UnsatzonRunoff::CountFlowTimeZones(std::vector<double>& raised) {
  const teilmodellklasse& m = sources_.model;
  const CellSources cells = Cells();
  std::vector<double> longest(raised.size(), 0.0);
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(m.rowExtent, r, m.ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValidCell(m, r, c)) continue;
      const auto s = static_cast<std::size_t>(SubbasinOf(cells, r, c));
      if (s < 1) continue;
      bool up = false;
      const int z = FlowTimeZone(cells.flowTimes[r][c], m.timeInterval, up);
      cells.flowTimes[r][c] = z;
      longest[s] = std::max(longest[s], static_cast<double>(z));
      if (up) raised[s] += 1;
    }
  }
  // Index 0 stands for no subbasin and is left out of the reduction.
  Parallel::AllReduceMax(longest.data() + 1, longest.size() - 1);
  for (std::size_t s = 1; s < longest.size(); ++s)
    runoff_.maxzeit[s] = static_cast<int>(longest[s]);
}

// Sums the cell weights per zone, divides them by the subbasin's total to get each zone's share,
// and sets the weights the running sums start from. All processes end up with the same shares, so
// the checks below stop all of them alike.
void UnsatzonRunoff::ShareFlowTimeZones(const std::vector<double>& raised) {
  const teilmodellklasse& m = sources_.model;
  DiagnosticsLog& log = *m.log;
  const CellSources cells = Cells();
  std::vector<std::vector<ZoneRecord>>& water = runoff_.qdZones[0];
  const std::vector<ZoneRecord*> targets = runoff_.SlotRecords();
  ResetSums(targets);
  SumSubbasinCells(
      cells,
      [&](int r, int c, int s) {
        ZoneRecord& z =
            sums_.At(runoff_.ZoneSlot(false, 0, s, static_cast<int>(cells.flowTimes[r][c])));
        z.n += Weight(cells, r, c);
        z.RelCellSum += Weight(cells, r, c);
      },
      [&log](int) { log << "."; });
  log << "[end-entry]";
  // Process 0 holds the weights summed alike on every division, the others
  // zeros: one reduction hands them and the raised-cell counts to all.
  sums_.AddInRowOrder();
  // Two numbers per zone record, subbasin after subbasin, then the raised counts. The loops below
  // must read in the same order: if subbasin 1 has records 0 to 3 it fills entries 0 to 7, and
  // subbasin 2 starts at 8.
  std::vector<double> packed;
  for (std::size_t s = 1; s < water.size(); ++s)
    for (const ZoneRecord& z : water[s]) packed.insert(packed.end(), {z.n, z.RelCellSum});
  packed.insert(packed.end(), raised.begin() + 1, raised.end());
  Parallel::AllReduceSum(packed.data(), packed.size());
  std::size_t i = 0;
  std::string text = "flow time distribution:\n";
  const auto flowTimesFile = [&m] { return m.FindDeclared("flow_times").Entry().fileName; };
  char line[64];
  for (std::size_t s = 1; s < water.size(); ++s) {
    const std::size_t first = i;
    double g = 0;
    for (std::size_t k = 0; k < water[s].size(); ++k, i += 2) {
      for (FlowTimeZoneArray* zones : {&runoff_.qdZones, &runoff_.qiZones}) {
        (*zones)[0][s][k].n = packed[i];
        (*zones)[0][s][k].RelCellSum = packed[i + 1];
      }
      // Record 0 is no flow-time zone and stays out of the total, so the shares of zones 1 to last
      // add up to 1.
      if (k >= 1) g += packed[i];
    }
    const int code = static_cast<int>(sources_.subbasinZones[s].zonenwert);
    const int last = runoff_.maxzeit[s];
    // No zone at all means that no process found a cell; a zero total would make the division
    // below meaningless.
    if (last <= 0 || g == 0)
      Fatal(log, error_code::kFlowTimeZones, "all cells in ", flowTimesFile(), ", subbasin ", code,
            " are NODATA!", NoCellsFacts(flowTimesFile(), code));
    std::snprintf(line, sizeof line, "TG\t%4d\t(%3d\tZonen):", code, last);
    text += line;
    for (int k = 1; k <= last; ++k) {
      // Entry first + 2k is the weight of zone k. Weights of 2, 1 and 1 in zones 1 to 3 give a
      // total of 4 and shares of 0.5, 0.25 and 0.25.
      const double share = packed[first + 2 * static_cast<std::size_t>(k)] / g;
      for (FlowTimeZoneArray* zones : {&runoff_.qdZones, &runoff_.qiZones})
        for (auto& perTracer : *zones) {
          perTracer[s][static_cast<std::size_t>(k)].rel = share;
          perTracer[s][static_cast<std::size_t>(k)].zonenwert = k;
        }
      std::snprintf(line, sizeof line, "\t%5.3f", share);
      text += line;
    }
    // Written as a negation so that a share that is not a number stops the run too.
    if (!(water[s][1].rel > 0))
      Fatal(log, error_code::kFirstFlowTimeZoneEmpty,
            "in flow-travel-time grid: the first time zone of subbasin ", s, " has no cells!",
            EmptyFirstZoneFacts(flowTimesFile(), code, m.timeInterval, water[s]));
    for (ZoneRecord& z : water[s]) z.n = 0;
    text += "\n";
  }
  // The index has passed all zone pairs and now stands at the raised count of subbasin 1.
  for (std::size_t s = 1; s < water.size(); ++s, ++i)
    if (packed[i] > 0 && m.processNumber == 0)
      log << "WARNING: " << static_cast<long long>(packed[i]) << " cells of subbasin "
          << static_cast<int>(sources_.subbasinZones[s].zonenwert)
          << " have a flow time of 0 s or less (or none); their runoff goes into flow-time "
             "zone 1"
          << "[end-entry]";
  AppendToModelLog(log, m.processNumber, text, "WARNING: error opening log-file ", "");
  // Process 0 alone holds the start weights, in the scale of the running
  // weights that every sub-step adds: neither the process count nor the
  // sub-steps change the first steps' runoff.
  const double scale = m.processNumber == 0 ? std::max(1, m.subStepCount) : 0.0;
  for (FlowTimeZoneArray* zones : {&runoff_.qdZones, &runoff_.qiZones})
    for (std::size_t s = 1; s < water.size(); ++s) CumulateStartWeights((*zones)[0][s], scale);
}

// The order matters. StartTotalRunoff fills Qg, so the arrays must exist, and it binds the sums to
// records of its own that end with it; only then are the sums bound to the zone records that the
// sub-steps fill.
void UnsatzonRunoff::Start() {
  runoff_.AllocateArrays();
  StartTotalRunoff();
  targets_ = runoff_.SlotRecords();
  ResetSums(targets_);
  state_ = RunoffStateOf(runoff_, sources_.model.tracerCount);
}

// Starts the total runoff of each subbasin at its mean baseflow, weighted by cell weight, and each
// tracer at its mean value, weighted by flow. Two cells of weight 0.5 with baseflow 1 and 3 give 4
// / 2 = 2; tracer values of 10 and 20 there give (5 + 30) / 2 = 17.5.
void UnsatzonRunoff::StartTotalRunoff() {
  const teilmodellklasse& m = sources_.model;
  const CellSources cells = Cells();
  const SubbasinParameters& b = subbasins_;
  const int tracerCount = m.tracerCount, subbasinCount = sources_.subbasinCount;
  // Water, then every tracer: one record per subbasin each.
  const auto count = static_cast<std::size_t>(subbasinCount) + 1;
  std::vector<ZoneRecord> totals((static_cast<std::size_t>(tracerCount) + 1) * count);
  std::vector<ZoneRecord*> targets;
  // The pointers are taken once the vector has its full size; it must not grow afterwards.
  for (ZoneRecord& z : totals) targets.push_back(&z);
  ResetSums(targets);
  SumSubbasinCells(
      cells,
      [&](int r, int c, int subbasin) {
        const auto s = static_cast<std::size_t>(subbasin);
        // Without a groundwater flow model the baseflow grid is filled here from the groundwater
        // depth, and the sub-steps read it from there.
        if (!cells.groundwaterFlow)
          cells.baseflow[r][c] = TableBaseflowRate(b.qbRedFactor[s], b.kelsqlat[s],
                                                   cells.groundwaterDistance[r][c], 1, 1);
        const double q = cells.baseflow[r][c], a = Weight(cells, r, c);
        ZoneRecord& z = sums_.At(s);
        z.sx += q * a;
        z.n += a;
        for (int t = 1; t <= tracerCount; ++t) {
          // Tracer t has its records behind the water's: slot t * count + s.
          ZoneRecord& zt = sums_.At(static_cast<std::size_t>(t) * count + s);
          zt.sx += a * q * solutes_.At(t).top[r][c];
          zt.n += a * q;
        }
      },
      [](int) {});
  sums_.AddInRowOrder();
  // Process 0's sums, alike on every division, to all.
  std::vector<double> sums(2 * totals.size(), 0.0);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    sums[2 * i] = totals[i].sx;
    sums[2 * i + 1] = totals[i].n;
  }
  Parallel::AllReduceSum(sums.data(), sums.size());
  for (int t = 0; t <= tracerCount; ++t)
    for (int s = 1; s <= subbasinCount; ++s) {
      const std::size_t i = 2 * (static_cast<std::size_t>(t) * count + static_cast<std::size_t>(s));
      // A subbasin without weight, or a tracer without flow, starts at 0 instead of dividing by
      // zero.
      runoff_.Qg(t, s) = sums[i + 1] > 0 ? sums[i] / sums[i + 1] : 0.0;
    }
}

// The accessors are detached and the record pointers dropped before the arrays go, so neither
// refers to freed memory. Clearing ready_ makes Rows and GlacierOutflow stop the run when called
// afterwards.
void UnsatzonRunoff::Free() {
  state_ = Unattached();
  targets_ = {};
  runoff_.Free();
  ready_ = handOverPending_ = false;
}

void UnsatzonRunoff::RequireReady(const char* arrayName) const {
  if (!ready_)
    Fatal(*sources_.model.log, error_code::kTotalRunoffNotSet, arrayName, kNotInitialised);
}

double** UnsatzonRunoff::Rows(TracerSubbasinArray& a, const char* arrayName) {
  RequireReady(arrayName);
  return a.Rows();
}

double* UnsatzonRunoff::GlacierOutflow() {
  RequireReady("glacier outflow");
  return runoff_.glacierOutflow.data();
}

// Adds one sub-step to the running sums. Nothing reaches the zone records here; EndStep adds the
// sums up over all processes. With surface routing the direct runoff is still missing and
// CollectHandedOn must follow.
void UnsatzonRunoff::Collect(const SoilStepGrids& g) {
  const teilmodellklasse& m = sources_.model;
  const CellSources cells = Cells();
  statistics_.ClearStateSums();
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(m.rowExtent, r, m.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValidCell(m, r, c) && !members_.Skips(r, c)) {
        CollectCell(cells, g, r, c);
        sums_.EndCell(r, c);
      }
    sums_.EndRow(r);
  }
  sums_.NextPass();
  handOverPending_ = cells.surfaceRouting;
}

// The flag is cleared first, so a second call in the same sub-step adds nothing. Only the flow is
// added: Collect has already entered the weights, and with surface routing it used zone 1 as well.
void UnsatzonRunoff::CollectHandedOn(const SoilStepGrids& g) {
  if (!handOverPending_) return;
  handOverPending_ = false;
  const CellSources cells = Cells();
  // The surface routing's river water stands for the whole cell, a glacier's
  // share included.
  SumSubbasinCells(
      cells,
      [&](int r, int c, int s) {
        sums_.At(runoff_.ZoneSlot(false, 0, s, 1)).sx +=
            g.directflow[r][c] * Weight(cells, r, c) * cells.subSteps;
      },
      [](int) {});
  sums_.NextPass();
}

// The flow that feeds the subbasin's baseflow: the exfiltration into rivers with a groundwater
// flow model, or 0 without such a grid, and otherwise the baseflow grid. It is scaled by the
// sub-step count like the other flows.
double UnsatzonRunoff::BaseflowValue(const CellSources& s, const SoilStepGrids& g, int r, int c) {
  const double n = s.subSteps;
  if (s.groundwaterFlow) return g.riverExfiltration ? n * g.riverExfiltration[r][c] : 0.0;
  return n * s.baseflow[r][c];
}

// Splits the cell into a soil share and a glacier share, which are entered separately. With a
// glacier fraction of 0.25 the weights 0.75 and 0.25 add up to the whole cell, so means refer to
// its full area.
void UnsatzonRunoff::CollectCell(const CellSources& cells, const SoilStepGrids& g, int r, int c) {
  const int s = SubbasinOf(cells, r, c);
  if (s < 1) return;
  const ConstGrid glacierGrid = cells.glacier ? cells.glacier : g.glacier;
  const ConstGrid glacierOld = cells.glacierOld;
  // A negative nodata value becomes 0, a cell without glacier.
  const double gf = glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
  // Flows are multiplied by the sub-step count because the weights are added in every sub-step
  // too. Four sub-steps with a flow of 0.5 each add 2, in all 8 over a weight of 4: the mean is 2,
  // the flow of the whole step.
  const double area = Weight(cells, r, c), n = cells.subSteps;
  // With surface routing, or without flow times, all water goes into zone 1.
  const auto z = static_cast<std::size_t>(
      cells.flowTimes && !cells.surfaceRouting ? cells.flowTimes[r][c] : 1);
  ZoneRecord& direct = sums_.At(runoff_.ZoneSlot(false, 0, s, static_cast<int>(z)));
  ZoneRecord& inter = sums_.At(runoff_.ZoneSlot(true, 0, s, static_cast<int>(z)));
  auto at = [r, c](Grid grid) { return grid ? grid[r][c] : 0.0; };
  // The change in glacier fraction times sb2, if both fractions are valid. From 0.5 to 0.3 with an
  // sb2 of 40 it is 8; a growing glacier gives a negative value.
  const double immobilised = glacierOld && glacierGrid && glacierOld[r][c] != glacierGrid[r][c] &&
                                     glacierOld[r][c] >= 0 && glacierGrid[r][c] >= 0
                                 ? (glacierOld[r][c] - glacierGrid[r][c]) * at(g.sb2)
                                 : 0.0;
  const double soil = 1 - gf;
  // A table that is not kept is passed over.
  auto add = [&](int kind, double value, double w) {
    if (zonalstatistic* t = statistics_.StepTable(kind)) t->AddCellValue(r, c, s, value, w);
  };
  auto addTables = [&](double w, bool computed) {
    // The glacier share enters zeros with its weight: a value of 40 on a soil share of 0.75
    // averages to 30 over the cell. The immobilised value is not multiplied by k, as it holds for
    // both shares.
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
    add(static_cast<int>(UnsatzonTable::kGwstand), k * at(cells.groundwaterDistance), w);
    // Also without its table: the subbasins' baseflow comes from it.
    ZoneRecord& base = sums_.At(runoff_.BaseflowSlot(s));
    base.n += w;
    base.sx += (computed ? BaseflowValue(cells, g, r, c) : 0.0) * area * w;
    base.RelCellSum += area * w;
    if (cells.groundwaterFlow) {
      add(static_cast<int>(UnsatzonTable::kGwin), k * n * at(g.riverInfiltration), w);
      add(static_cast<int>(UnsatzonTable::kGwex), k * n * at(g.riverExfiltration), w);
    }
    if (cells.maxPonding) add(static_cast<int>(UnsatzonTable::kPond), k * at(cells.ponding), w);
    add(static_cast<int>(UnsatzonTable::kQdrain), k * n * at(g.drainageFlow), w);
  };
  // A partly glaciated cell passes through this branch and the one for gf > 0; a fully glaciated
  // one skips the soil flows and tracers.
  if (gf < 1) {
    // With surface routing the direct runoff counts once it reaches a river
    // (CollectHandedOn).
    if (!cells.surfaceRouting) direct.sx += at(g.directflow) * area * soil * n;
    direct.n += soil;
    direct.RelCellSum += area * soil;
    inter.sx += at(g.interflow) * area * soil * n;
    inter.n += soil;
    inter.RelCellSum += area * soil;
    addTables(soil, true);
    // A depth of the soil column: the whole cell's, not a share of it.
    add(kThawTableKind, at(g.thawDepth), 1.0);
    if (sources_.model.tracerCount > 0) {
      const bool exfiltration = cells.groundwaterFlow;
      const SoluteCellFlows flows{at(g.directflow), at(g.interflow),
                                  exfiltration ? at(g.riverExfiltration) : cells.baseflow[r][c],
                                  exfiltration};
      solutes_.Collect(sums_, runoff_, flows, r, c, s, static_cast<int>(z), area, soil);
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

// Closes the time step: the sums reach the zone records, each subbasin is routed through its
// reservoirs, and the results go into the runoff tables.
void UnsatzonRunoff::EndStep() {
  // Process 0 alone keeps the zones and the baseflow records: the step's row
  // sums of every process, in row order.
  sums_.AddInRowOrder();
  // The return stands after the summing because the rows of the other processes have to be added
  // as well.
  if (sources_.model.processNumber != 0) return;
  const teilmodellklasse& m = sources_.model;
  const SubbasinParameters& b = subbasins_;
  ZoneRecord* base = statistics_.Entry(static_cast<int>(UnsatzonTable::kQb))->zones.data();
  ZoneRecord* direct = statistics_.Entry(static_cast<int>(UnsatzonTable::kQd))->zones.data();
  ZoneRecord* inter = statistics_.Entry(static_cast<int>(UnsatzonTable::kQi))->zones.data();
  ZoneRecord* total = statistics_.Entry(static_cast<int>(UnsatzonTable::kQg))->zones.data();
  // Replaces the record, with the subbasin's share as its weight: a share of 0.3 and a value of 2
  // store 0.6 over 0.3. The quotient gives the value back, and sums over subbasins are weighted by
  // share.
  auto enter = [](ZoneRecord& z, double value) {
    z.n = z.RelCellSum = z.rel;
    z.sx = z.rel * value;
  };
  for (int s = 1; s <= sources_.subbasinCount; ++s) {
    const auto i = static_cast<std::size_t>(s);
    // Routing comes first, as the four table entries below read the flows it leaves.
    runoff_.RouteSubbasin(s, ReservoirFactor(m.timeInterval, b.kelsqd[i], sources_.surfaceRouting),
                          ReservoirFactor(m.timeInterval, b.kelsqi[i], sources_.surfaceRouting));
    enter(base[s], runoff_.QBb(0, s));
    enter(direct[s], runoff_.QDd(0, s));
    enter(inter[s], runoff_.QIi(0, s));
    enter(total[s], runoff_.Qg(0, s));
  }
}

// Process 0 alone holds the summed zones after EndStep, so the others have nothing to mix.
void UnsatzonRunoff::MixTracers() {
  if (sources_.model.processNumber != 0) return;
  for (int s = 1; s <= sources_.subbasinCount; ++s) runoff_.MixTracers(s);
}
