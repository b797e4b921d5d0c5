#pragma once
// The day's relative sunshine "SSDTemp": the bright steps of a day add up
// their relative sunshine in it, and dusk turns the sum into the day's mean,
// which the night steps take as theirs. For every step length, so that it
// stays a relative sunshine. What a step leaves for the next is part of the
// warm start's step state.

#include <vector>

#include "framework/model_types.h"

class teilmodellklasse;

class SunshineBookkeeping {
 public:
  // ssd is "SSDTemp" over the own rows, registered or handed in by a warm
  // start. Keep runs before the step's cell loop, with the step's daylight
  // fraction.
  void Keep(const teilmodellklasse& m, Grid ssd, double daylightFraction);

  // Whether the day's bright steps are counted, their count, and the grid
  // at the own valid cells.
  std::vector<double> StepState(const teilmodellklasse& m, ConstGrid ssd) const;
  bool RestoreStepState(const teilmodellklasse& m, Grid ssd, const std::vector<double>& numbers);

 private:
  int daylightSteps_ = 0;
  bool countingDaylight_ = false;
};
