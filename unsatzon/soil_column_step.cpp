/*
 * Solves the soil column of one cell for one module step, with optional snow layers, heat,
 * solutes, river and groundwater exchange. RunCellModuleStep plans the water sub-steps and repeats
 * WaterSubStep, which takes surface input, macropore water and evapotranspiration first, then
 * moves the table and the heat, iterates the heads and finally settles the surface water.
 * SoilColumnWork holds the arrays and CellStepValues the cell's input, carried state and sums.
 * Fluxes inside a sub-step are rates, and the factor f() turns them into millimetres. The order of
 * the calls matters, since each one works on the water the one before left.
 */
#include "unsatzon/soil_column_step.h"

#include <algorithm>
#include <cmath>

#include "unsatzon/column_extraction.h"
#include "unsatzon/column_snow.h"
#include "unsatzon/groundwater_table_exchange.h"
#include "unsatzon/heat_transfer_boundary.h"
#include "unsatzon/heat_transfer_schemes.h"
#include "unsatzon/macropore_infiltration.h"
#include "unsatzon/richards_iteration.h"

namespace {

// Water content times layer thickness in metres, times 1000 for millimetres: a content of 0.3 in a
// layer of 0.5 m gives 150 mm. The snow layers are added only if the column has them.
double ColumnWater(const SoilColumn& c) {
  double water = c.m > 0 ? SnowLayerWater(c) : 0.0;
  for (int j = 1; j <= c.n; ++j) water += c.theta[j] * c.thickness[j] * 1000;
  return water;
}

// The upper boundary of the heat passes under the snow layers that hold
// snow; a limited energy balance is kept for the rest of the step.
void PlaceSnowBoundary(const SoilColumnWork& w, const CellStepOptions& o, CellStepValues& v,
                       soil_heat::HeatColumnCell& heatCell) {
  // Reads the unfrozen water and conductivity of w.heat, so the heat must have been prepared for
  // this column before the call.
  const SoilColumn& c = w.column;
  const HeatTransferSettings& h = *o.heat;
  soil_heat::UpperBoundaryInput in;
  in.airTemperature = v.heat.airTemperature;
  in.landuseNFactor = soil_heat::ResolveNFactor(v.heat.nFactorOnDate, v.heat.nFactorFreezing,
                                                v.heat.nFactorThawing, v.heat.airTemperature,
                                                h.dTModNFactorFreezing, h.dTModNFactorThawing);
  in.nFactorFreezing = h.dTModNFactorFreezing;
  in.nFactorThawing = h.dTModNFactorThawing;
  // Snow layers have indices up to 0 and c.top lies just above the highest one that holds snow.
  // With c.top at -2 the layers -1 and 0 count, so there are 2; at 0 there are none.
  in.snowLayers = -c.top;
  // At most the two highest snow layers are handed over, from the surface down. With a single snow
  // layer the second entry keeps its default.
  for (int i = 0; i < 2 && i < in.snowLayers; ++i) {
    const int j = c.top + 1 + i;
    in.top[i] = {heatCell.temperature[j], c.thickness[j], c.theta[j], w.heat->Unfrozen()[j],
                 w.heat->Conductivity()[j]};
  }
  in.energyBalance = v.snow.energyBalance;
  in.surfaceTemperature = v.snow.surfaceTemperature;
  // The length of the whole model step, not of the module sub-step or the heat pass.
  in.stepSeconds = o.timing.moduleSeconds * o.moduleSubSteps;
  in.cWater = h.dTModCWater;
  in.cIce0 = h.dTModCIce0;
  const soil_heat::UpperBoundary b = soil_heat::ComputeUpperBoundary(in);
  v.snow.energyBalance = b.energyBalance;
  // The heat pass starts at the same top as the water, so empty snow layers stay out of it. The
  // air temperature and n-factor of the cell are replaced by the computed boundary.
  heatCell.top = c.top;
  heatCell.airTemperature = b.temperature;
  heatCell.nFactor = b.nFactor;
}

// What the river offers a cell: its flow less what other cells booked.
soil_exchange::RiverState RiverOffer(const RiverflowEntry& e) {
  return {e.flowm3s, e.speed, e.flowm3s - e.exchange};
}

// The sub-step's share of the cell's values.
struct SubStep {
  // Held by reference, so the plan must outlive the sub-step. With 4 module sub-steps of 5 water
  // sub-steps each, share is 1/20 = 0.05.
  const SubStepPlan& plan;
  double share;  // 1 / (n_mod n_w)
  double dt() const { return plan.waterSeconds; }
  double f() const { return plan.rateFactor; }
};

// Transpiration and soil evaporation of the valid vegetation layers; returns
// the water taken (mm). The lowest valid layer also evaporates.
double TakeEvapotranspiration(SoilColumnWork& w, SoilColumnCell& cell, const SubStep& s,
                              double potentialEvaporation, double& evaporation) {
  // Handles the valid vegetation layers one after another on the same column. The highest valid
  // index counts as the lowest layer and is the only one given the soil's potential evaporation,
  // so that it isn't used twice. With no valid layer nothing is taken, not even evaporation.
  SoilColumn& c = w.column;
  int lowest = 0;
  for (int k = 1; k <= w.vegetationLayers; ++k)
    if (w.vegetation[k].valid) lowest = k;
  double taken = 0;
  for (int k = 1; k <= w.vegetationLayers; ++k) {
    CellVegetation& veg = w.vegetation[k];
    if (!veg.valid) continue;
    // The two arrays are shared by the vegetation layers, so the rates of the layer before must
    // go, or they would be there again for this one.
    for (int j = 1; j <= c.n; ++j) c.transpiration[j] = c.evaporation[j] = 0;
    VegetationLayer layer = veg.layer;
    // Potentials arrive in millimetres per sub-step and are divided by f() to become rates; the
    // water taken is multiplied by f() to come back.
    layer.transpiration = w.pet[k] / s.f();
    const double soilPotential = k == lowest ? potentialEvaporation / s.f() : 0.0;
    const int roots = ExtractEvapotranspiration(c, layer, soilPotential, s.dt(),
                                                c.soil->EvapMaxDepth, cell.groundwaterLayer);
    const double transpired = TakeTranspiration(c, roots, cell.groundwaterLayer, s.dt(),
                                                c.fieldCapacity, w.demand.data()) *
                              s.f();
    const double evaporated = TakeEvaporation(c, roots, s.dt(), cell.deepestActive) * s.f();
    w.rootLayers = roots;
    // Element 0 gathers the evaporation and elements 1 to n the transpiration of each soil layer.
    // This has to happen inside the loop, as the next vegetation layer clears the rates.
    if (w.controlCell) {
      w.layerEtr[0] += evaporated;
      for (int j = 1; j <= c.n; ++j) w.layerEtr[j] += c.transpiration[j] * s.f();
    }
    // Added rather than set, because etr has already been passed to the surface water step, which
    // runs before this.
    w.etr[k] += transpired;
    evaporation += evaporated;
    taken += transpired + evaporated;
  }
  return taken;
}

// The macropores take the input above the soil's threshold into the
// deeper layers; returns the water taken (mm).
double TakeMacroporeWater(SoilColumnWork& w, SurfaceWater& surface, const SubStep& s,
                          const CellStepValues& v) {
  // The macropore array is cleared even when nothing infiltrates, because the heat cell was built
  // on the same array and would otherwise see the last sub-step's water.
  SoilColumn& c = w.column;
  for (int j = -c.m; j <= c.n; ++j) w.Macropore()[j] = 0;
  // Snow on the ground keeps the input out of the macropores.
  if (!v.macropores || (c.m > 0 && v.snow.upperIndex <= c.m)) return 0;
  // A local copy of the input as a rate. Only the returned amount in millimetres counts
  // afterwards.
  double rate = surface.input / s.f();
  const double taken =
      soil_exchange::InfiltrateMacropores(rate, *c.soil, c.thickness, w.macroporeCapacity.data(),
                                          c.thetaSat, s.f(), c.theta, w.Macropore());
  // The water taken leaves the surface input, and with ponding the pond follows it, so that the
  // same water can't infiltrate a second time.
  surface.input -= taken;
  if (surface.Ponding()) surface.ponding = surface.input;
  return taken;
}

// The column, its heat and snow and the cell as the dump reads them.
soil_dump::ColumnState DumpState(SoilColumnWork& w, CellStepValues& v,
                                 const soil_heat::HeatColumnCell& heatCell,
                                 const CellStepOptions& o, const SubStep& s, int subStep) {
  // Called before the sub-step for the snapshot and after the head computation for the check, so
  // it must only read the column. Fields not set here, such as those of the heat when it is off,
  // keep what w.dumpCell holds. The state points into the work arrays and the cell values and is
  // valid only as long as they are.
  SoilColumn& c = w.column;
  soil_dump::ColumnState d = w.dumpCell;
  d.column = &c;
  if (o.heat) {
    d.temperature = w.Temperature();
    d.unfrozen = w.heat->Unfrozen();
    d.lambda = w.heat->Conductivity();
    d.latent = w.heat->Latent();
    d.capacity = w.heat->Capacity();
    d.flux = w.heat->Flux();
    d.boundary = heatCell.airTemperature;
    d.nFactor = heatCell.nFactor;
    d.air = v.heat.airTemperature;
    // The lower boundary is worked out as a temperature from the bottom layer's temperature,
    // thickness and conductivity, so that a heat flux boundary can be shown like a given
    // temperature.
    d.lower = soil_heat::LowerBoundaryTemperature(v.heat.lower, d.temperature[c.n],
                                                  c.thickness[c.n], d.lambda[c.n]);
    d.heatSeconds = s.plan.heatSeconds;
    d.heatSteps = s.plan.heatSteps;
    d.heatPasses = s.plan.heatPasses;
  }
  if (c.m > 0) {
    d.snowSolid = v.snow.levels.solid;
    d.snowLiquid = v.snow.levels.liquid;
    d.snowDensity = v.snow.levels.density;
    d.snowThickness = v.snow.levels.thickness;
    d.upperIndexSnow = v.snow.upperIndex;
  }
  d.row = v.row;
  d.col = v.column;
  d.rootLayers = w.rootLayers;
  // The head computation keeps its suction to itself; the dump shows the
  // start suction of the top computed layer in its place.
  d.suction = c.suctionStart[c.top + 1];
  d.inputRate = w.inputRate;
  d.baseflow = &v.baseflowRate;
  d.vegetationLayers = w.vegetationLayers;
  d.transpiration = w.dumpTranspiration.data();
  d.landuse = w.dumpLanduse.data();
  if (o.date) d.date = *o.date;
  d.waterSteps = s.plan.waterSteps;
  d.waterSeconds = s.dt();
  d.subStep = subStep;
  return d;
}

// The groundwater's value below the table, then the input water's solutes
// at the surface (with the pond, or the stored silting-up water, when they
// join the input).
void AddSoluteInput(ColumnSolutes& solutes, const SoilColumn& c, const SoilColumnCell& cell,
                    const CellStepOptions& o, const SurfaceWater& surface) {
  // Only a groundwater model supplies values below the table; without one the layers there keep
  // their own solutes.
  if (o.groundwaterModel) solutes.FillBelowTable(c, cell.groundwaterLayer);
  const bool withSiltingUp = surface.Ponding() || o.siltingUp == SiltingUpKind::kSurfaceStorage;
  const double water =
      surface.input + surface.snowShare + (withSiltingUp ? surface.siltingUp : 0.0);
  solutes.AddInput(surface.Ponding(), surface.ponding, water);
}

// The solutes move with the sub-step's water, leave with the direct flow
// and decay. With ponding the surface water left after infiltration is the
// pond before its cap plus what overflows it.
void MoveSolutes(ColumnSolutes& solutes, SoilColumnWork& w, const SubStep& s, int tableLayer,
                 const SurfaceWater& surface, const SurfaceRunoff& runoff, double siltingUp,
                 double interflow, double baseflow, double riverOut, bool groundwaterModel) {
  // Hands the water fluxes of the finished sub-step to the solutes. Transport comes first, then
  // the direct flow takes its part, and decay acts on what is left.
  const SoilColumn& c = w.column;
  const double f = s.f();
  // With 10 mm in the pond after its cap and 3 mm overflow, 13 mm were left after infiltration.
  // The whole 13 mm stand as direct water in the transport, while TakeDirectFlow also gets the 3
  // mm on their own.
  const double left = surface.Ponding() ? std::max(0.0, surface.ponding + runoff.excess) : 0.0;
  SoluteWater water;
  water.n = c.n;
  water.q = c.q;
  water.theta = c.theta;
  // The water contents kept after evapotranspiration and before the table moved, so the transport
  // starts from the state that the fluxes below act on.
  water.theta0 = solutes.StartWater();
  water.thetaSat = c.thetaSat;
  water.d = c.thickness;
  water.z = c.z;
  water.interflow = c.interflow;
  water.baseflow = w.drained.data();
  water.rising = w.supply.data();
  water.riverIn = c.source;
  water.riverOut = c.sink;
  water.dt = s.dt();
  water.f = f;
  // Without ponding the silting-up runoff is taken out of the direct rate, as it is passed to
  // TakeDirectFlow separately.
  water.direct = surface.Ponding() ? left / f : runoff.directRate - siltingUp / f;
  water.interflowSum = interflow;
  water.riverOutSum = riverOut;
  water.baseflowRate = baseflow;
  water.groundwaterModel = groundwaterModel;
  water.aquiferThickness = solutes.aquiferThickness;
  // The clamp keeps the table's layer a valid soil layer even when the table lies outside the
  // column.
  solutes.Transport(water, std::clamp(tableLayer, 1, c.n));
  solutes.TakeDirectFlow(surface.Ponding(), water.direct, f, siltingUp, runoff.directRate * f, left,
                         runoff.excess);
  solutes.Decay();
}

// One water sub-step; returns the balance residual (mm) when traced.
double WaterSubStep(SoilColumnWork& w, SoilColumnCell& cell, const SoilColumnSettings& settings,
                    const UnsatzonTuning& tuning, const CellStepOptions& o, const SubStep& s,
                    int subStep, soil_heat::HeatColumnCell& heatCell, CellStepValues& v,
                    bool traced) {
  // Works on the column in place and adds its results to v, so the sums must have been cleared at
  // the start of the module step. The table, pond and snow state in v carry over from one sub-step
  // to the next.
  SoilColumn& c = w.column;
  // Taken before anything changes, so that the dumper can compare the state after the head
  // computation with it.
  if (o.dumper) w.snapshot->Take(DumpState(w, v, heatCell, o, s, subStep));
  const bool snow = c.m > 0;
  const double before = traced ? ColumnWater(c) + (v.maxPonding > 0 ? v.ponding : 0.0) : 0.0;
  // Invalid vegetation layers get no potential, and etr starts at zero because the layers' real
  // values are summed from it at the end.
  for (int k = 1; k <= w.vegetationLayers; ++k) {
    w.pet[k] = w.vegetation[k].valid ? w.vegetation[k].potential * s.share : 0.0;
    w.etr[k] = 0;
  }
  SurfaceWater surface;
  surface.input = v.waterInput * s.share;
  // The silting-up's direct runoff is the model step's, shared out like the
  // input; the stored surface water is what lies on the cell now, taken
  // whole by this module sub-step.
  const double sharers = o.siltingUp == SiltingUpKind::kDirectRunoff
                             ? o.moduleSubSteps * s.plan.waterSteps
                             : s.plan.waterSteps;
  // With 4 module sub-steps and 5 water sub-steps, 20 mm of direct runoff give 1 mm per sub-step,
  // while 20 mm of stored water give 4 mm.
  surface.siltingUp = v.siltingUp / sharers;
  surface.ponding = v.ponding;
  surface.maxPonding = v.maxPonding;
  surface.lake = v.lake;
  // Kept for the balance here, before the snow share, the vegetation and the macropores change the
  // surface values.
  const double input = surface.input + surface.siltingUp;
  ExchangeSums sums;
  BeginWaterSubStep(c, cell, sums);
  SplitSnowShare(surface, v.solidSnow, v.snowRunoffFraction);
  ColumnSolutes* solutes = w.Solutes();
  // Must see the input before the vegetation and the macropores take from it, so that the solutes
  // of the full input enter.
  if (solutes) AddSoluteInput(*solutes, c, cell, o, surface);
  GatherSurfaceWater(surface, o.siltingUp, w.pet.data(), w.etr.data(), w.vegetationLayers);
  const double macropore = TakeMacroporeWater(w, surface, s, v);

  double evaporation = 0;
  TakeEvapotranspiration(w, cell, s, v.potentialEvaporation * s.share, evaporation);
  // Evapotranspiration and macropores have changed the water contents by now; the transport needs
  // them as they are before the table and the heads move water.
  if (solutes) solutes->KeepStartWater(c);

  // A groundwater model prescribes the baseflow; otherwise it follows from the distance of the
  // table, and so changes with each sub-step.
  const double requested = o.groundwaterModel
                               ? v.baseflowRate
                               : TableBaseflowRate(v.baseflowFactor, v.kelsqlatReciprocal,
                                                   v.table.distance, 1 / s.share, s.f());
  // Fills w.supply and w.drained, which the table placement, the recharge, the surface water and
  // the solutes read further down. The returned baseflow may differ from the requested one, so
  // only the returned value is used from here on.
  const double baseflow = MoveWaterAtTable(c, v.table, requested, s.dt(), c.fieldCapacity,
                                           w.supply.data(), w.drained.data(), o.groundwaterModel);
  // The exchange during the head computation reads the cell and not v.table, so the moved table
  // has to be copied over.
  cell.groundwaterLayer = v.table.tableLayer;
  cell.groundwaterDistance = v.table.distance;
  if (o.heat)
    for (int k = 0; k < s.plan.heatPasses; ++k) {
      // The snow's top temperatures change with each heat pass, so the boundary is worked out anew
      // before every one.
      if (snow) PlaceSnowBoundary(w, o, v, heatCell);
      w.heat->Pass(heatCell, s.plan.heatSeconds);
    }
  // Water the snow layers release fills the top soil layers; the rest leaves.
  double excess = 0;
  // Melt is settled after the heat and before the heads, so that the released water is already in
  // the soil when the head computation starts.
  if (snow)
    excess = FillTopSoilLayers(
        c, UpdateColumnSnow(c, w.Temperature(), w.LiquidShare(), w.heat->Unfrozen(), v.snow));
  // Read after the snow update, which can move the top of the pack. From here c.top below 0 means
  // that the input enters snow and not soil.
  const bool snowOnTop = c.top != 0;

  // Renewed in each sub-step, because the exchange booked by earlier sub-steps and cells reduces
  // the offer.
  if (v.river) cell.riverState = RiverOffer(*v.river);
  double rate = surface.input / s.f();
  w.inputRate = rate;
  // Computes the fluxes between the layers and the exchange sums. Fluxes are positive upwards:
  // with an input rate of 5 and -3 at the pack's top, 3 enter and 2 are left to run off.
  const IterationResult iteration = IterateRichards(c, cell, settings, tuning, rate, s.dt(), sums);
  v.passes += iteration.passes;
  // Input the top of the pack did not take in, and water it let out at its
  // top, run off over the pack.
  if (snowOnTop) excess += std::max(0.0, rate + c.q[c.top]) * s.f();
  // The snow layers' lateral water of the iteration, before the update
  // moves the pack's top.
  double snowInterflow = 0;
  for (int j = c.top + 1; j <= 0; ++j) snowInterflow += c.interflow[j];
  // The second update follows the water the heads have moved. What it releases goes straight to
  // the excess and is not filled into the soil layers again.
  if (snow)
    excess += UpdateColumnSnow(c, w.Temperature(), w.LiquidShare(), w.heat->Unfrozen(), v.snow);
  if (o.dumper) {
    soil_dump::ColumnState state = DumpState(w, v, heatCell, o, s, subStep);
    o.dumper->Inspect(state, *w.snapshot);
  }
  // The record takes the step's mean rate, which the routing takes out of
  // the river over the whole step: this sub-step's rate times its share,
  // over the part of the cell the column stands for.
  if (v.river)
    v.river->exchange +=
        settings.cellSize * settings.cellSize * v.soilShare * sums.riverInfiltration * s.share;
  if (o.slowLog.log)
    LogSlowSubStep(*o.slowLog.log, kIterationLogName, o.slowLog.day, o.slowLog.month,
                   o.slowLog.hour, v.row, v.column, iteration);

  // The sum of the soil layers only, still a rate; the snow layers' lateral water is kept apart
  // and joins the surface water below.
  double interflow = 0;
  for (int j = 1; j <= c.n; ++j) interflow += c.interflow[j];
  if (w.controlCell)
    for (int j = 1; j <= c.n; ++j) w.layerInterflow[j] += c.interflow[j] * s.f();

  // The old elevation must be read before PlaceTable, which changes v.table; the move compares the
  // two.
  TableMove move;
  move.oldElevation = v.table.distance + c.z[0];
  move.newElevation =
      PlaceTable(c, v.table, s.dt(), c.fieldCapacity, w.drained.data(), o.groundwaterModel);
  move.groundwaterLayer = move.tableLayer = v.table.tableLayer;
  move.baseflow = baseflow;
  const double recharge =
      ExchangeAtGroundwaterTable(c, settings, move, s.dt(), s.f(), w.supply.data(), sums);
  // The net recharge keeps its sign, while its parts go to percolation or capillary rise.
  // Sub-steps of 2 mm and -0.5 mm give a recharge of 1.5, a percolation of 2 and a capillary rise
  // of -0.5.
  v.recharge += recharge;
  (recharge >= 0 ? v.percolation : v.capillaryRise) += recharge;
  // Which way the table moved is passed on: true means it fell in this sub-step.
  v.storageCoefficient =
      StorageCoefficient(c, v.table, move.oldElevation > move.newElevation, c.fieldCapacity);

  // The snow layers' lateral water fills the pond, else runs off sealed.
  double supply = w.supply[0];
  // The supply is a rate and takes the lateral water as it is; snowShare is in millimetres and
  // needs the factor.
  if (surface.Ponding())
    supply += snowInterflow;
  else
    surface.snowShare += snowInterflow * s.f();
  // Water that entered the pack at its top reaches the soil through it.
  if (snowOnTop) surface.input = -c.q[0] * s.f();
  const double siltingUp = o.siltingUp == SiltingUpKind::kDirectRunoff ? surface.siltingUp : 0.0;
  // Runs after the table exchange, since it needs the final flux through the soil surface and the
  // water supplied from below, and it settles the pond, the direct flow and the infiltration.
  const SurfaceRunoff runoff = FinishSurfaceWater(surface, o.siltingUp, c.q[0], supply, s.f());
  if (solutes) {
    MoveSolutes(*solutes, w, s, v.table.tableLayer, surface, runoff, siltingUp, interflow, baseflow,
                sums.riverExfiltration, o.groundwaterModel);
    if (traced) v.soluteResidual = std::max(v.soluteResidual, solutes->residual);
  }
  // The snow's results are kept in millimetres. The excess counts towards the snow outflow only if
  // no water leaves the soil upwards, while any positive excess also counts as surplus.
  if (snow) {
    v.snow.runoff += surface.snowShare;
    if (c.q[0] <= 0) v.snow.excess += excess;
    if (excess > 0) v.snow.surplus += excess;
  }
  // The next sub-step starts from this pond; without ponding v.ponding is left alone.
  if (surface.Ponding()) v.ponding = surface.ponding;
  // The flux is positive upwards, so water entering the soil adds to the inflow.
  if (w.controlCell) w.topInflow -= c.q[0] * s.f();

  // Values from the exchange sums are rates and get the factor; macropore water, evaporation,
  // infiltration and its excess are already in millimetres and must not get it.
  v.drainage += sums.drainage * s.f();
  v.riverInfiltration += sums.riverInfiltration * s.f();
  v.macroporeInfiltration += macropore;
  v.riverExfiltration += sums.riverExfiltration * s.f();
  v.interflow += interflow * s.f();
  v.directflow += runoff.directRate * s.f();
  v.infiltrationExcess += runoff.excess;
  v.infiltration += runoff.infiltration;
  v.evaporation += evaporation;
  v.baseflow += baseflow * s.f();
  double transpired = 0;
  for (int k = 1; k <= w.vegetationLayers; ++k) {
    w.vegetation[k].real += w.etr[k];
    transpired += w.etr[k];
  }
  if (!traced) return 0;
  // The change in storage less the input plus the outputs should be zero: from 100 mm, an input of
  // 5 and outputs of 3 lead to 102, and 102 - 100 - 5 + 3 = 0. Macropore water isn't an output, as
  // it stays in the column.
  const double after = ColumnWater(c) + (surface.Ponding() ? v.ponding : 0.0);
  const double outputs =
      transpired + evaporation + excess +
      (runoff.directRate + interflow + baseflow + sums.riverExfiltration - sums.riverInfiltration) *
          s.f();
  return after - before - input + outputs;
}

// Clears the sums of the control cell once per module step, before its first water sub-step adds
// to them.
void ClearControlSums(SoilColumnWork& w) {
  std::fill(w.layerEtr.begin(), w.layerEtr.end(), 0.0);
  std::fill(w.layerInterflow.begin(), w.layerInterflow.end(), 0.0);
  w.topInflow = 0;
}

// Resets only what the sub-steps add up. The pond, the table and the snow's energy balance are
// state and must not be cleared here.
void ClearOutputs(SoilColumnWork& w, CellStepValues& v) {
  v.directflow = v.interflow = v.drainage = v.baseflow = 0;
  v.recharge = v.percolation = v.capillaryRise = 0;
  v.infiltrationExcess = v.infiltration = v.evaporation = 0;
  v.riverInfiltration = v.riverExfiltration = v.macroporeInfiltration = 0;
  v.snow.excess = v.snow.runoff = v.snow.surplus = 0;
  v.passes = 0;
  v.soluteResidual = 0;
  for (int k = 1; k <= w.vegetationLayers; ++k) w.vegetation[k].real = 0;
}

}  // namespace

