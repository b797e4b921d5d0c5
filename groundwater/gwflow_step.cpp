// The groundwater sub-step and the per-step output.
#include <omp.h>

#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/zone_table_batch.h"
#include "groundwater/gwflow.h"

void gwflowclass::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  switch (phase) {
    case StepPhase::kBeginStepAfterSurface:
      return BeginStep(d.hour, d.day, d.month, d.year);
    case StepPhase::kSubStepAfterSurface:
      return RunSubStep();
    case StepPhase::kEndStepAfterSurface:
      return WriteStepOutput();
    default:
      return;
  }
}

void gwflowclass::BeginStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                            std::int64_t year) {
  if (active == 0) return;
  subStepsThisStep_ = 0;
  // The tables' rows span model steps, however many sub-steps a step has.
  for (TracerOutput& t : tracerOutputs_)
    for (auto& table : t.tables)
      if (table) table->BeginStep();
  if (omp_in_parallel()) {
    SetCurrentDate(ModelDate{hour, day, month, year});
    return;
  }
  teilmodellklasse::RunStep(hour, day, month, year);
}

namespace {

constexpr Grid GroundwaterLayer::*kHeads[] = {&GroundwaterLayer::h, &GroundwaterLayer::o,
                                              &GroundwaterLayer::p};

}  // namespace

void gwflowclass::RunSubStep() {
  if (active == 0) return;
  const int n = settings.layers;
  const double dt = SubStepSeconds();
  // A step's row holds the concentrations the step ends with: each
  // sub-step's balance adds its cells anew.
  for (TracerOutput& t : tracerOutputs_)
    for (auto& table : t.tables)
      if (table) table->ClearStepSums();
  for (int l = 1; l < n; ++l) cells_->Leakage(l);
  for (int l = 1; l <= n; ++l) cells_->HeadInit(l, soil, tracerGrids_);
  ExchangeSubStepInputs();
  for (int l = 1; l <= n; ++l) cells_->Transmissivity(l, frozen);
  ExchangeAllLayers(
      {&GroundwaterLayer::qx, &GroundwaterLayer::qy, &GroundwaterLayer::tx, &GroundwaterLayer::ty});
  for (int l = 1; l <= n; ++l) SolveLayer(l);
  ExchangeAllLayers({&GroundwaterLayer::h});
  for (int l = 1; l <= n; ++l) cells_->Flows(l);
  // The balance reads the neighbours' flows of this sub-step.
  ExchangeAllLayers({&GroundwaterLayer::qx, &GroundwaterLayer::qy});
  cells_->Baseflow(soil, dt);
  BalanceAndTracers();
  ++subStepsThisStep_;
  RecordControlPoint();
}

// Each cell loop before reads and writes only cells of the process, so the
// halos of all their grids travel together once they are done.
void gwflowclass::ExchangeSubStepInputs() {
  if (processCount <= 1) return;
  Parallel::RequestList requests;
  for (int l = 1; l < settings.layers; ++l) PostLayer(l, {&GroundwaterLayer::leakage}, requests);
  for (int l = 1; l <= settings.layers; ++l)
    PostLayer(l, {kHeads[0], kHeads[1], kHeads[2]}, requests);
  for (const WritableGrid& g : {thaw_, frozen_, ponding_, distance_})
    if (g) MPIPostHaloGrid(g, nullptr, requests);
  // The snow model changes the glacier cover between steps.
  if (glacier_) MPIPostHaloGrid(glacier_, nullptr, requests);
  requests.WaitAll();
}

void gwflowclass::ExchangeAllLayers(std::initializer_list<Grid GroundwaterLayer::*> list) {
  if (processCount <= 1) return;
  Parallel::RequestList requests;
  for (int l = 1; l <= settings.layers; ++l) PostLayer(l, list, requests);
  requests.WaitAll();
}

