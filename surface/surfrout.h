#pragma once
// Surface routing: ponded water moved between neighbouring cells, and the
// direct runoff and interflow carried to the subbasin outlets in place of
// the unsaturated zone. This version has the object as the run wires it,
// switched off: its operations answer as an inert module does, and a
// switched-on section stops the run.

#include <cstdint>
#include <string>

#include "application/dump_options.h"
#include "application/teilmod.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "SurfaceRoutingModel";

  // args.moduleName is set here; args.subStepCount is the number of inner
  // sub-steps. With hydrologic response units the module runs as switched
  // off. Errors of the section head are thrown, later ones go to errorWord.
  surfaceroutingclass(int& errorWord, const SubModelArgs& args);

  // Stored whether the module is on or off.
  void SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }
  // Returns at once while the module is off.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  // Stored by a switched-on module only; each returns whether it is on.
  bool SetBaseflow(double** /*baseflow*/) { return active != 0; }
  bool SetDirectFlowRecession(double* /*minutes*/) { return active != 0; }
  bool SetInterflowRecession(double* /*minutes*/) { return active != 0; }
  // A switched-off module reads no state block.
  void ReadState(const std::string* /*fileName*/, int /*readMode*/) {}
  // [tracer][subbasin] total runoff; null while off, so that the routing
  // takes the unsaturated zone's.
  double** GetTotalRunoff() const { return nullptr; }

  // (hour, day, month, year) of the step; nothing to do while off.
  void BeginStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  void RouteSubbasinFlows(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }
  // Overland flow runs beside the soil columns, before evapotranspiration.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  // The [SurfaceRoutingModel] block follows those of routing and soil; an
  // inactive module writes none.
  bool WriteState(bool /*append*/) override { return active != 0; }
  // The tracers go with the state block, in Finish.
  void ReleaseTracers() override {}

  DumpOptions dumpOptions;
};
