// The channel routing step of one description: irrigation and river
// exchange taken from the inputs, the translation queues and linear storages
// of every sub-channel, and the sum at the outlet.
#include <algorithm>
#include <cmath>

#include "framework/fatal_error.h"
#include "framework/memory_room.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Weights by the size of the flows, so that flows of opposite sign cannot cancel in the divisor.
// Concentrations 2 and 8 with flows 3 and 1 give (6 + 8) / 4 = 3.5; without any flow the result is
// 0.
double routingclass::MixConcentrations(double c1, double c2, double Q1, double Q2) {
  const double total = std::fabs(Q1) + std::fabs(Q2);
  return total == 0 ? 0.0 : (c1 * std::fabs(Q1) + c2 * std::fabs(Q2)) / total;
}

// Slots above nsub belong to inflows and have no observed column. On false the value is left
// untouched, so callers test the result first.
bool routingclass::ObservedAt(int slot, double& value) const {
  if (context.useObserved == 0 || !observed || !observedColumns || slot > context.nsub)
    return false;
  const int column = (*observedColumns)[At(slot)];
  if (column <= 0) return false;
  value = observed->Value(ObservedDischarge::kCurrent, column);
  return true;
}

// Sub-intervals run from 1 to N; entry 0 is not one of them and is left out.
double routingclass::MaxOverSubIntervals(const std::vector<double>& values) const {
  double largest = values[1];
  for (int s = 2; s <= N; ++s) largest = std::max(largest, values[At(s)]);
  return largest;
}

// Inflow slots follow those of the subbasins: with nsub = 10, inflow code 2 lies in slot 12.
int routingclass::SourceSlot(int channel) const {
  const int code = sourceCode[At(channel)];
  return IsInflow(channel) ? context.nsub + code : Slot(code);
}

// Each time is cut to a whole number before the comparison, and without channels the result is 0.
double routingclass::LongestFirstTravelTime() const {
  double longest = 0;
  for (int j = 1; j <= counts.Channels(); ++j)
    longest = std::max(longest, std::trunc(tables[At(j)].travelTime[1]));
  return longest;
}

void routingclass::SetFlowArrays(FlowArrays& arrays) {
  // Only the address is kept, so the arrays have to outlive the routing. InitChannelStorages and
  // RouteTimeStep read them through it and need this call first.
  flows = &arrays;
  FlowArrays& a = arrays;
  for (int k = 1; k <= counts.zl; ++k) {
    // Channels are numbered with the ol ones first, then sumtrib, then inflows: with ol = 2 and
    // sumtrib = 1 the first inflow is channel 4. Their flows are set before the queues below,
    // which are filled from F.
    const int j = counts.ol + counts.sumtrib + k;
    const int slot = SourceSlot(j);
    a.F(0, slot) = FlowToMM(inflowValues[0][At(k)], channels[At(j)].Ac, context.timeStep);
    for (int t = 1; t <= context.tracerCount; ++t) a.F(t, slot) = inflowValues[At(t)][At(k)];
  }
  for (int j = 1; j <= counts.Channels(); ++j) {
    // The N extra places leave room for the shift in RouteSubChannel, which reads N places beyond
    // a window. The size adds one more because element 0 is not a queue place.
    const int length = tables[At(j)].storageElements + N;
    ForEachCarriedSlot(j, [&](int slot) {
      double fill = 0;
      const bool observedFill = j <= counts.ol + counts.sumtrib && ObservedAt(slot, fill);
      for (int t = 0; t <= context.tracerCount; ++t) {
        std::vector<double>& q = a.Q(t, slot);
        // A slot carried by two channels keeps room for the longer queue.
        const auto size = std::max(q.size(), At(length) + 1);
        try {
          q.assign(size, observedFill ? fill : a.F(t, slot));
        } catch (const std::bad_alloc&) {
          Fatal(*context.log, error_code::kNoMemory, "error allocating memory for flow-arrays (",
                AllocationShortfall("[routing_model]", "the flow queue of a channel",
                                    size * sizeof(double)),
                "): ", kMemoryRemedies);
        }
        q[0] = 0;
      }
    });
  }
}

