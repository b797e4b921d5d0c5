// One inner step of the surface routing: the ponded water taken over from
// the direct runoff, the sub-step loop with its time-step control, and for
// the implicit method the head iteration and the river hand-over of the
// subbasins' losses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/dump_files.h"
#include "framework/fatal_error.h"
#include "framework/mpi_exchange.h"
#include "framework/output_file.h"
#include "framework/parallel.h"
#include "submodel_base/glacier_cover.h"
#include "surface/substep_clock.h"
#include "surface/surfrout.h"

namespace sr = surface_routing;

namespace {

// "surfrout_dump_row_12_col_7_iteration_3_1999070114.dmp" in the working
// directory.
std::string DumpFileName(int r, int c, int j, const ModelDate& d) {
  char name[160];
  // The casts make the date fields fit %lld whatever integer type they have.
  std::snprintf(name, sizeof name,
                "surfrout_dump_row_%d_col_%d_iteration_%d_%lld%02lld%02lld%02lld.dmp", r, c, j,
                static_cast<long long>(d.year), static_cast<long long>(d.month),
                static_cast<long long>(d.day), static_cast<long long>(d.hour));
  return name;
}

// The new head in a dump's values.
double NewHead(const sr::DumpValues& v) { return v[31]; }

// Runs body(r, c) over the own valid cells of o's own rows.
template <typename Valid, typename Body>
void ForEachOwnCell(const modelobject& o, Valid&& valid, Body&& body) {
  // Rows may be shared among threads, so a body should write to its own cell and leave sums across
  // cells to serial loops or per-row results.
  ForEachOwnRow(o, [&](int r) {
    const RowRange columns = ValidColumns(o.rowExtent, r, o.ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (valid(r, c)) body(r, c);
  });
}

}  // namespace

int surfaceroutingclass::SubbasinOf(int r, int c) const {
  // Two steps: the grid gives the cell's zone code, the map turns it into the index used for the
  // per-subbasin records. The code is not tested here, so callers check that the cell is valid
  // first.
  return (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
}

sr::ImplicitGrids surfaceroutingclass::Implicit() const {
  // Assembled anew at each use from the current members, so no copy has to be kept up to date when
  // a grid or the process division changes.
  sr::ImplicitGrids g;
  g.headOld = headOld;
  g.kx = roughnessX;
  g.ky = roughnessY;
  g.dx = cellSizeX;
  g.dy = cellSizeY;
  g.regions = mpiRegions;
  g.rank = processNumber;
  g.sameSubbasinOnly = active == 3;
  return g;
}

void surfaceroutingclass::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                  std::int64_t year) {
  if (active == 0) return;
  callDate = ModelDate{hour, day, month, year};
  cells.day = static_cast<int>(day);
  cells.month = static_cast<int>(month);
  cells.year = static_cast<int>(year);
  ClearSums(0);
  // StepStart fills the heads and WakeAllCells the activity marks, and the exchange after them
  // carries both to the neighbouring processes. It therefore has to come last.
  StepStart();
  WakeAllCells();
  MPIExchangeHalos(HeadHalos(true));
  const bool implicit = cells.method == 6;
  // The explicit methods never change the old head after the step start,
  // and their inflows read the fluxes and tracer concentrations together.
  const std::vector<HaloField> changedHeads = HeadHalos(implicit);
  const std::vector<HaloField> inflows = InflowHalos();
  sr::SubStepClock clock(innerStep, settings.shortestStep, settings.longestStep, implicit);
  iterationsRun = 0;
  // The explicit methods' heads of one sub-step travel while the next one
  // starts.
  Parallel::RequestList headsInFlight;
  while (clock.Running()) {
    const int k = clock.Counter();
    // IterateCell gets its time step from this member, so it must be set before the implicit
    // sub-step runs.
    subStep = clock.Length();
    if (implicit) {
      // Sums the depths before the heads move. The matching call after the sub-step gives the
      // other half of the loss.
      ImplicitSums(before, false, 0);
      ImplicitSubStep();
    } else {
      // In the first sub-step the length is not settled until the fluxes are known, so a limit of
      // 0 switches limiting off here and it is done further down. Later sub-steps limit the
      // outflows in the same sweep that computes them.
      ExplicitSubStep(k, clock.Refresh(), k > 0 ? clock.Length() : 0.0,
                      {changedHeads, headsInFlight});
    }
    // The Courant step is found once, from the first sub-step's result. Its minimum over the
    // processes is used because they must all run the same number of sub-steps for their exchanges
    // to match.
    if (k == 0) {
      double tau = CourantTimeStep();
      Parallel::AllReduceMin(&tau, 1);
      clock.Control(tau);
    }
    clock.UpdateRefresh();
    // Read again because the control above may have changed the clock in the first sub-step.
    const double length = clock.Length();
    subStep = clock.Step();
    if (implicit) {
      ImplicitSums(after, true, length);
      for (int s = 1; s <= nzones; ++s) {
        const auto z = static_cast<std::size_t>(s);
        // The depth sums are in m and the loss in mm: 0.050 before and 0.042 after give 8. A
        // subbasin that gained water has a loss of 0.
        losses[z] = std::max(0.0, (before[z].sx - after[z].sx) * 1000);
      }
    } else if (k == 0) {
      LimitOutflowsKeepConcentrations(length);
    }
    CollectInflows(length, k, inflows);
    if (implicit)
      MPIExchangeHalos(changedHeads);
    else
      MPIPostHalos(changedHeads, headsInFlight);
    clock.Advance();
    ClearSums(1);
  }
  // Each exchange posted in the loop is finished by the next sub-step. The last one has no
  // successor and is finished here, before the request list goes out of scope.
  if (!implicit) MPIFinishHalos(changedHeads, headsInFlight);
  subStepsRun = clock.Counter();
  // Counted after StepStart has used it, so the first call of a model step sees 0. BeginStep sets
  // it back.
  ++callsThisStep;
  if (implicit) WarnNonFiniteHeads();
  if (!zoneQD.empty()) HandOverToZones();
}

// ImplicitSums adds to these records, so they are emptied before each sub-step. The losses are
// left alone, as they are assigned afresh.
void surfaceroutingclass::ClearSums(int first) {
  for (auto* records : {&before, &after, &river, &riverStart})
    for (std::size_t z = static_cast<std::size_t>(first); z < records->size(); ++z)
      (*records)[z].n = (*records)[z].sx = 0;
}

void surfaceroutingclass::StepStart() {
  const sr::SurfaceCells& s = cells;
  const bool implicit = s.method == 6;
  const auto tracers = static_cast<std::size_t>(tracerCount) + 1;
  // The first call's storage went into the silting-up model's input water.
  const bool carry = carriesStorage && callsThisStep > 0;
  ForEachOwnCell(
      *this, [this](int r, int c) { return OwnedValid(r, c); },
      [&](int r, int c) {
        // Storage stays on the cell if the model carries it over or the cell counts as wholly
        // under glacier. Otherwise the old storage is replaced by the water handed over.
        const bool stays = carry || UnderGlacierWhole(iceFirn, r, c);
        const double handed = directFlow[r][c], kept = stays ? s.surfaceStorage[r][c] : 0.0;
        const double ponded = handed + kept;
        // Storage is in mm and heads are in m. With 3 mm handed over and 1 mm kept, ponded is 4
        // and the depth 0.004 m. The implicit method works with heads above datum and adds the
        // ground level; the explicit methods use the depth itself.
        s.head[r][c] = ponded / 1000 + (implicit ? s.z[r][c] : 0.0);
        headOld[r][c] = s.head[r][c];
        s.surfaceStorage[r][c] = ponded;
        for (std::size_t i = 1; i < tracers; ++i) {
          // Mixing is weighted by water. A concentration of 10 in 3 mm handed over and 2 in 1 mm
          // kept give (10 * 3 + 2 * 1) / 4 = 8. Decay is applied to the incoming part before the
          // mixing.
          double taken = directConcentration[i][r][c];
          const TracerRecord& record = (*tracerTable)[i];
          if (!storageConcentrationFromRegistry && record.radioactive != 0)
            taken *= record.decayFactor;
          // The kept storage brings its own tracer mass.
          if (kept > 0) taken = (taken * handed + storageConcentration[i][r][c] * kept) / ponded;
          storageConcentration[i][r][c] = taken;
          directConcentration[i][r][c] = 0;
        }
        // The water now sits in the storage. The same grid collects what reaches the rivers during
        // the sub-steps, so leaving the old amount in it would count that water twice.
        directFlow[r][c] = 0;
      });
}

void surfaceroutingclass::WakeAllCells() {
  // An empty list means that activity is not tracked and whole rows are swept. Otherwise the new
  // water may stir cells that had settled in the last step, so each row starts with its full
  // extent.
  if (restless.empty()) return;
  const RowRange own = OwnRows(*this);
  for (int r = own.first; r <= own.last; ++r)
    restless[static_cast<std::size_t>(r - own.first)] = ValidColumns(rowExtent, r, ncols);
  MarkActiveBorderCells();
}

void surfaceroutingclass::MarkActiveBorderCells() {
  if (!activeMarks) return;
  const RowRange own = OwnRows(*this);
  for (int r = own.first; r <= own.last; ++r) {
    const auto i = static_cast<std::size_t>(r - own.first);
    // Marks are of use to other processes only where their cells lie beside ours, so the remaining
    // rows are skipped.
    if (!nearForeign[i]) continue;
    const RowRange active = restless[i];
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c)) activeMarks[r][c] = c >= active.first && c <= active.last ? 1 : 0;
  }
}

