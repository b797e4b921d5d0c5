/*
 * Sets up the snow model, couples it to the other modules and takes it down again. The constructor
 * opens the ports first, then an active model reads its settings, finds its input grids by name,
 * creates or adopts its state grids and builds the glacier, permafrost and slide parts. Later the
 * ports take in what other modules hand over, such as the precipitation choice, the layered pack
 * and the soil's ponding. Grids made here are noted in ownedGrids with their rows and kind of
 * allocation, and Cleanup frees them from that list. Much of the order is binding: the settings
 * decide which tables and grids exist, and the slides need both the snow grids and the glacier
 * state.
 */
#include "snow/snowmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/broadcast_text.h"
#include "framework/cell_loop.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/input_file.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "framework/text_file.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_state.h"
#include "snow/permafrost_state.h"
#include "snow/snow_dump.h"
#include "snow/snow_glacier_host.h"
#include "snow/snow_slide_step.h"
#include "submodel_base/lake_settings.h"
#include "submodel_base/soil_model_zones.h"

namespace {

// A free function because it runs in the constructor's initialiser list, before the base object
// exists. It changes a copy, so the caller's arguments keep their own module name and sub-step
// count.
SubModelArgs SnowArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = schneemodellklasse::kModuleName;
  own.subStepCount = 1;
  own.sectionRequired = true;
  return own;
}

using enum GridDeclaration::Use;

