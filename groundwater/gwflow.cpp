/*
 * Sets up the groundwater submodel, from control file to starting heads, and gives its grids back
 * at the end. The constructor opens the ports and, for an active model with lateral neighbours,
 * runs SetUp, which reads the settings, looks up and checks the input grids, creates and fills the
 * layer grids and then builds the cell and sweep objects on them. The members settings, domain,
 * layers and soil carry the results from step to step, so the order in SetUp matters. Layers are
 * numbered from 1 throughout, and Cleanup frees what NewGrid allocated.
 */
#include "groundwater/gwflow.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/value_meaning.h"
#include "groundwater/leakage_stability.h"
#include "submodel_base/control_cell.h"
#include "submodel_base/control_file_place.h"

namespace {

// The base class takes its arguments before the constructor's body runs, so the module name is set
// here in a copy; the caller's arguments stay as they were.
SubModelArgs GroundwaterArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = gwflowclass::kModuleName;
  return own;
}

// A name ending in '*' stands for the numbered grids of every layer (layer
// 1's inputs are needed by every run, the others by the layer count).
// Tracer concentrations are in the units of the tracer table.
constexpr GridDeclaration kDeclaredGrids[] = {
    {GridDeclaration::kRequires, "[elevation_model]", "m"},
    {GridDeclaration::kRequires, "groundwater_recharge", "mm"},
    // Grids its stencils read at the neighbours' cells: it renews their
    // halo, the cells of the other processes.
    {.use = GridDeclaration::kRequires,
     .name = "groundwater_distance",
     .unit = "m",
     .rewrites = true},
    {GridDeclaration::kRequires, "soil_types", "-"},
    // The baseflow of layer 1, which the soil gives to its subbasins.
    {.use = GridDeclaration::kRequires, .name = "baseflow", .unit = "m/s", .fills = true},
    // Layer 1 ends at the depth of the soil types.
    {.use = GridDeclaration::kRequires,
     .name = "aquifer_thickness_1",
     .unit = "m",
     .rewrites = true},
    {GridDeclaration::kRequires, "gw_k_x_1", "m/s"},
    {GridDeclaration::kRequires, "gw_k_y_1", "m/s"},
    {GridDeclaration::kRequires, "gw_storage_coeff_1", "-"},
    {GridDeclaration::kRequires, "gw_boundary_fix_h_1", "m"},
    {GridDeclaration::kRequires, "gw_boundary_fix_q_1", "m/s"},
    {GridDeclaration::kOptional, "aquifer_thickness_*", "m"},
    {GridDeclaration::kOptional, "gw_k_x_*", "m/s"},
    {GridDeclaration::kOptional, "gw_k_y_*", "m/s"},
    {GridDeclaration::kOptional, "gw_storage_coeff_*", "-"},
    {GridDeclaration::kOptional, "gw_boundary_fix_h_*", "m"},
    {GridDeclaration::kOptional, "gw_boundary_fix_q_*", "m/s"},
    {GridDeclaration::kOptional, "gw_kolmation_*", "1/s"},
    {GridDeclaration::kOptional, "RelCellArea", "-"},
    {GridDeclaration::kOptional, "CellSizeX", "m"},
    {GridDeclaration::kOptional, "CellSizeY", "m"},
    {.use = GridDeclaration::kOptional, .name = "GlacierizedCells", .unit = "-", .rewrites = true},
    {.use = GridDeclaration::kOptional, .name = "ice_firn", .unit = "-", .rewrites = true},
    {.use = GridDeclaration::kOptional,
     .name = "PermafrostThawDepth",
     .unit = "m",
     .rewrites = true},
    {GridDeclaration::kOptional, "SnowFreeDaysGrid", "d"},
    {GridDeclaration::kOptional, "ThawCoeffPermaFrost", "-"},
    {.use = GridDeclaration::kOptional, .name = "ThawDepthTMod", .unit = "m", .rewrites = true},
    {.use = GridDeclaration::kOptional,
     .name = "frozenSoilInGroundwater",
     .unit = "m",
     .rewrites = true},
    {GridDeclaration::kOptional, "SurfStorSiltingUp", "mm"},
    {GridDeclaration::kOptional, "DirectRunoffSiltingUp", "mm"},
    {.use = GridDeclaration::kOptional, .name = "ponding_storage", .unit = "mm", .rewrites = true},
    {GridDeclaration::kOptional, "lake_codes", "-"},
    {GridDeclaration::kOptional, "max_ponding_storage", "mm"},
    {GridDeclaration::kProvides, "gw_head_*", "m"},
    {GridDeclaration::kProvides, "gw_transmissivity_x_*", "m2/s"},
    {GridDeclaration::kProvides, "gw_transmissivity_y_*", "m2/s"},
    {GridDeclaration::kProvides, "gw_flow_x_*", "m/s"},
    {GridDeclaration::kProvides, "gw_flow_y_*", "m/s"},
    {GridDeclaration::kProvides, "gw_balance*", "mm"},
    {GridDeclaration::kProvides, "gw_leakage_*", "m/s"},
    {GridDeclaration::kProvides, "aquifer_upper_limit*", "m"},
    {GridDeclaration::kProvides, "concstor_tracer_*_layer_*_groundwater_flow", "-"},
    {GridDeclaration::kProvides, "concflux_tracer_*_groundwater_flow", "-"},
    // Taken by the constructor: its tracer sums are per subbasin.
    {GridDeclaration::kOptional, "soil_zones", "SoilZones", CouplingKind::kTable},
    // Handed over by the set-up's wiring.
    {GridDeclaration::kProvides, "groundwater_flow_active", "bool", CouplingKind::kValue},
    {GridDeclaration::kOptional, "riverflow_table", "RiverflowEntry*", CouplingKind::kTable},
    {GridDeclaration::kOptional, "soil_total_runoff", "double**", CouplingKind::kArray},
};

