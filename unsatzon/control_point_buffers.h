#pragma once
// The point buffers of the unsaturated zone's control cell: the per-layer
// state after every inner sub-step, the cell's other values, its per-layer
// evapotranspiration and interflow, and one buffer per tracer.

#include <optional>
#include <vector>

#include "framework/model_types.h"
#include "unsatzon/point_buffer.h"

// A tracer's buffer with the soil stack it shows: concentrations for an
// evaporating tracer, amounts (mm times concentration) for any other.
struct TracerPointBuffer {
  PointBuffer buffer;
  Stack stored = nullptr;
  bool evaporating = false;
};

struct ControlPointBuffers {
  std::optional<PointBuffer> qBottom, theta, heads, temperature, other, etr, interflow;
  std::vector<TracerPointBuffer> tracers;
  // The grids of the other-data line, slot by slot; null: nodata (QINF's
  // slot comes from the column).
  std::vector<ConstGrid> otherGrids;
  bool otherGridsResolved = false;
};

// The values of the other-data line beside the vegetation layers' six.
inline constexpr int kOtherDataValues = 18;
inline constexpr int kTopInflowSlot = 4;  // QINF

// The concentration of layer l that a tracer's point file shows: amounts
// are turned into concentrations of the layer's water, 1e9 for a layer
// with no water to speak of.
double TracerPointValue(double stored, bool evaporating, double theta, double thickness);
