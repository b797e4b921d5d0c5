// The set-up of a model run, one numbered step per call of InitStep: the
// expanded control file and its settings, the grids, the tables, the
// division among MPI processes, the zones, the derived and code grids and
// the coupling parameters; then the hand-over of the model-wide values.
#include <string>

#include "application/defltuzr.h"
#include "application/output_directories.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/label_watch.h"
#include "framework/parallel.h"
#include "framework/step_limits.h"
#include "framework/value_meaning.h"

namespace {

// Steps count from 0, so 23 calls of InitStep do the work and one more ends the set-up.
constexpr int kLastStep = 22;

// A step that announces itself and reports its end.
template <typename Work>
void Labelled(defaultini& d, const char* label, Work work) {
  *d.log << label << "[end-entry]";
  // If the work throws, the line with "...ok" is not logged, and the label stays as the last sign
  // of where the set-up stopped.
  work();
  *d.log << "...ok"
         << "[end-entry]";
}

}  // namespace

// The result is 0 on either path; the end shows only in done, which is left untouched until then.
// The caller therefore sets it to false beforehand and calls on until it turns true.
int defaultini::InitStep(bool& done) {
  if (setupStep > kLastStep) {
    CloseControlFile();
    // Before the sub-models take their memory: process 0's peak.
    HoldOwnRowsOfCellInputs();
    setupDone = 1;
    done = true;
    return 0;
  }
  RunSetUpStep(setupStep);
  // Moved on only after the step has returned, so a step that throws is not counted as done.
  ++setupStep;
  return 0;
}

// The steps build on one another through the members and the grid registry, so their order is part
// of the code. Steps 1 to 5 read the control file, 6 and 7 divide the cells and spread the zone
// grid, 8 loads the other grids, and the later ones check codes and derive grids from them.
void defaultini::RunSetUpStep(int step) {
  switch (step) {
    case 0:
      CompileControlFile();
      // Needs the expanded file, whose name CompileControlFile has just put in place of the
      // original path.
      ReadOutputSettings(controlFilePath);
      CheckJoinedDirectory(initialStateDirectory_, "InitialStateDirectory", *log,
                           {controlFilePath, initialStateDirectoryLine_});
      CheckJoinedDirectory(defaultOutputDirectory_, "DefaultOutputDirectory", *log,
                           {controlFilePath, defaultOutputDirectoryLine_});
      ClaimOutputDirectory(defaultOutputDirectory_, *log,
                           {controlFilePath, defaultOutputDirectoryLine_});
      SetMinToIntEnd(Output().minToIntEnd);
      break;
    case 1:
      // Opened once for the sections read in steps 1 to 5; step 5 closes it.
      OpenCompiledControlFile();
      ReadStandardGrids();
      break;
    case 2:
      ReadModelTime();
      SetEndDate(ModelTime().end.year, ModelTime().end.month, ModelTime().end.day,
                 ModelTime().end.hour);
      break;
    case 3:
      ReadMultilayerLanduse(soilModelVariant);
      ReadLanduseTable(soilModelVariant);
      break;
    case 4:
      ReadSoilTable(soilModelVariant);
      break;
    case 5:
      ReadIrrigationTablesIfNeeded(soilModelVariant);
      ReadRadiationCorrection();
      CloseControlFile();
      break;
    case 6:
      // The cell area grid is not there yet; step 9 supplies the registered one.
      SetRelCellArea(nullptr);
      soilTypeGrid = nullptr;
      regionGrid = nullptr;
      ReadZoneGridOnProcessZero();
      DivideCells();
      // Has to follow DivideCells, because the estimate is multiplied by this process's number of
      // valid cells, and to come before the large grids are loaded.
      CheckSetUpMemory();
      break;
    case 7:
      // Comes before DistributeZoneGrid, at a time when ReadZoneGridOnProcessZero has read the
      // zone grid on process 0 only.
      RankZones(ZoneGridHandle(), relCellArea, ncols, nrows, nodata);
      DistributeZoneGrid();
      break;
    case 8:
      Parallel::Barrier();
      LoadStandardGrids();
      *log << "before reading variable grids " << processNumber << "[end-entry]";
      Parallel::Barrier();
      ReadVariableGrids();
      standardGrids_.RequireWholeCodes();
      break;
    case 9: {
      SetRelCellArea(FindRegistered("RelCellArea").Data());
      break;
    }
    case 10:
      MakeCellSizeGrids();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      standardGrids_.TakeElevation();
      standardGrids_.RequireTracerInputs();
      break;
    case 13:
      // The lookups by the name "landuse" must come before SetUpLanduseLayers, after which the
      // grid can stand under "landuse1".
      CheckLanduseCodes(FindRegistered("landuse").Index());
      standardGrids_.SetLanduseGridEntry(FindRegistered("landuse").Index());
      SetUpLanduseLayers();
      break;
    case 14:
      // Without a multilayer table the land-use grid, "landuse1" by now, is
      // the one layer of the land uses of [landuse_table].
      if (tables_.Multilayer().empty() ? landuseGrids_.LanduseLayerCount() > 0
                                       : static_cast<bool>(FindRegistered("landuse")))
        Labelled(*this, "generateMultiLayerParameterGrids...",
                 [&] { generateMultiLayerParameterGrids(landuseGrids_.LanduseLayerCount()); });
      break;
    case 15:
      // The irrigation code grid is looked up only if irrigation is switched on; otherwise the
      // table is dropped.
      if (tables_.IrrigationSwitch() != 0)
        Labelled(*this, "check_irrig_Codes",
                 [&] { check_irrig_Codes(FindRegistered("irrigation_codes").Index()); });
      else
        tables_.DropIrrigationTable();
      break;
    case 16:
      Labelled(*this, "check_SOIL_Codes...",
               [&] { check_SOIL_Codes(FindRegistered("soil_types").Index()); });
      break;
    case 17:
      if (soilModelVariant == kTopmodelVariant)
        Labelled(*this, "make_nFK_kWert_and_Na...", [&] { make_nFK_kWert_and_Na(); });
      break;
    case 18:
      Labelled(*this, "make_Slope_and_Aspect...", [&] { make_Slope_and_Aspect(); });
      break;
    case 19:
      Labelled(*this, "check_ice_firn_grid...", [&] { check_ice_firn_grid(); });
      break;
    case 20:
      Labelled(*this, "MakeRegionWeightGrids...", [&] { MakeRegionWeightGrids(); });
      break;
    case 21:
      // Nothing is done in this step; the call only moves the counter on to 22.
      break;
    case 22:
      Labelled(*this, "GetCouplingParameters...", [&] { GetCouplingParameters(); });
      break;
    default:
      break;
  }
}