std::vector<HaloField> surfaceroutingclass::HeadHalos(bool withOld) const {
  std::vector<HaloField> fields{HaloOfGrid(OwnGrid(headEntry))};
  if (withOld) fields.push_back(HaloOfGrid(OwnGrid(headOldEntry)));
  if (activeMarks) fields.push_back(HaloOfGrid(activeMarks));
  return fields;
}

RowRange surfaceroutingclass::RestlessColumns(int r) const {
  if (restless.empty()) return ValidColumns(rowExtent, r, ncols);
  // The list starts at the first own row, not at grid row 1.
  return restless[static_cast<std::size_t>(r - OwnRows(*this).first)];
}

RowRange surfaceroutingclass::InflowColumns(int r) const {
  const RowRange valid = ValidColumns(rowExtent, r, ncols);
  if (restless.empty()) return valid;
  const RowRange own = OwnRows(*this);
  const bool border = nearForeign[static_cast<std::size_t>(r - own.first)] != 0;
  // Without marks nothing is known about the other processes' cells, so the whole row has to be
  // visited.
  if (border && !activeMarks) return valid;
  // Starts as an empty range, first beyond last, and stays empty if nothing near is active. With
  // columns 5 to 8 active in the row above and 6 to 12 in this one, it becomes 4 to 13: water can
  // reach one cell beyond an active one. The result is cut to the row's valid columns.
  RowRange wide{ncols + 1, 0};
  for (int q = std::max(r - 1, own.first); q <= std::min(r + 1, own.last); ++q) {
    const RowRange& range = restless[static_cast<std::size_t>(q - own.first)];
    if (range.first > range.last) continue;
    wide.first = std::min(wide.first, range.first - 1);
    wide.last = std::max(wide.last, range.last + 1);
  }
  // Other processes' cells beside the row's cells: their active ones, as
  // their owners marked them; the cells of a sub-step's inflows lie beside
  // these. (Rows outside the own ones have no extent here.)
  if (border)
    for (int q = std::max(r - 1, 1); q <= std::min(r + 1, nrows); ++q) {
      for (int c = std::max(valid.first - 1, 1); c <= std::min(valid.last + 1, ncols); ++c)
        if (zoneGrid[q][c] != nodata && !OwnedValid(q, c) && activeMarks[q][c] > 0) {
          wide.first = std::min(wide.first, c - 1);
          wide.last = std::max(wide.last, c + 1);
        }
    }
  return {std::max(wide.first, valid.first), std::min(wide.last, valid.last)};
}