// Optional here does not mean that a run can do without the grid: the need often depends on the
// settings, and LookUpGrids then demands it. Wind speed, for example, is optional in this list but
// required by a method that is not a degree-day one. A star stands for a varying part of the name,
// as in landuse2 or slidefraction3. A grid looked up under a new name needs its entry here or in
// kThroughfall.
constexpr GridDeclaration kGrids[] = {
    // The set-up's grids and the meteorological input.
    {kRequires, "[zone_grid]", "-"},
    {kRequires, "[elevation_model]", "m"},
    {kRequires, "zonegrid_soilmodel", "-"},
    // Snow changes the albedo of the cells it covers.
    {.use = kRequires, .name = "albedo", .unit = "-", .rewrites = true},
    {kRequires, "landuse1", "-"},
    {kOptional, "landuse*", "-"},
    {kOptional, "HydrologicResponseUnits", "-"},
    {kOptional, "MasterHydrologicResponseUnits", "-"},
    // Snow adds what its slides deposit.
    {.use = kOptional, .name = "precipitation", .unit = "mm", .rewrites = true},
    {kOptional, "corr_temperature", "degC"},
    {kOptional, "temperature", "degC"},
    {kOptional, "temperature_14", "degC"},
    {kOptional, "temperature_night", "degC"},
    {kOptional, "wind_speed", "m/s"},
    {kOptional, "vapor_pressure", "hPa"},
    {kOptional, "air_humidity", "-"},
    {kOptional, "cloudiness", "-"},
    {kOptional, "AspectCorrectedGlobalRadiation", "Wh/m2"},
    {kOptional, "global_radiation", "Wh/m2"},
    {kOptional, "Ieff_max", "Wh/m2"},
    {kOptional, "surfacetemperature", "degC"},
    // The energy-balance methods write the pack's evaporation.
    {.use = kOptional, .name = "snow_evaporation", .unit = "mm", .rewrites = true},
    {kOptional, "deposition_index", "-"},
    {kOptional, "slope_angle", "deg"},
    {kOptional, "slidefraction*", "-"},
    {kOptional, "max_deposition", "mm"},
    {kOptional, "lake_codes", "-"},
    // The soil's ponding and layered pack of the step before.
    {kOptional, "ponding_storage", "mm", CouplingKind::kGrid, StepPhase::kSnow, true},
    {kOptional, "ponding_storage_top", "mm", CouplingKind::kGrid, StepPhase::kSnow, true},
    {kOptional, "concflux_tracer_*_irrigation|concflux_tracer_*_input", "-"},
    {kProvides, "concstor_tracer_*_snow_model", "-"},
    {kProvides, "concflux_tracer_*_snow_model", "-"},
    // The unsaturated zone's layered snow pack.
    // The unsaturated zone's layered snow pack, which the snow step adds to
    // and takes from.
    {kOptional, "SnowWaterEquivalentSolid", "mm", CouplingKind::kGrid, StepPhase::kSnow, true,
     false, true},
    {kOptional, "SnowWaterEquivalentLiquid", "mm", CouplingKind::kGrid, StepPhase::kSnow, true,
     false, true},
    {kOptional, "upperIndexSnow", "-", CouplingKind::kGrid, StepPhase::kSnow, true, false, true},
    {kOptional, "SnowLayerThickness", "m", CouplingKind::kGrid, StepPhase::kSnow, true, false,
     true},
    {kOptional, "SnowDensity", "kg/m3", CouplingKind::kGrid, StepPhase::kSnow, true, false, true},
    {kOptional, "Temperature_Stack_Snow", "degC", CouplingKind::kGrid, StepPhase::kSnow, true,
     false, true},
    // The snow pack.
    {kProvides, "snowstorage_solid", "mm"},
    {kProvides, "snowstorage_liquid", "mm"},
    {kProvides, "snow_storage_total", "mm"},
    {kProvides, "days_snow", "d"},
    {kProvides, "snow_age", "d"},
    {kProvides, "snowtemp", "K"},
    {kProvides, "surftemp", "K"},
    {kProvides, "EnergyBalance", "W/m2"},
    {kProvides, "input_mass", "mm"},
    {kProvides, "mobile_mass", "mm"},
    {kProvides, "deposition", "mm"},
    {kProvides, "snow_fraction", "-"},
    {kProvides, "rain_fraction", "-"},
    {kProvides, "snowcover_outflow", "mm"},
    {kProvides, "melt_from_snowcover", "mm"},
    // Glaciers.
    {kOptional, "ice_firn", "-"},
    // Dynamic glaciers change the glacier fraction and codes.
    {.use = kOptional, .name = "GlacierizedCells", .unit = "-", .rewrites = true},
    {.use = kOptional, .name = "GlacierCodes", .unit = "-", .rewrites = true},
    {kOptional, "debris_on_glaciers", "-"},
    {kProvides, "melt_from_firn", "mm"},
    {kProvides, "melt_from_ice", "mm"},
    {kProvides, "SolidSnowStorage_onGlacier", "mm"},
    {kProvides, "LiquidSnowStorage_onGlacier", "mm"},
    {kProvides, "TotalSnowStorage_onGlacier", "mm"},
    {kProvides, "GlacierMassBalance", "mm"},
    {kProvides, "OldGlacierMassBalance", "mm"},
    {kProvides, "GlacierizedCellsOld", "-"},
    {kProvides, "GlacierCodesOld", "-"},
    {kProvides, "SnowMelt_onGlacier", "mm"},
    {kProvides, "SnowEvaporation_onGlacier", "mm"},
    {kProvides, "firn_WE_stack", "mm"},
    {kProvides, "snowtemp_onGlacier", "K"},
    {kProvides, "surftemp_onGlacier", "K"},
    {kProvides, "EnergyBalance_onGlacier", "W/m2"},
    // Permafrost.
    {kOptional, "ThawCoeffPermaFrost", "-"},
    // The thaw depth, which limits the roots.
    {.use = kOptional, .name = "PermafrostThawDepth", .unit = "m", .rewrites = true},
    {.use = kOptional, .name = "root_depth1", .unit = "m", .rewrites = true},
    {kProvides, "SnowFreeDaysGrid", "d"},
    {kProvides, "SnowCoverDaysGrid", "d"},
    // Handed over by the set-up's wiring.
    {kProvides, "snow_method", "int", CouplingKind::kValue},
    {kOptional, "radiation_correction", "-"},
    {kOptional, "interception_first", "bool", CouplingKind::kValue},
    {kOptional, "heat_transfer", "bool", CouplingKind::kValue},
    {kOptional, "layered_snow", "bool", CouplingKind::kValue},
    {kOptional, "snow_type_table", "const SoilTypeTable*", CouplingKind::kTable},
    {kOptional, "fresh_snow_temperature_offset", "double", CouplingKind::kValue},
    {kOptional, "soil_total_runoff", "double**", CouplingKind::kArray},
    {.use = kOptional,
     .name = "glacier_outflow",
     .unit = "double*",
     .kind = CouplingKind::kArray,
     .fills = true},
    {kOptional, "state_file", "StateFile", CouplingKind::kStateName},
};

}  // namespace

// The ports are opened whether or not the model is active, so their handlers must themselves cope
// with an inactive model. SetUp and the lake section run inside CatchIntoErrorWord because both
// can fail, for instance by the int that CreateZoneTable throws.
schneemodellklasse::schneemodellklasse(int& errorWord, const SnowModelArgs& args)
    : teilmodellklasse(SnowArgs(args.base)),
      statisticsRegistry(args.statisticsRegistry),
      statisticsCapacity(args.statisticsCapacity) {
  WatchFloatingPointErrors();
  const DumpOptions& dump = args.base.dump;
  SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active != 0) SetUp();
    // Read for an inactive snow model too. It follows SetUp, which has closed the control file
    // after its own settings, and closes the file again when it has looked for the section.
    ReadLakeSection("[lake_model]");
  });
}