int gwflowclass::SolveLayer(int l) {
  const bool logStep =
      !omp_in_parallel() &&
      (logInterval <= 1 ||
       (currentDate.hour + static_cast<std::int64_t>(minToIntEnd / 60)) % logInterval == 0);
  const bool progress = settings.method == 1 && logStep;
  if (progress) *log << "GWlevel " << l << ", MPI-rank " << processNumber << ", Steps ";
  // Reductions whose results are not needed before the oscillation count
  // travel meanwhile; every process posts them in the same order.
  Parallel::RequestList pending;
  int count = 0;
  double change = 0;
  SweepResult sweep;
  Iterate(l, sweep, count, change, pending);
  sweeps[static_cast<std::size_t>(l)] = count;
  OscillationCount osc = cells_->Oscillations(l, settings.maxChange);
  pending.PostAllReduceSum(&osc.count, 1);
  pending.PostAllReduceMax(&osc.maximum, 1);
  // The sum keeps the blocking reduction: its round-off depends on the
  // algorithm.
  Parallel::AllReduceSum(&osc.sum, 1);
  pending.WaitAll();
  oscillations[static_cast<std::size_t>(l)] = osc;
  if (progress) {
    const double factor = settings.adaptiveFactor
                              ? (sweep.factorCount > 0 ? sweep.factorSum / sweep.factorCount : 0)
                              : settings.sorFactor;
    const double average = osc.count >= 1 ? osc.sum / static_cast<double>(osc.count) : 0;
    *log << count << " err " << change << ", SOR " << factor << ", osc. at " << osc.count
         << " points (av: " << average << ", max " << osc.maximum << ")"
         << "[end-entry]";
  }
  return count;
}

void gwflowclass::Iterate(int l, SweepResult& sweep, int& count, double& change,
                          Parallel::RequestList& pending) {
  const double dt = SubStepSeconds();
  count = 1;
  if (settings.method != 1) {
    change = settings.method == 2 ? LineSweep(l, dt) : 0;
    pending.PostAllReduceMax(&change, 1);
    return;
  }
  const SorSettings sor{settings.alpha, settings.sorFactor, settings.adaptiveFactor};
  // The first sweep starts from the halo the sub-step exchanged. O and P
  // change in a sweep only where a fixed head sets them, to the same value
  // every time: once the exchange before the second sweep has brought them,
  // the halo holds their final values and only H travels.
  int exchanges = 0;
  const HaloPost exchange = [&](Parallel::RequestList& q) {
    ++exchanges;
    if (exchanges == 1) return;
    if (exchanges <= 3)
      PostLayer(l, {kHeads[0], kHeads[1], kHeads[2]}, q);
    else
      PostLayer(l, {kHeads[0]}, q);
  };
  // With several processes the next sweep runs while the reduction of this
  // one travels, and is taken back when the reduction says the layer has
  // converged.
  const bool speculate = processCount > 1;
  sweep = solvers_->SorSweep(layers, l, dt, sor, exchange);
  for (;; ++count) {
    change = sweep.largestChange;
    if (count >= settings.maxIterations) {
      pending.PostAllReduceMax(&change, 1);
      return;
    }
    if (!speculate) {
      Parallel::AllReduceMax(&change, 1);
      if (change <= settings.maxChange) return;
      sweep = solvers_->SorSweep(layers, l, dt, sor, exchange);
      continue;
    }
    Parallel::RequestList reduce;
    reduce.PostAllReduceMax(&change, 1);
    const SweepResult next = solvers_->SorSweep(layers, l, dt, sor, exchange, true);
    reduce.WaitAll();
    if (change <= settings.maxChange) {
      solvers_->UndoSorSweep(layers, l, sor);
      return;
    }
    sweep = next;
  }
}