bool surfaceroutingclass::InSweep(RowSet set, int r) const {
  // This test must come first: AroundHalos passes kAll when nearForeign is empty, and the lookup
  // below would then have no entry to read.
  if (set == RowSet::kAll) return true;
  const bool border = nearForeign[static_cast<std::size_t>(r - OwnRows(*this).first)] != 0;
  return border == (set == RowSet::kBorder);
}

template <typename Sweep>
void surfaceroutingclass::AroundHalos(HalosInFlight halos, Sweep&& sweep) {
  // Without knowledge of the border rows the exchange has to finish before any cell is computed.
  // With it, the inner rows are computed while the messages travel and the border rows follow. The
  // sweep then runs twice, so it has to pass over the rows that InSweep turns down.
  if (nearForeign.empty()) {
    MPIFinishHalos(halos.fields, halos.requests);
    sweep(RowSet::kAll);
    return;
  }
  sweep(RowSet::kInside);
  MPIFinishHalos(halos.fields, halos.requests);
  sweep(RowSet::kBorder);
}

void surfaceroutingclass::ExplicitSubStep(int k, int refresh, double limit, HalosInFlight heads) {
  const sr::SurfaceCells& s = cells;
  const std::size_t tracers = TracerSlots();
  AroundHalos(heads, [&](RowSet set) {
    ForEachOwnRow(*this, [&](int r) {
      if (!InSweep(set, r)) return;
      const RowRange columns = RestlessColumns(r);
      for (int c = columns.first; c <= columns.last; ++c) {
        if (!OwnedValid(r, c)) continue;
        sr::ExplicitCell(s, r, c, k, refresh);
        if (limit > 0) LimitOutflowKeepConcentrations(r, c, limit, tracers);
      }
    });
  });
}