// Sizes the arrays once for all cells. Those over snow and soil have two elements more than there
// are layers: 3 snow and 30 soil layers give 35, for the indices -3 to 31 once shifted by the snow
// layers. Several sizes are taken from temperature, supply and pet, so these must stay declared
// before the members that use them.
SoilColumnWork::SoilColumnWork(int soilLayers, int vegetationLayers,
                               const HeatTransferSettings* heatSettings, int snowLayers)
    : column(soilLayers, snowLayers),
      snowLayers(snowLayers),
      temperature(static_cast<std::size_t>(soilLayers + snowLayers) + 2, 0.0),
      liquidShare(temperature.size(), 0.0),
      conductivity(temperature.size()),
      macropore(temperature.size(), 0.0),
      macroporeCapacity(temperature.size(), 0.0),
      supply(static_cast<std::size_t>(soilLayers) + 2, 0.0),
      drained(supply.size(), 0.0),
      demand(supply.size(), 0.0),
      pet(static_cast<std::size_t>(vegetationLayers) + 1, 0.0),
      etr(pet.size(), 0.0),
      vegetation(pet.size()),
      vegetationLayers(vegetationLayers),
      layerEtr(supply.size(), 0.0),
      layerInterflow(supply.size(), 0.0) {
  // Without heat settings the heat part stays empty, and a step with options.heat set must not be
  // run on this object.
  if (heatSettings) heat.emplace(*heatSettings, soilLayers, snowLayers);
}

