// The cell loop of the soil-column step: every own computed cell's column
// is built from the stacks, advanced by one module sub-step and written back
// together with the cell's results.
#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"
#include "framework/grid_registry.h"
#include "submodel_base/glacier_cover.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/soil_step_grids.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon/water_content_depths.h"

namespace {
// The end depth (m) that takes in the whole column.
constexpr double kWholeColumn = 9999;
}  // namespace

ConstGrid unsatzonmodellklasse::GridIfPresent(const char* internalName) const {
  return FindDeclared(internalName).Data();
}

Grid unsatzonmodellklasse::OwnGridIfPresent(const char* internalName) const {
  return FindWritable(internalName).Data();
}

void unsatzonmodellklasse::ResolveStepGrids() {
  stepGrids = std::make_unique<SoilStepGrids>();
  SoilStepGrids& g = *stepGrids;
  g.waterInput = waterInputGrid;  // the choice of SelectWaterInputGrid
  for (const char* name : {"snowcover_outflow", "throughfall0", "precipitation"})
    if (!g.waterInput) g.waterInput = GridIfPresent(name);
  if ((g.siltingUp = OwnGridIfPresent("DirectRunoffSiltingUp"))) {
    g.siltingUpKind = SiltingUpKind::kDirectRunoff;
  } else if ((g.siltingUp = OwnGridIfPresent("SurfStorSiltingUp"))) {
    g.siltingUpKind = SiltingUpKind::kSurfaceStorage;
  }
  g.directflow = OwnGridIfPresent("directflow");
  g.interflow = OwnGridIfPresent("interflow");
  g.recharge = OwnGridIfPresent("groundwater_recharge");
  g.capillaryRise = OwnGridIfPresent("Capillar_Uprise");
  g.percolation = OwnGridIfPresent("Percolation");
  g.infiltrationExcess = OwnGridIfPresent("infiltration_excess");
  g.infiltration = OwnGridIfPresent("total_infiltration");
  g.macropore = OwnGridIfPresent("macropore_infiltration");
  g.drainageFlow = OwnGridIfPresent("drainage_flow");
  g.riverInfiltration = OwnGridIfPresent("river_infiltration");
  g.riverExfiltration = OwnGridIfPresent("river_exfiltration");
  g.substeps = OwnGridIfPresent("number_of_substeps");
  g.storageCoefficient = OwnGridIfPresent("gw_storage_coeff_1");
  g.sb1 = OwnGridIfPresent("SB_1_grid");
  g.sb2 = OwnGridIfPresent("SB_2_grid");
  g.rootZoneSuction = OwnGridIfPresent("MeanThetaInRootZone");
  g.root = OwnGridIfPresent("ROOTgrid");
  g.tangent = OwnGridIfPresent("tangens_beta");
  g.fromGround = OwnGridIfPresent("q_downext");
  g.surfaceWaterTaken = OwnGridIfPresent("surface_water_taken");
  g.qDownCompanion = OwnGridIfPresent("q_down");
  g.glacier = GridIfPresent("GlacierizedCells");
  g.masterHru = GridIfPresent("MasterHydrologicResponseUnits");
  g.riverDepth = GridIfPresent("river_depth");
  g.riverWidth = GridIfPresent("river_width");
  g.riverLinks = GridIfPresent("river_links");
  g.kolmation = GridIfPresent("kolmation");
  g.lakeCodes = GridIfPresent("lake_codes");
  g.etr2etp = OwnGridIfPresent("ETR2ETP");
  g.sbHigh = OwnGridIfPresent("SBHIGH_grid");
  g.thawDepth = OwnGridIfPresent("ThawDepthTMod");
  g.frozenInGroundwater = OwnGridIfPresent("frozenSoilInGroundwater");
}