// Used in the first sub-step, where the length is fixed after the fluxes. It visits the same cells
// as ExplicitSubStep, since the active ranges change only in CollectInflows.
void surfaceroutingclass::LimitOutflowsKeepConcentrations(double dt) {
  const std::size_t tracers = TracerSlots();
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = RestlessColumns(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c)) LimitOutflowKeepConcentrations(r, c, dt, tracers);
  });
}

void surfaceroutingclass::LimitOutflowKeepConcentrations(int r, int c, double dt,
                                                         std::size_t tracers) {
  // Has to be done before CollectInflows, which sends the fluxes and the start concentrations to
  // the neighbouring processes.
  sr::LimitOutflow(cells, r, c, dt);
  // Neighbours read the start concentrations, never the ones being written.
  for (std::size_t i = 1; i < tracers; ++i)
    startConcentration[i][r][c] = storageConcentration[i][r][c];
}

std::size_t surfaceroutingclass::TracerSlots() const {
  // No slots before the tracer set-up.
  return startConcentration.empty() ? 0 : static_cast<std::size_t>(tracerCount) + 1;
}

std::vector<HaloField> surfaceroutingclass::InflowHalos() const {
  std::vector<HaloField> fields{HaloOfStack(OwnStack(fluxEntry))};
  for (std::size_t i = 1; i < TracerSlots(); ++i)
    fields.push_back(HaloOfGrid(startConcentration[i]));
  return fields;
}

void surfaceroutingclass::CollectInflows(double dt, int k, std::span<const HaloField> inflows) {
  const sr::SurfaceCells& s = cells;
  const std::size_t tracers = TracerSlots();
  const auto valid = [this](int r, int c) { return OwnedValid(r, c); };
  if (s.method != 6) {
    Parallel::RequestList requests;
    MPIPostHalos(inflows, requests);
    // The first sub-step writes the weights' count of another kind; from the
    // second on, settled cells stay settled while no neighbour sends water.
    const bool settles = !restless.empty() && k > 0;
    const int firstOwn = OwnRows(*this).first;
    // Rows run on several threads, so each thread needs its own buffer for the tracer masses.
    PerThread<std::vector<double>> scratch(std::vector<double>(tracers, 0.0));
    AroundHalos({inflows, requests}, [&](RowSet set) {
      ForEachOwnRow(*this, [&](int r) {
        if (!InSweep(set, r)) return;
        std::vector<double>& mass = scratch.Mine();
        const sr::TracerGrids grids{{startConcentration.data(), tracers},
                                    {storageConcentration.data(), tracers},
                                    {directConcentration.data(), tracers},
                                    {mass.data(), mass.size()}};
        const RowRange columns = InflowColumns(r);
        // Spans from the first to the last cell still in motion. If columns 4 and 9 are stirred,
        // the range is 4 to 9 and the settled cells between them are visited again.
        RowRange stirred{ncols + 1, 0};
        for (int c = columns.first; c <= columns.last; ++c) {
          if (!OwnedValid(r, c)) continue;
          sr::CollectCell(s, r, c, dt, directFlow, grids);
          if (settles && sr::Settled(s, r, c, directFlow, grids)) continue;
          stirred.first = std::min(stirred.first, c);
          stirred.last = c;
        }
        // Written to a second list because InflowColumns still reads the present ranges of
        // neighbouring rows during this sweep. The lists are swapped once all rows are done.
        if (!restless.empty()) nextRestless[static_cast<std::size_t>(r - firstOwn)] = stirred;
      });
    });
    std::swap(restless, nextRestless);
    // Brings the marks in line with the new ranges before RunStep posts them along with the heads.
    MarkActiveBorderCells();
    return;
  }
  const sr::ImplicitGrids g = Implicit();
  ForEachOwnCell(*this, valid, [&](int r, int c) {
    if (s.IsRiver(r, c)) {
      const auto z = static_cast<std::size_t>(SubbasinOf(r, c));
      // Each river cell receives the subbasin's loss in proportion to its inflow: with an inflow
      // of 2 mm out of 8 mm in the subbasin and a loss of 6 mm, it gets 1.5 mm. The flux times
      // 1000 * dt over the cell area is the inflow in mm.
      if (river[z].sx > 0) {
        directFlow[r][c] += std::fabs(s.flux[r][c][0]) * 1000 * dt /
                            (g.DX(r, c, s.w) * g.DY(r, c, s.w)) * losses[z] / river[z].sx;
      } else if (riverStart[z].sx > 0) {
        // Without inflow the loss is the river cells' own water, which stays
        // theirs rather than being lost.
        directFlow[r][c] += s.surfaceStorage[r][c] * losses[z] / riverStart[z].sx;
      }
    } else {
      directFlow[r][c] = 0;
    }
    // The head is lifted to the ground first, then storage and old head are taken from it, so the
    // next sub-step starts from a depth of at least 0. A NaN head fails the comparison and
    // remains, with a storage of 0, until WarnNonFiniteHeads counts it.
    if (s.head[r][c] < s.z[r][c]) s.head[r][c] = s.z[r][c];
    s.surfaceStorage[r][c] = std::max(0.0, (s.head[r][c] - s.z[r][c]) * 1000);
    headOld[r][c] = s.head[r][c];
  });
}

