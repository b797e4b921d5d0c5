#pragma once
// The flow-time zones that the soil models and surface routing share: a
// cell's flow time to its subbasin outlet becomes the number of model steps
// its runoff travels, and the zones that have not yet delivered carry the
// weight of the cells beyond them.

#include <cmath>
#include <vector>

#include "framework/error_codes.h"
#include "framework/model_types.h"
#include "framework/value_check.h"

// What a flow-time grid may hold: the zones are arrays with one record per
// step of the longest flow time, a year of surface travel is no basin's, and
// nan no flow time.
inline constexpr ValueCheck kFlowTimeCheck =
    ValueCheck::AtMost(365 * 86400.0)
        .WithCode(error_code::kGridRead)
        .Expecting("a flow time in seconds of at most one year (31536000)");

// The zone of a flow time in seconds for model steps of stepMinutes: a flow
// time of one step is zone 1, one second more zone 2. A time of 0 or less
// (or nodata) would never reach the outlet: it gives zone 1 and sets raised.
inline int FlowTimeZone(double seconds, double stepMinutes, bool& raised) {
  const double zone = std::ceil(seconds / 60 / stepMinutes);
  raised = !(zone >= 1);
  return raised ? 1 : static_cast<int>(zone);
}

// Zone k (1..last) then holds the weights n and RelCellSum of zones k..last,
// times scale: the weight that a running model has on its way to the outlet,
// so that the first steps already divide by the full subbasin weight.
inline void CumulateStartWeights(std::vector<ZoneRecord>& zones, double scale) {
  for (std::size_t k = zones.size() - 1; k >= 2 && k < zones.size(); --k) {
    zones[k - 1].n += zones[k].n;
    zones[k - 1].RelCellSum += zones[k].RelCellSum;
  }
  for (ZoneRecord& z : zones) {
    z.n *= scale;
    z.RelCellSum *= scale;
  }
}