void routingclass::InitChannelStorages() {
  for (int j = 1; j <= counts.Channels(); ++j) {
    WqTable& w = tables[At(j)];
    const double q = flows->F(0, SourceSlot(j));
    const int row = GetTableRow(j, q);
    // The delay and flood share of the current flow also place the queue end: with N = 4, a window
    // of 10 and a delay of 3, sub-channel 2 ends at 10 + 4 + 3 = 17. RouteSubChannel then appends
    // without gap or overlap while the delay stays the same.
    const int d = w.delay[At(row)];
    // Both storages start at the steady state of the current flow.
    const double flood = w.floodShare[At(row)] * q;
    for (int i = 1; i <= static_cast<int>(w.subChannels); ++i) {
      for (int s = 1; s <= N; ++s) {
        w.Qaus[At(i)][At(s)] = q;
        w.QausFlood[At(i)][At(s)] = flood;
      }
      w.qvzuq[At(i)] = 0;
      w.queueEnd[At(i)] = (i - 1) * w.delayWindow + N + d;
    }
  }
}

void routingclass::RouteTimeStep(int year, int month, int day, int hour) {
  FlowArrays& a = *flows;
  const int g0 = Slot(tgCode);
  if (HasDemand(month)) TakeIrrigationBeforeRouting();
  for (int s = 1; s <= N; ++s) {
    // The outlet sum starts with the subbasin's own flow, weighted by its area share; AddToOutlet
    // adds the channels to it.
    outletBuffer[0][At(s)] = a.S(0, s, g0) * areaShare[0];
    for (int t = 1; t <= context.tracerCount; ++t) outletBuffer[At(t)][At(s)] = a.S(t, s, g0);
  }
  for (int j = 1; j <= counts.Channels(); ++j) {
    const int g = SourceSlot(j);
    if (month > 0 && riverflow && !IsInflow(j)) TakeRiverExchange(j);
    if (IsInternInflow(j)) {
      // Converted in place from m³/s to mm, so the slot has to hold m³/s again before the next
      // step.
      for (int s = 1; s <= N; ++s)
        a.S(0, s, g) = FlowToMM(a.S(0, s, g), channels[At(j)].Ac, context.timeStep);
      for (int t = 0; t <= context.tracerCount; ++t) a.F(t, g) = a.S(t, 1, g);
    }
    // Mixed after the river exchange, so that the mean is formed from flows already reduced by it.
    if (IsSumtrib(j)) MixSumTributaries(j);
    // Routing works on this copy, as RouteSubChannel overwrites its water input with its outflow.
    for (int t = 0; t <= context.tracerCount; ++t)
      for (int s = 1; s <= N; ++s) channelInput[At(t)][At(s)] = a.S(t, s, g);
    double seen = 0;
    // A negative observation counts as missing and leaves the computed flow in place.
    if (j <= counts.ol && ObservedAt(g, seen) && seen >= 0)
      for (int s = 1; s <= N; ++s) channelInput[0][At(s)] = seen;
    // The outflow of one sub-channel is the inflow of the next, from the highest number down to 1.
    // The order also protects the shared queue: the shift of a sub-channel reaches N places into
    // the window above it, which has finished its step by then.
    for (int i = static_cast<int>(tables[At(j)].subChannels); i >= 1; --i) RouteSubChannel(j, g, i);
    AddToOutlet(j);
  }
  // Writes the sums to the outlet slot, from which the irrigation below draws.
  FinishOutlet();
  if (HasDemand(month)) TakeIrrigationAtOutlet();
  abstractedVolume = 0;
  if (counts.sp > 0) BeginReservoirSteps(month);
  if (counts.al > 0) TakeAbstractions(year, month, day, hour);
  if (counts.sp > 0) PassReservoirs(year, month, day, hour);
}