// The lambdas keep this and run only when a value is asked for or handed over, so they see the
// members as they are then. The model must therefore outlive its ports.
void schneemodellklasse::OpenPorts() {
  // The grid is fetched at the time of asking: at this point in the constructor RegisterGrids has
  // not yet set the solid storage.
  Offer<Grid>("snowstorage_solid", [this] { return GetSolidSnowStorageGrid(); });
  Offer<int>("snow_method", [this] { return GetActiveMethod(); });
  Accept<ConstGrid>("radiation_correction", [this](ConstGrid g) { SetRadiationCorrectionGrid(g); });
  Accept<bool>("interception_first", [this](bool first) { SelectPrecipitationGrid(first); });
  // Taken in the order declared: the layers link the temperature stack with
  // heat transfer on, and the offset completes the layered snow pack.
  Accept<bool>("heat_transfer", [this](bool on) { SetHeatTransferActive(on ? 1 : 0); });
  // Only stored, like the type table below. Both reach AttachSnowLayerStacks when the offset
  // arrives, so a value handed over after the offset would miss that call.
  Accept<bool>("layered_snow", [this](bool on) { handedLayeredSnow_ = on ? 1 : 0; });
  Accept<const SoilTypeTable*>("snow_type_table",
                               [this](const SoilTypeTable* t) { handedSnowTypes_ = t; });
  Accept<double>("fresh_snow_temperature_offset", [this](double offset) {
    AttachSnowLayerStacks(handedLayeredSnow_, handedSnowTypes_, offset);
  });
  Accept<ConstGrid>("soil_total_runoff", [this](ConstGrid q) {
    if (active > 0) SetTotalRunoffArray(q);
  });
  // A lake's snow falls on the soil's ponding.
  Accept<ConstGrid>("ponding_storage", [this](ConstGrid g) { TakeSoilPonding(g); });
  // The glaciers' outflow goes into the soil's array.
  AcceptWritable<double*>("glacier_outflow", [this](double* outflow) {
    // A null array is passed over, and the glacier part keeps whatever target it had.
    if (active > 0 && outflow) SetGlacierOutflowArray(outflow);
  });
  // Like every module's block, read after its tracer set-up.
  Accept<StateFile>(
      "state_file",
      [this](StateFile s) {
        if (active > 0) ReadSnowState(s.name ? *s.name : std::string(), s.readMode);
      },
      PortReadiness::kAfterTracers);
}

// Frees none of the raw matrices in ownedGrids by itself; that is Cleanup's work, which also
// finishes the tables.
schneemodellklasse::~schneemodellklasse() = default;

// Interception's throughfall comes down on the snow only when interception
// runs first.
constexpr GridDeclaration kThroughfall[] = {
    {.use = kOptional, .name = "throughfall0", .unit = "mm", .rewrites = true}};
constexpr auto kGridsInterceptionFirst = JoinedDeclarations(kGrids, kThroughfall);

// The answer changes with interceptionFirst: throughfall0 is listed only once the flag is set.
// Code that looks up the throughfall must set the flag first.
std::span<const GridDeclaration> schneemodellklasse::DeclaredGrids() const {
  if (interceptionFirst) return kGridsInterceptionFirst;
  return kGrids;
}

// The steps build on one another. The settings come before the tables and grids they select,
// RegisterGrids before the slides that find the mass grids by name, and the glacier part before
// the slides that read its state. A step moved forward would work with null pointers or default
// settings.
void schneemodellklasse::SetUp() {
  *log << "file snowmod, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  ConstGrid subbasins = nullptr;
  std::vector<ZoneRecord> subbasinZones;
  std::vector<int> subbasinMap;
  int largestCode = 0;
  int subbasinCount = 0;
  // Fills the four results by reference. The zones and the map are moved into the glacier part
  // further down, so they must not be read after that call.
  SoilModelZoneRanking(*this).Rank(subbasins, subbasinZones, subbasinMap, subbasinCount,
                                   largestCode);
  glacierPart.SetSubbasinCount(subbasinCount);
  if (!mpiRegions) FindExchangeGrids();
  settings = ReadSnowSettings(*this);
  controlFile.Close();
  CreateTables();
  // Splits the range of the melt factor into its middle and half its width. With RMFMAX 3 and
  // RMFMIN 1 the mean is 2 and the amplitude 1, so mean plus or minus amplitude gives back 3 and
  // 1.
  meltFactorMean = (settings.RMFMAX + settings.RMFMIN) / 2;
  meltFactorAmplitude = (settings.RMFMAX - settings.RMFMIN) / 2;
  LookUpTogether([this] { LookUpGrids(); });
  RegisterGrids();
  // Either grid is enough to switch the glacier part on. Without both, its State is expected to be
  // null, and SetUpSlides then leaves out the glacier packs.
  if (FindDeclared("ice_firn") || FindDeclared("GlacierizedCells"))
    glacierPart.SetUp(SnowGlacierHost(*this), subbasins, std::move(subbasinZones),
                      std::move(subbasinMap));
  // Permafrost needs both the coefficient and the thaw depth; with only one of them the permafrost
  // pointer stays empty, and the users of it test for that.
  if (FindDeclared("ThawCoeffPermaFrost") && FindDeclared("PermafrostThawDepth")) SetUpPermafrost();
  // Slides are left out when the run works on response units, even if the settings ask for them.
  if (settings.Slides() && hruSwitch == 0) SetUpSlides();
  RaiseRainThreshold(settings, *log);
  SetInitialised(0);
  if (hruSwitch != 0) {
    // Grids already handed to the model take precedence. Only when one is missing is it looked up
    // by name, and then it is required although the declaration calls it optional.
    const ConstGrid units = hruGrid ? hruGrid : RequireDeclared("HydrologicResponseUnits").Data();
    const ConstGrid masters =
        masterHruGrid ? masterHruGrid : RequireDeclared("MasterHydrologicResponseUnits").Data();
    SetHruGrids(units, masters);
  }
  // Has to follow every step that registers a grid, since it collects only what the registry
  // already holds.
  FindStepOutputs();
  // Reached only when no step above has thrown, so a failed set-up leaves the flag as it was.
  setUpDone = true;
}

