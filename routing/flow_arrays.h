#pragma once
// The routing module's per-source arrays that every description reads and
// writes: the flows of the step, their sub-interval inputs and the
// translation queues of the channels. Allocated once at set-up; the step
// only indexes them.

#include <vector>

struct FlowArrays {
  // tracers + 1 rows (row 0 the water), subIntervals N, slots per row.
  void Allocate(int tracers, int subIntervals, int slots);

  // qIn: flow of the step per tracer and source slot (mm per step).
  double& F(int t, int slot) {
    return flows[static_cast<std::size_t>(t)][static_cast<std::size_t>(slot)];
  }
  // qInSub: input of sub-interval s = 1..N.
  double& S(int t, int s, int slot) {
    return sub[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]
              [static_cast<std::size_t>(slot)];
  }
  // qAux: the translation queue of a slot, positions 1..; empty until a
  // channel carries the slot.
  std::vector<double>& Q(int t, int slot) {
    return queues[static_cast<std::size_t>(t)][static_cast<std::size_t>(slot)];
  }
  // Copies F into every sub-interval for slots 1..last.
  void FillSubIntervals(int last);

  int tracers = 0, subIntervals = 1, slots = 0;
  std::vector<std::vector<double>> flows;
  std::vector<std::vector<std::vector<double>>> sub;
  std::vector<std::vector<std::vector<double>>> queues;
};