void defaultini::CompileControlFile() {
  symbols_.CompileOnProcessZero(controlFilePath);
  // Everything that reads controlFilePath later, ReadSubSteps among it, thus gets the expanded
  // file.
  SetControlFilePath(symbols_.CompiledName());
}

void defaultini::OpenCompiledControlFile() {
  if (!controlFile.Open(CompiledName())) {
    FatalOpen(*log, error_code::kControlFileOpen, CompiledName());
  }
}

// The control file is read into memory when it is opened, so closing it
// cannot fail.
void defaultini::CloseControlFile() { controlFile.Close(); }

void defaultini::ReadZoneGridOnProcessZero() {
  int gridColumns = 0, gridRows = 0;
  double corner[4] = {};  // x and y of the lower-left corner, cell size, nodata
  if (processNumber == 0)
    ReadMasterGridHeader(gridColumns, gridRows, corner[0], corner[1], corner[2], corner[3]);
  Parallel::Broadcast(&gridColumns, sizeof gridColumns, 0);
  Parallel::Broadcast(&gridRows, sizeof gridRows, 0);
  Parallel::Broadcast(corner, sizeof corner, 0);
  // Filled on every process before the others leave below, since they size and fill their own part
  // from ncols, nrows and nodata in DistributeZoneGrid.
  GridDomain& d = DomainUnderSetUp();
  d.ncols = gridColumns;
  d.nrows = gridRows;
  d.xllcorner = corner[0];
  d.yllcorner = corner[1];
  d.cellsize = corner[2];
  d.nodata = corner[3];

  const StackHandle links = FindRegisteredStack("river_links");
  // 0 means that there is no such stack or that its grid is already held. It is set before the
  // other processes return, because DistributeZoneGrid uses it on all of them.
  riverLinksEntry_ = links && !links.Entry().grid ? links.Index() : 0;
  if (processNumber != 0) return;
  auto readWhole = [&](int index, bool strict) {
    const GridEntry& entry = RegisteredAt(index).Entry();
    // Copied rather than referenced, because RegisterGrid is called for the very entry these texts
    // come from.
    const std::string fileName = entry.fileName;
    const std::string internalName = entry.internalName;
    Grid grid = nullptr;
    const RowRange rows =
        ReadGrid(fileName, grid, 0, true, true, entry.defaultValue, strict, true, true, false);
    RegisterGrid(index, fileName, grid, nullptr, 1, internalName, entry.writeCode, rows.first,
                 rows.last);
    return grid;
  };
  // The zone grid is expected at entry 1, here as in DistributeZoneGrid; a change of that position
  // has to be made in both.
  readWhole(1, false);
  if (riverLinksEntry_ > 0) readWhole(riverLinksEntry_, true);
}