// --- the implicit method --------------------------------------------------------

void surfaceroutingclass::ImplicitSums(std::vector<ZoneRecord>& records, bool end, double dt) {
  const sr::SurfaceCells& s = cells;
  const sr::ImplicitGrids g = Implicit();
  const RowRange rows = OwnRows(*this);
  // Serial, row by row: the sums do not depend on the threads.
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      ZoneRecord& record = records[static_cast<std::size_t>(SubbasinOf(r, c))];
      const double depth = s.head[r][c] - s.z[r][c];
      // The water on river cells at the start is the fallback measure for sharing out the loss
      // when no inflow is found.
      if (!end && s.IsRiver(r, c))
        riverStart[static_cast<std::size_t>(SubbasinOf(r, c))].sx += s.surfaceStorage[r][c];
      record.n += 1;
      // At the end a head below ground counts as an empty cell, in line with CollectInflows, which
      // lifts it to the ground afterwards.
      if (!end || depth > 0) record.sx += depth;
      if (!end || !s.IsRiver(r, c)) continue;
      ZoneRecord& inflow = river[static_cast<std::size_t>(SubbasinOf(r, c))];
      inflow.n += 1;
      inflow.sx += s.flux[r][c][0] * 1000 * dt / (g.DX(r, c, s.w) * g.DY(r, c, s.w));
    }
  }
  // A subbasin may extend over several processes, and each one shares out the loss among its own
  // river cells. All of them therefore need the totals of the whole subbasin, not their own part.
  ExchangeSums(records);
  ExchangeSums(end ? river : riverStart);
}

void surfaceroutingclass::ExchangeSums(std::vector<ZoneRecord>& records) {
  MPIReduceZoneRecords(records.data(), nzones, false);
  MPIBroadcastZoneRecords(records.data(), nzones);
}

void surfaceroutingclass::ImplicitSubStep() {
  StartIteration();
  const HaloField conductances[] = {HaloOfGrid(OwnGrid(roughnessXEntry)),
                                    HaloOfGrid(OwnGrid(roughnessYEntry))};
  MPIExchangeHalos(conductances);
  const HaloField heads[] = {HaloOfGrid(OwnGrid(headEntry)), HaloOfGrid(OwnGrid(headOldEntry)),
                             HaloOfStack(OwnStack(fluxEntry))};
  for (int j = 1;; ++j) {
    // Sends the first two fields, the heads. The fluxes are third in the list and travel once,
    // after the loop.
    MPIExchangeHalos(std::span(heads, 2));
    double change = IterateOnce(j);
    // With the largest change over all processes they leave the loop at the same iteration, which
    // their exchanges depend on.
    Parallel::AllReduceMax(&change, 1);
    ++iterationsRun;
    // The test follows the sweep, so at least one iteration runs even if velocitySteps is 0.
    if (!(change > settings.velocityError) || j >= settings.velocitySteps) break;
  }
  MPIExchangeHalos(heads);
  FinishIteration();
}

void surfaceroutingclass::StartIteration() {
  const sr::SurfaceCells& s = cells;
  const sr::ImplicitGrids g = Implicit();
  // Accepts each cell between the row's first and last valid column, including invalid ones in
  // between.
  ForEachOwnCell(
      *this, [](int, int) { return true; }, [&](int r, int c) { sr::Conductances(s, g, r, c); });
}

