#pragma once
// One record per subbasin slot of the riverflow table (slot 0 stays empty):
// the river flow next to a subbasin and its exchange with the soil. The
// routing writes every field; the unsaturated zone, irrigation and
// groundwater flow read or adjust the ones they need.

#include <cstdint>

struct RiverflowEntry {
  // Flow in mm per step (entry 0) and its tracer values (entries 1..9).
  double flow_mm[10] = {};
  double flowm3s = 0.0;
  // Mean flow velocity in the channel carrying the slot, m/s.
  double speed = 0.0;
  // Catchment area of that channel, km².
  double area = 0.0;
  // Added in m³/s by the unsaturated zone, turned into mm per step by the
  // routing step.
  double exchange = 0.0;
  // Routing description (1 = first in the control file) whose channel
  // carries the slot, 0 for none.
  std::int32_t tgIndex = 0;
  // Element number of that channel in its description.
  std::int32_t channelIndex = 0;
};