void defaultini::DistributeZoneGrid() {
  if (processNumber == 0) {
    // Without MPI there is no division to show.
    if (Parallel::Enabled()) {
      // Written before the scatter below, while process 0 still holds the whole grid. No other
      // process enters this branch, hence the writing with Meeting::kAlone.
      PlanOutputFile("MPIRegions_0", false, "grid MPIRegions");
      held_outputs::Write(
          [this] {
            WriteGridAsIs("MPIRegions_0", FindRegistered("MPIRegions").Data(), asciiGrids,
                          doubleGrids);
          },
          held_outputs::Meeting::kAlone);
    }
  } else {
    // The range starts as the whole grid and is then handed to SetUpGridRows to be set for this
    // process.
    int first = 1, last = nrows;
    SetUpGridRows(first, last);
    auto allocate = [&](int index) {
      const GridEntry& entry = RegisteredAt(index).Entry();
      const std::string fileName = entry.fileName;
      const std::string internalName = entry.internalName;
      Grid grid = matrix(first, last, 1, ncols, nrows);
      // Filled with nodata first, so that a cell reached by neither the scatter nor the halo
      // exchange counts as missing instead of holding a random value.
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) grid[r][c] = nodata;
      RegisterGrid(index, fileName, grid, nullptr, 1, internalName, entry.writeCode, first, last);
      return grid;
    };
    allocate(1);
    if (riverLinksEntry_ > 0) allocate(riverLinksEntry_);
  }
  // All processes go through the same entries in the same order, as the scatter and the exchange
  // need every one of them. A riverLinksEntry_ of 0 is passed over.
  for (int index : {1, riverLinksEntry_}) {
    if (index == 0) continue;
    MPIScatterGrid(index, nullptr);
    // Follows the scatter, because the border rows passed to the neighbours are filled only by it.
    MPIExchangeHaloGrid(index, nullptr);
  }
}

int defaultini::ReadSubSteps() {
  if (!controlFile.Open(controlFilePath)) {
    Fatal(*log, error_code::kControlFileOpen, "Error opening ", controlFilePath);
  }
  subStepCount = 1;
  subStepCountLine = 0;
  if (SeekSection("[soil_surface_groundwater_substeps]", false)) {
    subStepCountLine = ValueLineOf(controlFile, controlFile.Tell());
    // The start of the word is kept before ReadInt moves on, so that NoteLabelledValue gets both
    // ends of the value.
    const std::size_t start = controlFile.WordStart(controlFile.Tell());
    RefuseKeywordLineAt(controlFile, start, "sub step counter");
    if (!controlFile.ReadInt(subStepCount))
      ThrowControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found",
                            "");
    NoteLabelledValue(CurrentSection(), "sub step counter", start, controlFile.Tell());
  }
  RequireSubStepCount(*log, subStepCount, kLongestStepMinutes, "",
                      {controlFilePath, subStepCountLine});
  // A count below 1 that gets this far is returned as it is, with a warning only.
  if (subStepCount < 1)
    WarnValueMeaning(
        *log, "sub step counter", "soil_surface_groundwater_substeps", subStepCount, "1 or more",
        "no sub-steps run: the unsaturated zone, the surface routing, the real "
        "evapotranspiration of the sub-steps and the groundwater flow compute nothing");
  CloseControlFile();
  return subStepCount;
}

// Copies plain values but hands out the names, zones, region codes and tables as pointers into
// this object, which must therefore outlive the settings and all that is built from them.
int defaultini::GetModelSettings(ModelSettings& s) {
  s.compiledName = symbols_.TakeCompiledName();
  s.outputInterval = output_.outputInterval;
  s.searchRadiusWarning = output_.searchRadiusWarning;
  s.thirdOutputSwitch = output_.thirdOutputSwitch;
  s.minToIntEnd = output_.minToIntEnd;
  s.meteoInputCount = output_.meteoInputCount;
  s.latitude = output_.latitude;
  s.longitude = output_.longitude;
  s.referenceMeridian = output_.referenceMeridian;
  s.timeShift = output_.timeShift;
  s.meteoNames = &output_.meteoNames;
  s.listedZoneCount = listedZoneCount;
  s.listedZones = &listedZones;
  s.standardGridCount = standardGrids_.StandardGridCount();
  s.domain = modelobject::Domain();
  s.regionCodeMap = &domain_.RegionCodeMap();
  s.nregions = domain_.RegionCount();
  s.start = modelTime_.start;
  s.end = modelTime_.end;
  s.landuseTable = &tables_.Landuse();
  s.soilTypeTable = &tables_.Soil();
  // Null unless the Richards variant runs with irrigation switched on, so a user of the settings
  // has to test the pointer.
  s.irrigationTable = soilModelVariant == kRichardsVariant && tables_.IrrigationSwitch() != 0
                          ? &tables_.Irrigation()
                          : nullptr;
  // An empty table is passed on as null, which spares the receivers a test for emptiness.
  s.multilayerLanduseTable = tables_.Multilayer().empty() ? nullptr : &tables_.Multilayer();
  s.asciiGrids = asciiGrids;
  s.doubleGrids = doubleGrids;
  s.inputDirectory = inputDirectory;
  s.outputDirectory = outputDirectory;
  return 0;
}
