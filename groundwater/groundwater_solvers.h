#pragma once
// The two solvers of the heads of one aquifer layer in one sub-step:
// successive over-relaxation of the time-weighted five-point scheme, and a
// line solver implicit along rows and explicit across them. Each sweep
// returns the largest head change it made.

#include <functional>
#include <vector>

#include "groundwater/groundwater_domain.h"

class DiagnosticsLog;
struct RowBorders;

struct SorSettings {
  double alpha = 1;  // time weight: 1 implicit, 0 explicit neighbours
  double factor = 1;
  bool adaptive = false;
};

struct SweepResult {
  double largestChange = 0;
  // Adaptive factors used and their count, for the progress entry.
  double factorSum = 0;
  double factorCount = 0;
};

class GroundwaterSolvers {
 public:
  // Scratch space for the domain's rows and threads, made once.
  explicit GroundwaterSolvers(const GroundwaterDomain& domain);

  // One sweep in two halves: first the cells whose row plus column is even,
  // then the others, each half in place. Cells of a half read only cells of
  // the other half, so the result does not depend on the order of rows or
  // threads; betweenHalves brings the halo of H, O and P up to date.
  SweepResult SorSweep(const GroundwaterLayers& layers, int l, double dt,
                       const SorSettings& settings, const std::function<void()>& betweenHalves);
  // Rows solved directly, segment by segment; a segment continues into a
  // row's part on the neighbouring process (collective in shared rows).
  double LineSolverSweep(const GroundwaterLayers& layers, int l, double dt);

 private:
  const GroundwaterDomain& d_;
  // Per row: largest change and the adaptive factor sum and count; combined
  // in row order so that the totals do not depend on the thread count.
  std::vector<double> rowChange_, rowFactorSum_, rowFactorCount_;

  // The processes that share row r with this one (none without regions).
  RowBorders BordersOf(int r) const;
  void SorHalf(const GroundwaterLayers& layers, int l, double dt, const SorSettings& settings,
               int parity);
  double Combine(SweepResult* result) const;
};
