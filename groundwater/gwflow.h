#pragma once
// Groundwater flow: two-dimensional flow in stacked aquifer layers under the
// unsaturated zone. This version has the object as the run wires it,
// switched off: its operations answer as an inert module does, and a
// switched-on section stops the run.

#include <cstdint>

#include "application/teilmod.h"
#include "tables/irrigation_record.h"

struct RiverflowEntry;

class gwflowclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "groundwater_flow";

  // args.moduleName is set here; args.subStepCount is the number of inner
  // sub-steps and the zones are the unsaturated zone's. With hydrologic
  // response units the module runs as switched off. Errors of the section
  // head are thrown, later ones go to errorWord.
  gwflowclass(int& errorWord, const SubModelArgs& args, const IrrigationTable* irrigationTable);

  // Returns at once while the module is off.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  // Stored by a switched-on module only; both return the module switch.
  int SetRiverflowTable(RiverflowEntry* /*table*/) { return active; }
  int SetTotalRunoffArray(double** /*totalRunoff*/) { return active; }

  // (hour, day, month, year) of the step; nothing to do while off.
  void BeginStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  void WriteStepOutput(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  void FlushOutput() {}
  void FlushBuffers() override { FlushOutput(); }
  // The heads follow the soil and surface routing in every part of the step.
  void RunPhase(StepPhase phase, const StepContext& step) override;

  const IrrigationTable* irrigationTable = nullptr;
};
