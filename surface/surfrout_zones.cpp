// The flow-time zones of the surface routing: each cell's direct runoff and
// interflow move one zone toward the subbasin outlet per model step, then
// pass one linear storage each before they join the baseflow.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/text_log.h"
#include "framework/zone_table_batch.h"
#include "submodel_base/flow_time_facts.h"
#include "surface/surfrout.h"

namespace sr = surface_routing;

namespace {

// The share a linear storage keeps over dt minutes with constant k minutes;
// no constant passes the inflow at once.
double Retention(double dt, const double* k, int s) {
  return k && k[s] > 0 ? std::exp(-dt / k[s]) : 0.0;
}

// The concentration of a storage (volume v, concentration cv) after the
// inflow (q, cq) mixed in with the share f kept; 0 without water.
double Mix(double v, double cv, double q, double cq, double f) {
  const double after = f * v + (1 - f) * q;
  return after > 0 ? (q * cq * (1 - f) + v * cv * f) / after : 0;
}

void Enter(ZoneRecord& record, double rel, double x) {
  record.n = rel;
  record.RelCellSum = rel;
  record.sx = x * rel;
}

}  // namespace

int surfaceroutingclass::ZoneNumberOf(int r, int c) const {
  if (!flowTimes) return 1;
  // Zone numbers below 1 deliver at once, with the cells next to the outlet.
  return std::max(1, static_cast<int>(flowTimes[r][c]));
}

double surfaceroutingclass::WeightOf(int r, int c) const {
  return relCellArea ? relCellArea[r][c] : 1.0;
}

void surfaceroutingclass::InitFlowTimeZones() {
  *log << "looking for longest flow travel time"
       << "[end-entry]";
  const auto subbasins = static_cast<std::size_t>(nzones) + 1;
  std::vector<double> longest(subbasins, flowTimes ? 0.0 : 1.0), below(subbasins, 0.0);
  const RowRange rows = OwnRows(*this);
  const auto eachCell = [&](auto&& body) {
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = ValidColumns(rowExtent, r, ncols);
      for (int c = columns.first; c <= columns.last; ++c)
        if (OwnedValid(r, c)) body(r, c, static_cast<std::size_t>(SubbasinOf(r, c)));
    }
  };
  if (flowTimes) {
    eachCell([&](int r, int c, std::size_t s) {
      longest[s] = std::max(longest[s], static_cast<double>(ZoneNumberOf(r, c)));
      if (!(flowTimes[r][c] >= 1)) below[s] += 1;
    });
    Parallel::AllReduceMax(longest.data() + 1, subbasins - 1);
    Parallel::AllReduceSum(below.data() + 1, subbasins - 1);
  }
  maxzeit.assign(subbasins, 0);
  for (std::size_t s = 1; s < subbasins; ++s) maxzeit[s] = static_cast<int>(longest[s]);
  const auto tracers = static_cast<std::size_t>(tracerCount) + 1;
  zoneQD.assign(tracers, std::vector<std::vector<ZoneRecord>>(subbasins));
  for (std::size_t t = 0; t < tracers; ++t)
    for (std::size_t s = 1; s < subbasins; ++s)
      zoneQD[t][s].assign(static_cast<std::size_t>(std::max(0, maxzeit[s])) + 1, ZoneRecord{});
  zoneQI = zoneQD;
  if (!flowTimes) {
    for (auto* zones : {&zoneQD, &zoneQI})
      for (auto& perTracer : *zones)
        for (std::size_t s = 1; s < subbasins; ++s) perTracer[s][1].rel = 1;
    AppendToModelLog("flow time distribution will not be calculated (no flow time grid provided)\n",
                     "WARNING: log-file ");
  }
  StartZoneSums();
  if (flowTimes) {
    // Process 0 holds the weights summed alike on every division, the others
    // zeros, so that their sum over the processes is exact.
    for (int r = rows.first; r <= rows.last; ++r) {
      const RowRange columns = ValidColumns(rowExtent, r, ncols);
      for (int c = columns.first; c <= columns.last; ++c) {
        if (!OwnedValid(r, c)) continue;
        ZoneRecord& z = ZoneSum(false, 0, static_cast<std::size_t>(SubbasinOf(r, c)),
                                static_cast<std::size_t>(ZoneNumberOf(r, c)));
        z.n += WeightOf(r, c);
        z.RelCellSum += WeightOf(r, c);
        zoneSums.EndCell(r, c);
      }
      zoneSums.EndRow(r);
    }
    zoneSums.AddInRowOrder();
    DistributeZones(below);
  }
  StartWeights();
}