CellStepOptions unsatzonmodellklasse::StepOptions() const {
  CellStepOptions o;
  o.moduleSubSteps = std::max(1, subStepCount);
  o.timing.solverMethod = settings.solverMethod;
  o.timing.moduleSeconds = 60 * timeInterval / o.moduleSubSteps;
  o.timing.minimumSeconds = settings.minimumStepSeconds;
  o.siltingUp = stepGrids->siltingUpKind;
  o.groundwaterModel = groundwaterFlowActive != 0;
  if (soilHeat.Active()) o.heat = &soilHeat.Settings();
  return o;
}

SoilColumnSettings unsatzonmodellklasse::ColumnSettings() const {
  SoilColumnSettings s;
  s.reducedKsat = settings.reducedKsat;
  s.ksatClay = settings.ksatClay;
  s.surfaceInteraction = settings.surfaceInteraction;
  s.groundwaterFlowActive = groundwaterFlowActive != 0;
  s.cellSize = cellsize;
  s.nodata = nodata;
  if (snowPack.Active()) {
    const LayeredSnowSettings& snow = snowPack.Settings();
    s.snowIceEffectiveness = snow.dSEeffectiveness;
    s.soilIceEffectiveness = snow.dSEeffectivenessSoil;
    s.snowDrainageDensity = snow.dDrainageDensitiySnow;
  }
  return s;
}

void unsatzonmodellklasse::ZeroGlacierCell(int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  for (Grid grid : {g.drainageFlow, g.riverInfiltration, g.riverExfiltration, realEvaporation,
                    g.infiltrationExcess, g.infiltration, g.directflow, g.interflow, g.macropore,
                    g.recharge, g.capillaryRise, g.percolation, g.substeps, baseflow})
    if (grid) grid[r][c] = 0;
  if (maxPonding && ponding) ponding[r][c] = 0;
  for (Grid grid : realTranspiration)
    if (grid) grid[r][c] = 0;
}

