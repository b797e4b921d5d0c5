#pragma once
// Silting-up: the sealing of tilled soil by rain energy and the direct runoff
// above the infiltration capacity it leaves. This version has the object as
// the run wires it, switched off: its operations do nothing, and a
// switched-on section stops the run.

#include "application/teilmod.h"

class siltingupclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "SiltingUpModel";

  // args.moduleName is set here. Errors of the section head are thrown,
  // later ones go to errorWord.
  siltingupclass(int& errorWord, const SubModelArgs& args);

  // A switched-off module picks no input water grid.
  void SelectInputWater(bool /*interceptionFirst*/) {}
  // Returns at once while the module is off.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kSiltingUp) RunStep(d.hour, d.day, d.month, d.year);
  }
};
