#pragma once
// The grids and stacks the unsaturated zone writes at the end of every
// step, in writing order, and the grids of amounts of one sub-step, whose
// written sums take every sub-step, not only the last that the step's
// output sees. Found once, at the first step, when every grid exists: the
// river exchange registers its grids at the tracer set-up.

#include <vector>

#include "framework/registry_handle.h"

class teilmodellklasse;

// The optional outputs of the model.
struct StepOutputChoices {
  bool groundwaterFlow = false, drainage = false, ponding = false;
  bool soilTemperature = false, layeredSnow = false;
};

class UnsatzonStepOutputs {
 public:
  explicit UnsatzonStepOutputs(teilmodellklasse& host) : host_(host) {}
  UnsatzonStepOutputs(const UnsatzonStepOutputs&) = delete;
  UnsatzonStepOutputs& operator=(const UnsatzonStepOutputs&) = delete;

  // The amounts of the sub-step just ended into their written sums.
  void AddSubStep(const StepOutputChoices& choices);
  void Write(const StepOutputChoices& choices);

 private:
  // The unsaturated zone's own grids and stacks.
  struct Output {
    WritableEntry entry;
    bool stack;
  };
  void Resolve(const StepOutputChoices& choices);

  teilmodellklasse& host_;
  bool resolved_ = false;
  std::vector<WritableGrid> subStepAmounts_;
  std::vector<Output> outputs_;
};