void unsatzonmodellklasse::LoadCell(SoilColumnWork& w, SoilColumnCell& cell, CellStepValues& v,
                                    const CellStepOptions& options, int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  // The dump's snapshot of a cell's first sub-step reads the column's
  // arrays before the cell writes them, where the thread's previous cell
  // would show; without dumps nothing reads them first.
  if (w.snapshot) w.StartCell();
  SoilColumn& col = w.column;
  col.LoadSoilType(SoilAt(r, c), elevation[r][c]);
  for (int j = 0; j <= col.n; ++j) col.theta[j] = theta[r][c][j];
  // The bottom layer's head is the column's fixed lower boundary; no layer
  // may keep a head of the thread's previous cell.
  for (int j = 0; j <= col.n; ++j) col.head[j] = hydraulicHeads[r][c][j];
  const ConstGrid zones = subbasinGrid ? subbasinGrid : zoneGrid;
  const std::size_t p =
      static_cast<std::size_t>((*soilZoneCodeMap)[static_cast<std::size_t>(zones[r][c])]);
  const SubbasinParameters& b = settings.subbasins;
  cell = SoilColumnCell{};
  cell.channelDensity = b.channelNetworkDensity[p];
  cell.tanBeta = g.tangent ? std::tan(g.tangent[r][c]) : 0.0;
  if (permafrostThawDepth) {
    cell.permafrost = true;
    cell.thawDepth = permafrostThawDepth[r][c];
  }
  if (drainageDepth) {
    cell.drainage = true;
    cell.drainageDistance = drainageDistance[r][c];
  }
  v.waterInput = g.waterInput ? g.waterInput[r][c] : 0.0;
  v.solidSnow = snowSolid ? snowSolid[r][c] : -1.0;
  v.snowRunoffFraction = b.snowRunoffFraction[p];
  v.siltingUp = g.siltingUp ? g.siltingUp[r][c] : 0.0;
  v.potentialEvaporation = potentialEvaporation[r][c];
  v.maxPonding = maxPonding ? maxPonding[r][c] : 0.0;
  v.ponding = ponding ? ponding[r][c] : 0.0;
  v.baseflowFactor = b.qbRedFactor[p];
  v.kelsqlatReciprocal = b.kelsqlat[p];
  v.baseflowRate = baseflow[r][c];
  v.clayDepth = clayDepth ? clayDepth[r][c] : 0.0;
  v.table.level = groundwaterLevel[r][c];
  v.table.distance = groundwaterDistance[r][c];
  v.table.thetaAtTable = thetaInGroundwaterLevel[r][c];
  v.row = r;
  v.column = c;
  LoadRiver(cell, v, r, c);
  // A lake cell under its pond takes no water through macropores.
  v.macropores = settings.lakeModelSwitch == 0 ||
                 (settings.lakeModelSwitch == 1 &&
                  (!g.lakeCodes || g.lakeCodes[r][c] == nodata || !ponding || ponding[r][c] < 1));
  // The cells the lakes hold saturated: what ponds on them is the lake's, up
  // to its top and above it, and leaves through its outlet.
  v.lake = settings.lakeModelSwitch != 0 && g.lakeCodes && g.lakeCodes[r][c] != nodata &&
           g.lakeCodes[r][c] >= 0;
  if (options.heat) {
    const bool pack = snowPack.Active();
    soilHeat.LoadCell(w, v, r, c, options.date,
                      pack ? snowPack.Conductivity().Layers(1).data() : nullptr,
                      pack ? snowPack.MaxLayers() : 0);
  }
  if (snowPack.Active()) snowPack.LoadCell(w, v, *stepGrids, r, c);
  for (int k = 1; k <= vegetationLayers; ++k) {
    CellVegetation& veg = w.vegetation[static_cast<std::size_t>(k)];
    const VegetationLayerGrids& lu = vegetation[static_cast<std::size_t>(k)];
    veg.valid = lu.landuse[r][c] != nodata;
    if (!veg.valid) continue;
    const LanduseRecord& record = (*landuseTable)[static_cast<std::size_t>(lu.landuse[r][c])];
    veg.potential = potentialTranspiration[static_cast<std::size_t>(k)][r][c];
    veg.layer.rootDistribution = record.GetRootDist();
    veg.layer.dryHead = record.GetHReduDry();
    veg.layer.wetFraction = record.GetTReduWet();
    veg.layer.wetLimit = record.GetLimitReduWet();
    veg.layer.coverage = lu.coverage[r][c];
    veg.layer.rootDepth = lu.rootDepth[r][c];
  }
}

// "irrigation_amounts" is left as irrigation wrote it for this step: the step
// adds nothing to it, and the runoff generation reads the step's amount later.
void unsatzonmodellklasse::StoreCell(SoilColumnWork& w, const CellStepValues& v,
                                     const CellStepOptions& options, int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  const SoilColumn& col = w.column;
  for (int j = 1; j <= col.n; ++j) {
    theta[r][c][j] = col.theta[j];
    hydraulicHeads[r][c][j] = col.head[j];
  }
  if (double** fluxes = qDown.Row(r))
    for (int j = 1; j <= col.n; ++j) fluxes[c][j] = col.q[j];
  auto put = [&](Grid grid, double value) {
    if (grid) grid[r][c] = value;
  };
  put(g.directflow, v.directflow);
  put(g.interflow, v.interflow);
  put(g.recharge, v.recharge);
  put(g.percolation, v.percolation);
  put(g.capillaryRise, v.capillaryRise);
  put(g.infiltrationExcess, v.infiltrationExcess);
  put(g.infiltration, v.infiltration);
  put(g.macropore, v.macroporeInfiltration);
  put(g.drainageFlow, v.drainage);
  put(g.riverInfiltration, v.riverInfiltration);
  put(g.riverExfiltration, v.riverExfiltration);
  put(g.substeps, v.waterSubSteps);
  put(g.storageCoefficient, v.storageCoefficient);
  put(baseflow, v.baseflow);
  put(groundwaterLevel, v.table.level);
  put(groundwaterDistance, v.table.distance);
  put(thetaInGroundwaterLevel, v.table.thetaAtTable);
  if (maxPonding) put(ponding, v.ponding);
  // The stored surface water is the soil's now: without the surface routing
  // to leave new water there, the next sub-step would take it again.
  if (g.siltingUpKind == SiltingUpKind::kSurfaceStorage) put(g.siltingUp, 0);
  StoreLakeTerms(v, options, r, c);
  double real = v.evaporation;
  for (int k = 1; k <= vegetationLayers; ++k) {
    const CellVegetation& veg = w.vegetation[static_cast<std::size_t>(k)];
    if (veg.valid) realTranspiration[static_cast<std::size_t>(k)][r][c] += veg.real;
    real += veg.real;
  }
  realTranspiration[0][r][c] += real;
  realEvaporation[r][c] += v.evaporation;
  StoreRootZone(w, r, c);
  if (g.etr2etp && irrigationTable) g.etr2etp[r][c] = TranspirationRatio(w, r, c);
  if (options.heat) soilHeat.StoreCell(w, v, r, c, *stepGrids, groundwaterFlowActive != 0);
  if (snowPack.Active()) snowPack.StoreCell(w, v, *stepGrids, r, c);
}