// Joins a grid name and its layer number: Numbered("gw_head_", 2) gives "gw_head_2".
std::string Numbered(const char* stem, int l) { return stem + std::to_string(l); }

// What each layer grid must hold in the basin to describe an aquifer. A
// storage coefficient of 0 would divide the head change by 0. A hole
// (nodata at a cell of the basin) would run as -9999: a conductivity's as
// no flow in the solvers but nodata times the head gradient as the flow, a
// leakage coefficient's as heads of -1e12, a deeper layer's storage
// coefficient as a head change from nothing. A deeper layer of no
// thickness gave nan tracer tables through the routing into the state
// file. Layer 1 takes its thickness from the soil, its storage coefficient
// from the soil column at the table.
constexpr struct {
  // Grid name without its layer number; CheckLayerGrids appends the number.
  const char* stem;
  // Applied to layer 1 alone, while the next field serves every layer from 2 on. They differ for
  // the thickness: 0 passes in layer 1 but not below it.
  ValueCheck layerOne;
  ValueCheck deeper;
  const char* needs;  // what a hole lacks; null where nodata means "none"
  int needsFrom;      // the first layer that needs it
} kLayerGridChecks[] = {
    {"aquifer_thickness_", ValueCheck::AtLeast(0).WithCode(error_code::kGridRead),
     ValueCheck::Above(0).WithCode(error_code::kGridRead), "a thickness", 2},
    {"gw_k_x_", ValueCheck::AtLeast(0).WithCode(error_code::kGridRead),
     ValueCheck::AtLeast(0).WithCode(error_code::kGridRead), "a conductivity", 1},
    {"gw_k_y_", ValueCheck::AtLeast(0).WithCode(error_code::kGridRead),
     ValueCheck::AtLeast(0).WithCode(error_code::kGridRead), "a conductivity", 1},
    {"gw_storage_coeff_", ValueCheck::Above(0).WithCode(error_code::kGridRead),
     ValueCheck::Above(0).WithCode(error_code::kGridRead), "a storage coefficient", 2},
    {"gw_boundary_fix_h_", ValueCheck::Finite().WithCode(error_code::kGridRead),
     ValueCheck::Finite().WithCode(error_code::kGridRead), nullptr, 0},
    {"gw_boundary_fix_q_", ValueCheck::Finite().WithCode(error_code::kGridRead),
     ValueCheck::Finite().WithCode(error_code::kGridRead), nullptr, 0},
    {"gw_kolmation_", ValueCheck::AtLeast(0).WithCode(error_code::kGridRead),
     ValueCheck::AtLeast(0).WithCode(error_code::kGridRead), "a leakage coefficient", 1},
};

}  // namespace

// The ports are opened before the switch is tested, so a switched-off model has them too; its
// setters then ignore what they are handed. SetUp runs only for an active model without hydrologic
// response units. The error word is cleared first, so both early returns leave it at 0.
gwflowclass::gwflowclass(int& errorWord, const SubModelArgs& args,
                         const IrrigationTable* irrigation)
    : teilmodellklasse(GroundwaterArgs(args)), irrigationTable(irrigation) {
  WatchFloatingPointErrors();
  errorWord = 0;
  OpenPorts();
  if (active == 0) return;
  // Hydrologic response units have no lateral neighbours to exchange
  // groundwater with.
  if (hruSwitch != 0) {
    SwitchOff();
    return;
  }
  CatchIntoErrorWord(*this, errorWord, [this] { SetUp(); });
}

// The span points into a constant table with static lifetime, so it stays valid after this object
// is gone.
std::span<const GridDeclaration> gwflowclass::DeclaredGrids() const { return kDeclaredGrids; }

// The callbacks capture this object, so they must not be called once it is destroyed. What arrives
// goes through the two setters, which store it only while the model is active.
void gwflowclass::OpenPorts() {
  Offer<bool>("groundwater_flow_active", [this] { return IsActive() > 0; });
  Accept<const RiverflowEntry*>("riverflow_table",
                                [this](const RiverflowEntry* t) { SetRiverflowTable(t); });
  Accept<ConstGrid>("soil_total_runoff", [this](ConstGrid q) { SetTotalRunoffArray(q); });
}

