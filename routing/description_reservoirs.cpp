// The reservoirs and lakes of a routing description: their set-up and the
// passage of the outlet's water through them, one after the other.

#include <algorithm>

#include "framework/fatal_error.h"
#include "routing/description_text.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"
#include "submodel_base/routing_targets.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void routingclass::SetSpeicherParams(int element, const std::string& entry, int line) {
  // Elements are numbered channels first, then abstractions, then reservoirs: with 3 channels and
  // 2 abstractions, element 6 is reservoir 1.
  const int k = element - counts.Channels() - counts.al;
  // The first reservoir entry sizes the list for all of them and gives each the shared context, so
  // later entries just fill their own place. Index 0 stays unused because reservoirs count from 1.
  if (reservoirs.empty()) {
    reservoirs.resize(At(counts.sp) + 1);
    ReservoirContext c = context.reservoir;
    c.log = context.log;
    c.tracers = context.tracers;
    c.tracerCount = context.tracerCount;
    c.routingCode = tgCode;
    c.routingSlot = Slot(tgCode);
    c.timeStep = context.timeStep;
    c.outputDirectory = context.outputDirectory;
    c.controlFile = context.controlFile;
    for (int i = 1; i <= counts.sp; ++i) reservoirs[At(i)].SetContext(c);
    elementValues.assign(At(context.tracerCount) + 1, 0.0);
  }
  // The description has refused a number that is none.
  const std::size_t at = entry.find("SP");
  const int number = at == std::string::npos ? 0 : DescriptionText(entry.substr(at + 2)).Int();
  SP_class& e = reservoirs[At(k)];
  e.ReadReservoirParams(number, entry, line);
  e.BuildLevelVolumeTable();
  e.OpenResultFile();
}

void routingclass::InitReservoirs(ControlFile& file) {
  for (int k = 1; k <= counts.sp; ++k) reservoirs[At(k)].ReadRuleSection(file);
}

void routingclass::StartLakes() {
  for (int k = 1; k <= counts.sp; ++k) reservoirs[At(k)].StartLake();
}

void routingclass::RestoreLakeLevels() {
  for (int k = 1; k <= counts.sp; ++k) reservoirs[At(k)].RestoreLakeLevel();
}

void routingclass::FirstOutflows() {
  const double dt = context.timeStep;
  for (int k = 1; k <= counts.sp; ++k) {
    SP_class& e = reservoirs[At(k)];
    const double q = e.ComputeOutflow(*flows, noAbstractions, 0, 0, 0, 0, 0, dt);
    // One step of dt minutes may not release more than the lake holds. With 900 m³ stored and dt =
    // 60, a computed 0.5 m³/s would draw 1800 m³, so it is cut to 900 / 60 / 60 = 0.25 m³/s.
    e.outflow = q * 60 * dt > e.state[0] ? e.state[0] / 60 / dt : q;
  }
}

// Scales tgArea by the subbasin's own part of the catchment share: an area of 10 with rel 0.2 and
// share 0.5 gives 4. Without demand data, or when either factor is not positive, the outlet area
// stands in, which also avoids a division by zero.
double routingclass::IrrigatedArea() const {
  const int g0 = Slot(tgCode);
  const double catchment = context.shares->share[At(g0)];
  const double own = demand ? demand[g0].rel : 0.0;
  return own > 0 && catchment > 0 ? tgArea * own / catchment : OutletArea();
}

// Irrigation draws its mm over the outlet's own subbasin.
double routingclass::IrrigationVolume(int month) const {
  if (!HasDemand(month) || !fromReservoirs) return 0;
  const double q = (*fromReservoirs)[0][At(Slot(tgCode))];
  // PassReservoirs turns stored volume into mm over this same area; if one side used another area,
  // the mm would no longer stand for the same water.
  return MMToFlow(q, IrrigatedArea(), context.timeStep) * 60 * context.timeStep;
}

