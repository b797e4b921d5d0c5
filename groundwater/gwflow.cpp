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

namespace {

SubModelArgs GroundwaterArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = gwflowclass::kModuleName;
  return own;
}

constexpr GridDeclaration kDeclaredGrids[] = {
    {GridDeclaration::kRequires, "groundwater_recharge"},
    {GridDeclaration::kRequires, "groundwater_distance"},
    {GridDeclaration::kRequires, "soil_types"},
    {GridDeclaration::kRequires, "baseflow"},
};

std::string Numbered(const char* stem, int l) { return stem + std::to_string(l); }

// What each layer grid must hold in the basin to describe an aquifer. A
// storage coefficient of 0 would divide the head change by 0.
constexpr struct {
  const char* stem;
  ValueCheck check;
} kLayerGridChecks[] = {
    {"aquifer_thickness_", ValueCheck::AtLeast(0).WithCode(error_code::kRead)},
    {"gw_k_x_", ValueCheck::AtLeast(0).WithCode(error_code::kRead)},
    {"gw_k_y_", ValueCheck::AtLeast(0).WithCode(error_code::kRead)},
    {"gw_storage_coeff_", ValueCheck::Above(0).WithCode(error_code::kRead)},
    {"gw_boundary_fix_h_", ValueCheck::Finite().WithCode(error_code::kRead)},
    {"gw_boundary_fix_q_", ValueCheck::Finite().WithCode(error_code::kRead)},
    {"gw_kolmation_", ValueCheck::AtLeast(0).WithCode(error_code::kRead)},
};

}  // namespace

gwflowclass::gwflowclass(int& errorWord, const SubModelArgs& args,
                         const IrrigationTable* irrigation)
    : teilmodellklasse(GroundwaterArgs(args)), irrigationTable(irrigation) {
  WatchFloatingPointErrors();
  errorWord = 0;
  if (active == 0) return;
  // Hydrologic response units have no lateral neighbours to exchange
  // groundwater with.
  if (hruSwitch != 0) {
    active = 0;
    controlFile.Close();
    return;
  }
  CatchIntoErrorWord(*this, errorWord, [this] { SetUp(); });
}

std::span<const GridDeclaration> gwflowclass::DeclaredGrids() const { return kDeclaredGrids; }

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
  const std::string path = controlFile.Path();
  controlFile.Close();
  if (!controlFile.Open(path)) FatalOpen(*log, error_code::kControlFileOpen, path);
  ReadGroundwaterTuning(*this, settings);
  controlFile.Close();
  LookUpGrids();
  CheckLayerGrids();
  LimitLayerOneThickness();
  // Lake surfaces come before the layers, whose heads and tops start from
  // them.
  ReadLakeSection("[lake_model]");
  RegisterLayerGrids();
  cells_ = std::make_unique<GroundwaterCells>(domain, layers);
  solvers_ = std::make_unique<GroundwaterSolvers>(domain);
  for (const auto* list : {haloSend, haloReceive})
    if (list)
      for (const HaloDescriptor& h : *list) solvers_->MarkExchangedRow(h.row);
  sweeps.assign(static_cast<std::size_t>(settings.layers) + 1, 0);
  oscillations.assign(sweeps.size(), OscillationCount{});
  CreateControlPoint();
  WarnOfUnstableLeakage();
  initialised = 0;
}

void gwflowclass::WarnOfUnstableLeakage() {
  if (settings.layers < 2) return;
  const LeakageStability local = MeasureLeakageStability(domain, layers, SubStepSeconds());
  auto cells = local.unstableCells;
  double largest = local.largestRatio;
  Parallel::AllReduceSum(&cells, 1);
  Parallel::AllReduceMax(&largest, 1);
  if (cells == 0 || processNumber != 0) return;
  const int subSteps = std::max(subStepCount, 1);
  *log << "WARNING: in modul " << name << ": the leakage between aquifer layers is unstable at "
       << static_cast<long long>(cells) << " cells with " << subSteps
       << " inner sub-steps a time step (dt * leakage coefficient / storage coefficient up to "
       << largest << ", stable up to 2); " << StableSubSteps(largest, subSteps)
       << " sub-steps would keep them stable"
       << "[end-entry]";
}

