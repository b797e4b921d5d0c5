// The glacier part of the snow model: its reservoirs and their block, the
// tables over a step and the routing of the melt.
#include "snow/snow_glaciers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/calendar.h"
#include "framework/hru_copy.h"
#include "framework/mpi_exchange.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_table_batch.h"
#include "snow/glacier_state.h"
#include "submodel_base/teilmod.h"

namespace {

// The share a reservoir keeps over a step; a constant of 0 (also -0) keeps
// nothing.
double RetentionFactor(double k) { return k > 0 ? std::exp(-1 / k) : 0.0; }

// Every table over glaciers, those of dynamic glaciers when they exist.
std::vector<SnowTable*> AllTables(GlacierState& g) {
  std::vector<SnowTable*> t = {
      &g.withoutGlaciersTable, &g.firnTable,      &g.iceTable,         &g.snowOnIceTable,
      &g.totalTable,           &g.firnWaterTable, &g.massBalanceTable, &g.massBalanceGlacierTable};
  // Tables that were not created drop out, so callers can use every remaining table pointer
  // unchecked.
  std::erase_if(t, [](const SnowTable* x) { return !x->table; });
  return t;
}

// The tables the step closes before the total, which follows the routing.
std::vector<SnowTable*> MeltTables(GlacierState& g) {
  // These four are taken without a check and so must exist before RouteMelt runs; only the dynamic
  // ones may be missing.
  std::vector<SnowTable*> t = {&g.withoutGlaciersTable, &g.firnTable, &g.iceTable,
                               &g.snowOnIceTable};
  for (SnowTable* dynamic : {&g.firnWaterTable, &g.massBalanceTable, &g.massBalanceGlacierTable})
    if (dynamic->table) t.push_back(dynamic);
  return t;
}

}  // namespace

// Constructor and destructor are defined here because the header only declares GlacierState, and
// unique_ptr needs the complete type to delete it.
SnowGlaciers::SnowGlaciers() = default;
SnowGlaciers::~SnowGlaciers() = default;

// A fresh state replaces any earlier one, and from here on On() is true.
GlacierState& SnowGlaciers::Start() {
  state_ = std::make_unique<GlacierState>();
  return *state_;
}

GlacierReservoirs& SnowGlaciers::StartReservoirs(int subbasins) {
  subbasinCount_ = subbasins;
  reservoirs_ = std::make_unique<GlacierReservoirs>(subbasins);
  return *reservoirs_;
}

// The block goes into existing reservoirs, so StartReservoirs must have run first, also in a model
// without glaciers.
void SnowGlaciers::ReadState(DiagnosticsLog& log, std::FILE* file, const std::string& path) {
  SnowBlockReader(log, file, path).Read(*reservoirs_);
}

void SnowGlaciers::WriteState(std::FILE* file) const {
  WriteSnowBlock(file, subbasinCount_, reservoirs_.get());
}

// The pointer reaches into the state's own array and is invalid once Finish has dropped the state.
const double* SnowGlaciers::Outflow() const { return state_ ? state_->outflow.data() : nullptr; }

// Without a state the target is not kept, so it has to be set after glaciers are set up.
void SnowGlaciers::SetOutflowTarget(double* outflow) {
  if (state_) state_->outflowTarget = outflow;
}

void SnowGlaciers::BeginStep(const ModelDate& date) {
  GlacierState& g = *state_;
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month);
  g.snowFactor = snow_physics::SeasonalFactor(g.snowFactorMean, g.snowFactorAmplitude, day, month);
  g.iceFactor = snow_physics::SeasonalFactor(g.iceFactorMean, g.iceFactorAmplitude, day, month);
  for (SnowTable* t : AllTables(g)) t->table->BeginStep();
  // RouteMelt sums these records over the processes in place, so they start each step from zero.
  std::fill(g.glacierCells.begin(), g.glacierCells.end(), ZoneRecord{});
}

void SnowGlaciers::CopyMasterState(const HruCopy& copy) const {
  const GlacierState& g = *state_;
  // Grids the run does not have are null and are skipped.
  for (Grid grid : {g.meltFirn, g.meltIce, g.solid, g.liquid, g.total, g.melt, g.massBalance,
                    g.oldMassBalance, g.firnWater, g.fractionOld, g.snowPack.evaporation,
                    g.snowPack.surfaceTemperature, g.snowPack.snowTemperature})
    if (grid) copy.Apply(grid);
  if (g.firn) copy.ApplyStack(g.firn, settings_.firn_levels);
}

