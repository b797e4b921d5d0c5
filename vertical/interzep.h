#pragma once
// Interception: the water that each vegetation layer holds back, its
// evaporation and the throughfall to the layer below. This version runs the
// module switched off only: it registers nothing and its steps do nothing.

#include "application/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "interception_model";

  // args.moduleName is set here. Errors after the section head go to
  // errorWord; a switched-on module is refused there.
  interzeptionsmodellklasse(int& errorWord, const SubModelArgs& args);

  // Only an active module has a method; the application runs interception
  // before snow for methods 11 and above.
  int GetMethod() const { return 0; }
  // An inactive module sets up no tracers.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  // An inactive module has no statistics tables.
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kInterception) RunStep(d.hour, d.day, d.month, d.year);
  }
  // Throughfall feeds snow, silting-up and the soil.
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "precipitation"},
      {GridDeclaration::kProvides, "throughfall0"},
  };
};