void gwflowclass::ReportPondFlag() {
  const int pond = FindGrid("ponding_storage");
  pondingEntry = -1;
  if (!settings.pondLine) {
    *log << "INFO: in modul " << name
         << ": no POND-Grid will be used because Use-Pond-Flag is not present"
         << "[end-entry]";
    return;
  }
  if (settings.pondFlag == 0) {
    pondingEntry = 0;
    *log << "INFO: in modul " << name << ": Use-Pond-Flag is " << 0
         << "; --> no PONDs will be used in GW-Model"
         << "[end-entry]";
    return;
  }
  *log << "INFO: in modul " << name << ": Use-Pond-Flag is " << 1;
  if (pond > 0) {
    pondingEntry = pond;
    soil.ponding = grids[pond].grid;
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
    for (const auto& [stem, check] : kLayerGridChecks)
      if (const int index = FindGrid(Numbered(stem, l)); index > 0) RequireGridValues(index, check);
}

void gwflowclass::LookUpGrids() {
  soil.elevation = grids[RequireGrid("[elevation_model]")].grid;
  RequireGrid("groundwater_recharge");
  distanceEntry = RequireGrid("groundwater_distance");
  soil.distance = grids[distanceEntry].grid;
  RequireGrid("soil_types");
  baseflowEntry = RequireGrid("baseflow");
  soil.baseflow = grids[baseflowEntry].grid;
  domain.nrows = nrows;
  domain.ncols = ncols;
  domain.cellsize = cellsize;
  domain.nodata = nodata;
  domain.ownRows = OwnRows(*this);
  domain.rowExtent = rowExtent;
  domain.zone = zoneGrid;
  domain.regions = mpiRegions;
  domain.rank = processNumber;
  domain.confineToZones = active == 3;
  if (FindGrid("RelCellArea") > 0) {
    domain.cellSizeX = grids[RequireGrid("CellSizeX")].grid;
    domain.cellSizeY = grids[RequireGrid("CellSizeY")].grid;
  }
  if (FindGrid("ice_firn") > 0 || FindGrid("GlacierizedCells") > 0) {
    const int g = FindGrid("GlacierizedCells");
    domain.glacier = grids[g > 0 ? g : FindGrid("ice_firn")].grid;
  }
  layers.assign(static_cast<std::size_t>(settings.layers) + 1, GroundwaterLayer{});
  for (int l = 1; l <= settings.layers; ++l) {
    GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    y.b = grids[RequireGrid(Numbered("aquifer_thickness_", l))].grid;
    y.kx = grids[RequireGrid(Numbered("gw_k_x_", l))].grid;
    y.ky = grids[RequireGrid(Numbered("gw_k_y_", l))].grid;
    y.s = grids[RequireGrid(Numbered("gw_storage_coeff_", l))].grid;
    y.fixH = grids[RequireGrid(Numbered("gw_boundary_fix_h_", l))].grid;
    y.fixQ = grids[RequireGrid(Numbered("gw_boundary_fix_q_", l))].grid;
  }
  for (int l = 1; l < settings.layers; ++l)
    layers[static_cast<std::size_t>(l)].kolmation =
        grids[RequireGrid(Numbered("gw_kolmation_", l))].grid;
  storageCoefficientEntry = FindGrid("gw_storage_coeff_1");
  if (FindGrid("PermafrostThawDepth") > 0 && FindGrid("SnowFreeDaysGrid") > 0 &&
      FindGrid("ThawCoeffPermaFrost") > 0) {
    thawEntry = FindGrid("PermafrostThawDepth");
  } else if (FindGrid("ThawDepthTMod") > 0) {
    thawEntry = FindGrid("ThawDepthTMod");
    frozenEntry = RequireGrid("frozenSoilInGroundwater");
    frozen.frozenDepth = grids[frozenEntry].grid;
  }
  if (thawEntry > 0) frozen.thawDepth = grids[thawEntry].grid;
  frozen.scaling = settings.frozenDepthScaling;
  if (FindGrid("SurfStorSiltingUp") > 0 && FindGrid("DirectRunoffSiltingUp") <= 0)
    soil.silting = grids[FindGrid("SurfStorSiltingUp")].grid;
}

void gwflowclass::LimitLayerOneThickness() {
  const Grid b = layers[1].b;
  const Grid soilTypes = grids[FindGrid("soil_types")].grid;
  for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
    const RowRange cols = domain.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!domain.Own(r, c)) continue;
      const double code = soilTypes[r][c];
      const bool known = b[r][c] > nodata && code > nodata && soilTypeTable && code >= 1 &&
                         code < static_cast<double>(soilTypeTable->size());
      b[r][c] = known ? (*soilTypeTable)[static_cast<std::size_t>(code)].totalDepth : nodata;
    }
  }
  MPIExchangeHaloGrid(FindGrid("aquifer_thickness_1"), nullptr);
}

