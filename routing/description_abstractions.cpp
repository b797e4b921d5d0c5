// The abstractions of a routing description: their set-up and what the step
// lets them take at the outlet.

#include "framework/fatal_error.h"
#include "routing/description_text.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void routingclass::CreateOutletBuffer() {
  const std::vector<double> row(At(N) + 1, 0.0);
  outletBuffer.assign(At(context.tracerCount) + 1, row);
  channelInput = outletBuffer;
}

void routingclass::SetAblaufModus(int element, const std::string& entry, int line) {
  const int k = element - counts.Channels();
  if (abstractions.empty()) {
    abstractions.resize(At(counts.al) + 1);
    AbstractionContext c;
    c.log = context.log;
    c.tracers = context.tracers;
    c.tracerCount = context.tracerCount;
    c.routingCode = tgCode;
    c.tgArea = tgArea;
    c.tgFactor = tgFactor;
    c.timeStep = context.timeStep;
    c.outputDirectory = context.outputDirectory;
    c.controlFile = context.controlFile;
    for (int i = 1; i <= counts.al; ++i) abstractions[At(i)].SetContext(c);
    elementValues.assign(At(context.tracerCount) + 1, 0.0);
  }
  // The description has refused a number that is none.
  const std::size_t at = entry.find("AL");
  const int number = at == std::string::npos ? 0 : DescriptionText(entry.substr(at + 2)).Int();
  abstractions[At(k)].ReadAbstractionParams(number, entry, context.start, line);
}

void routingclass::ReadAbstractionRules(ControlFile& file) {
  for (int k = 1; k <= counts.al; ++k) {
    RequireOneReservoirFor(abstractions[At(k)]);
    abstractions[At(k)].ReadRuleSection(file);
  }
}

// Each reservoir of a description takes a reservoir abstraction's rate from
// its own storage, and the inflow the abstraction feeds receives one rate: with
// reservoirs in series the water the others gave would leave the basin unseen.
void routingclass::RequireOneReservoirFor(const AL_class& e) const {
  if (e.Mode() != AbstractionMode::kFromReservoir || counts.sp <= 1) return;
  Fatal(*context.log, error_code::kAbstractionEntry, "abstraction ", e.Number(),
        " (intern_with_rule_from_reservoir) of the routing description of TG ", tgCode,
        " would take its water from each of the description's ", counts.sp,
        " reservoirs, and its inflow would receive one reservoir's share alone: a description "
        "with such an abstraction holds one reservoir");
}

void routingclass::FlushOutputs() {
  for (int k = 1; k <= counts.al && !abstractions.empty(); ++k)
    abstractions[At(k)].FlushIfBuffered(1);
  for (int k = 1; k <= counts.sp && !reservoirs.empty(); ++k) reservoirs[At(k)].FlushIfBuffered(1);
}

// The abstractions take, in their order, from what the outlet carries, or
// with reservoirs from what the last reservoir's storage holds once its
// step has begun (a lake's gains and losses taken, irrigation drawn); each
// sees what the earlier ones took.
void routingclass::TakeAbstractions(int year, int month, int day, int hour) {
  FlowArrays& a = *flows;
  const int g0 = Slot(tgCode);
  const double A = OutletArea(), dt = context.timeStep;
  const bool stored = counts.sp > 0;
  const SP_class* lastReservoir = stored ? &reservoirs[At(counts.sp)] : nullptr;
  const double availability =
      stored ? FlowToMM(lastReservoir->state[0] / dt / 60, A, dt) : a.F(0, g0);
  std::vector<double> concentrations(At(context.tracerCount) + 1, 0.0);
  for (int k = 1; k <= counts.al; ++k) {
    AL_class& e = abstractions[At(k)];
    if (e.Mode() == AbstractionMode::kFromReservoir) continue;
    const double taken =
        e.ComputeAbstraction(a, abstractedVolume, availability, year, month, day, hour);
    elementValues[0] = e.MMToFlow(taken);
    for (int t = 1; t <= context.tracerCount; ++t)
      elementValues[At(t)] = stored ? lastReservoir->state[At(t)] : a.F(t, g0);
    if (month > 0) e.AppendResultLine(year, month, day, hour, elementValues);
    if (!stored) {
      a.F(0, g0) -= taken;
      for (int s = 1; s <= N; ++s) a.S(0, s, g0) -= taken;
    }
    if (e.Mode() != AbstractionMode::kIntern && e.Mode() != AbstractionMode::kInternWithRule)
      continue;
    for (int t = 1; t <= context.tracerCount; ++t) concentrations[At(t)] = a.F(t, g0);
    FeedInflow(e, concentrations);
  }
}