// Keeps bare pointers to grids that belong to other modules; none of them enters ownedGrids, so
// Cleanup does not free them. What is required follows from the method in the settings, which must
// have been read before.
void schneemodellklasse::LookUpGrids() {
  elevation = RequireDeclared("[elevation_model]").Data();
  albedo = RequireWritable("albedo").Data();
  if (const WritableGrid h = FindWritable("snow_evaporation")) snowEvaporation = h.Data();
  // Finds the largest layer count in the land use table, or 1 without a table. The vector gets one
  // place more, so that index k holds the grid landuse k and index 0 stays null. Layer counts of
  // 1, 3 and 2 give layers 3, a vector of four places and the grids landuse1 to landuse3.
  int layers = 1;
  if (multilayerLanduseTable)
    for (const auto& r : *multilayerLanduseTable) layers = std::max(layers, r.layerCount);
  landuse.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  for (int k = 1; k <= layers; ++k)
    landuse[static_cast<std::size_t>(k)] = RequireDeclared("landuse" + std::to_string(k)).Data();
  if (settings.method == 4) vapour = RequireDeclared("vapor_pressure").Data();
  if (!settings.DegreeDay()) wind = RequireDeclared("wind_speed").Data();
  temperature = RequireOneOfDeclared("corr_temperature", "temperature", "temperature_14").Data();
  // The comparison is strict: an interval of exactly 720 does without the night temperature, and
  // its pointer is not set here.
  if (timeInterval > 720) nightTemperature = RequireDeclared("temperature_night").Data();
  // Only checks that the slide grids are there, so that a missing one shows up with the other
  // lookups. SetUpSlides fetches them again to keep them.
  if (settings.Slides())
    for (const char* n :
         {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle"})
      RequireDeclared(n);
  if (settings.DepositionIndex()) depositionIndex = RequireDeclared("deposition_index").Data();
  // Everything below serves the energy balance alone; a grid needed by other methods too must be
  // looked up above this line.
  if (!settings.EnergyBalance()) return;
  cloudiness = RequireDeclared("cloudiness").Data();
  humidity = RequireDeclared("air_humidity").Data();
  radiation = RequireDeclared("AspectCorrectedGlobalRadiation").Data();
  // Optional even for the energy balance: without the grid the pointer is left as it was.
  if (const GridView h = FindDeclared("surfacetemperature")) measuredSurface = h.Data();
}

// The list names more grids than a run may have. Those of slides, energy balance or glaciers that
// were not registered give an empty handle and are skipped.
void schneemodellklasse::FindStepOutputs() {
  for (const char* n :
       {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "days_snow", "snow_age",
        "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover", "input_mass",
        "mobile_mass", "deposition", "snowtemp", "surftemp", "melt_from_firn", "melt_from_ice"})
    // A grid the set-up registered (the albedo, a state grid given as a
    // standard grid) is written by the set-up's outputs: a second output in
    // the step would add the step to its sums twice and write its files anew.
    if (const WritableGrid h = FindWritable(n); h && h.Entry().registeredBy == this)
      stepOutputs.push_back(h);
}

// Makes a working grid that no other module can find by name. Its entry number 0 in ownedGrids
// tells Cleanup to free the memory but to release no registry entry.
Grid schneemodellklasse::OwnedMatrix(double start) {
  const RowRange rows = OwnRows(*this);
  Grid g = NewCellGrid(rows);
  FillOwnRows(g, start, false);
  ownedGrids.push_back({0, g, rows.first, rows.last, true});
  return g;
}

// Valid entries are greater than 0, which leaves 0 free to mark an unregistered grid in
// ownedGrids. Fatal must not return, as no value is returned after it.
int schneemodellklasse::NextEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry,
        "no free grid left. Please contact the author to set the number of available grids to a "
        "larger number ",
        1000);
}

