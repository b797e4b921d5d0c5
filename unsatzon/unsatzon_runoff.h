#pragma once
// The runoff generation of the unsaturated zone: the flow-time zones built
// once, the sub-steps that gather every cell's direct runoff and interflow
// into them, and the end of the step that routes the outlet zones through
// the linear reservoirs and forms the subbasins' total runoff. The zones,
// the per-subbasin arrays the other models keep and their row-ordered sums
// belong to this part.

#include <cstddef>
#include <vector>

#include "framework/model_types.h"
#include "framework/row_ordered_sums.h"
#include "unsatzon/subbasin_parameters.h"
#include "unsatzon/subbasin_runoff.h"
#include "unsatzon/unsatzon_state_block.h"

class teilmodellklasse;
class HruCopy;
class UnsatzonSolutes;
class UnsatzonTables;
struct SoilStepGrids;

// What the runoff generation reads of its host: the model's own fields,
// which the set-up and a warm start fill after the part is made.
struct RunoffSources {
  // Geometry, registry, log, step, tracer count.
  teilmodellklasse& model;
  // The cells' subbasins: "zonegrid_soilmodel" (the zone grid without
  // it), its codes' indices 1..count, the largest code and their records.
  const ConstGrid& subbasinGrid;
  const std::vector<int>* const& codeMap;
  const int& subbasinCount;
  const int& largestCode;
  const std::vector<ZoneRecord>& subbasinZones;
  // Per cell; flow times hold zone numbers once the zones are built.
  const Grid& flowTimes;
  const Grid& baseflow;
  const Grid& groundwaterDistance;
  const ConstGrid& glacier;
  const ConstGrid& glacierOld;
  const Grid& maxPonding;
  const Grid& ponding;
  const bool& surfaceRouting;
  const int& groundwaterFlow;
};

class UnsatzonRunoff {
 public:
  UnsatzonRunoff(const RunoffSources& sources, const SubbasinParameters& subbasins,
                 UnsatzonTables& statistics, const UnsatzonSolutes& solutes,
                 const HruCopy& members);
  UnsatzonRunoff(const UnsatzonRunoff&) = delete;
  UnsatzonRunoff& operator=(const UnsatzonRunoff&) = delete;

  // --- set-up ---------------------------------------------------------------
  // Collective: the zones of every subbasin for water and each tracer, their
  // shares logged to process 0's text log (6 or 61 for a subbasin without
  // cells in its zones).
  void BuildFlowTimeZones();
  // After the solutes: the arrays, the total runoff of the start from the
  // baseflow, the sums of the sub-steps and the zones attached to the state
  // block.
  void Start();
  // The arrays are handed out from here on (a warm start has filled them).
  void MarkReady() { ready_ = true; }
  void Free();

  // --- every step -------------------------------------------------------------
  // 57 naming arrayName unless the arrays are handed out.
  void RequireReady(const char* arrayName) const;
  // Every zone one step nearer the outlet.
  void Shift() { runoff_.Shift(sources_.surfaceRouting); }
  // Every own cell's runoff and statistics values of the sub-step, serially
  // in row order.
  void Collect(const SoilStepGrids& g);
  // With surface routing, once after each Collect: the direct runoff of the
  // sub-step as the surface routing left it, the water that reached a river
  // cell. The rest stays on the surface and comes back to the soil, which
  // would count it again with every sub-step it runs off anew.
  void CollectHandedOn(const SoilStepGrids& g);
  // Collective: the sub-steps' sums to process 0, which routes every
  // subbasin and enters the runoff tables.
  void EndStep();
  // Process 0: the tracers' concentrations in the total runoff.
  void MixTracers();

  // --- hand-over ------------------------------------------------------------
  // [tracer][subbasin] rows; 57 before Start.
  double** TotalRunoff() { return Rows(runoff_.Qg, "Qg"); }
  double** Baseflow() { return Rows(runoff_.QBb, "QBb"); }
  double* GlacierOutflow();
  // Whole on process 0: the other processes hand their cells' sums to it.
  const SubbasinRunoff& Subbasins() const { return runoff_; }
  SubbasinRunoff& Subbasins() { return runoff_; }
  // The zones and reservoirs the state block carries; before Start and
  // after Free none, and reservoirs at 0.
  RunoffZoneState& State() { return state_; }

 private:
  // The host's grids and switches of one pass over the cells.
  struct CellSources {
    ConstGrid subbasins;
    Grid flowTimes, baseflow, groundwaterDistance;
    ConstGrid glacier, glacierOld;
    Grid maxPonding, ponding;
    ConstGrid relCellArea;
    const std::vector<int>* codeMap;
    int largestCode, subSteps;
    bool surfaceRouting, groundwaterFlow;
  };
  CellSources Cells() const;
  static int SubbasinOf(const CellSources& s, int r, int c);
  static double Weight(const CellSources& s, int r, int c) {
    return s.relCellArea ? s.relCellArea[r][c] : 1.0;
  }
  // cell(r, c, s) for every own cell of a subbasin s, row by row, each cell
  // and row ended in the sums; then rowEnd(r).
  template <typename Cell, typename RowEnd>
  void SumSubbasinCells(const CellSources& cells, Cell&& cell, RowEnd&& rowEnd);
  void CountFlowTimeZones(std::vector<double>& raised);
  void ShareFlowTimeZones(const std::vector<double>& raised);
  void StartTotalRunoff();
  void CollectCell(const CellSources& s, const SoilStepGrids& g, int r, int c);
  // Pumped groundwater has left the layers at the start of the step.
  static double BaseflowValue(const CellSources& s, const SoilStepGrids& g, int r, int c);
  double** Rows(TracerSubbasinArray& a, const char* arrayName);
  // The sums keep targets' records, so targets outlives their use.
  void ResetSums(const std::vector<ZoneRecord*>& targets);
  void ResetSums(std::vector<ZoneRecord*>&&) = delete;
  RunoffZoneState Unattached();

  RunoffSources sources_;
  const SubbasinParameters& subbasins_;
  UnsatzonTables& statistics_;
  const UnsatzonSolutes& solutes_;
  const HruCopy& members_;
  SubbasinRunoff runoff_;
  bool ready_ = false;
  // A Collect's direct runoff waits for the surface routing's hand-over.
  bool handOverPending_ = false;
  // The sums, alike on every division of the rows; the record of each of
  // their slots.
  RowOrderedSums sums_;
  std::vector<ZoneRecord*> targets_;
  double unattachedReservoir_ = 0;
  RunoffZoneState state_ = Unattached();
};
