// The grids the soil columns read from other models, and the output and
// working grids the unsaturated zone registers.
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/value_check.h"
#include "unsatzon/unsatzon.h"

namespace {

// Links the grids that other models registered and creates those the unsaturated zone writes. The
// required inputs are resolved first, then the optional ones, whose null pointers later decide
// what is checked, computed or registered. A new grid or stack takes a free registry entry and is
// recorded in the owned list, through which its memory and its entry are released together.
// Registering the output grids needs the water contents, geodetic heads and soil types in place,
// because the start values of the root zone, irrigation and drainage grids are derived from them.
constexpr double kDegreesToRadians = 3.141592653 / 180;
// The drainage pipes lie this far below the level they drain.
constexpr double kDrainageClearance = 0.01;  // m
constexpr double kMetresToMillimetres = 1000;

// For grids without an output setting of their own: the internal name serves as the file name as
// well, with output code 0.
NamedOutput OwnName(const std::string& internalName) { return {internalName, 0}; }

}  // namespace

ConstGrid unsatzonmodellklasse::Linked(const std::string& internalName) const {
  return RequireDeclared(internalName).Data();
}

ConstGrid unsatzonmodellklasse::LinkedIfPresent(const std::string& internalName) const {
  return FindDeclared(internalName).Data();
}

bool unsatzonmodellklasse::GathersLakeCells() const {
  return processNumber == 0 && FindDeclared("lake_codes");
}

void unsatzonmodellklasse::LinkGrids() {
  LookUpTogether([this] { LinkInputGrids(); });
  LinkOptionalGrids();
}

void unsatzonmodellklasse::LinkInputGrids() {
  elevation = RequireWritable("[elevation_model]").Data();
  // One slot more than there are layers, so that layer numbers index directly; slot 0 stays empty.
  vegetation.assign(static_cast<std::size_t>(vegetationLayers) + 1, {});
  for (int l = 1; l <= vegetationLayers; ++l) {
    const std::string n = std::to_string(l);
    VegetationLayerGrids& v = vegetation[static_cast<std::size_t>(l)];
    v.landuse = Linked("landuse" + n);
    v.rootDepth = Linked("root_depth" + n);
    v.coverage = Linked("vegetation_coverage_degree" + n);
    v.leafAreaIndex = Linked("leaf_area_index" + n);
    v.canopyResistance = Linked("SurfaceCanopyResistance" + n);
    v.interceptionResistance = Linked("SurfaceIntercepResistance" + n);
    v.roughness = Linked("RoughnessLength" + n);
  }
  potentialTranspiration.assign(static_cast<std::size_t>(vegetationLayers) + 1, nullptr);
  realTranspiration.assign(static_cast<std::size_t>(vegetationLayers) + 1, nullptr);
  // Transpiration also has an index 0, so this loop starts one lower than the one above: two
  // vegetation layers link pot_transpiration0 to pot_transpiration2.
  for (int l = 0; l <= vegetationLayers; ++l) {
    potentialTranspiration[static_cast<std::size_t>(l)] =
        Linked("pot_transpiration" + std::to_string(l));
    realTranspiration[static_cast<std::size_t>(l)] =
        RequireWritable("real_transpiration" + std::to_string(l)).Data();
  }
  evaporationResistance = Linked("SurfaceEvaporationResistance");
  albedo = Linked("albedo");
  potentialEvaporation = Linked("potential_evaporation");
  realEvaporation = RequireWritable("real_evaporation").Data();
  slopeAngle = RequireWritable("slope_angle").Data();
  soilTypes = Linked("soil_types");
}

void unsatzonmodellklasse::LinkOptionalGrids() {
  gwStorageCoefficient = LinkedIfPresent("gw_storage_coeff_1");
  gwKx = LinkedIfPresent("gw_k_x_1");
  gwKy = LinkedIfPresent("gw_k_y_1");
  if (settings.pondSwitch == 1) LinkPondingGrid();
  if (settings.drainageSwitch == 1) {
    drainageDepth = Linked("drainage_depth");
    drainageDistance = Linked("drainage_distance");
  }
  if (settings.claySwitch == 1) clayDepth = Linked("clay_depth");
  snowSolid = LinkedIfPresent("snowstorage_solid");
  flowTimes = FindWritable("flow_times").Data();
  // A missing flow time grid is only logged and flowTimes stays null, which CheckInputGrids tests
  // before it looks the entry up again.
  if (!flowTimes)
    *log << "INFO: Warning! There was no flow travel time grid for surface runoff read in\n"
         << "All surface runoff reaches the subbasin outlet at once, except for the effect of "
            "the linear reservoir.\nSuch a grid, in seconds, may be created by the MORVEXA tool."
         << "[end-entry]";
  if (soilHeat.Active()) soilHeat.LinkGrids();
  if (irrigationTable) irrigationCodes = RequireWritable("irrigation_codes").Data();
  // The direct runoff grid takes precedence. Only without it is the surface storage grid tried,
  // and the flag records that this second kind was found, which CheckInputGrids uses to demand
  // values of at least 0. With neither grid the pointer is null and the flag false.
  if (!(siltingUp = LinkedIfPresent("DirectRunoffSiltingUp"))) {
    siltingUp = LinkedIfPresent("SurfStorSiltingUp");
    siltingUpStorageKind = siltingUp != nullptr;
  }
  // Has to come last, as the checks depend on the pointers and the flag set above.
  CheckInputGrids();
}

