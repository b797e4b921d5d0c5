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
namespace Parallel {
class RequestList;
}

// Posts the halo exchange of the heads that the next half sweep reads; the
// solver waits for it once the rows that need no halo are done.
using HaloPost = std::function<void(Parallel::RequestList&)>;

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
  // threads; exchange, called before each half, brings the halo up to date
  // while the rows away from other processes' cells are swept. With keep
  // the sweep keeps what it overwrites, for UndoSorSweep.
  SweepResult SorSweep(const GroundwaterLayers& layers, int l, double dt,
                       const SorSettings& settings, const HaloPost& exchange, bool keep = false);
  // Puts back the heads (also the halo's and the previous-iteration heads)
  // as they were before the last sweep made with keep.
  void UndoSorSweep(const GroundwaterLayers& layers, int l, const SorSettings& settings);
  // A row whose cells travel to or from another process in a halo exchange.
  void MarkExchangedRow(int r);
  // Rows solved directly, segment by segment; a segment continues into a
  // row's part on the neighbouring process (collective in shared rows).
  double LineSolverSweep(const GroundwaterLayers& layers, int l, double dt);
  // Sets H, O and P of the own fixed-head cells to their fixed heads, as the
  // SOR sweep does, before the line sweep (and the halo exchange before it)
  // and after the transmissivities, which both solvers take from the heads
  // of the head initialisation.
  void HoldFixedHeads(const GroundwaterLayers& layers, int l) const;

 private:
  const GroundwaterDomain& d_;
  // Per row: largest change and the adaptive factor sum and count; combined
  // in row order so that the totals do not depend on the thread count.
  std::vector<double> rowChange_, rowFactorSum_, rowFactorCount_;
  // Own rows that read or lend halo cells (rim) and the others (interior),
  // as runs of rows; found at the first sweep.
  std::vector<char> exchangedRow_;
  std::vector<RowRange> interior_, rim_;
  bool split_ = false;
  // What a kept sweep overwrote: H and X of the own rows, by row from the
  // first own row, and whole rows of H, O and P around the rim.
  std::size_t rowWidth_ = 0;
  std::vector<double> keptH_, keptX_;
  std::vector<int> rimRows_;
  std::vector<double> keptRim_;

  // The processes that share row r with this one (none without regions).
  RowBorders BordersOf(int r) const;
  void SplitRows();
  void KeepRim(const GroundwaterLayer& y);
  void SorHalf(const GroundwaterLayers& layers, int l, double dt, const SorSettings& settings,
               int parity, const HaloPost& exchange, bool keep);
  void SorRows(const GroundwaterLayers& layers, int l, double dt, const SorSettings& settings,
               int parity, RowRange rows, bool keep);
  double Combine(SweepResult* result) const;
};