// Irrigation gave the step's demand from the river water of the step
// before. A demand above what a sub-interval carries takes only what is
// there, as the river cannot give more than it holds; the rest stays owed
// and is taken with the next steps' demand.
void routingclass::TakeIrrigationBeforeRouting() {
  FlowArrays& a = *flows;
  IrrigationArray& m = *maxirrig;
  std::vector<double>& owed = *owedIrrigation;
  for (int j = 1; j <= counts.ol + counts.sumtrib; ++j)
    ForEachCarriedSlot(j, [&](int X) {
      // A nonzero entry marks a slot already drawn from, so a source carried by two channels is
      // not charged twice. The flow and tracers are recorded before anything is taken.
      if (m[0][At(X)] != 0) return;
      for (int t = 0; t <= context.tracerCount; ++t) m[At(t)][At(X)] = a.S(t, 1, X);
      const double wanted = std::max(demand[X].sx, 0.0) + owed[At(X)];
      double missing = 0;
      for (int s = 1; s <= N; ++s) {
        double& q = a.S(0, s, X);
        // The inner max keeps the upper limit at 0 or more, as std::clamp requires, and a negative
        // flow gives nothing. With 2 mm wanted and flows of 3, 1, 2 and 0, the takes are 2, 1, 2
        // and 0; 3 mm are missing, so 3 / 4 = 0.75 stays owed.
        const double taken = std::clamp(wanted, 0.0, std::max(q, 0.0));
        q -= taken;
        missing += wanted - taken;
      }
      owed[At(X)] = missing / N;
    });
}

// The exchange arrives in m³/s and is taken out once in the step.
void routingclass::TakeRiverExchange(int channel) {
  FlowArrays& a = *flows;
  ForEachCarriedSlot(channel, [&](int X) {
    RiverflowEntry& e = riverflow[X];
    if (e.exchange == 0) return;
    const double mm = FlowToMM(e.exchange, e.area, context.timeStep);
    // Cleared at once, so another channel carrying the same slot does not take it again. The
    // exchange is signed: a negative one adds water below.
    e.exchange = 0;
    for (int s = 1; s <= N; ++s) a.S(0, s, X) -= mm;
  });
}

// Sources without water leave the tracer values 0.
void routingclass::MixSumTributaries(int channel) {
  FlowArrays& a = *flows;
  const std::vector<double>& r = context.shares->share;
  const std::vector<double>& y = context.shares->factor;
  const int g = SourceSlot(channel);
  // Kept in a member because AddToOutlet scales this channel with it, so both have to run in the
  // same pass of the channel loop.
  weightSum = 0;
  ForEachCarriedSlot(channel, [&](int X) { weightSum += r[At(X)] / y[At(X)]; });
  const auto flow = [&](int s, int X) {
    double seen = 0;
    return ObservedAt(X, seen) && seen >= 0 ? seen : a.S(0, s, X);
  };
  for (int s = 1; s <= N; ++s) {
    double water = 0;
    ForEachCarriedSlot(channel, [&](int X) { water += r[At(X)] / y[At(X)] * flow(s, X); });
    // Tracers are weighted by water as well as by area. With weights 0.2 and 0.3, flows 5 and 10
    // and concentrations 1 and 6, the water is 1 + 3 = 4 and the mix (1 + 18) / 4 = 4.75; the flow
    // becomes 4 / 0.5 = 8.
    for (int t = 1; t <= context.tracerCount; ++t) {
      double load = 0;
      ForEachCarriedSlot(channel,
                         [&](int X) { load += r[At(X)] / y[At(X)] * flow(s, X) * a.S(t, s, X); });
      a.S(t, s, g) = water == 0 ? 0.0 : load / water;
    }
    a.S(0, s, g) = weightSum == 0 ? 0.0 : water / weightSum;
  }
}