// Allocates, fills and registers a grid, in that order, so that the registry receives a grid whose
// cells already have values. With wholeRows the rows hold all columns from 1 to ncols; otherwise
// only the stored columns of each row.
Grid schneemodellklasse::NewGrid(const std::string& fileName, const char* internalName,
                                 int writeCode, double start, bool wholeRows) {
  const RowRange rows = OwnRows(*this);
  const int entry = NextEntry();
  Grid g = wholeRows ? matrix(rows.first, rows.last, 1, ncols, nrows) : NewCellGrid(rows);
  FillOwnRows(g, start, wholeRows);
  RegisterGrid(entry, fileName, g, nullptr, 1, internalName, writeCode, rows.first, rows.last);
  // The last value records how the memory was obtained. It must match the allocation above,
  // because Cleanup chooses between FreeCellGrid and FreeMatrix by it.
  ownedGrids.push_back({entry, g, rows.first, rows.last, !wholeRows});
  return g;
}

// Start at the valid cells, nodata at the others the grid holds.
void schneemodellklasse::FillOwnRows(Grid g, double start, bool wholeRows) const {
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    // A cell grid may hold only part of a row, so the loop must keep to its stored columns;
    // running from 1 to ncols there would write outside the row.
    const RowRange columns = wholeRows ? RowRange{1, ncols} : StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      g[r][c] = zoneGrid[r][c] == nodata ? nodata : start;
  }
}

// Gets a state grid in one of three ways. One already registered under the name is adopted as it
// stands and stays its owner's to free. Otherwise, unless readGrids is 1, a new grid begins at the
// start value. With readGrids 1 the grid is read from its file, and the start value plays no part.
Grid schneemodellklasse::StateGrid(const char* internalName, const SnowGridName& g, bool fillHoles,
                                   double start) {
  if (const WritableGrid h = FindWritable(internalName)) return h.Data();
  if (settings.readGrids != 1) return NewGrid(g.fileName, internalName, g.writeCode, start);
  return ReadOwnedGrid(internalName, g, fillHoles ? 1 : 0, true);
}

// Reads a grid from its file, registers it and notes it for Cleanup. The row range comes from the
// reader and is stored with the grid, since the same rows are needed to free it.
Grid schneemodellklasse::ReadOwnedGrid(const char* internalName, const SnowGridName& g,
                                       int fillCode, bool strict, bool wholeRows) {
  Grid read = nullptr;
  RowRange rows =
      ReadGrid(g.fileName, read, fillCode, true, false, 0.0, strict, false, false, false);
  // Must come before the registration: the call may free the grid just read and return another
  // with other rows, and the registry would otherwise keep a dangling pointer.
  if (wholeRows) read = WithWholeRows(read, rows);
  const int entry = NextEntry();
  RegisterGrid(entry, g.fileName, read, nullptr, 1, internalName, g.writeCode, rows.first,
               rows.last);
  ownedGrids.push_back({entry, read, rows.first, rows.last, false});
  return read;
}

// A divided run reads the stored columns of each row alone; the glacier
// list scans and rewrites every column of the rows.
Grid schneemodellklasse::WithWholeRows(Grid read, RowRange& rows) {
  const memory_handling::HeldColumns held(read, ncols);
  if (!held.Trimmed()) return read;
  const RowRange own = OwnRows(*this);
  const Grid whole = matrix(own.first, own.last, 1, ncols, nrows);
  for (int r = own.first; r <= own.last; ++r) {
    // Columns count from 1, hence the offset at both ends. With 10 columns and a row that holds 4
    // to 7, all ten become nodata first, then 4 to 7 are copied over, leaving 1 to 3 and 8 to 10
    // at nodata.
    std::fill(whole[r] + 1, whole[r] + ncols + 1, nodata);
    const RowRange columns = held.Of(r);
    // A row without memory or with an empty column range is not copied and stays nodata
    // throughout.
    if (read[r] && columns.first <= columns.last)
      std::copy(read[r] + columns.first, read[r] + columns.last + 1, whole[r] + columns.first);
  }
  // The old grid has to be freed with its own row range, so this comes before rows is overwritten.
  FreeCellGrid(read, rows);
  rows = own;
  return whole;
}

