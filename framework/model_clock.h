#pragma once
// The clock of a model object: the date of the step it works on, the date
// the run ends with, and where a step's end lies after its date stamp.

#include <cstdint>

#include "framework/model_types.h"

struct ModelClock {
  ModelDate currentDate{0, 0, 0, 0};
  ModelDate endDate{0, 0, 0, 0};
  // calendar::Key of the end date, which a midnight reaches in either form.
  std::int64_t endDateKey = 0;
  // The step ends this long after the hour its date stamp gives.
  double minToIntEnd = 0;
  double minToIntEndHours = 0;
};
