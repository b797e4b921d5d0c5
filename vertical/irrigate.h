#pragma once
// Irrigation: the water the rules of the irrigation table ask for, taken
// from groundwater, reservoirs or rivers and added to the precipitation.
// With hydrologic response units the module is inactive whatever its
// switch says. This version runs the module inactive only: it computes
// nothing, but a switched-on module still insists on the routing's arrays.

#include <cstdint>

#include "application/teilmod.h"
#include "tables/irrigation_record.h"

// Records of the routing and the unsaturated zone that irrigation borrows.
struct RiverflowEntry;
struct RoutingTargets;
struct AreaShares;

class irrigationclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "irrigation";
  // The code of a switched-on irrigation without routing.
  static constexpr int kRoutingMissing = error_code::kIrrigationWithoutRouting;

  // args (with the unsaturated zone's zones) gets its moduleName here.
  // Errors after the section head go to errorWord; a switched-on module
  // without hydrologic response units is refused there.
  irrigationclass(int& errorWord, const SubModelArgs& args, const IrrigationTable* table);

  // The setters keep their arrays while the switch is on; a switched-on
  // module stops the run when the routing hands null (code 60).
  void SetTotalRunoffArray(double** runoff);
  void SetRiverflowTable(RiverflowEntry* table);
  void SetMaxIrrigationArrays(double** fromRivers, double** fromReservoirs);
  void SetRoutingTargets(RoutingTargets* targets);
  void SetAbfrelArray(AreaShares* shares);
  // Only an active module without hydrologic response units has the
  // surface-water demand table and links the soil's tracer grids.
  ZoneRecord* GetSurfaceWaterDemandTable() const { return nullptr; }
  void LinkSoilTracerStorage() {}
  // An inactive module sets up no tracers and has no statistics tables.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }
  // An inactive module computes nothing, not even with its switch on.
  void RunStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kIrrigation) RunStep(d.hour, d.day, d.month, d.year);
  }

  double** totalRunoff = nullptr;
  RiverflowEntry* riverflowTable = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  RoutingTargets* routingTargets = nullptr;
  AreaShares* abfrel = nullptr;
};