// The albedo the last step left, for a run that reads no state file (whose
// [run_state] block carries it with the land use's parameters):
// evapotranspiration reads it before the first snow step, and the set-up
// has put the land use's value there.
void schneemodellklasse::ReadStoredAlbedo() {
  const std::string& fileName = RequireDeclared("albedo").Entry().fileName;
  // The directory is put in front of a copy, used to look for the file and in the warning. The
  // reader below is given the plain name.
  std::string path = fileName;
  PrefixDirectory(inputDirectory, path);
  // Process 0 reads the grid for every process, so it alone looks for the
  // file: a process that saw otherwise would leave the others in the read.
  // What is there but no regular file is the reader's to refuse.
  bool stored = false;
  if (processNumber == 0) {
    std::FILE* f = text_file::Open(path, "rb");
    stored = f || !input_file::OtherKind(path).empty();
    if (f) std::fclose(f);
  }
  // Process 0's answer is shared, so the processes either all return here or all go on to the
  // read.
  if (!BroadcastAnswer(stored, 0)) {
    *log << "WARNING: in snow model: no stored albedo " << path
         << ": the first step's evapotranspiration takes the land use's albedo[end-entry]";
    return;
  }
  Grid read = nullptr;
  const RowRange rows = ReadGrid(fileName, read, 0, true, false, 0.0, false, false, false, false);
  const RowRange own = OwnRows(*this);
  // Only rows that are both read and owned are copied: with rows 5 to 20 read and 8 to 25 owned,
  // these are 8 to 20. Cells outside the zones keep the albedo they have.
  for (int r = std::max(rows.first, own.first); r <= std::min(rows.last, own.last); ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (zoneGrid[r][c] != nodata) albedo[r][c] = read[r][c];
  }
  // The grid read was only a source for the copy and is not in ownedGrids, so it has to be freed
  // here.
  FreeMatrix(read, rows.first, rows.last, 1, ncols, nrows);
}

// For grids that hold one step's result. Unlike StateGrid it neither adopts a registered grid nor
// reads a file, even with readGrids 1, so the values begin at start in a warm run too.
Grid schneemodellklasse::StepGrid(const char* internalName, const SnowGridName& g, double start) {
  return NewGrid(g.fileName, internalName, g.writeCode, start);
}

// Pointers for a method that is not in use are not set here, so code that touches the temperatures
// or the slide masses must test the settings first. The names given here are those by which
// FindStepOutputs and SetUpSlides find the grids again.
void schneemodellklasse::RegisterGrids() {
  const SnowSettings& s = settings;
  solid = StateGrid("snowstorage_solid", s.solid, true, 0);
  liquid = StateGrid("snowstorage_liquid", s.liquid, true, 0);
  total = StateGrid("snow_storage_total", s.total, true, 0);
  snowDays = StateGrid("days_snow", s.snowDays, true, 0);
  snowAge = StateGrid("snow_age", s.snowAge, true, 0);
  if (s.EnergyBalance()) {
    // A cell without a pack has no temperature: nodata, read as it stands.
    snowTemperature = StateGrid("snowtemp", s.snowTemperature, false, nodata);
    surfaceTemperature = StateGrid("surftemp", s.surfaceTemperature, false, nodata);
    const WritableGrid h = FindWritable("EnergyBalance");
    // Adopts a registered grid or makes a new one at 0; unlike the two temperatures it is not read
    // from a file on a warm start.
    energyBalance = h ? h.Data() : NewGrid("EnergyBalance", "EnergyBalance", 0, 0);
  }
  if (s.Slides()) {
    inputMass = StepGrid("input_mass", s.inputMass, 0);
    mobileMass = StepGrid("mobile_mass", s.mobileMass, 0);
    deposition = StepGrid("deposition", s.deposition, 0);
  }
  snowFraction = StepGrid("snow_fraction", s.snow, 0);
  rainFraction = StepGrid("rain_fraction", s.rain, 0);
  outflow = StepGrid("snowcover_outflow", s.outflow, 0);
  meltOnly = StepGrid("melt_from_snowcover", s.meltOnly, 0);
}

// The vector must already have its full size, as the index is not checked.
void schneemodellklasse::CreateTable(TableIndex index, const SnowTableName& n, const char* label,
                                     int decimals, Grid source) {
  CreateZoneTable(tables[index], n, label, decimals);
  tables[index].source = source;
}

// Gives the table its own copy of the zone records, so that its sums do not mix with those of
// other tables. The copy has nzones + 1 records because zones count from 1. The statistic receives
// a pointer into this copy, so the vector should not be resized while the table is in use.
void schneemodellklasse::CreateZoneTable(SnowTable& t, const SnowTableName& n, const char* label,
                                         int decimals) {
  t.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  std::string fileName = n.fileName;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(failure, log, statisticsRegistry, statisticsCapacity,
                                             relCellArea, nrows, ncols, t.zones.data(), nzones,
                                             n.code, decimals, fileName, outputDirectory,
                                             listedZoneCount, listedZones);
  // Leaves before the header is written, so nothing is written through a table whose construction
  // failed.
  if (failure != 0) throw failure;
  t.table->WriteHeader(label, name, statisticsRegistry, statisticsCapacity);
}

