// The routing's run on process 0: the runoff handed over, the start-up
// passes through the network, and every step's routing with its demand
// hand-over and tables.
#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/step_limits.h"
#include "framework/value_check.h"
#include "routing/abfluss.h"
#include "submodel_base/riverflow_entry.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Keeps the runoff grid, indexed by tracer and then by subbasin from 1, for InitRouting and
// RunStep, which both read it again. The flow arrays are sized from the sub-intervals and the ZL
// and AL totals, so the settings and the counting pass over the descriptions must come first. An
// inactive routing returns 0 with nothing stored.
int abflussmodellklasse::SetInputDischarges(ConstGrid totalRunoff) {
  if (active == 0) return 0;
  qgInput = totalRunoff;
  flows.Allocate(tracerCount, settings.table.subIntervals, nzones + totals.zl + totals.al + 3);
  if (!qgInput)
    Fatal(*log, error_code::kNoDischarges,
          "No valid discharges for discharge routing!\nYou have to run the model including at "
          "least precipitation interpolation and soil model\nif discharges are wished.");
  return active;
}

// Needs SetInputDischarges first, for the grid and the allocated arrays. With readGrids set, the
// start-up passes are still counted in initialPasses but not routed.
void abflussmodellklasse::InitRouting() {
  if (active == 0) return;
  for (int t = 0; t <= tracerCount; ++t) {
    for (int i = 1; i <= nzones; ++i) flows.F(t, i) = qgInput[t][i];
    // Slots above nzones have no runoff behind them, so they start at zero instead of holding
    // whatever the allocation left.
    for (int i = nzones + 1; i <= InflowSlots(); ++i) flows.F(t, i) = 0;
  }
  for (auto& r : descriptions) {
    r->SetFlowArrays(flows);
    r->SetMaxIrrigationArrays(&maxirrig, &maxirrigFromReservoirs, &owedIrrigation);
  }
  flows.FillSubIntervals(InflowSlots());
  *log << "checking connection of internal inflows and abstractions"
       << "[end-entry]";
  // Besides checking, this links each internal abstraction to its inflow, so it has to run before
  // any routing.
  CheckInternalInflows();
  for (auto& r : descriptions) r->InitChannelStorages();
  for (auto& r : descriptions) r->FirstOutflows();
  initialPasses = CountInitialPasses();
  if (readGrids != 0) return;
  RouteInitialDischarges();
}

namespace {

constexpr const char* kConnectionHead =
    "\n ---> Error in connecting internal abstractions with internal inflows:\n";

}  // namespace

// Every internal inflow is fed by exactly one internal abstraction of
// another subbasin, and every internal abstraction feeds one inflow.
void abflussmodellklasse::CheckInternalInflows() {
  for (std::size_t d = 0; d < descriptions.size(); ++d) {
    const routingclass& r = *descriptions[d];
    const int first = r.Counts().ol + r.Counts().sumtrib;
    // ZL elements sit behind the OL and SUMTRIB ones in a description's numbering: with 2 OL and 1
    // SUMTRIB, the first ZL is asked for at position 4.
    for (int k = 1; k <= r.Counts().zl; ++k)
      if (r.IsInternInflow(first + k)) ConnectAbstractions(d, k);
  }
  // Runs after the loop above has made its connections: an internal abstraction whose target
  // position is still not positive was matched by no inflow.
  for (std::size_t m = 0; m < descriptions.size(); ++m) {
    const routingclass& r = *descriptions[m];
    for (int a = 1; a <= r.Counts().al; ++a) {
      const AL_class& e = r.Abstraction(a);
      if (e.IsInternal() && e.TargetPosition() <= 0)
        Fatal(*log, error_code::kAbstractionUnconnected, kConnectionHead, "in routing description ",
              m + 1, " for TG ", r.TgCode(), ":\n", "Internal abstraction AL ", e.Number(),
              " is not connected to any internal inflow.\n");
    }
  }
}

// Looks through all descriptions for the internal abstraction that carries the number of the k-th
// ZL of description d, and connects it to that subbasin. Finding none is fatal.
void abflussmodellklasse::ConnectAbstractions(std::size_t d, int k) {
  const routingclass& r = *descriptions[d];
  const int n = r.InflowNumber(k);
  bool found = false;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    routingclass& source = *descriptions[i];
    for (int a = 1; a <= source.Counts().al; ++a) {
      AL_class& e = source.Abstraction(a);
      // The descriptions name each abstraction number once.
      if (!e.IsInternal() || e.Number() != n) continue;
      // Compares subbasin codes, not description indices, so two separate descriptions of one
      // subbasin may not feed each other either.
      if (source.TgCode() == r.TgCode())
        Fatal(*log, error_code::kInflowSameSubbasin, kConnectionHead, "Abstraction AL ", n,
              " from routing description ", i + 1, " and inflow ZL ", n,
              " are both defined for the same routing-subbasin TG ", r.TgCode(), ".\n",
              "this is not allowed\n");
      // A description without OL has no first source; 0 is passed in its place, as real slots
      // count from 1.
      const int firstSource = r.Counts().ol > 0 ? Slot(r.SourceCode(1)) : 0;
      e.ConnectInflow(Slot(r.TgCode()), firstSource, r.TgArea(), r.TgFactor(), r.TgArea());
      found = true;
    }
  }
  if (!found)
    Fatal(*log, error_code::kInternalInflowUnconnected, kConnectionHead, "in routing description ",
          d + 1, " for TG ", r.TgCode(), ":\n", "Internal Inflow ZL ", n,
          " has no conenction to an internal abstraction.\nthis is not allowed\n");
}