void surfaceroutingclass::StartZoneSums() {
  const auto subbasins = static_cast<std::size_t>(nzones) + 1;
  firstZoneSlot.clear();
  zoneTargets.clear();
  for (auto* zones : {&zoneQD, &zoneQI})
    for (auto& perTracer : *zones)
      for (std::size_t s = 0; s < subbasins; ++s) {
        firstZoneSlot.push_back(zoneTargets.size());
        for (ZoneRecord& record : perTracer[s]) zoneTargets.push_back(&record);
      }
  zoneSums.Reset(zoneTargets.size(), nrows, OwnRows(*this),
                 RowOrderedSums::SharedRows(*this, zoneGrid), zoneTargets.data());
}

void surfaceroutingclass::DistributeZones(const std::vector<double>& below) {
  const auto subbasins = static_cast<std::size_t>(nzones) + 1;
  std::string text = "Flow time distribution:\n";
  for (std::size_t s = 1; s < subbasins; ++s) {
    std::vector<ZoneRecord>& qdZones = zoneQD[0][s];
    std::vector<double> packed;
    for (const ZoneRecord& z : qdZones) packed.insert(packed.end(), {z.n, z.RelCellSum});
    Parallel::AllReduceSum(packed.data(), packed.size());
    double count = 0;
    for (std::size_t z = 0; z < qdZones.size(); ++z) {
      for (auto* zones : {&zoneQD, &zoneQI}) {
        (*zones)[0][s][z].n = packed[2 * z];
        (*zones)[0][s][z].RelCellSum = packed[2 * z + 1];
        (*zones)[0][s][z].sx = 0;
      }
      if (z >= 1) count += packed[2 * z];
    }
    const int code = static_cast<int>(zoneTable[s].zonenwert);
    char line[64];
    std::snprintf(line, sizeof line, "TG\t%4d\t(%3d\tZonen):", code, maxzeit[s]);
    text += line;
    if (maxzeit[s] <= 0 || count == 0)
      Fatal(*log, error_code::kFlowTimeZones, "all cells in ", flowTimesGrid.Entry().fileName,
            ", subbasin ", code, " are NODATA!",
            NoCellsFacts(flowTimesGrid.Entry().fileName, code));
    if (below[s] > 0 && processNumber == 0)
      *log << "WARNING: " << below[s] << " cells of subbasin " << code
           << " have a flow-time zone below 1 and count as zone 1"
           << "[end-entry]";
    for (std::size_t z = 1; z < qdZones.size(); ++z) {
      const double rel = qdZones[z].n / count;
      for (auto* zones : {&zoneQD, &zoneQI}) {
        (*zones)[0][s][z].rel = rel;
        (*zones)[0][s][z].zonenwert = static_cast<double>(z);
        for (std::size_t t = 1; t < zones->size(); ++t) {
          (*zones)[t][s][z].zonenwert = static_cast<double>(z);
          (*zones)[t][s][z].rel = 0;
        }
      }
      std::snprintf(line, sizeof line, "\t%5.3f", rel);
      text += line;
      if (qdZones[1].rel <= 0)
        Fatal(*log, error_code::kFirstFlowTimeZoneEmpty,
              "in flow-travel-time grid: the first time zone of subbasin ", s, " has no cells!",
              EmptyFirstZoneFacts(flowTimesGrid.Entry().fileName, code, 0, qdZones));
      qdZones[z].n = 0;
    }
    text += "\n";
  }
  AppendToModelLog(text, "WARNING:warning: error opening log-file ");
}

void surfaceroutingclass::AppendToModelLog(const std::string& text, const char* failure) {
  if (processNumber != 0) return;
  TextLog file(*log, TextLog::Name(0));
  if (!file.IsOpen()) {
    *log << failure << file.Path() << "[end-entry]";
    return;
  }
  file.Write(text);
  file.Close();
}

