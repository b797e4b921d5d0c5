#include "topmodel/bodenmod.h"

#include <algorithm>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/value_check.h"
#include "submodel_base/soil_model_zones.h"

namespace {

SubModelArgs Named(const SubModelArgs& base) {
  SubModelArgs args = base;
  args.moduleName = bodenmodellklasse::kModuleName;
  return args;
}

}  // namespace

bodenmodellklasse::bodenmodellklasse(int& errorWord, const SoilModelArgs& args)
    : teilmodellklasse(Named(args.base)),
      statisticsRegistry(args.statisticsRegistry),
      statisticsCapacity(args.statisticsCapacity) {
  errorWord = 0;
  OpenPorts();
  if (active == 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] { SetUp(args); });
}

void bodenmodellklasse::OpenPorts() {
  Offer<double**>("soil_total_runoff", [this] { return GetTotalRunoff(); });
  Offer<double*>("glacier_outflow", [this] { return GetGlacierOutflow(); });
  Offer<StateFile>("state_file", [this] {
    return StateFile{GetStateFileName(), GetStorageReadMode()};
  });
  // Switched off, or stopped before its subbasins were ranked (a missing
  // grid), it hands on the model's zones, as the Richards soil model does:
  // the routing built after it then reads its section and refuses to run
  // without the soil's runoff (43), or looks for further missing grids,
  // instead of staying off in silence or working on an empty table.
  Offer<SoilZones>("soil_zones", [this] {
    if (soilZones.empty()) return SoilZones{zoneTable, zoneCodeMap, nzones, maxZoneCode};
    return SoilZones{SubbasinTable(), &SubbasinCodeMap(), SubbasinCount(), LargestSubbasinCode()};
  });
  Offer<int>("storage_read_mode", [this] { return GetStorageReadMode(); });
  Accept<bool>("interception_first", [this](bool first) { SelectInputWater(first ? 1 : 0); });
}

void bodenmodellklasse::SetUp(const SoilModelArgs& /*args*/) {
  *log << "file "
       << "bodenmod"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (multilayerLanduseTable && multilayerLanduseTable->size() > 1)
    layerCount = std::max(1, (*multilayerLanduseTable)[1].layerCount);
  settings = ReadSoilModelLines(*this);
  RankSubbasins();
  LinkGrids();
  CheckSoilZones();
  MakeFlowTimeZones();
  CreateTables();
  const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
  for (std::vector<double>* v :
       {&runoff.lambda, &runoff.q0, &runoff.sdMean, &runoff.qb, &runoff.qi, &runoff.qdOut,
        &runoff.qdZone, &runoff.qbb, &runoff.qbc, &runoff.qbbc, &totalRunoff, &glacierOutflow})
    v->assign(n, 0.0);
  totalRunoffRows[0] = totalRunoff.data();
  const SubbasinIndex index{subbasinCount, largestCode, soilZones.data(), &soilCodeMap};
  parameters = ReadTopmodelSubbasins(*this, index, name, timeInterval);
  ReadSoilModelStorageLines(*this, settings);
  controlFile.Close();
  RegisterStateGrids();
  ConvertConductivity();
  TransformTopography();
  InitialDeficits();
  FindGlaciers();
  ReadLakeSection("[lake_model]");
  // Method 2 starts the delayed base flow of every subbasin at its value.
  if (settings.DelayedBaseflow()) runoff.qbb = parameters.qbbIni;
  if (settings.readMode != 0) ReadState();
  LinkStabilityGrids();
}

void bodenmodellklasse::RankSubbasins() {
  ConstGrid zoneGridOut = nullptr;
  SoilModelZoneRanking(*this).Rank(zoneGridOut, soilZones, soilCodeMap, subbasinCount, largestCode);
  cells.soilZones = zoneGridOut;
  soilZones.resize(static_cast<std::size_t>(subbasinCount) + 1);
  for (ZoneRecord& z : soilZones) z.n = z.sx = z.RelCellSum = 0;
  sdSums = qiSums = qbbSums = soilZones;
}

void bodenmodellklasse::LinkGrids() {
  GridView k;
  WritableGrid ti, sb;
  LookUpTogether([&] {
    k = RequireDeclared("hydraulic_conductivity");
    ti = RequireWritable("topographic_faktor");
    cells.k = k.Data();
    cells.ti = ti.Data();
    sb = RequireWritable("soil_storage");
    cells.sb = sb.Data();
    cells.nfk = RequireDeclared("available_soil_moisture").Data();
    for (int l = 1; l <= layerCount; ++l)
      cells.rootDepth.push_back(RequireDeclared("root_depth" + std::to_string(l)).Data());
    cells.soilTypes = RequireDeclared("soil_types").Data();
  });
  // Checked once every grid is known to exist, so that a missing one is
  // reported as missing.
  RequireGridValues(k.Index(), ValueCheck::AtLeast(0).WithCode(error_code::kGridRead));
  // The index is ln(a / tan(beta)), the logarithm of a ratio of doubles: it
  // lies between the logarithms of the smallest and the largest double.
  RequireGridValues(ti.Index(), ValueCheck::Between(-744.44, 709.78)
                                    .WithCode(error_code::kGridRead)
                                    .Expecting("a topographic index ln(a / tan(beta)) in "
                                               "[-744.44, 709.78]"));
  // The relative fill of the root zone, which every step leaves in [0, 1].
  RequireGridValues(sb.Index(), ValueCheck::Between(0, 1).WithCode(error_code::kGridRead));
  if (const GridView h = FindDeclared("snowstorage_solid")) cells.snowSolid = h.Data();
  if (const WritableGrid h = FindWritable("flow_times")) {
    RequireGridValues(h.Index(), kFlowTimeCheck);
    cells.flowTimes = h.Data();
  }
  // A WARNING: without the grid every cell's direct runoff reaches the
  // outlet in the step it forms, which a grid left out of the standard
  // grids by mistake would change silently.
  if (!cells.flowTimes)
    *log
        << "WARNING: \n------------------------------------------------------------------------\n\n"
           "Warning! There was no flow travel time grid for surface runoff read in\nAll surface "
           "runoof will be routed immediately to the outlet of the sub-basin\n(except the "
           "effects of a linear reservoir).\nA flow travel time grid may be created by MORVEXA, "
           "writing the\nflow travel times for each grid cell to the sub basins outlet in "
           "secounds\nwhich are reclassified into model time steps in Kalmo.\n\n"
           "------------------------------------------------------------------------\n"
        << "[end-entry]";
}

