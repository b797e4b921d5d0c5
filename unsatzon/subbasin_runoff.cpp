// The subbasins' runoff arrays, flow-time zones and linear reservoirs.
#include "unsatzon/subbasin_runoff.h"

#include <algorithm>
#include <cmath>

// One flat block holds all rows, with row 0 for the water and column 0 unused so that subbasin
// codes index directly. With 2 tracers and 3 subbasins it has 12 values, and row 2 begins at
// element 8. A second call may move the block, which ends the life of row pointers handed out
// before.
void TracerSubbasinArray::Allocate(int tracers, int subbasins) {
  const auto width = static_cast<std::size_t>(subbasins) + 1;
  values_.assign((static_cast<std::size_t>(tracers) + 1) * width, 0.0);
  rows_.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
  for (std::size_t t = 0; t < rows_.size(); ++t) rows_[t] = values_.data() + t * width;
}

// Rows() returns null from here on, so row pointers kept elsewhere must no longer be used.
void TracerSubbasinArray::Free() {
  values_ = {};
  rows_ = {};
}

// The factor is the share of the last outflow that persists: with dt = k = 60 minutes it is
// exp(-1), about 0.37, and the remaining 0.63 comes from the new inflow.
double ReservoirFactor(double dtMinutes, double kMinutes, bool surfaceRouting) {
  return surfaceRouting ? 0.0 : std::exp(-dtMinutes / kMinutes);
}

void AddTracerRunoff(ZoneRecord& z, bool evaporating, double area, double q, double value,
                     double w) {
  // The weight area * q * w is the same for both kinds of tracer. An amount of 6 in q = 2 mm
  // therefore comes out as the concentration 3, while an evaporating tracer's value comes back
  // unchanged.
  z.sx += evaporating ? area * q * value * w : value * area * w;
  z.n += q * w;
  z.RelCellSum += area * q * w;
}

// Needs subbasins and maxzeit[1..subbasins] filled. It also sets the tracer count that
// AllocateArrays sizes its arrays with, so it has to run first.
void SubbasinRunoff::AllocateZones(int tracerCount) {
  tracers = tracerCount;
  const auto rows = static_cast<std::size_t>(subbasins) + 1;
  qdZones.assign(static_cast<std::size_t>(tracers) + 1, std::vector<std::vector<ZoneRecord>>(rows));
  for (auto& perTracer : qdZones)
    for (std::size_t s = 1; s < rows; ++s)
      perTracer[s].assign(static_cast<std::size_t>(maxzeit[s]) + 1, ZoneRecord{});
  qiZones = qdZones;
  zoneSlots.clear();
  std::size_t next = 0;
  for (const FlowTimeZoneArray* zones : {&qdZones, &qiZones})
    for (const auto& perTracer : *zones)
      for (const std::vector<ZoneRecord>& records : perTracer) {
        // Subbasin 0 has no records but still gets an entry, which keeps the index arithmetic of
        // ZoneSlot regular. Without tracers and with one subbasin of maxzeit 2 the starts are 0,
        // 0, 3, 3; the baseflow then begins at slot 6 and the tracer baseflow at 8.
        zoneSlots.push_back(next);
        next += records.size();
      }
  baseflowSlot = next;
  tracerBaseflowSlot = baseflowSlot + static_cast<std::size_t>(subbasins) + 1;
}

void SubbasinRunoff::AllocateArrays() {
  for (TracerSubbasinArray* a : {&Qg, &QD, &QDd, &QI, &QIi, &QBb}) a->Allocate(tracers, subbasins);
  glacierOutflow.assign(static_cast<std::size_t>(subbasins) + 1, 0.0);
  baseflow.assign(static_cast<std::size_t>(subbasins) + 1, ZoneRecord{});
  // Copies the zeroed baseflow row for every tracer; row 0 exists only to let t index directly and
  // has no slots.
  tracerBaseflow.assign(static_cast<std::size_t>(tracers) + 1, baseflow);
}

void SubbasinRunoff::Free() {
  for (TracerSubbasinArray* a : {&Qg, &QD, &QDd, &QI, &QIi, &QBb}) a->Free();
  glacierOutflow = {};
  baseflow = {};
  tracerBaseflow = {};
  qdZones = {};
  qiZones = {};
}