// Each step relies on the ones before it: the grid look-up needs the number of layers from the
// settings, the layer grids need the looked-up inputs and lake surfaces, and the stability warning
// needs the finished layers. A new step must go after whatever fills the members it reads.
void gwflowclass::SetUp() {
  FindExchangeGrids();
  *log << "file "
       << "gwflow"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Only 3 gives the switch a meaning beyond "on".
  if (active > 0 && active != 1 && active != 3)
    WarnValueMeaning(*log, "flow control parameter", name, active, "0, 1 or 3",
                     "on, with lateral flow between all valid neighbours (as 1)");
  settings = ReadGroundwaterSettings(*this);
  ReportPondFlag();
  // The path is copied before the file is closed, because it is needed to open the file again. The
  // tuning values are thus read from a freshly opened file and not from where the settings
  // stopped.
  const std::string path = controlFile.Path();
  controlFile.Close();
  if (!controlFile.Open(path)) FatalOpen(*log, error_code::kControlFileOpen, path);
  ReadGroundwaterTuning(*this, settings);
  controlFile.Close();
  // Must follow the settings, whose layer count decides which numbered grids are required. The
  // value checks come next, before the thickness of layer 1 is overwritten, so they judge the
  // input as it was supplied.
  LookUpTogether([this] { LookUpGrids(); });
  CheckLayerGrids();
  LimitLayerOneThickness();
  // Lake surfaces come before the layers, whose heads and tops start from
  // them.
  ReadLakeSection("[lake_model]");
  // Needs the final thickness of layer 1, which enters its transmissivities and the top of layer
  // 2, and the ponding and lift grids that the lake section may have set in soil.
  RegisterLayerGrids();
  cells_ = std::make_unique<GroundwaterCells>(domain, layers);
  // The solvers hold a reference to domain, not a copy, so domain must outlive them and stay in
  // place.
  solvers_ = std::make_unique<GroundwaterSolvers>(domain);
  // Rows that send and rows that receive are both marked, and this has to happen before the first
  // sweep, which splits the rows into rim and interior once and keeps that split. Either list may
  // be null and is then passed over.
  for (const auto* list : {haloSend, haloReceive})
    if (list)
      for (const HaloDescriptor& h : *list) solvers_->MarkExchangedRow(h.row);
  // One element more than there are layers, so that layer l is found at index l, as in layers.
  // With 3 layers the size is 4.
  sweeps.assign(static_cast<std::size_t>(settings.layers) + 1, 0);
  oscillations.assign(sweeps.size(), OscillationCount{});
  CreateControlPoint();
  WarnOfUnstableLeakage();
  SetInitialised(0);
}

// Compares the sub-step with the leakage between layers and warns once for the whole basin. By the
// ratio the message names, a sub-step of 3600 s, a leakage coefficient of 1e-6 1/s and a storage
// coefficient of 0.001 give 3.6, above the stable limit of 2. With a single layer there is no
// leakage to judge.
void gwflowclass::WarnOfUnstableLeakage() {
  if (settings.layers < 2) return;
  const LeakageStability local = MeasureLeakageStability(domain, layers, SubStepSeconds());
  // Copies, since the reductions overwrite their argument with the total over all processes while
  // the local result is constant.
  auto cells = local.unstableCells;
  double largest = local.largestRatio;
  Parallel::AllReduceSum(&cells, 1);
  Parallel::AllReduceMax(&largest, 1);
  // This test has to stay behind both reductions: every process must take part in them, although
  // only process 0 writes the message.
  if (cells == 0 || processNumber != 0) return;
  // A sub-step count below 1 is reported as 1, and the suggested number of sub-steps is worked out
  // from that same value.
  const int subSteps = std::max(subStepCount, 1);
  *log << "WARNING: in modul " << name << ": the leakage between aquifer layers is unstable at "
       << static_cast<long long>(cells) << " cells with " << subSteps
       << " inner sub-steps a time step (dt * leakage coefficient / storage coefficient up to "
       << largest << ", stable up to 2); " << StableSubSteps(largest, subSteps)
       << " sub-steps would keep them stable"
       << "[end-entry]";
}

// Decides whether ponding enters the model and records it in pondingEntry: -1 if the flag line is
// missing or no pond grid exists, 0 if the flag is 0, else the index of the grid. Only in the last
// case does soil.ponding get its data here. ReadLakeSection may set the same members again later.
void gwflowclass::ReportPondFlag() {
  const WritableGrid pond = FindWritable("ponding_storage");
  pondingEntry = -1;
  if (!settings.pondLine) {
    *log << "INFO: in modul " << name
         << ": no POND-Grid will be used because Use-Pond-Flag is not present"
         << "[end-entry]";
    return;
  }
  // Any flag other than 0 goes on to the grid test below, but the lake section accepts only 1.
  if (settings.pondFlag == 0) {
    pondingEntry = 0;
    *log << "INFO: in modul " << name << ": Use-Pond-Flag is " << 0
         << "; --> no PONDs will be used in GW-Model"
         << "[end-entry]";
    return;
  }
  *log << "INFO: in modul " << name << ": Use-Pond-Flag is " << 1;
  if (pond) {
    pondingEntry = pond.Index();
    ponding_ = pond;
    soil.ponding = pond.Data();
    *log << "\n POND-Grid was found --> PONDs will be used in GW-Model"
         << "[end-entry]";
  } else {
    *log << "\n POND-Grid was not found --> no PONDs will be used in GW-Model"
         << "[end-entry]";
  }
}