// One work object serves many cells, so column and heat values of the last cell are removed. The
// temperatures are not cleared here.
void SoilColumnWork::StartCell() {
  column.Clear();
  if (heat) heat->Clear();
  rootLayers = 0;
  inputRate = 0;
}

// Must be called before a step with a dumper, as the sub-step uses the snapshot without a test.
// The vegetation arrays have an unused element 0 because layers count from 1.
void SoilColumnWork::EnableDump() {
  snapshot.emplace(column.n, column.m, vegetationLayers);
  dumpTranspiration.assign(static_cast<std::size_t>(vegetationLayers) + 1, 0.0);
  dumpLanduse.assign(dumpTranspiration.size(), 0.0);
}

// Finds the first layer whose elevation lies at least depth below the column's top. With z[0] at
// 100 and layers at 99.75, 99.25 and 98.75, a depth of 0.5 gives layer 2. A depth of zero or less,
// or one below the last layer, gives no clay layer.
int ClayLayer(const SoilColumn& c, double depth) {
  if (depth <= 0) return SoilColumnCell::kNoClayLayer;
  for (int j = 1; j <= c.n; ++j)
    if (c.z[0] - c.z[j] >= depth) return j;
  return SoilColumnCell::kNoClayLayer;
}

// Needs the column, the temperatures and the cell values loaded. The heat is prepared first
// because its number of sub-steps enters the plan, and the plan then fixes the share of each water
// sub-step.
void RunCellModuleStep(SoilColumnWork& w, SoilColumnCell& cell, const SoilColumnSettings& settings,
                       const UnsatzonTuning& tuning, const CellStepOptions& options,
                       CellStepValues& v, WaterBalanceTrace* trace) {
  SoilColumn& c = w.column;
  ClearOutputs(w, v);
  c.clippedWater = 0;
  cell.clayLayer = ClayLayer(c, v.clayDepth);
  // A table above or below the column is moved to the first or last soil layer, so that the index
  // is valid: with 30 layers, a level of 34.6 becomes 30.
  cell.groundwaterLayer = std::clamp(static_cast<int>(v.table.level), 1, c.n);
  v.table.tableLayer = cell.groundwaterLayer;
  ColumnStepInput timing = options.timing;
  // Changes a copy, as the options are shared between cells. The plan looks at one module
  // sub-step, so it gets that part of the input.
  timing.waterInput = v.waterInput / options.moduleSubSteps;
  // The column is reused, so a pointer from an earlier step must not remain when the heat is off.
  c.unfrozen = nullptr;
  soil_heat::HeatColumnCell heatCell;
  if (options.heat) {
    heatCell = HeatCellOf(c, w.Temperature(), w.Macropore(), v.heat, *options.heat);
    if (c.m > 0) {
      // The boundary below reads conductivity and unfrozen water, which Prepare has to bring up to
      // date for the snow layers first.
      w.heat->Prepare(heatCell);
      PlaceSnowBoundary(w, options, v, heatCell);
    }
    const double modelSeconds = timing.moduleSeconds * options.moduleSubSteps;
    timing.heatSteps = TrialHeatSubSteps(*w.heat, c, heatCell, v.heat, modelSeconds,
                                         timing.moduleSeconds, *options.heat);
  }
  const SubStepPlan plan = PlanColumnSubSteps(c, cell, timing);
  const SubStep s{plan, 1 / (options.moduleSubSteps * plan.waterSteps)};
  if (w.controlCell) ClearControlSums(w);
  if (ColumnSolutes* solutes = w.Solutes()) solutes->BeginCell(c.n, plan.waterSteps);
  for (double step = 1; step <= plan.waterSteps; ++step) {
    const double residual = WaterSubStep(w, cell, settings, tuning, options, s,
                                         static_cast<int>(step), heatCell, v, trace != nullptr);
    if (!trace) continue;
    trace->worst = std::max(trace->worst, std::fabs(residual));
    ++trace->subSteps;
  }
  v.waterSubSteps = plan.waterSteps;
  v.heatSubSteps = plan.heatSteps;
  // Uses the temperatures after the last sub-step, so the thaw depth belongs to the end of the
  // module step.
  if (options.heat)
    FindThawDepth(c, w.Temperature(), static_cast<int>(v.table.level), w.heat->Conductivity()[c.n],
                  v.heat);
  if (!trace) return;
  // Clipped water adds up over the cells, while the solute residual keeps only the worst value.
  trace->clippedWater += c.clippedWater;
  trace->soluteWorst = std::max(trace->soluteWorst, v.soluteResidual);
}

// Joins the traces of several threads. The named critical section lets one thread in at a time, so
// no maximum or sum is lost; each thread should merge its trace only once, or its sums count
// twice.
void WaterBalanceTrace::Merge(const WaterBalanceTrace& other) {
#pragma omp critical(kalmo_water_balance_trace)
  {
    worst = std::max(worst, other.worst);
    subSteps += other.subSteps;
    clippedWater += other.clippedWater;
    soluteWorst = std::max(soluteWorst, other.soluteWorst);
  }
}