Grid gwflowclass::NewGrid(double value) {
  const RowRange rows = OwnRows(*this, true);
  Grid g = matrix(rows.first, rows.last, 1, ncols, nrows);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) g[r][c] = value;
  return g;
}

int gwflowclass::LayerEntry(int l, Grid GroundwaterLayer::*grid) const {
  if (grid == &GroundwaterLayer::h) return firstEntry + 2 * (l - 1);
  if (grid == &GroundwaterLayer::o) return firstEntry + 2 * (l - 1) + 1;
  static constexpr Grid GroundwaterLayer::*kOrder[kGridsPerLayer] = {
      &GroundwaterLayer::p,       &GroundwaterLayer::x,       &GroundwaterLayer::tx,
      &GroundwaterLayer::ty,      &GroundwaterLayer::qx,      &GroundwaterLayer::qy,
      &GroundwaterLayer::balance, &GroundwaterLayer::leakage, &GroundwaterLayer::top};
  int k = 0;
  while (kOrder[k] != grid) ++k;
  return firstEntry + 2 * settings.layers + kGridsPerLayer * (l - 1) + k;
}

void gwflowclass::RegisterLayerGrids() {
  firstEntry = FirstFreeGridEntry();
  const int n = settings.layers;
  if (firstEntry <= 0 || firstEntry + (2 + kGridsPerLayer) * n - 1 > GridRegistry::kLastEntry)
    Fatal(*log, error_code::kNoFreeEntry, "no free grid (gridmaxanzahl must be larger than ", 1000,
          ")!\n");
  const RowRange rows = OwnRows(*this, true);
  const RowRange own = OwnRows(*this);
  for (int l = 1; l <= n; ++l) {
    GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
    const GroundwaterLayerFiles& f = settings.files[static_cast<std::size_t>(l)];
    for (Grid GroundwaterLayer::*g :
         {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p, &GroundwaterLayer::x,
          &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
          &GroundwaterLayer::qy, &GroundwaterLayer::balance, &GroundwaterLayer::leakage,
          &GroundwaterLayer::top})
      y.*g = NewGrid(nodata);
    const std::string old = Numbered("gw_head_old_old_", l);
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
  for (int l = 1; l <= n; ++l) InitialiseLayerGrids(l);
  for (int l = 1; l <= n; ++l)
    ExchangeLayer(l, {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p,
                      &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
                      &GroundwaterLayer::qy, &GroundwaterLayer::top});
}

void gwflowclass::ReadHeadGrid(const std::string& fileName, Grid target) {
  Grid read = nullptr;
  const RowRange held = ReadGrid(fileName, read, 0, true, true, 0.0, false, false, false, true);
  const RowRange own = domain.ownRows;
  for (int r = std::max(held.first, own.first); r <= std::min(held.last, own.last); ++r)
    for (int c = 1; c <= ncols; ++c) target[r][c] = read[r][c];
  FreeMatrix(read, held.first, held.last, 1, ncols, nrows);
}

void gwflowclass::InitialiseLayerGrids(int l) {
  GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterLayerFiles& f = settings.files[static_cast<std::size_t>(l)];
  if (settings.readGrids == 1) {
    ReadHeadGrid(f.head, y.h);
    ReadHeadGrid(f.headOld, y.o);
  }
  const GroundwaterLayer* above = l > 1 ? &layers[static_cast<std::size_t>(l - 1)] : nullptr;
  for (int r = domain.ownRows.first; r <= domain.ownRows.last; ++r) {
    const RowRange cols = domain.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!domain.Own(r, c)) {
        if (settings.readGrids != 1) y.h[r][c] = y.o[r][c] = nodata;
        continue;
      }
      if (settings.readGrids != 1) y.h[r][c] = y.o[r][c] = GroundwaterCells::TableHead(soil, r, c);
      y.p[r][c] = y.x[r][c] = y.h[r][c];
      const double distance = soil.distance[r][c];
      y.tx[r][c] = (y.b[r][c] + distance) * y.kx[r][c];
      y.ty[r][c] = (y.b[r][c] + distance) * y.ky[r][c];
      y.qx[r][c] = y.qy[r][c] = y.balance[r][c] = y.leakage[r][c] = 0;
      y.top[r][c] =
          above ? above->top[r][c] - above->b[r][c] : GroundwaterCells::Surface(soil, r, c);
    }
  }
}