void routingclass::RouteSubChannel(int j, int g, int i) {
  FlowArrays& a = *flows;
  WqTable& w = tables[At(j)];
  const ChannelParameters& c = channels[At(j)];
  std::vector<double>& V = channelInput[0];
  const int tracers = context.tracerCount;
  const int base = (i - 1) * w.delayWindow;
  // One delay holds for the whole step, read from the table row of its largest inflow.
  const int d = w.delay[At(GetTableRow(j, MaxOverSubIntervals(V)))];
  // Tracers that do not decay leave the queue.
  for (int t = 1; t <= tracers; ++t)
    decay[At(t)] = decayRate[At(t)] > 0 ? std::exp(-d * decayRate[At(t)]) : 0.0;
  // z is the first place for the new values and b the last one filled. With N = 4, base 0 and a
  // delay of 3, z is 8; after the shift by N that value lies at 4 and leaves in the fourth
  // sub-interval, 3 later than it came.
  const int z = base + N + 1 + d;
  const int b = w.queueEnd[At(i)];
  std::vector<double>& q0 = a.Q(0, g);
  double* surplus0 = &w.surplusStore[0][At(i)];
  if (z > b + 1) {
    // The queue grows: the smaller of its last and the first new value fills
    // the gap, paid from the surplus store.
    const bool fromQueue = q0[At(b)] <= V[1];
    // If the delay rises from 3 to 5 with N = 4, b is 7 and z is 10: places 8 and 9 are filled and
    // 2 * v leaves the store. The tracers come from the same side as the water.
    const double v = fromQueue ? q0[At(b)] : V[1];
    *surplus0 -= v * (z - b - 1);
    for (int t = 0; t <= tracers; ++t) {
      std::vector<double>& q = a.Q(t, g);
      const double value = fromQueue ? q[At(b)] : channelInput[At(t)][1];
      for (int p = b + 1; p <= z - 1; ++p) q[At(p)] = value;
    }
  }
  for (int s = 1; s <= N; ++s) {
    const int p = z + s - 1;
    // With a shorter delay the new values meet places still filled, and the larger one stays. A
    // queued 6 against an inflow of 4 keeps the 6 and banks the 4.
    const bool keepQueued = p <= b && V[At(s)] < q0[At(p)];
    if (p <= b) {
      // The smaller value is banked in the surplus store.
      const double banked = keepQueued ? V[At(s)] : q0[At(p)];
      // Mixed before the store is raised, since the weights need its old content.
      for (int t = 1; t <= tracers; ++t) {
        const double c = keepQueued ? channelInput[At(t)][At(s)] : a.Q(t, g)[At(p)];
        w.surplusStore[At(t)][At(i)] =
            MixConcentrations(w.surplusStore[At(t)][At(i)], c, *surplus0, banked);
      }
      *surplus0 += banked;
    }
    if (!keepQueued)
      for (int t = 0; t <= tracers; ++t) a.Q(t, g)[At(p)] = channelInput[At(t)][At(s)];
  }
  for (int t = 0; t <= tracers; ++t) {
    double* q = a.Q(t, g).data();
    // Ascending order is needed in this in-place shift: each place is read before it is
    // overwritten. Afterwards the outflow of this step lies in the first N places of the window.
    for (int p = base + 1; p <= base + w.delayWindow; ++p) q[p] = q[p + N];
    if (t == 0) continue;
    for (int p = base + 1; p <= base + w.delayWindow; ++p) q[p] *= decay[At(t)];
  }
  // The new values stood at z to z + N - 1 and have moved down by N, so the last is now at z - 1.
  w.queueEnd[At(i)] = z - 1;
  double largest = q0[At(base + 1)];
  for (int s = 2; s <= N; ++s) largest = std::max(largest, q0[At(base + s)]);
  const double f = w.floodShare[At(GetTableRow(j, largest))];
  const double kf = c.kfFactor, km = c.kmFactor;
  std::vector<double>& out = w.Qaus[At(i)];
  std::vector<double>& flood = w.QausFlood[At(i)];
  for (int s = 1; s <= N; ++s) {
    const double x = q0[At(base + s)];
    // Each storage advances from its own outflow: splitting the sum by last
    // step's flood share would move water between storages of different K.
    const double main = km * (out[At(s)] - flood[At(s)]) + (1 - km) * (1 - f) * x;
    flood[At(s)] = kf * flood[At(s)] + (1 - kf) * f * x;
    V[At(s)] = main + flood[At(s)];
    out[At(s)] = V[At(s)];
  }
  w.qvzuq[At(i)] = f;
}

