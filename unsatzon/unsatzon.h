#pragma once
// The unsaturated zone: the soil column of every cell between the land
// surface and the groundwater table, and the runoff it hands to the
// subbasins. This version has the object as the run wires it, switched off:
// its operations answer as an inert module does, and a switched-on section
// stops the run.

#include <cstdint>
#include <string>
#include <vector>

#include "application/dump_options.h"
#include "application/teilmod.h"
#include "tables/irrigation_record.h"

struct RiverflowEntry;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "unsatzon_model";

  // args.moduleName is set here; args.subStepCount is the number of inner
  // sub-steps. The irrigation table is null when irrigation is off. Errors
  // of the section head are thrown, later ones go to errorWord.
  unsatzonmodellklasse(int& errorWord, const SubModelArgs& args,
                       const IrrigationTable* irrigationTable);

  // --- wiring ---------------------------------------------------------------
  void ComputeMaxPumping() {}
  void SelectWaterInputGrid(bool /*interceptionFirst*/) {}
  void SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }
  bool IsHeatTransferActive() const { return false; }
  bool IsLayeredSnowActive() const { return false; }
  SoilTypeTable* GetSnowTypeTable() const { return nullptr; }
  double GetFreshSnowTemperatureOffset() const { return 0; }
  void SetGroundwaterFlowActive(int flag) { groundwaterFlowActive = flag; }
  // Returns at once: the runoff arrays and the river exchange belong to a
  // switched-on module.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  // 0: a cold start, which reads no state.
  int GetStorageReadMode() const { return 0; }
  // Null: only a switched-on module names a state file.
  const std::string* GetStateFileName() const { return nullptr; }
  // [tracer][subbasin] arrays; null while the module is off.
  double** GetBaseflow() const { return nullptr; }
  double** GetTotalRunoff() const { return nullptr; }
  // Per-subbasin recession constants in minutes; null while off.
  double* GetDirectRunoffRecession() const { return nullptr; }
  double* GetInterflowRecession() const { return nullptr; }
  RiverflowEntry* GetRiverflowTable() const { return nullptr; }
  void SetSurfaceRoutingActive(bool flag) { surfaceRoutingActive = flag; }

  // --- steps --------------------------------------------------------------
  // (hour, day, month, year) of the step; nothing to do while off.
  void BeginStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  void EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  // The pre-spin-up needs the soil heat transfer, which is off here: it
  // stops the run with 1040.
  [[noreturn]] void AccumulateDegreeDays(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year);
  // Begin, sub-step and end of the soil columns; the maximum pumping is
  // renewed before the end of each step.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void SetPreSpinUpSoilTemperatures() {}
  void ApplyExternalGroundwaterTable(int /*externalTimeStep*/) {}

  // --- end of run -----------------------------------------------------------
  void FlushOutputBuffers() {}
  void FlushBuffers() override { FlushOutputBuffers(); }
  // The [unsatzon_model] block follows the routing's; an inactive module
  // writes none, but an active one makes surface routing append.
  bool WriteState(bool /*append*/) override { return active != 0; }
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}

  // --- fields -------------------------------------------------------------
  // The zones of the soil model, which irrigation, groundwater flow and
  // routing share with it: the model's zones while the module ranks none of
  // its own.
  const std::vector<int>* soilZoneCodeMap = nullptr;
  ZoneRecord* soilZoneTable = nullptr;
  int soilZoneCount = 0, soilLargestZoneCode = 0;
  const IrrigationTable* irrigationTable = nullptr;
  DumpOptions dumpOptions;
  bool surfaceRoutingActive = false;
  int groundwaterFlowActive = 0;
};