double gwflowclass::LineSweep(int l, double dt) {
  // The fixed heads hold from here on, as the SOR sweep sets them; the rows
  // beside a process's part read them through the halo.
  solvers_->HoldFixedHeads(layers, l);
  if (processCount > 1) {
    Parallel::RequestList requests;
    PostLayer(l, {kHeads[0], kHeads[1], kHeads[2]}, requests);
    requests.WaitAll();
  }
  return solvers_->LineSolverSweep(layers, l, dt);
}

void gwflowclass::BalanceAndTracers() {
  const double dt = SubStepSeconds();
  // The upwinding reads the neighbours' values as the decay and the soil
  // columns (which mix their saturated zone into layer 1) left them.
  if (processCount > 1) {
    Parallel::RequestList requests;
    for (std::size_t k = 0; k < tracerGrids_.size(); ++k)
      for (int l = 1; l <= settings.layers; ++l)
        MPIPostHaloGrid(tracerGrids_[k].storage[static_cast<std::size_t>(l)], requests);
    requests.WaitAll();
  }
  for (int l = 1; l <= settings.layers; ++l) {
    cells_->Balance(l, dt, tracerGrids_, volumeAfter_, subStepsThisStep_ > 0);
    GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
      const RowRange cols = domain.Columns(r);
      for (int c = cols.first; c <= cols.last; ++c) {
        if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
        const bool valid = domain.Valid(r, c);
        if (!valid) y.h[r][c] = nodata;
        for (TracerGrids& t : tracerGrids_) {
          Grid storage = t.storage[static_cast<std::size_t>(l)];
          storage[r][c] = valid ? t.flux[r][c] : nodata;
        }
      }
    }
    for (int t = 0; t < static_cast<int>(tracerGrids_.size()); ++t) AccumulateTracerZones(t, l);
  }
}

void gwflowclass::RecordControlPoint() {
  if (!controlPoint) return;
  const int r = settings.controlRow, c = settings.controlColumn;
  const double beyond = ControlPointBuffer::kBeyondGrid;
  // The control cell and its neighbours may lie outside the columns a row
  // holds, where the grids hold no value: they read as nodata.
  const auto at = [this](ConstGrid g, int row, int column) {
    return memory_handling::HeldColumns::ValueOr(g, ncols, row, column, nodata);
  };
  controlPoint->Begin(currentDate);
  for (int l = 1; l <= settings.layers; ++l) {
    const Grid h = layers[static_cast<std::size_t>(l)].h;
    controlPoint->Value(at(h, r, c));
    controlPoint->Value(r > 1 ? at(h, r - 1, c) : beyond);
    controlPoint->Value(c < ncols ? at(h, r, c + 1) : beyond);
    controlPoint->Value(r < nrows ? at(h, r + 1, c) : beyond);
    controlPoint->Value(c > 1 ? at(h, r, c - 1) : beyond);
    // The control cell's own baseflow (m/s).
    controlPoint->Value(at(soil.baseflow, r, c));
  }
  if (controlPoint->Full()) controlPoint->Append(*log);
}

void gwflowclass::WriteStepOutput() {
  if (active == 0) return;
  ModuleOutputs& outputs = StartOutputs();
  outputs.Grid(baseflow_);
  ZoneTableBatch tables;
  for (int l = 1; l <= settings.layers; ++l) {
    for (Grid GroundwaterLayer::*g :
         {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::qx, &GroundwaterLayer::qy,
          &GroundwaterLayer::balance})
      outputs.Grid(OwnGrid(LayerEntry(l, g)));
    for (TracerOutput& t : tracerOutputs_) {
      const auto k = static_cast<std::size_t>(l);
      outputs.Grid(OwnGrid(t.storageEntries[k]));
      tables.Add(t.tables[k].get());
    }
  }
  OutputRegistryGrids(outputs);
  tables.EndStep(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
}

void gwflowclass::FlushOutput() {
  if (active == 0) return;
  for (TracerOutput& t : tracerOutputs_)
    for (auto& table : t.tables)
      if (table) table->FlushRows();
  if (controlPoint) controlPoint->Append(*log);
}
