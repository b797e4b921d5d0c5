/*
 * Builds the interception module and takes it down again. The constructor reads the control
 * section, looks up the grids that other modules provide, and creates the module's own storage,
 * evaporation and throughfall grids with their statistics tables. InitTracers comes later and
 * relies on the settings read by then. Entry 0 of layer_ stands for the whole canopy and the
 * entries 1 to layers_ for its layers, an indexing that the step and the state block share. Errors
 * raised during set-up reach the caller through an errorWord.
 */
#include "vertical/interzep.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/string_tools.h"
#include "framework/value_meaning.h"

namespace {

// The base class takes the module name in its constructor, before this class's body can run, so
// the name is put into a copy of the arguments.
SubModelArgs InterceptionArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = interzeptionsmodellklasse::kModuleName;
  return own;
}

// Layer 0 keeps the file name from the control file; the other layers get a name derived from it
// and their number.
std::string LayerName(const std::string& file, int l) {
  return l == 0 ? file : LayerFileName(file, l);
}

}  // namespace

// The ports are opened even if the module is inactive or SetUp fails. Their functions run later
// and ask the object then, so "interception_first" answers from the settings held at that moment.
interzeptionsmodellklasse::interzeptionsmodellklasse(int& errorWord, const SubModelArgs& args,
                                                     StatisticsEntry* statisticsRegistry,
                                                     int statisticsCapacity)
    : teilmodellklasse(InterceptionArgs(args)) {
  WatchFloatingPointErrors();
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [&] { SetUp(statisticsRegistry, statisticsCapacity); });
}

void interzeptionsmodellklasse::OpenPorts() {
  Offer<bool>("interception_first", [this] { return InterceptionFirst(); });
  // The block holds the canopy's solutes: read once the tracers are set up.
  Accept<StateFile>(
      "state_file", [this](StateFile s) { ReadState(s.name, s.readMode); },
      PortReadiness::kAfterTracers);
}

// The order matters: LinkGrids needs the layer count and the method, and RegisterLayer needs the
// layers that LinkGrids creates and the cell areas that MakeTable passes on. An inactive module,
// or one without a registry, sets up nothing.
void interzeptionsmodellklasse::SetUp(StatisticsEntry* registry, int capacity) {
  if (active == 0 || !HasRegistry()) return;
  *log << "file "
       << "interzep"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  FindExchangeGrids();
  const MultilayerLanduseTable* table = multilayerLanduseTable;
  // The layer count comes from entry 1 of the multilayer table and holds for the whole model.
  // Without a table, or with one that has no entry 1, the canopy has one layer.
  layers_ = table && table->size() > 1 ? (*table)[1].layerCount : 1;
  settings_ = ReadSection();
  controlFile.Close();
  LookUpTogether([this] { LinkGrids(); });
  if (!relCellArea)
    if (const GridView h = FindDeclared("RelCellArea")) SetRelCellArea(h.Data());
  for (int l = 0; l <= layers_; ++l) RegisterLayer(l, registry, capacity);
  // "GlacierizedCells" is preferred to "ice_firn". With neither, no cell gets a glacier share.
  if (const GridView h = FindDeclared("GlacierizedCells"))
    glacier = h.Data();
  else if (const GridView i = FindDeclared("ice_firn"))
    glacier = i.Data();
}

// The reads follow the lines of the section, so their order is the file format: moving one would
// assign the values that follow to the wrong settings.
InterceptionSettings interzeptionsmodellklasse::ReadSection() {
  InterceptionSettings s;
  ControlFile& f = controlFile;
  ReadParameterLine(f, s.method, " method for ");
  // An unknown method is reported but does not stop the run; Evaporate then takes its default
  // branch and evaporates nothing.
  if (s.method != 1 && s.method != 2 && s.method != 11 && s.method != 12)
    WarnValueMeaning(*log, "method", name, s.method, "1, 2, 11 or 12",
                     s.RunsBeforeSnow()
                         ? "no interception evaporation, the storage only fills and spills; "
                           "interception runs before snow"
                         : "no interception evaporation, the storage only fills and spills");
  const auto family = [&](InterceptionOutput& o, const char* grid, const char* code,
                          const char* statistics) {
    ReadParameterLine(f, o.gridFile, grid);
    ReadParameterLine(f, o.writeCode, code, ValueCheck::WriteCode());
    ReadParameterPair(f, o.statisticsFile, o.statisticsCode, statistics);
  };
  family(s.throughfall, "name outflow grid for ", "write code outflow grid for ",
         "name outflow statistics file for ");
  family(s.evaporation, "name potential interception evaporation grid for ",
         "write code potential interception evaporation grid for ",
         "name potential interception statistics file for ");
  family(s.storage, "name interception storage grid for ",
         "write code interception storage grid for ",
         "name interception storage statistics file for ");
  // A negative capacity would hand out water the canopy never held.
  ReadParameterLine(f, s.maxThickness,
                    "parameter interception storage maximum water layer thickness for ",
                    ValueCheck::AtLeast(0));
  ReadParameterLine(f, s.readGrid, "readgrid parameter for ");
  return s;
}