// Adds up the longest travel times of all descriptions as if they lay in one chain, which covers
// the longest real path through the network.
int abflussmodellklasse::CountInitialPasses() const {
  double hours = 0;
  for (const auto& r : descriptions) hours += r->LongestFirstTravelTime();
  return InitialPassCount(*log, hours, timeInterval);
}

// Converts hours to whole steps, rounded up: 10.2 h at a 60-minute step gives 11 passes. A sum of
// 0 h still gives one pass.
int abflussmodellklasse::InitialPassCount(DiagnosticsLog& log, double hours, double stepMinutes) {
  // Each channel's tables refuse a travel time whose queues no int counts,
  // but the descriptions' sum may pass it: the passes would not end in any
  // useful time either.
  const double passes = std::ceil(60 * hours / stepMinutes);
  // Written as a negated comparison so that a NaN is refused too. The check must stay ahead of the
  // cast to int, which is undefined for a value out of range.
  if (!(passes <= kMostSubSteps))
    Fatal(log, error_code::kRoutingDescriptionRead,
          "routing descriptions: the longest travel times of their channels at the smallest "
          "discharge add up to ",
          ValueText(hours), " h, which the start-up would route through in ", ValueText(passes),
          " passes of the ", ValueText(stepMinutes), "-minute step; at most ",
          ValueText(kMostSubSteps), " passes can be counted");
  return std::max(1, static_cast<int>(passes));
}

// Routes the same runoff through the network again and again, so that the channels fill up before
// the first real step. The flow slots end up holding the runoff again, not the routed discharge.
void abflussmodellklasse::RouteInitialDischarges() {
  *log << "routing the initialization discharges (" << initialPasses << " times)"
       << "[end-entry]";
  std::vector<std::vector<double>> saved(At(tracerCount) + 1);
  for (int pass = 1; pass <= initialPasses; ++pass) {
    // Routing writes its results over the runoff in the same slots, so the runoff is set aside
    // before each pass.
    for (int t = 0; t <= tracerCount; ++t) saved[At(t)] = flows.flows[At(t)];
    flows.FillSubIntervals(InflowSlots());
    for (auto& r : descriptions) r->RouteTimeStep(0, 0, 0, 0);
    *log << ".";
    // Restores slots 1 to nzones only. The slots above keep what the pass left there, so a value
    // handed over through them is still present in the next pass.
    for (int t = 0; t <= tracerCount; ++t)
      std::copy(saved[At(t)].begin() + 1, saved[At(t)].begin() + nzones + 1,
                flows.flows[At(t)].begin() + 1);
  }
  *log << "[end-entry]";
}

// The table is indexed by subbasin from 1. A null table switches the demand steps in RunStep off.
void abflussmodellklasse::SetSurfaceWaterDemandTable(ZoneRecord* table) {
  if (active == 0) return;
  surfaceWaterDemand = table;
  for (auto& r : descriptions) r->SetSurfaceWaterDemandTable(table);
}

// Descriptions are registered by their number counted from 1, while the vector counts from 0.
void abflussmodellklasse::SetRiverflowTable(RiverflowEntry* table) {
  if (active == 0) return;
  riverflowTable = table;
  for (std::size_t k = 0; k < descriptions.size(); ++k)
    descriptions[k]->RegisterRiverflowTable(table, static_cast<int>(k) + 1);
}

// Puts the external inflows and the observed discharges back to the start of the run. Process 0
// does the routing, so the others have nothing to rewind.
void abflussmodellklasse::RewindInputs() {
  if (processNumber != 0 || active == 0) return;
  for (auto& r : descriptions) r->RewindInputs();
  observed.Rewind(*log, start);
}

void abflussmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                  std::int64_t year) {
  SetCurrentDate(ModelDate{hour, day, month, year});
  // Worked out on each process before their paths part. Its inputs must agree across processes,
  // because gathering and scattering the lakes takes both sides.
  const bool lakes = lakesSetUp && lakeSwitch != 0 && routingConfigured > 0;
  if (lakes) GatherLakes();
  if (processNumber != 0) {
    // Waits for process 0's routing.
    if (lakes) ScatterLakes();
    return;
  }
  if (active == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  // Comes before the routing, as it clears the maxirrig values of the previous step.
  if (surfaceWaterDemand) PrepareDemand();
  // The slots still hold the last step's routed discharge, so the runoff is loaded afresh.
  for (int t = 0; t <= tracerCount; ++t)
    for (int i = 1; i <= nzones; ++i) flows.F(t, i) = qgInput[t][i];
  const int y = static_cast<int>(year), m = static_cast<int>(month), d = static_cast<int>(day),
            h = static_cast<int>(hour);
  // External inflows are read before the sub-intervals are filled, so that the filling covers
  // their slots too.
  for (auto& r : descriptions) r->ReadExternalInflows(y, m, d, h);
  flows.FillSubIntervals(InflowSlots());
  for (auto& r : descriptions) {
    r->RouteTimeStep(y, m, d, h);
    if (riverflowTable) r->UpdateRiverflowTable();
  }
  // Both adjust maxirrig after all descriptions have routed. The owed water is taken off last,
  // from the total that includes the upstream part.
  if (surfaceWaterDemand) {
    AccumulateUpstreamDemand();
    WithholdOwedIrrigation();
  }
  CompareObserved(currentDate);
  WriteRoutedTable(year, month, day, hour);
  WriteTracerTables(year, month, day, hour);
  if (!lakes) return;
  // Runs between routing and scattering, so that what the hook changes in the lakes still goes out
  // to the other processes in this step.
  if (lakeStepHook) lakeStepHook(*this);
  ScatterLakes();
}

// Turns the demand summed over cells into a mean and takes off what reservoirs cover: a sum of 12
// over 4 cells with 1 from reservoirs leaves 2. It overwrites sx in place, so a second call on the
// same sums would divide twice.
void abflussmodellklasse::PrepareDemand() {
  for (int i = 1; i <= nzones; ++i) {
    for (int t = 0; t <= tracerCount; ++t) maxirrig[At(t)][At(i)] = 0;
    ZoneRecord& z = surfaceWaterDemand[i];
    z.sx = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0;
    z.sx = std::max(0.0, z.sx - maxirrigFromReservoirs[0][At(i)]);
  }
}

// What a river still owes irrigation is not there to give again.
void abflussmodellklasse::WithholdOwedIrrigation() {
  // Only tracer 0 is reduced, and never below zero: 5 available with 2 owed leaves 3, 1 available
  // with 2 owed leaves 0.
  for (int i = 1; i <= nzones; ++i)
    if (owedIrrigation[At(i)] > 0)
      maxirrig[0][At(i)] = std::max(0.0, maxirrig[0][At(i)] - owedIrrigation[At(i)]);
}

// The river water each subbasin owes irrigation, then the water the outlet
// reservoir of each description with reservoirs owes it; nothing when none
// owes any.
std::vector<double> abflussmodellklasse::StepState() const {
  // Entry 0 of owedIrrigation is unused, because subbasins count from 1, and is left out. The
  // guard keeps the range valid for an empty array.
  std::vector<double> numbers(owedIrrigation.begin() + (owedIrrigation.empty() ? 0 : 1),
                              owedIrrigation.end());
  for (const auto& r : descriptions)
    if (r->Counts().sp > 0) numbers.push_back(r->OwedReservoirIrrigation());
  const bool owes = std::any_of(numbers.begin(), numbers.end(), [](double x) { return x != 0; });
  return owes ? numbers : std::vector<double>{};
}

// A state written before the reservoirs' part holds the rivers' alone.
bool abflussmodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  const std::size_t rivers = owedIrrigation.empty() ? 0 : owedIrrigation.size() - 1;
  std::size_t withReservoirs = 0;
  for (const auto& r : descriptions)
    if (r->Counts().sp > 0) ++withReservoirs;
  // Checked before anything is changed, so a refused state leaves the present one intact. With 5
  // subbasins and 2 descriptions with reservoirs, 5 or 7 numbers are accepted.
  if (numbers.size() != rivers && numbers.size() != rivers + withReservoirs) return false;
  std::copy(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(rivers),
            owedIrrigation.begin() + 1);
  std::size_t k = rivers;
  // Takes the numbers in the order StepState wrote them, so the descriptions must stand in the
  // same order. A state of the rivers alone sets the reservoirs' debts to 0.
  for (auto& r : descriptions)
    if (r->Counts().sp > 0) r->SetOwedReservoirIrrigation(k < numbers.size() ? numbers[k++] : 0.0);
  return true;
}