// The inflow slot of an internal abstraction carries m³/s until the
// inflow's channel converts it.
void routingclass::FeedInflow(const AL_class& e, const std::vector<double>& concentrations) {
  FlowArrays& a = *flows;
  const int n = context.nsub + e.Number();
  for (int s = 1; s <= N; ++s) {
    a.S(0, s, n) = elementValues[0];
    for (int t = 1; t <= context.tracerCount; ++t) a.S(t, s, n) = concentrations[At(t)];
  }
  a.F(0, n) = elementValues[0];
}

// Irrigation draws on the last reservoir, the one at the outlet.
void routingclass::BeginReservoirSteps(int month) {
  for (int k = 1; k <= counts.sp; ++k)
    reservoirs[At(k)].BeginStep(k == counts.sp ? IrrigationVolume(month) : 0.0);
}

double routingclass::OwedReservoirIrrigation() const {
  return counts.sp > 0 ? reservoirs[At(counts.sp)].OwedIrrigation() : 0.0;
}

void routingclass::SetOwedReservoirIrrigation(double volume) {
  if (counts.sp > 0) reservoirs[At(counts.sp)].SetOwedIrrigation(volume);
}

// The outlet slot g0 links the chain: each reservoir takes its inflow from there and writes its
// outflow back, so the next one receives what the previous one released. The ascending order is
// therefore essential.
void routingclass::PassReservoirs(int year, int month, int day, int hour) {
  FlowArrays& a = *flows;
  const int g0 = Slot(tgCode);
  const double A = OutletArea(), dt = context.timeStep;
  std::vector<double> concentrations(At(context.tracerCount) + 1, 0.0);
  for (int k = 1; k <= counts.sp; ++k) {
    SP_class& e = reservoirs[At(k)];
    const bool last = k == counts.sp;
    // The abstracted volume is charged to the last reservoir alone, and not at all while month is
    // 0 or less.
    const double taken = month > 0 && last ? MMToFlow(abstractedVolume, A, dt) * 60 * dt : 0.0;
    elementValues[0] = MMToFlow(a.F(0, g0), A, dt);
    e.FinishStep(a, elementValues, abstractions, dt, taken, year, month, day, hour);
    for (int i = 1; i <= counts.al; ++i) {
      AL_class& x = abstractions[At(i)];
      if (x.Mode() != AbstractionMode::kFromReservoir) continue;
      elementValues[0] = x.values[0];
      for (int t = 1; t <= context.tracerCount; ++t) elementValues[At(t)] = e.state[At(t)];
      // These are read before the reservoir's own concentrations are written to g0 below; moving
      // that write up would change what the abstraction carries.
      for (int t = 1; t <= context.tracerCount; ++t) concentrations[At(t)] = a.F(t, g0);
      FeedInflow(x, concentrations);
      if (month > 0) x.AppendResultLine(year, month, day, hour, elementValues);
    }
    a.F(0, g0) = FlowToMM(e.outflow, A, dt);
    for (int t = 1; t <= context.tracerCount; ++t) a.F(t, g0) = e.state[At(t)];
    for (int t = 0; t <= context.tracerCount; ++t)
      for (int s = 1; s <= N; ++s) a.S(t, s, g0) = a.F(t, g0);
    if (month <= 0) continue;
    if (last && fromReservoirs) {
      // What the storage still owes irrigation is not there to give again.
      IrrigationArray& r = *fromReservoirs;
      // With 500 m³ stored and 800 m³ owed the offer is 0, not a negative depth.
      const double free = std::max(0.0, e.state[0] - e.OwedIrrigation());
      r[0][At(g0)] = FlowToMM(free / 60 / dt, IrrigatedArea(), dt);
      for (int t = 1; t <= context.tracerCount; ++t) r[At(t)][At(g0)] = e.state[At(t)];
    }
    e.AppendResultLine(year, month, day, hour);
  }
}