// Sizes layer_ and fills in the grids that the step reads. The required grids are looked up by
// name and layer number, such as "landuse1" or "pot_transpiration0".
void interzeptionsmodellklasse::LinkGrids() {
  const auto require = [&](const std::string& n) { return RequireDeclared(n).Data(); };
  layer_ = std::vector<Layer>(static_cast<std::size_t>(layers_) + 1);
  for (int l = 0; l <= layers_; ++l) {
    Layer& g = layer_[static_cast<std::size_t>(l)];
    const std::string n = std::to_string(l);
    // Layer 0 is the total and has no vegetation of its own, so these three stay unset and
    // Capacity must not be called for it.
    if (l > 0) {
      g.landuse = require("landuse" + n);
      g.leafArea = require("leaf_area_index" + n);
      g.cover = require("vegetation_coverage_degree" + n);
    }
    // Writable, because Evaporate takes the energy it uses out of the potential transpiration, in
    // the layer and in the total.
    g.transpiration = RequireWritable("pot_transpiration" + n).Data();
    g.potentialInterception = require("potential_InterceptionEvap" + n);
  }
  // After snow the snow cover's outflow is the water that comes down, for
  // every method: its snowfall has already gone into the pack.
  input = settings_.RunsBeforeSnow()
              ? require("precipitation")
              : RequireOneOfDeclared("snowcover_outflow", "precipitation").Data();
}

// With readGrid 1 the storage starts from its file; the two fluxes are made new in any case, as
// they are results of a step.
void interzeptionsmodellklasse::RegisterLayer(int l, StatisticsEntry* registry, int capacity) {
  Layer& g = layer_[static_cast<std::size_t>(l)];
  const InterceptionSettings& s = settings_;
  MakeFamily(g.storage, s.storage, l, "interception_storage", s.readGrid == 1);
  MakeFamily(g.evaporation, s.evaporation, l, "interception_evaporation", false);
  MakeFamily(g.throughfall, s.throughfall, l, "throughfall", false);
  MakeTable(g.evaporation, s.evaporation, l, "interception_evaporation_in_mm_layer_", registry,
            capacity);
  MakeTable(g.storage, s.storage, l, "interception_storage_in_mm_layer_", registry, capacity);
  MakeTable(g.throughfall, s.throughfall, l, "throughfall_in_mm_layer_", registry, capacity);
}

// Creates or reads one grid and registers it under its base name and layer number, such as
// "throughfall0". A new grid starts at 0 in the basin and at nodata outside it.
void interzeptionsmodellklasse::MakeFamily(Family& f, const InterceptionOutput& o, int l,
                                           const std::string& internalBase, bool fromFile) {
  f.entry = FirstFreeGridEntry();
  // Entry 0 means that the registry is full, which is also why ReleaseFamily takes 0 as "nothing
  // registered".
  if (f.entry == 0) Fatal(*log, error_code::kNoFreeEntry, "no free grid left", 1000);
  const std::string file = LayerName(o.gridFile, l);
  const RowRange rows = OwnRows(*this);
  f.read = fromFile;
  if (fromFile) {
    // The rows that ReadGrid returns are kept, since the grid must later be freed with the range
    // it was allocated with.
    const RowRange held = ReadGrid(file, f.grid, 1, true, true, 0.0, true, false, false, false);
    f.firstRow = held.first;
    f.lastRow = held.last;
  } else {
    f.firstRow = rows.first;
    f.lastRow = rows.last;
    f.grid = NewCellGrid(rows);
    for (int r = f.firstRow; r <= f.lastRow; ++r) {
      const RowRange columns = StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c)
        f.grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0.0;
    }
  }
  RegisterGrid(f.entry, file, f.grid, nullptr, 1, internalBase + std::to_string(l), o.writeCode,
               f.firstRow, f.lastRow);
}