// Places for the energy balance and the slides exist even when they are not in use, but their
// table pointer stays null. Loops over the tables must test it, as FlushStatistics and Cleanup do.
void schneemodellklasse::CreateTables() {
  const SnowSettings& s = settings;
  // Sized once, before any table is created: growing the vector later would invalidate the
  // pointers StepOrder hands out.
  tables.resize(kTableCount);
  CreateTable(kOutflowTable, s.outflowTable, "snow_melt_(effective_outflow_from_snow_cover)___", 4,
              nullptr);
  CreateTable(kMeltOnlyTable, s.meltOnlyTable,
              "snow_melt_only(effective_outflow_from_snow_cover)___", 4, nullptr);
  CreateTable(kStorageTable, s.storageTable, "snow_storage_in_mm___", 3, nullptr);
  CreateTable(kDaysTable, s.snowDaysTable, "snow_days____", 3, nullptr);
  CreateTable(kAgeTable, s.snowAgeTable, "snow_age____", 3, nullptr);
  CreateTable(kSnowTable, s.snowTable, "p_snow____", 3, nullptr);
  CreateTable(kRainTable, s.rainTable, "p_rain____", 3, nullptr);
  CreateTable(kAlbedoTable, s.albedoTable, "albedo____", 3, nullptr);
  if (s.EnergyBalance()) {
    CreateTable(kSnowTemperatureTable, s.snowTemperatureTable, "snowtemp____", 3, nullptr);
    CreateTable(kSurfaceTemperatureTable, s.surfaceTemperatureTable, "surftemp____", 3, nullptr);
  }
  if (!s.Slides()) return;
  CreateTable(kInputMassTable, s.inputMassTable, "input_mass____", 3, nullptr);
  CreateTable(kMobileMassTable, s.mobileMassTable, "mobile_mass____", 3, nullptr);
  CreateTable(kDepositionTable, s.depositionTable, "deposition____", 3, nullptr);
}

// Sets the order of the tables within a step, which differs from the order of creation: storage
// comes before outflow here. Tables not created are left out, and before CreateTables or after
// Cleanup the result is empty. The pointers hold only until the vector is cleared or resized.
std::vector<SnowTable*> schneemodellklasse::StepOrder() {
  std::vector<SnowTable*> order;
  for (TableIndex i :
       {kStorageTable, kOutflowTable, kMeltOnlyTable, kDaysTable, kAgeTable, kSnowTable, kRainTable,
        kAlbedoTable, kSnowTemperatureTable, kSurfaceTemperatureTable, kInputMassTable,
        kMobileMassTable, kDepositionTable})
    if (i < static_cast<int>(tables.size()) && tables[i].table) order.push_back(&tables[i]);
  return order;
}

// Gathers the grids and limits the slides need and builds the slide step from them. It must follow
// RegisterGrids, because the mass grids are found by name, and the glacier set-up, because the
// packs are taken from its state.
void schneemodellklasse::SetUpSlides() {
  SlideEntries e;
  e.zone = RequireDeclared("[zone_grid]");
  e.elevation = RequireDeclared("[elevation_model]");
  e.slope = RequireDeclared("slope_angle");
  for (int k = 0; k < 4; ++k)
    e.fraction[k] = RequireDeclared("slidefraction" + std::to_string(k + 1));
  e.maxDeposition = FindDeclared("max_deposition");
  // The snow on a glacier's part of a cell lies on the glacier's own pack,
  // which gives the glacier's outflow: slides move that pack there. A
  // static glacier covers its cell whole.
  const GlacierState* glaciers = glacierPart.State();
  const bool dynamic = glaciers && glacierPart.Settings().Dynamic();
  if (glaciers) {
    // A dynamic glacier takes its share of the cell from the glacier state, which can change
    // during the run; a static one takes the ice_firn grid.
    e.glacier = dynamic ? glaciers->fractionEntry : RequireDeclared("ice_firn");
    e.glacierPack = {glaciers->total, glaciers->solid, glaciers->liquid};
  }
  e.pack = {total, solid, liquid};
  e.slide = {FindWritable("input_mass"), FindWritable("mobile_mass"), FindWritable("deposition")};
  SlideSettings s;
  s.pass.minSlideSlope = settings.minSlideSlope;
  s.pass.slideMassFrac = settings.slideMassFrac;
  s.maxDepositionSlope = settings.maxDepositionSlope;
  s.maxDepositionFactor = settings.maxDepositionFactor;
  const SnowSlideStep::Packs packs{solid, liquid, temperature, dynamic ? glaciers->total : nullptr};
  // Only dynamic glaciers get the additional working grid. It belongs to ownedGrids, not to the
  // slide step, so the slide step must be gone before Cleanup frees the grids.
  slides = std::make_unique<SnowSlideStep>(*this, e, s, packs, dynamic ? OwnedMatrix(0) : nullptr);
}