void surfaceroutingclass::StartWeights() {
  // The zones that have not yet delivered count with zero runoff: each zone
  // carries the weight of the cells beyond it. Process 0 alone holds these
  // weights, in the scale of a model step's inner steps, so that neither the
  // process count nor the inner steps change the first steps' runoff.
  const double scale = processNumber == 0 ? subStepCount : 0.0;
  for (auto* zones : {&zoneQD, &zoneQI})
    for (std::size_t s = 1; s < (*zones)[0].size(); ++s)
      CumulateStartWeights((*zones)[0][s], scale);
}

void surfaceroutingclass::BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                    std::int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
  if (active == 0) return;
  callsThisStep = 0;
  carriesStorage = static_cast<bool>(siltingUpRunoff);
  for (auto& t : tables) t->BeginStep();
  for (std::size_t i = 1; i < tracerStates.size(); ++i)
    if (tracerStates[i].statistic) tracerStates[i].statistic->BeginStep();
  for (auto* zones : {&zoneQD, &zoneQI})
    for (auto& perTracer : *zones)
      for (std::size_t s = 1; s < perTracer.size(); ++s) {
        std::vector<ZoneRecord>& records = perTracer[s];
        const std::size_t last = records.size() - 1;
        for (std::size_t z = 2; z <= last; ++z) {
          records[z - 1].n = records[z].n;
          records[z - 1].sx = records[z].sx;
          records[z - 1].RelCellSum = records[z].RelCellSum;
        }
        if (last >= 1) records[last].n = records[last].sx = records[last].RelCellSum = 0;
      }
}

void surfaceroutingclass::HandOverToZones() {
  const sr::SurfaceCells& s = cells;
  const double m = subStepCount;
  const RowRange rows = OwnRows(*this);
  zonalstatistic* storage = Table(SurfaceRoutingTable::kStorage);
  // The storage's table holds the step's end, as its grid: each inner step
  // adds its cells anew.
  storage->ClearStepSums();
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      const auto b = static_cast<std::size_t>(SubbasinOf(r, c));
      const auto q = static_cast<std::size_t>(ZoneNumberOf(r, c));
      const double a = WeightOf(r, c);
      const bool river = s.IsRiver(r, c);
      storage->AddCellValue(r, c, static_cast<int>(b), s.surfaceStorage[r][c], 1);
      ZoneRecord& direct = ZoneSum(false, 0, b, q);
      direct.n += 1;
      direct.RelCellSum += a;
      if (river) direct.sx += m * directFlow[r][c] * a;
      // The unsaturated zone's interflow is each inner step's: summed over
      // the model step like the direct runoff.
      ZoneRecord& inter = ZoneSum(true, 0, b, q);
      inter.n += 1;
      inter.RelCellSum += a;
      inter.sx += m * interflowGrid[r][c] * a;
      HandOverTracers(r, c, b, q, a, river);
      zoneSums.EndCell(r, c);
    }
    zoneSums.EndRow(r);
  }
  // The next call of the model step sums its cells again.
  zoneSums.NextPass();
}

void surfaceroutingclass::HandOverTracers(int r, int c, std::size_t b, std::size_t q, double a,
                                          bool river) {
  const double d = directFlow[r][c], i = interflowGrid[r][c];
  for (std::size_t t = 1; t < directConcentration.size(); ++t) {
    double& cd = directConcentration[t][r][c];
    // The mass collected with the river water becomes its concentration.
    if (river) cd = d > 0 ? cd / d : 0;
    const bool evaporating = (*tracerTable)[t].evaporating != 0;
    // The records keep the flow-weighted mean concentration of the model
    // step's calls.
    ZoneRecord& direct = ZoneSum(false, t, b, q);
    direct.n += d;
    direct.RelCellSum += a * d;
    if (river) direct.sx += cd * a * (evaporating ? d : 1.0);
    const double ci = interflowConcentration[t][r][c];
    ZoneRecord& inter = ZoneSum(true, t, b, q);
    inter.n += i;
    inter.RelCellSum += a * i;
    inter.sx += ci * a * (evaporating ? i : 1.0);
  }
}

