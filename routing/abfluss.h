#pragma once
// The runoff routing: the subbasin runoff routed through the channels, lakes
// and reservoirs of the routing descriptions, on process 0. This version has
// the object as the run wires it, switched off: its operations answer as an
// inert module does, and a switched-on section stops the run.

#include <cstdint>
#include <string>

#include "application/teilmod.h"

struct RiverflowEntry;
// The records irrigation takes from a switched-on routing.
struct RoutingTargets;
struct AreaShares;

class abflussmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "routing_model";

  // args.moduleName is set here; the zones are the unsaturated zone's. The
  // start date, the tracers and the soil model's storage read mode serve a
  // switched-on module. On every process but 0 the module runs as switched
  // off. Errors of the section head are thrown, later ones go to errorWord.
  abflussmodellklasse(int& errorWord, const SubModelArgs& args, const ModelDate& start,
                      int tracerCount, TracerTable* tracers, int storageReadMode);

  // Called by the constructor of a switched-on module only.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;

  // --- wiring (a switched-off module stores nothing) -------------------------
  // Returns the module switch.
  int SetInputDischarges(double** /*totalRunoff*/) { return active; }
  // Called on every process. Returns at once where the routing is off in
  // the control file; on the other processes of a switched-on routing it
  // reads the lake switch of [lake_model].
  void InitLakeGrids(bool interceptionFirst);
  void InitRouting() {}
  void SetSurfaceWaterDemandTable(ZoneRecord* /*table*/) {}
  void SetRiverflowTable(RiverflowEntry* /*table*/) {}
  void ReadState(const std::string* /*fileName*/, int /*readMode*/) {}
  // [tracer][subbasin] arrays and records for irrigation; null while off.
  double** GetMaxIrrigation() const { return nullptr; }
  double** GetMaxIrrigationFromReservoirs() const { return nullptr; }
  RoutingTargets* GetRoutingTargets() const { return nullptr; }
  AreaShares* GetAreaShares() const { return nullptr; }

  // --- steps and end of run -------------------------------------------------
  // Records the date; a switched-off routing routes nothing.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushOutput() {}
  void FlushBuffers() override { FlushOutput(); }
  // Routes once per step, after the soil, surface routing and groundwater.
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kEndStepAfterSurface) RunStep(d.hour, d.day, d.month, d.year);
  }
  // The [routing_model] block starts the state file.
  bool WriteState(bool /*append*/) override { return active != 0; }
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}

  // Reads the lake switch and the "readgrids" value of the section when the
  // grid "lake_codes" exists.
  void ReadLakeSection(const std::string& section);

  // --- fields -------------------------------------------------------------
  // 1 on process 0; elsewhere the switch as the control file gives it.
  int routingConfigured = 0;
  int lakeSwitch = 0;
  // The storage read mode, or the lakes' own when lakes are read.
  int readGrids = 0;
};