void SnowGlaciers::RouteMelt(const ModelDate& date, int processNumber) {
  GlacierState& g = *state_;
  const GlacierSettings& s = settings_;
  ZoneTableBatch tables;
  for (SnowTable* t : MeltTables(g)) tables.Add(t->table.get());
  tables.EndStep(date.year, date.month, date.day, date.hour);
  // The constants count in steps: 10 keeps exp(-1/10), about 0.905 of the content, while 0 lets
  // the step's inflow pass straight through.
  const double ai = RetentionFactor(s.kice_els), af = RetentionFactor(s.kfirn_els),
               as = RetentionFactor(s.ksnow_els);
  GlacierReservoirs& q = *reservoirs_;
  // Summed over the processes as the melt tables sum their cells.
  MPIReduceZoneRecords(g.glacierCells.data(), subbasinCount_, true);
  for (int k = 1; k <= subbasinCount_; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const ZoneRecord& cells = g.glacierCells[i];
    ZoneRecord& total = g.totalTable.zones[i];
    // Every process holds the reservoirs; process 0 alone feeds the table,
    // which the end of its step sums over the processes.
    const bool feeds = processNumber == 0;
    total.n = feeds ? cells.n : 0;
    total.RelCellSum = feeds ? cells.RelCellSum : 0;
    total.sx = 0;
    // Cleared before the skip below, so that a subbasin without glacier reports 0 and not the
    // outflow of an earlier step.
    g.outflow[i] = 0;
    if (!g.shares[i].hasGlacier) continue;
    const double X = g.shares[i].Share();
    if (X > 0) {
      // Dividing by the glacierized share X turns the inflow from mm over the subbasin into mm
      // over the glacier, and the sum below is multiplied by X to turn it back. With X = 0.25, a
      // factor of 0.5, an empty reservoir and an inflow of 2 mm, the content becomes 0.5 * 2 /
      // 0.25 = 4 mm and gives 1 mm over the subbasin.
      q.ice[i] = q.ice[i] * ai + (1 - ai) * g.inflowIce[i] / X;
      q.firn[i] = q.firn[i] * af + (1 - af) * g.inflowFirn[i] / X;
      q.snow[i] = q.snow[i] * as + (1 - as) * g.inflowSnow[i] / X;
    } else {
      // A share of 0 would divide by zero above, so the reservoirs are emptied and the outflow
      // stays 0.
      q.ice[i] = q.firn[i] = q.snow[i] = 0;
    }
    g.outflow[i] = X * (q.ice[i] + q.firn[i] + q.snow[i]);
    // Weighted by the cell sum, so that sx over RelCellSum gives the outflow again; where the
    // process does not feed the table the sum is 0 and so is sx.
    total.sx = g.outflow[i] * total.RelCellSum;
  }
  // Subbasins count from 1, so slot 0 of the target is left alone and the target needs room up to
  // the last subbasin.
  if (g.outflowTarget) std::copy(g.outflow.begin() + 1, g.outflow.end(), g.outflowTarget + 1);
  g.totalTable.table->EndStep(date.year, date.month, date.day, date.hour, 1);
}

bool SnowGlaciers::EvaluationStep(const ModelDate& date, double minToIntEnd) const {
  const GlacierSettings& s = settings_;
  return s.Dynamic() && date.day == s.GMBEvalDay && date.month == s.GMBEvalMonth &&
         calendar::EndsDay(date.hour, minToIntEnd);
}

void SnowGlaciers::FlushTables() {
  if (!state_) return;
  for (SnowTable* t : AllTables(*state_)) t->table->FlushRows();
}

void SnowGlaciers::Finish(teilmodellklasse& host, int firstRow, int lastRow) {
  if (!state_) return;
  GlacierState& g = *state_;
  for (SnowTable* t : AllTables(g)) t->table->Finish();
  if (g.firn) {
    host.Free3DMatrix(g.firn, firstRow, lastRow);
    // The host's entry is set to null because its stack was just freed; this needs firnEntry and
    // so comes before the state is dropped.
    host.ReplaceOwnStack(g.firnEntry, nullptr, g.firnEntry.Entry().levels);
  }
  // On() is false from here, but the reservoirs stay, so WriteState can still write their
  // contents.
  state_.reset();
}