void routingclass::AddToOutlet(int j) {
  const std::vector<double>& r = context.shares->share;
  const std::vector<double>& y = context.shares->factor;
  const int g0 = Slot(tgCode);
  const int g = SourceSlot(j);
  // Brings the channel's mm to the outlet's area. An inflow of 5 mm over 20 km² adds 2 mm to an
  // outlet of 50 km² with factor 1.
  double scale = 0;
  if (IsInflow(j))
    scale = channels[At(j)].Ac / tgArea * tgFactor;
  else if (IsSumtrib(j))
    scale = tgFactor / r[At(g0)] * weightSum;
  else
    scale = areaShare[At(j)] / y[At(g)];
  for (int s = 1; s <= N; ++s) {
    const double u = channelInput[0][At(s)] * scale;
    for (int t = 1; t <= context.tracerCount; ++t)
      outletBuffer[At(t)][At(s)] = MixConcentrations(
          outletBuffer[At(t)][At(s)], channelInput[At(t)][At(s)], outletBuffer[0][At(s)], u);
    // Added after the mixing, which weights the tracers by the water summed so far.
    outletBuffer[0][At(s)] += u;
  }
}

void routingclass::FinishOutlet() {
  FlowArrays& a = *flows;
  const int g0 = Slot(tgCode);
  const int tracers = context.tracerCount;
  for (int t = 0; t <= tracers; ++t) outletBuffer[At(t)][0] = 0;
  std::vector<double>& B0 = outletBuffer[0];
  for (int s = 1; s <= N; ++s) {
    for (int t = 0; t <= tracers; ++t) a.S(t, s, g0) = outletBuffer[At(t)][At(s)];
    // Entry 0 collects the sum first, as the tracer weights need it, and becomes the mean only
    // after them. With N = 2, flows 3 and 1 and concentrations 2 and 6, the tracer mean is 0.75 *
    // 2 + 0.25 * 6 = 3 and the flow 2. Without water the tracer means stay 0.
    B0[0] += B0[At(s)];
  }
  if (B0[0] > 0)
    for (int s = 1; s <= N; ++s)
      for (int t = 1; t <= tracers; ++t)
        outletBuffer[At(t)][0] += B0[At(s)] / B0[0] * outletBuffer[At(t)][At(s)];
  B0[0] /= N;
  for (int t = 0; t <= tracers; ++t) a.F(t, g0) = outletBuffer[At(t)][0];
}

void routingclass::TakeIrrigationAtOutlet() {
  FlowArrays& a = *flows;
  IrrigationArray& m = *maxirrig;
  const int g0 = Slot(tgCode);
  if (m[0][At(g0)] != 0) return;
  const double r = context.shares->share[At(g0)];
  const ZoneRecord& D = demand[g0];
  // A subbasin without area in the demand table has nothing to draw.
  if (!(D.rel > 0) || !(r > 0)) return;
  // Scales the outlet flow to the demand's area, the inverse of the factor used for take, and
  // records it before the draw.
  m[0][At(g0)] = r / D.rel * a.F(0, g0) / tgFactor;
  for (int t = 1; t <= context.tracerCount; ++t) m[At(t)][At(g0)] = a.F(t, g0);
  // As before routing: what the outflow does not carry stays owed.
  std::vector<double>& owed = *owedIrrigation;
  // With rel / r = 0.4, factor 1, a demand of 3 and 1 owed, take is 1.6. If the outlet carries 1,
  // the missing 0.6 goes back as 0.6 / 0.4 = 1.5 owed, in the demand's own mm.
  const double take = D.rel / r * (std::max(D.sx, 0.0) + owed[At(g0)]) * tgFactor;
  for (int s = 1; s <= N; ++s) a.S(0, s, g0) = std::max(0.0, a.S(0, s, g0) - take);
  owed[At(g0)] = std::max(0.0, take - a.F(0, g0)) / (D.rel / r * tgFactor);
  // Reduced last, because the debt above is measured against the flow before the draw.
  a.F(0, g0) = std::max(0.0, a.F(0, g0) - take);
}