void surfaceroutingclass::RouteSubbasinFlows() {
  if (active == 0) return;
  // The step's runoff joins process 0's zones, which carry it to the outlet.
  zoneSums.AddInRowOrder();
  if (processNumber == 0)
    for (int s = 1; s <= nzones; ++s) RouteSubbasin(s);
  const ModelDate& date = currentDate;
  ZoneTableBatch tables;
  for (SurfaceRoutingTable t : {SurfaceRoutingTable::kDirectRunoff, SurfaceRoutingTable::kInterflow,
                                SurfaceRoutingTable::kTotalRunoff, SurfaceRoutingTable::kBaseflow,
                                SurfaceRoutingTable::kStorage})
    tables.Add(Table(t));
  MixTracers(tables);
  tables.EndStep(date.year, date.month, date.day, date.hour);
  ModuleOutputs& outputs = StartOutputs();
  for (std::size_t t = 1; t < qg.size() && t < storageConcentrationGrid.size(); ++t)
    outputs.Grid(storageConcentrationGrid[t]);
  for (int entry : {velocityEntry, fluxEntry}) {
    outputs.Grid(OwnGrid(entry));
    outputs.Stack(OwnStack(entry));
  }
  OutputRegistryGrids(outputs);
}

void surfaceroutingclass::RouteSubbasin(int s) {
  const auto b = static_cast<std::size_t>(s);
  const double dt = timeInterval, rel = zoneTable[s].rel;
  const double fd = Retention(dt, directRecession, s), fi = Retention(dt, interflowRecession, s);
  for (std::size_t t = 0; t < qd.size(); ++t) {
    const ZoneRecord& d = zoneQD[t][b][1];
    const ZoneRecord& i = zoneQI[t][b][1];
    qd[t][b] = d.RelCellSum > 0 ? d.sx / d.RelCellSum : 0;
    qi[t][b] = i.RelCellSum > 0 ? i.sx / i.RelCellSum : 0;
  }
  // The tracers mix with the storage before the water's storage moves on.
  for (std::size_t t = 1; t < qd.size(); ++t) {
    qdd[t][b] = Mix(qdd[0][b], qdd[t][b], qd[0][b], qd[t][b], fd);
    qii[t][b] = Mix(qii[0][b], qii[t][b], qi[0][b], qi[t][b], fi);
  }
  qdd[0][b] = fd * qdd[0][b] + (1 - fd) * qd[0][b];
  qii[0][b] = fi * qii[0][b] + (1 - fi) * qi[0][b];
  const double base = baseflowArray ? baseflowArray[0][s] : 0.0;
  // Glacier water reaches the routing with the runoff, carrying no tracer.
  const double glacier = glacierOutflow ? glacierOutflow[s] : 0.0;
  qg[0][b] = qdd[0][b] + qii[0][b] + base + glacier;
  Enter(tableRecords[0][b], rel, qdd[0][b]);
  Enter(tableRecords[1][b], rel, qii[0][b]);
  Enter(tableRecords[2][b], rel, base);
  Enter(tableRecords[3][b], rel, qg[0][b]);
}

void surfaceroutingclass::MixTracers(ZoneTableBatch& tables) {
  for (std::size_t t = 1; t < qg.size(); ++t) {
    TracerState& state = tracerStates[t];
    for (int s = 1; s <= nzones; ++s) {
      const auto b = static_cast<std::size_t>(s);
      const double base = baseflowArray ? baseflowArray[0][s] : 0.0;
      const double baseConcentration = baseflowArray ? baseflowArray[t][s] : 0.0;
      const double w = base + qii[0][b] + qdd[0][b];
      qg[t][b] =
          w > 0 ? (base * baseConcentration + qii[0][b] * qii[t][b] + qdd[0][b] * qdd[t][b]) / w
                : 0;
      // Process 0 alone enters the subbasin, so that the tables' combination
      // over the processes leaves the concentration as it is.
      if (processNumber != 0 || state.zones.empty()) continue;
      ZoneRecord& record = state.zones[b];
      record.sx = qg[t][b];
      record.n = record.RelCellSum = 1;
    }
    tables.Add(state.statistic.get());
  }
}