// Values no basin has would run on as nan tables, and a flow time beyond
// any basin as zone arrays too large to allocate: both stop the set-up.
void unsatzonmodellklasse::CheckInputGrids() const {
  const int code = error_code::kGridRead;
  if (flowTimes) RequireGridValues(FindDeclared("flow_times").Index(), kFlowTimeCheck);
  if (siltingUpStorageKind)
    RequireGridValues(FindDeclared("SurfStorSiltingUp").Index(),
                      ValueCheck::AtLeast(0).WithCode(code));
}

// The grid is changed in place, from metres to millimetres, on process 0 alone and before it is
// scattered, so 0.05 becomes 50 once and the other processes receive the converted values. Linking
// the same data a second time would scale it again.
void unsatzonmodellklasse::LinkPondingGrid() {
  const WritableGrid entry = RequireWritable("max_ponding_storage");
  maxPonding = entry.Data();
  // Process 0 holds every row of a grid the set-up read. A negative storage
  // would hold less than no water; a lake of it was refused only for its
  // level. A hole the reading left (fill code 0) holds no pond: it stays
  // nodata, which ponds nothing, rather than a storage of -9999000 mm.
  const std::string where = "grid " + entry.Entry().fileName + " (max_ponding_storage)";
  if (processNumber == 0)
    for (int r = 1; r <= nrows; ++r)
      if (maxPonding[r] && zoneGrid[r]) {
        const RowRange columns = StoredColumnsOf(r);
        for (int c = columns.first; c <= columns.last; ++c) {
          if (!Valid(r, c) || maxPonding[r][c] == nodata) continue;
          // Checked before the conversion, so that a refused value is reported as it stands in the
          // file.
          RequireValue(*log, maxPonding[r][c],
                       ValueCheck::AtLeast(0).WithCode(error_code::kGridRead), where,
                       "row " + std::to_string(r) + ", column " + std::to_string(c));
          maxPonding[r][c] *= kMetresToMillimetres;
        }
      }
  Parallel::Barrier();
  MPIScatterGrid(entry);
  Parallel::Barrier();
}

void unsatzonmodellklasse::LinkHruGrids() {
  if (hruSwitch == 0) return;
  const ConstGrid units = Linked("HydrologicResponseUnits");
  SetHruGrids(units, Linked("MasterHydrologicResponseUnits"));
}

// Only finds an entry. The callers register their grid under it before they ask for the next one.
// Nothing is returned after Fatal, so that call must not come back.
int unsatzonmodellklasse::NextEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000, ")!");
}

// Takes over arrays that FreeMatrix or Free3DMatrix can free. Grids from NewCellGrid must not come
// this way: they are recorded directly with the last field true, which selects FreeCellGrid.
void unsatzonmodellklasse::Keep(int entry, Grid grid, Stack stack, RowRange rows) {
  owned.push_back({entry, grid, stack, rows, false});
}

// Frees the stack kept under the entry and takes ownership of the new one. The row range stays as
// it was and is used for the later release, so the new stack must cover the same rows. If the
// entry is not owned, nothing happens and the new stack remains the caller's.
void unsatzonmodellklasse::KeepInstead(int entry, Stack stack) {
  for (OwnedArray& a : owned) {
    if (a.entry != entry) continue;
    Free3DMatrix(a.stack, a.rows.first, a.rows.last);
    a.stack = stack;
  }
}

// An entry that is not in the list is left alone. Removing the record after the release keeps the
// same memory from being freed a second time.
void unsatzonmodellklasse::ReleaseOwnedEntry(int entry) {
  const auto it = std::find_if(owned.begin(), owned.end(),
                               [entry](const OwnedArray& a) { return a.entry == entry; });
  if (it == owned.end()) return;
  FreeOwned(*it);
  owned.erase(it);
}

// Each array has to go back through the counterpart of its allocator, with the row range it was
// made with. The record itself keeps its old pointers, so the caller must drop it afterwards.
void unsatzonmodellklasse::FreeOwned(const OwnedArray& a) {
  if (a.grid && a.cellGrid)
    FreeCellGrid(a.grid, a.rows);
  else if (a.grid)
    FreeMatrix(a.grid, a.rows.first, a.rows.last, 1, ncols, nrows);
  if (a.stack) Free3DMatrix(a.stack, a.rows.first, a.rows.last);
  ReleaseGrid(a.entry);
}