// After every grid is known to exist, so that a missing grid is reported as
// missing whatever the values of the others.
void gwflowclass::CheckLayerGrids() const {
  for (int l = 1; l <= settings.layers; ++l)
    for (const auto& k : kLayerGridChecks) {
      const GridView g = FindDeclared(Numbered(k.stem, l));
      // Not every numbered grid has to exist. The lowest layer, for instance, needs no leakage
      // coefficient, because LookUpGrids requires one only for the layers above it.
      if (!g) continue;
      // Holes are tested apart from the value range, since nodata is a legitimate entry in some
      // grids: in the two boundary grids it means that nothing is fixed at the cell. The thickness
      // and storage coefficient of layer 1 may have holes too, as their checks start at layer 2.
      if (k.needs && l >= k.needsFrom) RequireNoHole(g.Index(), name + " needs " + k.needs);
      RequireGridValues(g.Index(), l == 1 ? k.layerOne : k.deeper);
    }
}

// Fills soil, domain and layers with pointers into grids that other parts of the model registered.
// These are borrowed: Cleanup frees only the grids made by NewGrid. Handles are kept as members
// for grids that are written or exchanged later.
void gwflowclass::LookUpGrids() {
  soil.elevation = RequireDeclared("[elevation_model]").Data();
  RequireDeclared("groundwater_recharge");
  distance_ = RequireWritable("groundwater_distance");
  soil.distance = distance_.Data();
  soilTypes_ = RequireDeclared("soil_types");
  baseflow_ = RequireWritable("baseflow");
  soil.baseflow = baseflow_.Data();
  domain.nrows = nrows;
  domain.ncols = ncols;
  domain.cellsize = cellsize;
  domain.nodata = nodata;
  domain.ownRows = OwnRows(*this);
  domain.rowExtent = rowExtent;
  domain.zone = zoneGrid;
  domain.regions = mpiRegions;
  domain.rank = processNumber;
  // Switch value 3 confines the flow to the zones of zoneGrid; with 1, water passes between all
  // valid neighbours.
  domain.confineToZones = active == 3;
  // RelCellArea serves only as the sign that cell sizes vary. Once it is declared, both size grids
  // become mandatory, so domain never gets one without the other.
  if (FindDeclared("RelCellArea")) {
    domain.cellSizeX = RequireDeclared("CellSizeX").Data();
    domain.cellSizeY = RequireDeclared("CellSizeY").Data();
  }
  glacier_ = FindWritable("GlacierizedCells");
  // Second choice: ice_firn is consulted only if GlacierizedCells does not exist.
  if (!glacier_) glacier_ = FindWritable("ice_firn");
  domain.glacier = glacier_.Data();
  // Index 0 is a placeholder that lets a layer's number be its index. Fresh elements also drop
  // pointers from any earlier filling.
  layers.assign(static_cast<std::size_t>(settings.layers) + 1, GroundwaterLayer{});
  for (int l = 1; l <= settings.layers; ++l) {
    GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    const GridView thickness = RequireDeclared(Numbered("aquifer_thickness_", l));
    // Layer 1 additionally needs a writable handle, because LimitLayerOneThickness replaces its
    // values and renews its halo.
    if (l == 1) thickness1_ = RequireWritable("aquifer_thickness_1");
    y.b = thickness.Data();
    y.kx = RequireDeclared(Numbered("gw_k_x_", l)).Data();
    y.ky = RequireDeclared(Numbered("gw_k_y_", l)).Data();
    y.s = RequireDeclared(Numbered("gw_storage_coeff_", l)).Data();
    y.fixH = RequireDeclared(Numbered("gw_boundary_fix_h_", l)).Data();
    y.fixQ = RequireDeclared(Numbered("gw_boundary_fix_q_", l)).Data();
  }
  // Stops one short of the last layer, which has no layer beneath it to leak to: 3 layers require
  // gw_kolmation_1 and gw_kolmation_2, a single layer requires none.
  for (int l = 1; l < settings.layers; ++l)
    layers[static_cast<std::size_t>(l)].kolmation =
        RequireDeclared(Numbered("gw_kolmation_", l)).Data();
  LookUpFrozenGround();
  const GridView silting = FindDeclared("SurfStorSiltingUp");
  // The silting storage is used only when DirectRunoffSiltingUp is absent; if both grids exist,
  // soil.silting is left unset.
  if (silting && !FindDeclared("DirectRunoffSiltingUp")) soil.silting = silting.Data();
}