// A lake takes these for the cells its water covers, whose ponds gather
// the surface's water: the silting-up model's direct runoff comes in equal
// shares over the module sub-steps, the stored surface water whole in each.
void unsatzonmodellklasse::StoreLakeTerms(const CellStepValues& v, const CellStepOptions& options,
                                          int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  // The first module sub-step of the model step starts the sums.
  const bool first = subStepsRun <= 1;
  auto sum = [&](Grid grid, double value) {
    if (grid) grid[r][c] = first ? value : grid[r][c] + value;
  };
  sum(g.fromGround, -v.baseflow);
  sum(g.surfaceWaterTaken, g.siltingUpKind == SiltingUpKind::kDirectRunoff
                               ? v.siltingUp / options.moduleSubSteps
                               : v.siltingUp);
}

// Real over potential transpiration of the valid vegetation layers while
// the root zone is drier than the irrigation's upper bound, else 1.
double unsatzonmodellklasse::TranspirationRatio(const SoilColumnWork& w, int r, int c) const {
  const SoilStepGrids& g = *stepGrids;
  if (!(g.sbHigh && g.sb1 && g.sbHigh[r][c] > g.sb1[r][c])) return 1;
  double real = 0, potential = 0;
  for (int k = 1; k <= vegetationLayers; ++k) {
    if (!w.vegetation[static_cast<std::size_t>(k)].valid) continue;
    real += realTranspiration[static_cast<std::size_t>(k)][r][c];
    potential += potentialTranspiration[static_cast<std::size_t>(k)][r][c];
  }
  return potential > 0 ? real / potential : 1.0;
}

void unsatzonmodellklasse::StoreRootZone(const SoilColumnWork& w, int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  const SoilColumn& col = w.column;
  double depth = 0;
  for (int k = 1; k <= vegetationLayers; ++k) {
    const CellVegetation& veg = w.vegetation[static_cast<std::size_t>(k)];
    if (veg.valid) depth = std::max(depth, veg.layer.rootDepth);
  }
  auto water = [&](int mode, double to) {
    return WaterContentToDepth(col.thickness, col.theta, col.thetaSat, col.n, mode, to, nodata);
  };
  if (g.sb1) g.sb1[r][c] = depth > 0 ? water(1, depth) / depth : col.theta[1];
  if (g.rootZoneSuction)
    g.rootZoneSuction[r][c] = col.soil->SuctionFromTheta(1, depth > 0 ? water(0, depth) : nodata);
  if (g.sb2) g.sb2[r][c] = 1000 * water(1, kWholeColumn);
  if (g.root) g.root[r][c] = 1000 * depth;
}