// The rows may reach beyond the process's own, into a halo or over the whole basin. ownValue goes
// only to valid cells in own rows, and all other stored cells get otherValue. Passing 0 for both
// therefore leaves no nodata in the grid.
Grid unsatzonmodellklasse::NewGrid(const NamedOutput& output, const std::string& internalName,
                                   RowRange rows, double ownValue, double otherValue) {
  const int entry = NextEntry();
  Grid g = NewCellGrid(rows);
  const RowRange own = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      const bool mine = r >= own.first && r <= own.last && OwnedValid(r, c);
      g[r][c] = mine ? ownValue : otherValue;
    }
  }
  RegisterGrid(entry, output.fileName, g, nullptr, 1, internalName, output.code, rows.first,
               rows.last);
  owned.push_back({entry, g, nullptr, rows, true});
  return g;
}

// Covers the own rows only and sets no values itself: the caller has to fill every cell it will
// read, including nodata for cells outside the basin.
Stack unsatzonmodellklasse::NewStack(const NamedOutput& output, const std::string& internalName) {
  const int entry = NextEntry();
  const RowRange rows = OwnRows(*this);
  Stack s = Alloc3DMatrix(rows.first, rows.last, 1, ncols, maxSoilLayers, nrows, storedColumns);
  RegisterGrid(entry, output.fileName, nullptr, s, maxSoilLayers, internalName, output.code,
               rows.first, rows.last);
  Keep(entry, nullptr, s, rows);
  return s;
}

void unsatzonmodellklasse::RegisterOutputGrids() {
  const UnsatzonSettings& s = settings;
  const RowRange own = OwnRows(*this);
  // What the routing's lakes read at their cells, each step's sums: the
  // water the columns exchanged with the ground below them, and the
  // silting-up water the surface took in beside its water input.
  RegisterLakeTermGrid("q_downext");
  if (FindDeclared("lake_codes")) RegisterLakeTermGrid("surface_water_taken");
  Grid sb1 = NewGrid(s.Output(UnsatzonGrid::kSb1), "SB_1_grid", own);
  Grid suction = NewGrid(OwnName("MeanThetaInRootZone"), "MeanThetaInRootZone", own);
  const ConstGrid rootDepth = vegetation[1].rootDepth;
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      const SoilTypeRecord& soil = SoilAt(r, c);
      const double d = rootDepth[r][c];
      // Without a positive root depth the water content of the top layer stands for the root zone.
      double w = theta[r][c][1];
      if (d > 0) {
        double top = 0, sum = 0;
        // Weights each layer by the part of it above the root depth. With layers of 0.3 m,
        // contents of 0.2 and 0.4 and a root depth of 0.5 m, the parts are 0.3 and 0.2 m, the sum
        // is 0.06 + 0.08 = 0.14 and the mean 0.28.
        for (int l = 1; l <= maxSoilLayers && top < d; ++l) {
          const double bottom = elevation[r][c] - geodeticHeads[r][c][l];
          sum += theta[r][c][l] * (std::min(bottom, d) - top);
          top = bottom;
        }
        w = sum / d;
      }
      sb1[r][c] = w;
      // Despite its name this grid gets the suction that belongs to the mean content, from the
      // soil's curve for layer 1; the content itself goes to SB_1_grid.
      suction[r][c] = soil.SuctionFromTheta(1, w);
    }
  });
  if (irrigationTable) RegisterIrrigationGrids();
  NewGrid(OwnName("GWTableExtern"), "GWTableExtern", own, 0, 0);
  NewGrid(OwnName("Balance"), "Balance", own, 0, 0);
  // The values stored are slope angles in radians, so 45 degrees gives about 0.785; no tangent is
  // taken here.
  Grid tangent = NewGrid(OwnName("tangens_beta"), "tangens_beta", own);
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c)) tangent[r][c] = slopeAngle[r][c] * kDegreesToRadians;
  });
  NewGrid(s.Output(UnsatzonGrid::kSb2), "SB_2_grid", own);
  NewGrid(s.Output(UnsatzonGrid::kMacropore), "macropore_infiltration", own);
  if (s.solverMethod == UnsatzonSettings::kDynamicSubSteps)
    NewGrid(s.subStepGrid, "number_of_substeps", own);
  NewGrid(s.Output(UnsatzonGrid::kRoot), "ROOTgrid", own);
  NewGrid(s.Output(UnsatzonGrid::kGroundwaterRecharge), "groundwater_recharge", own);
  NewGrid(s.Output(UnsatzonGrid::kCapillarUprise), "Capillar_Uprise", own);
  NewGrid(s.Output(UnsatzonGrid::kPercolation), "Percolation", own);
  NewGrid(s.Output(UnsatzonGrid::kDirectflow), "directflow", own);
  NewGrid(s.Output(UnsatzonGrid::kInterflow), "interflow", own);
  NewGrid(s.Output(UnsatzonGrid::kInfiltrationExcess), "infiltration_excess", own);
  NewGrid(OwnName("total_infiltration"), "total_infiltration", own);
  NewGrid(s.Output(UnsatzonGrid::kInfiltrationSaturation), "infiltration_saturation", own);
  if (soilHeat.Active()) soilHeat.RegisterGrids(gwKx && gwKy);
  // The depth grid is linked only with the drainage switch on, so its pointer stands for the
  // switch.
  if (drainageDepth) RegisterDrainageGrids();
}