// Zone 1 is overwritten by zone 2, so its content must have been routed before the shift. Zone 0
// keeps its values in both modes.
void SubbasinRunoff::Shift(bool oneZone) {
  for (FlowTimeZoneArray* zones : {&qdZones, &qiZones})
    for (auto& perTracer : *zones)
      for (std::size_t s = 1; s < perTracer.size(); ++s) {
        std::vector<ZoneRecord>& records = perTracer[s];
        const std::size_t last = records.size() - 1;
        if (oneZone) {
          for (std::size_t k = 1; k <= last; ++k)
            records[k].n = records[k].sx = records[k].RelCellSum = 0;
          continue;
        }
        // Runs from the outlet outwards, so that each record is read before it is overwritten; the
        // other direction would spread the last zone over all of them.
        for (std::size_t k = 2; k <= last; ++k) {
          records[k - 1].n = records[k].n;
          records[k - 1].sx = records[k].sx;
          records[k - 1].RelCellSum = records[k].RelCellSum;
        }
        if (last >= 1) records[last].n = records[last].sx = records[last].RelCellSum = 0;
      }
  for (ZoneRecord& z : baseflow) z.n = z.sx = z.RelCellSum = 0;
  for (auto& perTracer : tracerBaseflow)
    for (ZoneRecord& z : perTracer) z.n = z.sx = z.RelCellSum = 0;
}

// The order of these loops must match the numbering in AllocateZones and the slot methods, or sums
// land in the wrong record. The pointers hold only until the record vectors are allocated again or
// freed.
std::vector<ZoneRecord*> SubbasinRunoff::SlotRecords() {
  std::vector<ZoneRecord*> records;
  records.reserve(SlotCount());
  for (FlowTimeZoneArray* zones : {&qdZones, &qiZones})
    for (auto& perTracer : *zones)
      for (std::size_t s = 0; s < perTracer.size(); ++s)
        for (ZoneRecord& z : perTracer[s]) records.push_back(&z);
  for (ZoneRecord& z : baseflow) records.push_back(&z);
  // Starts at tracer 1 because TracerBaseflowSlot counts from t - 1.
  for (std::size_t t = 1; t < tracerBaseflow.size(); ++t)
    for (ZoneRecord& z : tracerBaseflow[t]) records.push_back(&z);
  return records;
}

namespace {

// A zone that collected nothing has weight 0 and yields 0 instead of a division by zero.
double Ratio(const ZoneRecord& z) { return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0; }

// The outlet zone of every tracer into in, then the reservoir into out.
void Route(const FlowTimeZoneArray& zones, TracerSubbasinArray& in, TracerSubbasinArray& out,
           int tracers, int s, double a) {
  const ZoneRecord& water = zones[0][static_cast<std::size_t>(s)][1];
  in(0, s) = Ratio(water);
  for (int t = 1; t <= tracers; ++t)
    in(t, s) = Ratio(zones[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][1]);
  // With a = 0.8, a previous outflow of 5 mm and an inflow of 10 mm, the new outflow is 4 + 2 = 6
  // mm.
  const double outflow = a * out(0, s) + (1 - a) * in(0, s);
  for (int t = 1; t <= tracers; ++t)
    out(t, s) =
        outflow > 0 ? (in(0, s) * in(t, s) * (1 - a) + out(0, s) * out(t, s) * a) / outflow : 0.0;
  // Stored last, because the tracer mixing above still needs the previous step's outflow as its
  // weight.
  out(0, s) = outflow;
}

}  // namespace

// Fills the water row only, apart from the tracer concentrations in the two reservoirs. A negative
// mean baseflow counts as 0.
void SubbasinRunoff::RouteSubbasin(int s, double directFactor, double interflowFactor) {
  const ZoneRecord& base = baseflow[static_cast<std::size_t>(s)];
  QBb(0, s) = base.RelCellSum > 0 ? std::max(0.0, base.sx / base.RelCellSum) : 0.0;
  Route(qdZones, QD, QDd, tracers, s, directFactor);
  Route(qiZones, QI, QIi, tracers, s, interflowFactor);
  Qg(0, s) = QDd(0, s) + QIi(0, s) + QBb(0, s) + glacierOutflow[static_cast<std::size_t>(s)];
}

// Uses the water flows of row 0 as weights, so RouteSubbasin must have run for this subbasin in
// the same step.
void SubbasinRunoff::MixTracers(int s) {
  for (int t = 1; t <= tracers; ++t) {
    const ZoneRecord& base =
        tracerBaseflow[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
    QBb(t, s) = base.RelCellSum > 0 ? base.sx / base.RelCellSum : 0.0;
  }
  // Flows of 1, 1 and 2 mm with concentrations 4, 0 and 2 mix to (4 + 0 + 4) / 4 = 2.
  const double total = QBb(0, s) + QIi(0, s) + QDd(0, s);
  for (int t = 1; t <= tracers; ++t)
    Qg(t, s) = total > 0
                   ? (QBb(0, s) * QBb(t, s) + QIi(0, s) * QIi(t, s) + QDd(0, s) * QDd(t, s)) / total
                   : 0.0;
}