double surfaceroutingclass::IterateOnce(int j) {
  const sr::SurfaceCells& s = cells;
  const sr::ImplicitGrids g = Implicit();
  const RowRange rows = OwnRows(*this);
  // One maximum per row: a row is handled by one thread, so no two threads write to the same
  // entry.
  std::vector<double> rowChange(static_cast<std::size_t>(rows.last - rows.first) + 1, 0.0);
  const bool dump = dumpOptions.dumpMode;
  // Red-black sweeps: the cells of one colour read only cells of the other,
  // so a sweep is the same whatever the threads and process borders.
  for (int colour = 0; colour < 2; ++colour) {
    ForEachOwnRow(*this, [&](int r) {
      double& largest = rowChange[static_cast<std::size_t>(r - rows.first)];
      const RowRange columns = ValidColumns(rowExtent, r, ncols);
      for (int c = columns.first; c <= columns.last; ++c) {
        if ((r + c) % 2 != colour || !(zoneGrid[r][c] > nodata)) continue;
        // Kept because IterateCell overwrites the head, and a dump needs the value from before the
        // update.
        const double before = s.head[r][c];
        const double change = sr::IterateCell(s, g, r, c, subStep);
        // NaN: the update gave a head that is not finite.
        if (dump && std::isnan(change))
          DumpHead(r, c, j, sr::DumpOfCell(s, g, r, c, subStep, before));
        // NaN fails this comparison, so a cell whose head is not finite does not affect the
        // stopping test.
        if (change > largest) largest = change;
      }
    });
    // The second colour reads the heads just computed, including those across a process border.
    // Its own results travel with the exchange at the start of the next iteration or after the
    // loop.
    if (colour == 0) MPIExchangeHaloGrid(OwnGrid(headEntry));
  }
  // A process without rows has no maximum to take and reports a change of 0.
  return rows.last >= rows.first ? *std::max_element(rowChange.begin(), rowChange.end()) : 0;
}

void surfaceroutingclass::FinishIteration() {
  const sr::SurfaceCells& s = cells;
  const sr::ImplicitGrids g = Implicit();
  const auto valid = [this](int r, int c) { return OwnedValid(r, c); };
  // The faces of all cells are finished and exchanged before the river faces are treated, so river
  // cells at a process border find their neighbours' final values.
  ForEachOwnCell(*this, valid, [&](int r, int c) { sr::FaceFluxes(s, g, r, c); });
  const HaloField faces[] = {HaloOfStack(OwnStack(fluxEntry)),
                             HaloOfStack(OwnStack(velocityEntry))};
  MPIExchangeHalos(faces);
  ForEachOwnCell(*this, valid, [&](int r, int c) { sr::RiverFaces(s, g, r, c); });
}

void surfaceroutingclass::DumpHead(int r, int c, int j, const sr::DumpValues& values) {
  // Raise counts the event against the permitted number of dump files. When it allows no more
  // files, the message and the file are left out, but the stop further down still applies.
  if (dumpEvents.Raise(dumpOptions.maxDumpFiles).writesFiles) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "NaN or Inf found for HEAD[%d][%d] (value: %g) in rank %d\nwriting dump file...\n", r, c,
        NewHead(values), processNumber);
    const std::string fileName = DumpFileName(r, c, j, callDate);
    // One event's lines stay together on the console.
#pragma omp critical(kalmo_surface_routing_dump)
    {
      std::fputs(text, stdout);
      std::fflush(stdout);
    }
    // A file the user asked for: written whole, or the run stops with 18.
    OutputFile file(*log, fileName, "wb");
    file.RequireOpen();
    // The file holds the bare doubles in the order of the array, without a header.
    std::fwrite(values.data(), sizeof(double), values.size(), file.Stream());
    file.Close();
  }
  if (!dumpOptions.closeAfterDump) return;
  StopAfterDump(*log, error_code::kSurfaceRoutingDumpClose);
}

void surfaceroutingclass::WarnNonFiniteHeads() {
  const sr::SurfaceCells& s = cells;
  // Rows are counted separately and CountOverRows adds them up. The result covers this process
  // alone and leads to a warning, not a stop.
  const std::int64_t count = CountOverRows(log, OwnRows(*this), [&](int r) {
    int n = 0;
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c) && !std::isfinite(s.head[r][c])) ++n;
    return n;
  });
  if (count == 0) return;
  *log << "WARNING: " << count << " surface routing heads of this process are not finite"
       << "[end-entry]";
}