// Permafrost of the snow model, else the thaw depth of the soil's heat
// transfer with the frozen depth it leaves in the groundwater.
void gwflowclass::LookUpFrozenGround() {
  // The permafrost grid counts only together with its two companion grids. If one of them is
  // missing, the handle is overwritten by the search for ThawDepthTMod, so an incomplete
  // permafrost set is ignored and not mixed with the soil's values.
  WritableGrid thaw = FindWritable("PermafrostThawDepth");
  if (!thaw || !FindDeclared("SnowFreeDaysGrid") || !FindDeclared("ThawCoeffPermaFrost")) {
    thaw = FindWritable("ThawDepthTMod");
    if (thaw) {
      // Required and not optional: the soil's thaw depth is used only along with the frozen depth
      // that belongs to it.
      frozen_ = RequireWritable("frozenSoilInGroundwater");
      frozen.frozenDepth = frozen_.Data();
    }
  }
  // With neither source, thawDepth stays unset; the scaling below is stored in every case.
  if (thaw) {
    thaw_ = thaw;
    frozen.thawDepth = thaw.Data();
  }
  frozen.scaling = settings.frozenDepthScaling;
}

// Despite its name this takes no minimum: the thickness read for layer 1 is replaced by the total
// depth of the cell's soil type. The old value matters only as a mark, since a cell that had none
// stays without one.
void gwflowclass::LimitLayerOneThickness() {
  const Grid b = thickness1_.Data();
  const ConstGrid soilTypes = soilTypes_.Data();
  for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
    const RowRange cols = domain.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!domain.Own(r, c)) continue;
      const double code = soilTypes[r][c];
      // The soil code is used directly as an index into the table, so it must lie from 1 to size -
      // 1: a table of 10 entries accepts codes 1 to 9. A code outside that range, a nodata code or
      // a missing table turns the thickness into nodata.
      const bool known = b[r][c] > nodata && code > nodata && soilTypeTable && code >= 1 &&
                         code < static_cast<double>(soilTypeTable->size());
      b[r][c] = known ? (*soilTypeTable)[static_cast<std::size_t>(code)].totalDepth : nodata;
    }
  }
  // Only own cells were changed above, so the neighbouring processes' copies are out of date until
  // this exchange.
  MPIExchangeHaloGrid(thickness1_);
}

// The solvers read a neighbour only where it is a valid cell, and the
// control point reads its cells through their held columns, so every row
// holds its stored columns alone.
Grid gwflowclass::NewGrid(double value) {
  // Covers the halo rows as well as the own rows. Cleanup frees with the same range, so the two
  // calls must be changed together. The caller owns the returned grid.
  const RowRange rows = OwnRows(*this, true);
  Grid g = NewCellGrid(rows);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) g[r][c] = value;
  }
  return g;
}

// Maps a layer and one of its grids to a registry entry. The pairs of h and o for all layers come
// first, followed by one block of kGridsPerLayer entries for each layer. With firstEntry 100 and 2
// layers, h and o of layer 2 are at 102 and 103, p of layer 1 at 104 and its tx at 106.
// Registration, checks and release all use this mapping.
int gwflowclass::LayerEntry(int l, Grid GroundwaterLayer::*grid) const {
  if (grid == &GroundwaterLayer::h) return firstEntry + 2 * (l - 1);
  if (grid == &GroundwaterLayer::o) return firstEntry + 2 * (l - 1) + 1;
  static constexpr Grid GroundwaterLayer::*kOrder[kGridsPerLayer] = {
      &GroundwaterLayer::p,       &GroundwaterLayer::x,       &GroundwaterLayer::tx,
      &GroundwaterLayer::ty,      &GroundwaterLayer::qx,      &GroundwaterLayer::qy,
      &GroundwaterLayer::balance, &GroundwaterLayer::leakage, &GroundwaterLayer::top};
  // The search ends only at a match, so the grid must be one of those listed above. A new layer
  // grid has to be added to that list, to kGridsPerLayer and to the loops that create and free the
  // grids.
  int k = 0;
  while (kOrder[k] != grid) ++k;
  return firstEntry + 2 * settings.layers + kGridsPerLayer * (l - 1) + k;
}

