/*
 * Sizes the routing arrays and spreads the step's flows over their sub-intervals. Allocate must
 * run first: F, S and Q index without bounds checks.
 */
#include "routing/flow_arrays.h"

void FlowArrays::Allocate(int tracerCount, int subIntervalCount, int slotCount) {
  tracers = tracerCount;
  subIntervals = subIntervalCount;
  slots = slotCount;
  const auto rows = static_cast<std::size_t>(tracers) + 1;
  const auto width = static_cast<std::size_t>(slots);
  flows.assign(rows, std::vector<double>(width, 0.0));
  sub.assign(rows, std::vector<std::vector<double>>(static_cast<std::size_t>(subIntervals) + 1,
                                                    std::vector<double>(width, 0.0)));
  queues.assign(rows, std::vector<std::vector<double>>(width));
}

// Slot 0 and sub-interval 0 stay untouched, and last must be below slots.
void FlowArrays::FillSubIntervals(int last) {
  for (int t = 0; t <= tracers; ++t)
    for (int s = 1; s <= subIntervals; ++s)
      for (int j = 1; j <= last; ++j) S(t, s, j) = F(t, j);
}