void interzeptionsmodellklasse::MakeTable(Family& f, const InterceptionOutput& o, int l,
                                          const std::string& label, StatisticsEntry* registry,
                                          int capacity) {
  // The table gets its own copy of the zone records with the sums cleared, so that the families do
  // not add into one another. The records run from 0 to nzones: 3 zones make 4 records.
  f.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : f.zones) z.n = z.sx = 0;
  std::string file = LayerName(o.statisticsFile, l);
  int failure = 0;
  f.table = std::make_unique<zonalstatistic>(failure, log, registry, capacity, relCellArea, nrows,
                                             ncols, f.zones.data(), nzones, o.statisticsCode, 5,
                                             file, outputDirectory, listedZoneCount, listedZones);
  // The int is thrown inside SetUp, where CatchIntoErrorWord turns it into the caller's errorWord.
  if (failure != 0) throw failure;
  f.table->WriteHeader(label + std::to_string(l) + "_", name, registry, capacity);
}

// The base class goes first, because the loop below uses its tracerCount. The solutes' storage
// follows the same readGrid switch as the water, so both start from files or neither does.
void interzeptionsmodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                            StatisticsEntry* registry, int capacity) {
  if (active == 0) {
    errorWord = 0;
    return;
  }
  // The solutes of the canopy store are state like the store itself.
  teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
  tracerStates.SetUp(errorWord, registry, capacity, settings_.readGrid == 1);
  if (errorWord != 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    // Tracers are counted from 1; entry 0 stays null.
    tracerInput.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    LookUpTogether([this] {
      for (int t = 1; t <= tracerCount; ++t) {
        const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
        // Before snow the rain brings the solutes, not the snow cover's
        // outflow, which this step has not yet made.
        tracerInput[static_cast<std::size_t>(t)] =
            settings_.RunsBeforeSnow()
                ? RequireOneOfDeclared(head + "irrigation", head + "input").Data()
                : RequireOneOfDeclared(head + "snow_model", head + "irrigation", head + "input")
                      .Data();
      }
    });
  });
}

// The entries of tracerInput point to grids that other modules own, so the vector is cleared and
// no grid is freed through it.
void interzeptionsmodellklasse::FreeTracers() {
  if (active == 0) return;
  tracerStates.Free();
  teilmodellklasse::FreeTracers();
  tracerInput.clear();
}

// The tables are checked for null because a set-up that failed halfway leaves some families
// without one.
void interzeptionsmodellklasse::FlushStatistics() {
  if (active == 0) return;
  for (const Layer& g : layer_)
    for (const Family* f : {&g.evaporation, &g.throughfall, &g.storage})
      if (f->table) f->table->FlushRows();
  for (const TracerState& t : tracerStates.States())
    if (t.statistic) t.statistic->FlushRows();
}

// A grid must be freed by the counterpart of what made it: FreeMatrix after ReadGrid, FreeCellGrid
// after NewCellGrid. The table is finished before it is destroyed. Entry, grid and table are reset
// at the end, so a second call finds nothing to release.
void interzeptionsmodellklasse::ReleaseFamily(Family& f) {
  if (f.table) f.table->Finish();
  f.table.reset();
  if (f.entry > 0) {
    if (f.read)
      FreeMatrix(f.grid, f.firstRow, f.lastRow, 1, ncols, nrows);
    else
      FreeCellGrid(f.grid, {f.firstRow, f.lastRow});
    ReleaseGrid(f.entry);
  }
  f.entry = 0;
  f.grid = nullptr;
}

// An inactive module has no layers to give back, but the base clean-up runs for it too.
void interzeptionsmodellklasse::Cleanup() {
  if (active != 0) {
    for (Layer& g : layer_)
      for (Family* f : {&g.evaporation, &g.storage, &g.throughfall}) ReleaseFamily(*f);
    layer_.clear();
  }
  modelobject::Cleanup();
}