// Creates the grids of all layers, registers them and gives them their starting values.
// Registration precedes the filling because InitialiseLayerGrids checks stored heads through their
// registry entries.
void gwflowclass::RegisterLayerGrids() {
  firstEntry = FirstFreeGridEntry();
  const int n = settings.layers;
  // The block must fit as a whole, as entries are computed and not searched one by one. Its last
  // entry is firstEntry plus (2 + kGridsPerLayer) times the layers, less 1, which is what
  // LayerEntry returns for top of the lowest layer.
  if (firstEntry <= 0 || firstEntry + (2 + kGridsPerLayer) * n - 1 > GridRegistry::kLastEntry)
    Fatal(*log, error_code::kNoFreeEntry, "no free grid (gridmaxanzahl must be larger than ", 1000,
          ")!\n");
  const RowRange rows = OwnRows(*this, true);
  const RowRange own = OwnRows(*this);
  for (int l = 1; l <= n; ++l) {
    GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    const GroundwaterLayerFiles& f = settings.files[static_cast<std::size_t>(l)];
    // Everything starts as nodata, so cells outside the basin and halo cells not yet exchanged
    // hold no stray numbers.
    for (Grid GroundwaterLayer::*g :
         {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p, &GroundwaterLayer::x,
          &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
          &GroundwaterLayer::qy, &GroundwaterLayer::balance, &GroundwaterLayer::leakage,
          &GroundwaterLayer::top})
      y.*g = NewGrid(nodata);
    const std::string old = Numbered("gw_head_old_old_", l);
    // One record for each registered grid: the member, its file name, its internal name, the code
    // from the settings and the stored rows. The order of the records is free, since the entry
    // number comes from LayerEntry.
    const struct {
      Grid GroundwaterLayer::*grid;
      std::string file, internal;
      int code;
      RowRange rows;
    } entries[] = {
        {&GroundwaterLayer::h, f.head, Numbered("gw_head_", l), f.headCode, rows},
        {&GroundwaterLayer::o, f.headOld, Numbered("gw_head_old_", l), f.headCode, rows},
        {&GroundwaterLayer::p, old, old, 0, rows},
        {&GroundwaterLayer::x, old, old, 0, rows},
        {&GroundwaterLayer::tx, Numbered("gw_transmissivity_x_", l),
         Numbered("gw_transmissivity_x_", l), 0, rows},
        {&GroundwaterLayer::ty, Numbered("gw_transmissivity_y_", l),
         Numbered("gw_transmissivity_y_", l), 0, rows},
        {&GroundwaterLayer::qx, f.flowX, Numbered("gw_flow_x_", l), f.flowXCode, rows},
        {&GroundwaterLayer::qy, f.flowY, Numbered("gw_flow_y_", l), f.flowYCode, rows},
        {&GroundwaterLayer::balance, f.balance, Numbered("gw_balance", l), f.balanceCode, rows},
        {&GroundwaterLayer::leakage, Numbered("gw_leakage_", l), Numbered("gw_leakage_", l), 0,
         rows},
        {&GroundwaterLayer::top, Numbered("aquifer_upper_limit", l),
         Numbered("aquifer_upper_limit", l), 0, rows},
    };
    for (const auto& e : entries)
      RegisterGrid(LayerEntry(l, e.grid), e.file, y.*(e.grid), nullptr, 1, e.internal, e.code,
                   e.rows.first, e.rows.last);
  }
  (void)own;
  // Must go from the top layer downwards, because the upper limit of a layer is computed from the
  // layer above.
  for (int l = 1; l <= n; ++l) InitialiseLayerGrids(l);
  // The filling reaches own cells only, so the halo copies are brought up to date here, once all
  // layers are filled. The grids x, balance and leakage are left out, and their halo cells stay at
  // nodata.
  for (int l = 1; l <= n; ++l)
    ExchangeLayer(l, {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p,
                      &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
                      &GroundwaterLayer::qy, &GroundwaterLayer::top});
}

// Reads a stored grid into a temporary matrix and copies the own rows into a layer grid that
// already exists. Halo rows are not copied; the exchange after the initialisation supplies them.
void gwflowclass::ReadHeadGrid(const std::string& fileName, Grid target) {
  Grid read = nullptr;
  const RowRange held = ReadGrid(fileName, read, 0, true, true, 0.0, false, false, false, true);
  const RowRange own = domain.ownRows;
  // The read grid, as the layer's grids, holds each row's stored columns
  // alone.
  for (int r = std::max(held.first, own.first); r <= std::min(held.last, own.last); ++r) {
    const RowRange columns = StoredColumnsOf(r);
    // A row that was not allocated is passed over, and the target keeps its nodata there.
    if (read[r])
      for (int c = columns.first; c <= columns.last; ++c) target[r][c] = read[r][c];
  }
  // The temporary matrix has the row range that ReadGrid returned, not that of the target, so it
  // must be freed with that range.
  FreeMatrix(read, held.first, held.last, 1, ncols, nrows);
}