void unsatzonmodellklasse::SolveSoilColumns(WaterBalanceTrace* trace, const ModelDate* date) {
  if (!stepGrids) ResolveStepGrids();
  if (!fluxStacksHeld) HoldFluxStacks();
  if (soilHeat.Active() && soilHeat.InitPending()) InitSoilTemperatureProfile();
  if (snowPack.Active() && snowPack.TemperatureInitPending()) InitSnowLayerTemperatures();
  if (snowPack.Active()) {
    if (stepGrids->snowStepInput.empty()) snowPack.PrepareStep(*stepGrids, soilHeat.Settings());
    stepGrids->moduleSubStep = stepGrids->moduleSubStep % std::max(1, subStepCount) + 1;
  }
  const SoilStepGrids& g = *stepGrids;
  CellStepOptions options = StepOptions();
  options.date = date;
  if (date && processNumber == 0)
    options.slowLog = {log, static_cast<int>(date->day), static_cast<int>(date->month),
                       static_cast<int>(date->hour)};
  const SoilColumnSettings columnSettings = ColumnSettings();
  const bool riverOrder = RiverInfiltrationOn();
  SoilColumnWork initial(maxSoilLayers, vegetationLayers, options.heat,
                         snowPack.Active() ? snowPack.MaxLayers() : 0);
  dumps.PrepareStep(options, initial);
  points.ResolveGridsOnce();
  solutes.PrepareColumn(initial);
  PerThread<SoilColumnWork> work(initial);
  ForEachOwnRow(*this, [&](int r) {
    SoilColumnWork& w = work.Mine();
    WaterBalanceTrace row;
    WaterBalanceTrace* mine = trace ? &row : nullptr;
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    // Level 0 of the fluxes reaches its grids where the stack holds every
    // cell; elsewhere the grids hold the same from the start.
    double** const fluxes = qDown.Whole() ? qDown.Row(r) : nullptr;
    SoilColumnCell cell;
    CellStepValues v;
    for (int c = columns.first; c <= columns.last; ++c) {
      if (OwnedValid(r, c)) {
        if (riverOrder && TakesFromRiver(r, c))
          RiverEntry(r, c);  // a bad link ends the run here, whatever the thread count
        else
          SolveCell(w, cell, v, options, columnSettings, mine, r, c);
      }
      if (!fluxes) continue;
      if (g.qDownCompanion) g.qDownCompanion[r][c] = fluxes[c][0];
    }
    if (mine) trace->Merge(row);
  });
  if (riverOrder) SolveRiverCellsInOrder(work.Mine(), options, columnSettings, trace);
}

void unsatzonmodellklasse::SolveCell(SoilColumnWork& w, SoilColumnCell& cell, CellStepValues& v,
                                     const CellStepOptions& options,
                                     const SoilColumnSettings& columnSettings,
                                     WaterBalanceTrace* trace, int r, int c) {
  const SoilStepGrids& g = *stepGrids;
  if (g.masterHru && g.masterHru[r][c] == nodata) return;
  // The glacier grid of the runoff collection: static glaciers' cells keep
  // no soil water, as their runoff is not collected either.
  const ConstGrid glacierGrid = glacier ? glacier : g.glacier;
  const bool control = points.IsControlCell(r, c);
  if (UnderGlacierWhole(glacierGrid, r, c)) {
    ZeroGlacierCell(r, c);
    if (control) points.AppendCell(currentDate, nullptr, r, c);
    return;
  }
  const double glacierShare = glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
  LoadCell(w, cell, v, options, r, c);
  v.soilShare = 1 - glacierShare;
  if (options.dumper) dumps.LoadCell(w, r, c);
  w.controlCell = control;
  solutes.LoadCell(w, v.river, r, c);
  RunCellModuleStep(w, cell, columnSettings, settings.tuning, options, v, trace);
  w.controlCell = false;
  StoreCell(w, v, options, r, c);
  solutes.StoreCell(w, r, c);
  if (control) points.AppendCell(currentDate, &w, r, c);
}