void bodenmodellklasse::CheckSoilZones() {
  // A valid cell outside every subbasin would have no deficit, no zone and
  // nowhere to send its runoff.
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c)
      if (zoneGrid[r][c] != nodata && SubbasinAt(cells.soilZones[r][c]) == 0)
        Fatal(*log, error_code::kFlowTimeZones, "cell (row ", r, ", column ", c,
              ") of the zone grid holds the zone ", zoneGrid[r][c],
              " but \"zonegrid_soilmodel\" holds ", cells.soilZones[r][c],
              ", which is no subbasin of ", name);
  }
  // A hole in the index entered the subbasin's mean index as -9999, which
  // made its base flow at zero deficit overflow; a hole in the root zone's
  // fill ran the cell on with a storage of -9999.
  RequireNoHoles("topographic_faktor", "a topographic index");
  RequireNoHoles("soil_storage", "a relative fill of the root zone");
}

void bodenmodellklasse::RequireNoHoles(std::string_view gridName, const char* what) const {
  const GridView h = FindDeclared(gridName);
  const ConstGrid g = h.Data();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c)
      if (zoneGrid[r][c] != nodata && g[r][c] == nodata)
        Fatal(*log, error_code::kGridHole, "In ", h.Entry().fileName, " is a hole at x/y = ", c,
              "/", r, ": ", name, " needs ", what, " at every cell of its subbasins");
  }
}

double bodenmodellklasse::RootDepth(int r, int c, bool skipNodata) const {
  double depth = cells.rootDepth[0][r][c];
  for (std::size_t l = 1; l < cells.rootDepth.size(); ++l) {
    const double v = cells.rootDepth[l][r][c];
    if (skipNodata && !(v > nodata)) continue;
    depth = std::max(depth, v);
  }
  return depth;
}

Grid bodenmodellklasse::RegisterNewGrid(const std::string& fileName,
                                        const std::string& internalName, int writeCode,
                                        double value, const char* noFreeEntry) {
  const int entry = FirstFreeGridEntry();
  if (entry == 0) Fatal(*log, error_code::kNoFreeEntry, noFreeEntry, GridRegistry::kLastEntry + 1);
  // Without the soil model's subbasins the model's zones mark the cells.
  const ConstGrid zones = cells.soilZones ? cells.soilZones : zoneGrid;
  Grid g = matrix(1, nrows, 1, ncols, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) g[r][c] = zones[r][c] != nodata ? value : nodata;
  RegisterGrid(entry, fileName, g, nullptr, 1, internalName, writeCode, 1, nrows);
  ownEntries.push_back(entry);
  return g;
}

void bodenmodellklasse::ReleaseOwnGrids() {
  for (auto it = ownEntries.rbegin(); it != ownEntries.rend(); ++it) {
    if (Grid grid = OwnGrid(*it).Data()) FreeMatrix(grid, 1, nrows, 1, ncols, nrows);
    ReleaseGrid(*it);
  }
  ownEntries.clear();
}

void bodenmodellklasse::SelectInputWater(int flag) {
  if (active != 0) FindInputWaterGrid(flag);
}

void bodenmodellklasse::FindInputWaterGrid(int flag) {
  interceptionFirst = flag;
  if (cells.input) return;
  const std::string throughfall = "throughfall" + std::to_string(0);
  const WritableGrid input =
      flag ? RequireOneOfWritable("snowcover_outflow", throughfall, "precipitation")
           : RequireOneOfWritable(throughfall, "snowcover_outflow", "precipitation");
  cells.input = input.Data();
}

void bodenmodellklasse::FlushStatistics() {
  for (auto& t : tables)
    if (t) t->FlushRows();
}

void bodenmodellklasse::Cleanup() {
  // A block that cannot be written is reported once everything is released.
  int failure = 0;
  try {
    WriteState(true);
  } catch (int code) {
    failure = code;
  }
  for (auto& t : tables)
    if (t) t->Finish();
  tables.clear();
  if (HasRegistry()) ReleaseOwnGrids();
  if (conductivityPerStep)
    FreeMatrix(std::exchange(conductivityPerStep, nullptr), 1, nrows, 1, ncols, nrows);
  teilmodellklasse::Cleanup();
  if (failure != 0) throw failure;
}