// Gives the own cells of one layer their starting state, with heads either from stored grids
// (readGrids 1) or from the soil's groundwater table. The layer above must be finished before.
void gwflowclass::InitialiseLayerGrids(int l) {
  GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterLayerFiles& f = settings.files[static_cast<std::size_t>(l)];
  if (settings.readGrids == 1) {
    ReadHeadGrid(f.head, y.h);
    ReadHeadGrid(f.headOld, y.o);
    // A deeper layer starts from its stored heads (layer 1 from the soil's
    // table): a hole ran as a head of -9999 and drained its neighbours, a
    // nan spread through every layer's heads and flows.
    if (l > 1) {
      // The checks take a registry entry and not a pointer, hence the detour through LayerEntry.
      const int heads = LayerEntry(l, &GroundwaterLayer::h);
      RequireNoHole(heads, name + " needs a stored head");
      RequireGridValues(heads, ValueCheck::Finite().WithCode(error_code::kGridRead));
    }
  }
  const GroundwaterLayer* above = l > 1 ? &layers[static_cast<std::size_t>(l - 1)] : nullptr;
  for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
    const RowRange cols = domain.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!domain.Own(r, c)) {
        // Stored heads are left as read in cells that are not own; without stored heads such cells
        // are set to nodata.
        if (settings.readGrids != 1) y.h[r][c] = y.o[r][c] = nodata;
        continue;
      }
      if (settings.readGrids != 1) y.h[r][c] = y.o[r][c] = GroundwaterCells::TableHead(soil, r, c);
      // The two further head grids start equal to the current head, so no change of head is
      // carried over from before the start.
      y.p[r][c] = y.x[r][c] = y.h[r][c];
      const double distance = soil.distance[r][c];
      // Thickness plus distance, times conductivity: a thickness of 20 m, a distance of -3 m and
      // 1e-4 m/s give 17 * 1e-4 = 0.0017 m2/s.
      y.tx[r][c] = (y.b[r][c] + distance) * y.kx[r][c];
      y.ty[r][c] = (y.b[r][c] + distance) * y.ky[r][c];
      y.qx[r][c] = y.qy[r][c] = y.balance[r][c] = y.leakage[r][c] = 0;
      // A deeper layer begins where the one above ends: an upper limit of 100 m and a thickness of
      // 8 m there give 92 m here. Layer 1 starts at the surface.
      y.top[r][c] =
          above ? above->top[r][c] - above->b[r][c] : GroundwaterCells::Surface(soil, r, c);
    }
  }
}

// The blocking form of PostLayer: on return the halo cells of the listed grids are current. A
// single process has no halo and returns at once.
void gwflowclass::ExchangeLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> list) {
  if (processCount <= 1) return;
  Parallel::RequestList requests;
  PostLayer(l, list, requests);
  requests.WaitAll();
}

// Only starts the transfers. The caller must wait on the requests before it reads the halo cells,
// and must neither change the cells being sent nor free the grids until then.
void gwflowclass::PostLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> list,
                            Parallel::RequestList& requests) {
  if (processCount <= 1) return;
  for (Grid GroundwaterLayer::*g : list)
    MPIPostHaloGrid(layers[static_cast<std::size_t>(l)].*g, requests);
}

// True on the process that holds the control point's cell. A row below 1 means that no control
// point is set, and without regions there is no other process to ask about.
bool gwflowclass::OwnsControlCell() const {
  const int r = settings.controlRow, c = settings.controlColumn;
  if (r < 1) return false;
  if (!mpiRegions) return true;
  // The order of the tests protects the look-up: the row must be near the own rows and its region
  // row present before the column is read. With own rows 10 to 20, rows 9 to 21 are looked at, and
  // the region number then decides.
  return r >= domain.ownRows.first - 1 && r <= domain.ownRows.last + 1 && mpiRegions[r] &&
         mpiRegions[r][c] == processNumber;
}

void gwflowclass::CreateControlPoint() {
  // Called on every process with its own answer, before those that do not own the cell return.
  // After that only the owner has a buffer, so controlPoint is null elsewhere.
  if (settings.controlRow >= 1)
    RequireControlCellOwned(*this, settings.controlRow, settings.controlColumn, OwnsControlCell());
  if (!OwnsControlCell()) return;
  controlPoint = std::make_unique<ControlPointBuffer>(settings.controlPointFile, settings.layers);
  controlPoint->CreateFile(*log, settings.controlRow, settings.controlColumn);
}