void gwflowclass::ExchangeLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> list) {
  if (processCount <= 1) return;
  Parallel::RequestList requests;
  PostLayer(l, list, requests);
  requests.WaitAll();
}

void gwflowclass::PostLayer(int l, std::initializer_list<Grid GroundwaterLayer::*> list,
                            Parallel::RequestList& requests) {
  if (processCount <= 1) return;
  for (Grid GroundwaterLayer::*g : list)
    MPIPostHaloGrid(LayerEntry(l, g), layers[static_cast<std::size_t>(l)].*g, requests);
}

bool gwflowclass::OwnsControlCell() const {
  const int r = settings.controlRow, c = settings.controlColumn;
  if (r < 1) return false;
  if (!mpiRegions) return true;
  return r >= domain.ownRows.first - 1 && r <= domain.ownRows.last + 1 && mpiRegions[r] &&
         mpiRegions[r][c] == processNumber;
}

void gwflowclass::CreateControlPoint() {
  if (!OwnsControlCell()) return;
  controlPoint = std::make_unique<ControlPointBuffer>(settings.controlPointFile, settings.layers);
  controlPoint->CreateFile(*log, settings.controlRow, settings.controlColumn);
}

void gwflowclass::ReadLakeSection(const std::string& section) {
  if (FindGrid("lake_codes") <= 0) {
    *log << "INFO: no LAKE-grid was found in " << name << "\n"
         << "Lake modelling is switched off for " << name << ".\n"
         << "[end-entry]";
    return;
  }
  const std::string path = controlFilePath;
  if (!controlFile.Open(path)) FatalOpen(*log, error_code::kControlFileOpen, path);
  SeekSection(section, true);
  ReadParameterLine(controlFile, lakeSwitch, "flow control parameter for ");
  if (hruSwitch != 0) lakeSwitch = 0;
  if (lakeSwitch == 0) {
    controlFile.Close();
    return;
  }
  const char* rule = "\n\n=======================================\n";
  if (settings.pondFlag != 1) {
    controlFile.Close();
    Fatal(*log, error_code::kLakeSetting, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n", "Error in initialization method for ", section, ".\n",
          "pond_use must be set in ", name, "\n", "for using the ", section, rule);
  }
  ReadParameterLine(controlFile, lakeMethod, "initialization method for ");
  controlFile.Close();
  lakeCodes = grids[FindGrid("lake_codes")].grid;
  const int pond = FindGrid("ponding_storage");
  if (pond <= 0)
    Fatal(*log, error_code::kControlFileOpen, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n", "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
          "\nboth grids must be present.", rule);
  pondingEntry = pond;
  soil.ponding = grids[pond].grid;
  if (lakeMethod != 1 && lakeMethod != 2)
    Fatal(*log, error_code::kLakeSetting, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
          "Lake initialization method (", lakeMethod, ") not valid.\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
          "will be set to 0.", rule);
  if (lakeMethod == 2) LiftLakeSurfaces();
}

void gwflowclass::LiftLakeSurfaces() {
  // The unsaturated zone measured the table of a lake cell from its surface
  // before lowering the elevation model by the lake's storage.
  const int entry = FindGrid("max_ponding_storage");
  if (entry <= 0) return;  // nothing was lowered
  const Grid maxPonding = grids[entry].grid;
  soil.surfaceLift = NewGrid(0.0);
  const RowRange own = OwnRows(*this);
  for (int r = own.first; r <= own.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (domain.Own(r, c) && lakeCodes[r][c] != nodata && lakeCodes[r][c] >= 0)
        soil.surfaceLift[r][c] = maxPonding[r][c] / 1000.0;
}

int gwflowclass::SetRiverflowTable(RiverflowEntry* table) {
  if (active) riverflowTable = table;
  return active;
}

int gwflowclass::SetTotalRunoffArray(double** runoff) {
  if (active) totalRunoff = runoff;
  return active;
}

void gwflowclass::Cleanup() {
  if (active) {
    if (controlPoint && initialised) controlPoint->Append(*log);
    controlPoint.reset();
    for (int l = 1; l < static_cast<int>(layers.size()); ++l) {
      GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
      const RowRange rows = OwnRows(*this, true);
      for (Grid GroundwaterLayer::*g :
           {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p, &GroundwaterLayer::x,
            &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
            &GroundwaterLayer::qy, &GroundwaterLayer::balance, &GroundwaterLayer::leakage,
            &GroundwaterLayer::top}) {
        if (!(y.*g)) continue;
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
  modelobject::Cleanup();
}