void schneemodellklasse::SelectPrecipitationGrid(bool first) {
  if (active == 0) return;
  // Set before the lookup, since DeclaredGrids lists throughfall0 only when the flag is true.
  interceptionFirst = first;
  // A precipitation grid chosen earlier is kept.
  if (precipitation) return;
  const WritableGrid h = first ? RequireOneOfWritable("throughfall0", "precipitation")
                               : RequireWritable("precipitation");
  precipitation = h.Data();
}

// Without a lake grid nothing is read and lakeSwitch keeps its value. Where the section switches
// lakes on, the lake codes become required, while the ponding may still be missing here and arrive
// later through its port.
void schneemodellklasse::ReadLakeSection(const std::string& section) {
  if (!HasLakeGrid(*this, ".")) return;
  lakeSwitch = OpenLakeSection(*this, section);
  if (lakeSwitch != 0) {
    lakeCodes = RequireDeclared("lake_codes").Data();
    // The TOPMODEL set-up reads the ponding; the unsaturated zone hands its
    // own over when it is built.
    if (const GridView top = FindDeclared("ponding_storage_top")) pondingGrid = top.Data();
  }
  controlFile.Close();
}

// A null argument keeps the ponding found by ReadLakeSection. The run is refused only if neither
// source has given a grid, and without lakes the argument is ignored.
void schneemodellklasse::TakeSoilPonding(ConstGrid ponding) {
  if (lakeSwitch == 0) return;
  if (ponding) pondingGrid = ponding;
  if (!pondingGrid)
    RefuseLakeWithoutPonding(*this, "\n\n=======================================\n");
}

void schneemodellklasse::SetDumpOptions(bool mode, bool closeAfter, bool repairAfter,
                                        std::int64_t maximumFiles) {
  dumpMode = mode;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maximumDumpFiles = static_cast<std::uint64_t>(maximumFiles);
  // Drops a dumper made under the former options, so that it cannot go on writing with them.
  snowDumper.reset();
}

// The base class goes first, as the code below relies on its tracerCount. A failure is left in
// errorWord and also thrown, so a caller has to expect the exception as well.
void schneemodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                     StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (active == 0) return;
  // The solutes of the pack are state like the pack itself.
  teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
  tracerStates.SetUp(errorWord, registry, capacity, settings.readGrids == 1);
  if (errorWord != 0) throw errorWord;
  // One place more than there are tracers, so that tracer n sits at index n and index 0 stays
  // null.
  tracerInputFlux.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
  LookUpTogether([this] {
    for (int n = 1; n <= tracerCount; ++n) {
      // For tracer 2 the names tried are concflux_tracer_2_irrigation and concflux_tracer_2_input;
      // one of them must exist.
      const std::string stem = "concflux_tracer_" + std::to_string(n) + "_";
      tracerInputFlux[static_cast<std::size_t>(n)] =
          RequireOneOfDeclared(stem + "irrigation", stem + "input").Data();
    }
  });
}

// Flushes the rows of the snow, glacier, permafrost and tracer tables without finishing them, so
// the run can go on writing. Places without a table are skipped, and the tracer loop begins at 1
// because tracers are counted from there.
void schneemodellklasse::FlushStatistics() {
  if (active == 0) return;
  for (SnowTable& t : tables)
    if (t.table) t.table->FlushRows();
  glacierPart.FlushTables();
  if (permafrost) permafrost->table.table->FlushRows();
  for (int i = 1; i < static_cast<int>(tracerStates.size()); ++i)
    if (tracerStates[static_cast<std::size_t>(i)].statistic)
      tracerStates[static_cast<std::size_t>(i)].statistic->FlushRows();
}

// Takes the model down from its users to its memory: first the slide step, the tables, the glacier
// part and the permafrost, which work on the grids, then the grids themselves. Freeing the grids
// earlier would leave those parts with dangling pointers. The base class is cleaned up for an
// inactive model too.
void schneemodellklasse::Cleanup() {
  if (active > 0) {
    slides.reset();
    for (SnowTable& t : tables)
      if (t.table) t.table->Finish();
    tables.clear();
    const RowRange rows = OwnRows(*this);
    glacierPart.Finish(*this, rows.first, rows.last);
    if (permafrost && permafrost->table.table) permafrost->table.table->Finish();
    permafrost.reset();
    for (const OwnedGrid& g : ownedGrids) {
      // Uses the release that matches the allocation: FreeCellGrid for grids from NewCellGrid,
      // FreeMatrix for whole matrices and grids read from files.
      if (g.cellGrid)
        FreeCellGrid(g.grid, {g.firstRow, g.lastRow});
      else
        FreeMatrix(g.grid, g.firstRow, g.lastRow, 1, ncols, nrows);
      // Entry 0 marks a grid from OwnedMatrix, which was never registered and so has no entry to
      // release.
      if (g.entry == 0) continue;
      ReleaseGrid(g.entry);
    }
    // Emptied so that a second call would not free the same grids again.
    ownedGrids.clear();
  }
  modelobject::Cleanup();
}
