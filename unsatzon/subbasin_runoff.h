#pragma once
// The runoff of the subbasins: direct runoff and interflow wait in flow-time
// zones until they reach the outlet, pass one linear reservoir each and join
// the baseflow in the total runoff. Tracer row 0 of every array is the water
// in mm per model step over the subbasin, rows 1.. the tracers'
// concentrations in that water.

#include <vector>

#include "framework/model_types.h"

// [tracer][subbasin] doubles, zeroed, whose rows never move: other models
// keep the row pointers.
class TracerSubbasinArray {
 public:
  void Allocate(int tracers, int subbasins);
  void Free();
  double** Rows() { return rows_.empty() ? nullptr : rows_.data(); }
  double& operator()(int t, int s) { return rows_[static_cast<std::size_t>(t)][s]; }
  double operator()(int t, int s) const { return rows_[static_cast<std::size_t>(t)][s]; }

 private:
  std::vector<double> values_;
  std::vector<double*> rows_;
};

// Zone records [tracer][subbasin][zone 0..maxzeit].
using FlowTimeZoneArray = std::vector<std::vector<std::vector<ZoneRecord>>>;

// The factor a of a linear reservoir over dt minutes with the recession
// constant k minutes; 0 (the inflow passes at once) when surface routing
// takes over the reservoirs.
double ReservoirFactor(double dtMinutes, double kMinutes, bool surfaceRouting);

// Adds a tracer's share of a cell's runoff q (mm) to a zone record: an
// evaporating tracer's value is a concentration, another's the amount the
// water carries; either way sx / RelCellSum is the flow-weighted
// concentration of what the zone collected.
void AddTracerRunoff(ZoneRecord& z, bool evaporating, double area, double q, double value,
                     double w);

struct SubbasinRunoff {
  int subbasins = 0, tracers = 0;
  std::vector<int> maxzeit;  // 1..subbasins
  FlowTimeZoneArray qdZones, qiZones;
  TracerSubbasinArray Qg, QD, QDd, QI, QIi, QBb;
  // Glacier water leaving each subbasin in this step (mm over the subbasin,
  // water only), written by the snow model's glacier reservoirs; 0 without.
  std::vector<double> glacierOutflow;  // 0..subbasins
  // The step's baseflow per subbasin, gathered like a zone statistic.
  std::vector<ZoneRecord> baseflow;  // 0..subbasins
  // The flow-weighted concentration of every tracer in it, [t][s].
  std::vector<std::vector<ZoneRecord>> tracerBaseflow;
  // First slot of each zone array, [interflow][tracer][subbasin]; the
  // baseflow's first slot.
  std::vector<std::size_t> zoneSlots;
  std::size_t baseflowSlot = 0;
  std::size_t tracerBaseflowSlot = 0;

  // maxzeit[s] + 1 zeroed records for every tracer and subbasin.
  void AllocateZones(int tracerCount);
  void AllocateArrays();
  void Free();
  // Every zone moves one step toward the outlet, the last one and the
  // baseflow start empty. With oneZone (surface routing takes over the
  // flow-time zones) every zone starts empty: the step's runoff reaches the
  // outlet in the step, and the weights the set-up gave the far zones would
  // count their cells a second time.
  void Shift(bool oneZone);
  // Slot numbers of the row-ordered sums: every zone record of both arrays
  // and all tracers, then the baseflow records, then those of each tracer.
  std::size_t ZoneSlot(bool interflow, int t, int s, int z) const {
    return zoneSlots[(static_cast<std::size_t>(interflow) * (tracers + 1u) +
                      static_cast<std::size_t>(t)) *
                         (subbasins + 1u) +
                     static_cast<std::size_t>(s)] +
           static_cast<std::size_t>(z);
  }
  std::size_t BaseflowSlot(int s) const { return baseflowSlot + static_cast<std::size_t>(s); }
  std::size_t TracerBaseflowSlot(int t, int s) const {
    return tracerBaseflowSlot + static_cast<std::size_t>(t - 1) * (subbasins + 1u) +
           static_cast<std::size_t>(s);
  }
  std::size_t SlotCount() const {
    return tracerBaseflowSlot + static_cast<std::size_t>(tracers) * (subbasins + 1u);
  }
  // The record of every slot, after AllocateArrays.
  std::vector<ZoneRecord*> SlotRecords();
  // Process 0's end of step of subbasin s: the baseflow into QBb, the
  // outlet zones into QD and QI, both reservoirs, then Qg.
  void RouteSubbasin(int s, double directFactor, double interflowFactor);
  // QBb[t][s] of every tracer from its baseflow records, then Qg[t][s]
  // from the three flows and their concentrations.
  void MixTracers(int s);
};