// Adds the demand left over in each subbasin to maxirrig of the subbasins downstream. It reads
// tracer 0 of the routed flows, so it belongs after the routing.
void abflussmodellklasse::AccumulateUpstreamDemand() {
  const std::vector<int>& order = targets.order;
  for (std::size_t p = 1; p < order.size(); ++p) {
    const int u = order[p];
    if (u <= 0) continue;
    const double shareU = surfaceWaterDemand[u].rel;
    double v = 0;
    // A subbasin with a description uses its remaining table demand. One without compares its own
    // demand with its own flow, rescaled between the two shares: demand 5, flow 2, shares 0.1 and
    // 0.05 leave 5 - 4 = 1.
    if (targets.descriptionIndex[At(u)] > 0)
      v = std::max(0.0, surfaceWaterDemand[u].sx);
    else if (shareU > 0)
      v = std::max(0.0, ownDemand[At(u)] - flows.F(0, u) * abfrel.share[At(u)] / shareU);
    if (v == 0) continue;
    // Follows the chain to the outlet, where downstream is no longer positive. The links must be
    // free of cycles or the loop would not end.
    for (int d = targets.downstream[At(u)]; d > 0; d = targets.downstream[At(d)]) {
      const double shareD = surfaceWaterDemand[d].rel;
      // Keeps the volume while the area changes: 2 over a share of 0.3 becomes 1 over a share of
      // 0.6.
      if (shareD > 0) maxirrig[0][At(d)] += v * shareU / shareD;
    }
  }
}

// Enters each subbasin as a single cell of weight 1, so its routed value stands in the table
// unaveraged.
void abflussmodellklasse::WriteRoutedTable(std::int64_t year, std::int64_t month, std::int64_t day,
                                           std::int64_t hour) {
  routedStatistic->BeginStep();
  for (int i = 1; i <= nzones; ++i) {
    ZoneRecord& z = routedZones[At(i)];
    z.n += 1;
    z.RelCellSum += 1;
    z.sx += RoutedValue(i);
  }
  routedStatistic->EndStep(year, month, day, hour);
}

// Gives the discharge in the unit chosen for output. The table and the comparison with
// observations both go through it, which keeps them in the same unit.
double abflussmodellklasse::RoutedValue(int i) const {
  double R = flows.flows[0][At(i)];
  if (dischargeUnit != 1) return R;
  // A value of 3 with share[0] = 100, a subbasin share of 0.2 and a 60-minute step gives about
  // 16.67.
  R = R * abfrel.share[0] * abfrel.share[At(i)] * 16.6666667 / timeInterval;
  if (targets.descriptionIndex[At(i)] > 0) R /= abfrel.factor[At(i)];
  return R;
}

void abflussmodellklasse::CompareObserved(const ModelDate& date) {
  if (!observed.IsOpen()) return;
  // Published before the window moves on: the current step's observation,
  // the one the pairing at shift 0 and the channels use.
  PublishObserved();
  observed.Step(*log, date, observedColumn, settings.rSquareOffset,
                [this](int i) { return RoutedValue(i); });
}

// Copies the current observations into the statistics entry, if one is registered. The thousands
// of qstatCode choose the layout: 4123 gives type 4.
void abflussmodellklasse::PublishObserved() {
  if (statisticsPosition <= 0 || !statisticsRegistry) return;
  StatisticsEntry& e = statisticsRegistry[statisticsPosition];
  const int type = settings.qstatCode / 1000;
  const auto publish = [&](int i, int column) {
    // Column 0 means that no descriptor named this subbasin; its value is then left as it was.
    const int c = observedColumn[At(i)];
    if (c > 0 && column <= e.valueCount)
      e.currentValues[column] = observed.Value(ObservedDischarge::kCurrent, c);
  };
  if (type == 2 || type == 4)
    for (int i = 1; i <= nzones; ++i) publish(i, i);
  // These types publish just the first listed zone, in column 1, and only if its code is a
  // subbasin of this run.
  if ((type == 5 || type == 6) && listedZoneCount > 0 && IsSubbasin(listedZones[0]))
    publish(Slot(listedZones[0]), 1);
}

void abflussmodellklasse::WriteTracerTables(std::int64_t year, std::int64_t month, std::int64_t day,
                                            std::int64_t hour) {
  // Starts at 1 because tracer 0 goes through WriteRoutedTable. Tracer values are written as
  // routed, without the unit conversion of RoutedValue.
  for (int t = 1; t <= tracerCount && At(t) < tracerTables.size(); ++t) {
    TracerTableRecord& table = tracerTables[At(t)];
    table.statistic->BeginStep();
    for (int i = 1; i <= nzones; ++i) {
      ZoneRecord& z = table.zones[At(i)];
      z.n += 1;
      z.RelCellSum += 1;
      z.sx += flows.F(t, i);
    }
    table.statistic->EndStep(year, month, day, hour, 0);
  }
}