// Every row on process 0 of a basin with lakes, whose routing gathers the
// other processes' lake cells into it.
void unsatzonmodellklasse::RegisterLakeTermGrid(const char* internalName) {
  const RowRange own = OwnRows(*this);
  const RowRange whole = GathersLakeCells() ? RowRange{1, nrows} : own;
  const int entry = NextEntry();
  Grid g = NewCellGrid(whole);
  // Valid own cells start at 0. The remaining cells start as nodata, among them the rows that
  // process 0 holds for other processes.
  for (int r = whole.first; r <= whole.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      g[r][c] = r >= own.first && r <= own.last && OwnedValid(r, c) ? 0 : nodata;
  }
  RegisterGrid(entry, internalName, g, nullptr, maxSoilLayers, internalName, 0, whole.first,
               whole.last);
  owned.push_back({entry, g, nullptr, whole, true});
}

void unsatzonmodellklasse::RegisterIrrigationGrids() {
  const RowRange own = OwnRows(*this);
  NewGrid(settings.Output(UnsatzonGrid::kIrrigation), "irrigation_amounts", own);
  NewGrid(OwnName("Max_Pumping"), "Max_Pumping", own);
  Grid low = NewGrid(OwnName("SBLOW_grid"), "SBLOW_grid", own);
  Grid high = NewGrid(OwnName("SBHIGH_grid"), "SBHIGH_grid", own);
  const ConstGrid landuse = vegetation[1].landuse;
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // Set before the tests below, so that cells skipped by either of them keep nodata in both
      // grids.
      low[r][c] = high[r][c] = nodata;
      if (!OwnedValid(r, c)) continue;
      // Codes of 0 or less pass the check of the grid's codes and name no
      // entry, as the irrigation itself reads them.
      const double code = irrigationCodes[r][c];
      // The negated form also turns away nan, for which both comparisons are false. The upper
      // bound keeps the index inside the table, and a code such as 2.7 selects entry 2.
      if (!(code >= 1 && code < static_cast<double>(irrigationTable->size()))) continue;
      const SoilTypeRecord& soil = SoilAt(r, c);
      const IrrigationRecord& i = (*irrigationTable)[static_cast<std::size_t>(code)];
      // Method 4 takes its wet limit from the land use of the first vegetation layer, the other
      // methods from the irrigation record. Both limits are then turned from suctions into water
      // contents with the curve of soil layer 2.
      const double wet =
          i.method == 4 ? (*landuseTable)[static_cast<std::size_t>(landuse[r][c])].GetHReduDry()
                        : i.psi_wet;
      low[r][c] = soil.ThetaFromSuction(2, i.psi_dry);
      high[r][c] = soil.ThetaFromSuction(2, wet);
    }
  });
  // Created only if no grid of that name is registered yet; valid own cells start at a ratio of 1.
  if (!FindDeclared("ETR2ETP")) NewGrid({"", 0}, "ETR2ETP", own, 1);
}

void unsatzonmodellklasse::RegisterDrainageGrids() {
  const RowRange own = OwnRows(*this);
  NewGrid(settings.Output(UnsatzonGrid::kDrainageFlow), "drainage_flow", own);
  // Layer numbers start at 1, so the initial 0 means that no layer is drained.
  Grid level = NewGrid(OwnName("drainage_level"), "drainage_level", own, 0, 0);
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      // Finds the layer that holds the pipes. For a depth of 0.7 m, x is 0.69; with lower edges at
      // 0.3, 0.6 and 0.9 m the search stops at layer 3. Depths up to the clearance leave the cell
      // at 0.
      const double x = drainageDepth[r][c] - kDrainageClearance;
      if (x <= 0) continue;
      // Pipes below the profile drain its bottom layer.
      int l = 1;
      while (l < maxSoilLayers && elevation[r][c] - geodeticHeads[r][c][l] < x) ++l;
      level[r][c] = l;
    }
  });
}
