#pragma once
// The glaciers of the snow model: the per-subbasin ice, firn and snow melt
// reservoirs with their state block, the glacier state of the cells
// (glacier_state.h), the glacier tables and the routing of the melt. The
// snow model drives the set-up and the cell path; this part owns what they
// fill and what outlives a step.

#include <cstdio>
#include <memory>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"
#include "snow/snow_state_block.h"

struct GlacierState;
class HruCopy;
struct ZoneRecord;

class SnowGlaciers {
 public:
  SnowGlaciers();
  ~SnowGlaciers();
  SnowGlaciers(const SnowGlaciers&) = delete;
  SnowGlaciers& operator=(const SnowGlaciers&) = delete;

  // The subbasins of "zonegrid_soilmodel", 1..n, whether glaciers run or
  // not: the state block always lists them.
  void SetSubbasinCount(int subbasins) { subbasinCount_ = subbasins; }
  int SubbasinCount() const { return subbasinCount_; }
  // Glaciers on: an empty state to fill at set-up.
  GlacierState& Start();
  bool On() const { return state_ != nullptr; }
  // Null without glaciers. The grids stay the model's to read and write.
  GlacierState* State() { return state_.get(); }
  const GlacierState* State() const { return state_.get(); }

  // Reservoirs of zeros over the given subbasins, for the set-up to fill
  // and for a model without glaciers that reads a block back.
  GlacierReservoirs& StartReservoirs(int subbasins);
  // Null without reservoirs.
  const GlacierReservoirs* Reservoirs() const { return reservoirs_.get(); }
  // The [snow_model] block: reads a block whose head was passed into the
  // reservoirs (71 on a mismatch); writes it, zeros without reservoirs.
  void ReadState(DiagnosticsLog& log, std::FILE* file);
  void WriteState(std::FILE* file) const;

  // The glacier outflow of every subbasin of the last step, mm over the
  // subbasin (index 1..n); null without glaciers. With a target set, the
  // routing copies it there as well.
  const double* Outflow() const;
  void SetOutflowTarget(double* outflow);

  // The step's seasonal melt factors, and the tables begun.
  void BeginStep(const ModelDate& date);
  // Member cells of response units take their master's glacier state.
  void CopyMasterState(const HruCopy& copy) const;
  // The melt tables closed and the step's inflows through the reservoirs;
  // process 0 alone feeds the total table.
  void RouteMelt(const ModelDate& date, int processNumber);
  // The day of the yearly evaluation of dynamic glaciers, by the end of the
  // step.
  bool EvaluationStep(const ModelDate& date, double timeInterval, double minToIntEndHours) const;
  void FlushTables();
  // The tables finished and the firn stack of the own rows freed.
  void Finish(memory_handling& memory, int firstRow, int lastRow);

 private:
  int subbasinCount_ = 0;
  std::unique_ptr<GlacierReservoirs> reservoirs_;
  std::unique_ptr<GlacierState> state_;
};