// Switches lake modelling on if the lake grid exists and the section's switch is not 0. Lakes need
// pond flag 1, the ponding grid and method 1 or 2; otherwise the run ends with an error. It opens
// the control file itself and closes it again on each path that returns after opening.
void gwflowclass::ReadLakeSection(const std::string& section) {
  const GridView codes = FindDeclared("lake_codes");
  if (!codes) {
    *log << "INFO: no LAKE-grid was found in " << name << "\n"
         << "Lake modelling is switched off for " << name << ".\n"
         << "[end-entry]";
    return;
  }
  const std::string path = controlFilePath;
  if (!controlFile.Open(path)) FatalOpen(*log, error_code::kControlFileOpen, path);
  SeekSection(section, true);
  // The position of the switch is noted before it is read, since reading moves on and the error
  // message below quotes the word found there. The method's position is kept for the same reason.
  const std::size_t switchAt = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, lakeSwitch, "flow control parameter for ");
  if (hruSwitch != 0) lakeSwitch = 0;
  if (lakeSwitch == 0) {
    controlFile.Close();
    return;
  }
  const char* rule = "\n\n=======================================\n";
  if (settings.pondFlag != 1) {
    const std::string facts = ValueFacts(
        controlFile, switchAt, section, "flow control parameter", controlFile.WordAt(switchAt),
        std::string("0 while [") + name + "] has no pond flag 1 (the line after its control " +
            "point file; " + (settings.pondLine ? "0 read" : "none given") + ")");
    controlFile.Close();
    Fatal(*log, error_code::kLakeSetting, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n", "Error in initialization method for ", section, ".\n",
          "pond_use must be set in ", name, "\n", "for using the ", section, rule, facts.substr(1));
  }
  const std::size_t methodAt = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, lakeMethod, "initialization method for ");
  // Set only after the switch and the pond flag have passed, so lakeCodes stays unset while lakes
  // are off.
  lakeCodes = codes.Data();
  const WritableGrid pond = FindWritable("ponding_storage");
  if (!pond)
    Fatal(*log, error_code::kControlFileOpen, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n", "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
          "\nboth grids must be present.", rule);
  pondingEntry = pond.Index();
  ponding_ = pond;
  soil.ponding = pond.Data();
  if (lakeMethod != 1 && lakeMethod != 2)
    Fatal(*log, error_code::kLakeSetting, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
          "Lake initialization method (", lakeMethod, ") not valid.\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
          "will be set to 0.", rule,
          ValueFacts(controlFile, methodAt, section, "initialization method",
                     controlFile.WordAt(methodAt), "1 or 2")
              .substr(1));
  controlFile.Close();
  // Method 1 leaves surfaceLift unset; only method 2 goes with a lowered elevation model that has
  // to be made up for.
  if (lakeMethod == 2) LiftLakeSurfaces();
}

void gwflowclass::LiftLakeSurfaces() {
  // The unsaturated zone measured the table of a lake cell from its surface
  // before lowering the elevation model by the lake's storage.
  const ConstGrid maxPonding = FindDeclared("max_ponding_storage").Data();
  if (!maxPonding) return;  // nothing was lowered
  // Starts at 0, so cells that are not lakes are not lifted. This grid has no registry entry, and
  // Cleanup frees it separately.
  soil.surfaceLift = NewGrid(0.0);
  const RowRange own = OwnRows(*this);
  for (int r = own.first; r <= own.last; ++r) {
    const RowRange columns = domain.Columns(r);
    // A lake cell has a code of 0 or more and a valid maximum storage. The storage is in mm and
    // the lift in m, so 1500 mm raise the surface by 1.5 m.
    for (int c = columns.first; c <= columns.last; ++c)
      if (domain.Own(r, c) && lakeCodes[r][c] != nodata && lakeCodes[r][c] >= 0 &&
          maxPonding[r][c] != nodata)
        soil.surfaceLift[r][c] = maxPonding[r][c] / 1000.0;
  }
}

// Keeps the pointer and not a copy, so the table must stay alive as long as the model uses it. An
// inactive model ignores it, and the returned switch value tells the caller which case applied.
int gwflowclass::SetRiverflowTable(const RiverflowEntry* table) {
  if (active) riverflowTable = table;
  return active;
}

// As with the river flow table, the array remains the property of its provider and is taken only
// while the model is active.
int gwflowclass::SetTotalRunoffArray(ConstGrid runoff) {
  if (active) totalRunoff = runoff;
  return active;
}

// Writes out the control point and frees the model's own grids. Pointers are set to null and the
// layers cleared, so a second call finds nothing left to free.
void gwflowclass::Cleanup() {
  if (active) {
    // The buffer has to be appended before it is destroyed. It is null on processes that do not
    // own the control cell, and nothing is appended if the set-up did not complete.
    if (controlPoint && initialised) controlPoint->Append(*log);
    controlPoint.reset();
    // Goes by the size of layers and not by the settings: if the set-up stopped before the layers
    // were made, the vector is empty and the loop does nothing.
    for (int l = 1; l < static_cast<int>(layers.size()); ++l) {
      GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
      const RowRange rows = OwnRows(*this, true);
      for (Grid GroundwaterLayer::*g :
           {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p, &GroundwaterLayer::x,
            &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
            &GroundwaterLayer::qy, &GroundwaterLayer::balance, &GroundwaterLayer::leakage,
            &GroundwaterLayer::top}) {
        // A set-up that stopped part way may have left some grids uncreated.
        if (!(y.*g)) continue;
        // The registry entry goes first, so that it never refers to memory already freed. A
        // firstEntry of 0 or less means that no entries were assigned.
        if (firstEntry > 0) ReleaseGrid(LayerEntry(l, g));
        FreeMatrix(y.*g, rows.first, rows.last, 1, ncols, nrows);
        y.*g = nullptr;
      }
    }
    layers.clear();
    if (soil.surfaceLift) {
      const RowRange rows = OwnRows(*this, true);
      FreeMatrix(soil.surfaceLift, rows.first, rows.last, 1, ncols, nrows);
      soil.surfaceLift = nullptr;
    }
  }
  // Runs for an inactive model too, and last, after the derived part has given up its own grids.
  modelobject::Cleanup();
}
