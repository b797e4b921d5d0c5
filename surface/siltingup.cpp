/*
 * Builds what the silting-up steps work on and gives it back at the end. The constructor opens the
 * hand-over port and runs SetUp, which links the input grids, reads the settings, compiles the
 * user's statements and then creates the tables and result grids. The input water is chosen later
 * through the port, and tracers are added by InitTracers. An inactive module passes through nearly
 * all of this untouched, so each entry point tests active first.
 */
#include "surface/siltingup.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "framework/closest_names.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/keyed_entries.h"
#include "framework/row_range.h"
#include "framework/value_check.h"

namespace {

// The base class takes the module name from its arguments before the constructor body runs, so the
// name has to be set on a copy beforehand.
SubModelArgs SiltingUpArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = siltingupclass::kModuleName;
  return own;
}

}  // namespace

// Only SetUp runs under CatchIntoErrorWord; what the base constructor throws reaches the caller.
siltingupclass::siltingupclass(int& errorWord, const SubModelArgs& args,
                               StatisticsEntry* statisticsRegistry, int statisticsCapacity)
    : teilmodellklasse(SiltingUpArgs(args)) {
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [&] { SetUp(statisticsRegistry, statisticsCapacity); });
}

void siltingupclass::OpenPorts() {
  // The value tells whether interception runs before snow; its arrival is what picks the input
  // water grid.
  Accept<bool>("interception_first", [this](bool first) { SelectInputWater(first); });
}

void siltingupclass::SetUp(StatisticsEntry* registry, int capacity) {
  if (active == 0 || !HasRegistry()) return;
  *log << "file "
       << "siltingup"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (!mpiRegions) FindExchangeGrids();
  // These two grids are declared as optional inputs only so that their presence can be refused
  // here. ice_firn is not part of the test and is linked in LinkGrids.
  if (FindDeclared("GlacierizedCells") || FindDeclared("GlacierCodes"))
    Fatal(*log, error_code::kSiltingUpWithGlacier,
          "error: Silting-Up module cannot be used when glacier model is active. Remove grids "
          "for glacier codes and glaciated cell fractions from the grid list");
  LookUpTogether([this] { LinkGrids(); });
  // A storage no surface has would run on as nan tables.
  RequireGridValues(RequireDeclared("SurfStorSiltingUp").Index(),
                    ValueCheck::AtLeast(0).WithCode(error_code::kGridRead));
  SubbasinIndex zones{nzones, maxZoneCode, zoneTable, zoneCodeMap};
  settings_ = ReadSiltingUpSettings(*this, zones);
  controlFile.Close();
  const auto& a = settings_.par;
  // The parameters are passed by position, so the order in settings_.par and that of the fields of
  // SiltingParameters must change together.
  par_ = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]};
  expression_parser::ExpressionParser compiler;
  // programs_ runs parallel to settings_.statements, index by index. The result of Compile is not
  // looked at: a statement that fails has no assigned name, so the search for V and
  // RequireUsedAssignments both pass over it.
  programs_.resize(settings_.statements.size());
  for (std::size_t k = 0; k < programs_.size(); ++k)
    compiler.Compile(settings_.statements[k], programs_[k]);
  // The first statement that assigns V, by its name whole ("DV=" is not it):
  // from it on the statements see the step's updated KE.
  capacityStatement_ = settings_.statements.size();
  // With the statements "Z=...", "W=..." and "V=..." the index becomes 2. Without a V it stays at
  // the number of statements, and all of them count as lying before it.
  for (std::size_t k = 0; k < programs_.size(); ++k)
    if (expression_parser::SameVariable(programs_[k].Assigned(), "V")) {
      capacityStatement_ = k;
      break;
    }
  // Needs both programs_ and capacityStatement_, so it cannot move further up.
  RequireUsedAssignments();
  // Has to come before MakeTable, which hands relCellArea to each table.
  if (!relCellArea) SetRelCellArea(FindDeclared("RelCellArea").Data());
  MakeTable(sdispTable_, settings_.sdispStatistics, "Silting_up_disposition_", registry, capacity);
  MakeTable(qdsuTable_, settings_.qdsuStatistics, "Direct_Discharge_Silting_Up", registry,
            capacity);
  // The state grids start from their files on a warm start; the runoff is
  // the step's own.
  const bool read = settings_.readGrids == 1;
  const auto& o = settings_.outputs;
  MakeResult(results_[kSdispGrid], o[kSdispGrid], read, "SiltingUpDisposition");
  MakeResult(results_[kRainPauseGrid], o[kRainPauseGrid], read, "RainPause");
  MakeResult(results_[kEkinGrid], o[kEkinGrid], read, "KineticEnergy");
  MakeResult(results_[kTsbbGrid], o[kTsbbGrid], read, "TimeSinceLastSoilTillage");
  // This grid has no output of its own in the settings, so it gets an empty SiltingUpOutput and is
  // found by its internal name.
  MakeResult(soilRunoff_, SiltingUpOutput{}, false, "DirectRunoffSiltingUp");
  MakeResult(results_[kQdsuGrid], o[kQdsuGrid], false, "NewDirectRunoffSiltingUp");
  // Grids already handed over take precedence; the declared ones are looked up only where none is
  // held.
  if (hruSwitch != 0) {
    const ConstGrid units = hruGrid ? hruGrid : RequireDeclared("HydrologicResponseUnits").Data();
    const ConstGrid masters =
        masterHruGrid ? masterHruGrid : RequireDeclared("MasterHydrologicResponseUnits").Data();
    SetHruGrids(units, masters);
  }
  // Stays last, so that a set-up that threw on the way is not marked as initialised.
  SetInitialised(1);
}

// A statement whose variable nothing takes (no later statement and no
// result) is a misspelt result or a value kept aside: "Zz = ..." left Z, and
// with it the disposition, at 0 without a word.
void siltingupclass::RequireUsedAssignments() const {
  const std::vector<std::string>& s = settings_.statements;
  for (std::size_t k = 0; k < programs_.size(); ++k) {
    const std::string_view name = programs_[k].Assigned();
    // The results asked for change at the statement that assigns V: a Z assigned after it is
    // refused unless a later statement reads it.
    const std::vector<std::string_view> results = k < capacityStatement_
                                                      ? std::vector<std::string_view>{"Z", "W"}
                                                      : std::vector<std::string_view>{"V"};
    const auto same = [&](std::string_view r) { return expression_parser::SameVariable(r, name); };
    if (name.empty() || std::ranges::any_of(results, same)) continue;
    bool read = false;
    // The search starts at k + 1, so "A=A+1" does not count as a use of A, while "A=P*2" followed
    // by "Z=A" does.
    for (std::size_t j = k + 1; j < programs_.size() && !read; ++j) read = programs_[j].Reads(name);
    if (read) continue;
    const std::vector<std::string> like = ClosestNames(name, results);
    Fatal(*log, error_code::kSiltingUpStatement, "in ", UserControlFile(controlFilePath),
          ", [SiltingUpModel], SiltingUpExpressions: the statement ", s[k], " assigns ", name,
          ", which no later statement reads and no result is (",
          k < capacityStatement_ ? "Z or W before the statement that assigns V" : "V", ")",
          like.empty() ? "" : "; did you mean ", NameList(like), like.empty() ? "" : "?");
  }
}

void siltingupclass::LinkGrids() {
  const auto require = [&](const std::string& n) { return RequireDeclared(n).Data(); };
  altitude_ = require("[elevation_model]");
  const MultilayerLanduseTable* table = multilayerLanduseTable;
  // Layers are taken from entry 1 of the table, hence the test for more than one entry; without
  // such a table there is one layer.
  layers_ = table && table->size() > 1 ? (*table)[1].layerCount : 1;
  // Sized one larger because layers count from 1; element 0 stays null.
  landuse_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
  cover_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
  for (int k = 1; k <= layers_; ++k) {
    // Grids of layers above 1 are optional in kGrids, but are required here as far as the layer
    // count goes: with 3 layers, landuse1 to landuse3.
    landuse_[static_cast<std::size_t>(k)] = require("landuse" + std::to_string(k));
    cover_[static_cast<std::size_t>(k)] = require("vegetation_coverage_degree" + std::to_string(k));
  }
  soilTypes_ = require("soil_types");
  surfaceStorage_ = RequireWritable("SurfStorSiltingUp").Data();
  // Without the grid iceFirn_ stays null, so it must be tested before use.
  if (const GridView ice = FindDeclared("ice_firn")) iceFirn_ = ice.Data();
}

void siltingupclass::MakeTable(Table& t, const SiltingUpOutput& o, const std::string& label,
                               StatisticsEntry* registry, int capacity) {
  // Each table works on its own copy of the zone records, with n and sx cleared, so its sums do
  // not mix with those of the other table or of zoneTable.
  t.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  std::string file = o.file;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(failure, log, registry, capacity, relCellArea, nrows,
                                             ncols, t.zones.data(), nzones, o.code, 4, file,
                                             outputDirectory, listedZoneCount, listedZones);
  // Thrown as a plain int from inside SetUp, where the constructor's CatchIntoErrorWord is in
  // force.
  if (failure != 0) throw failure;
  t.table->WriteHeader(label, name, registry, capacity);
}

void siltingupclass::MakeResult(ResultGrid& r, const SiltingUpOutput& o, bool read,
                                const char* internalName) {
  r.entry = FirstFreeGridEntry();
  if (r.entry == 0)
    Fatal(*log, error_code::kNoFreeEntry,
          "no free grid left, allowed number of grids is (contact the author)", 1000, "!");
  const RowRange rows = OwnRows(*this);
  // Remembered because the two ways of getting the grid need different releases in FreeResult.
  r.read = read;
  if (r.read) {
    // The range returned by ReadGrid is kept, since registering and freeing the grid both need the
    // rows it really holds.
    const RowRange held = ReadGrid(o.file, r.grid, 1, true, true, 0.0, true, false, false, false);
    r.firstRow = held.first;
    r.lastRow = held.last;
  } else {
    r.firstRow = rows.first;
    r.lastRow = rows.last;
    r.grid = NewCellGrid(rows);
    for (int row = r.firstRow; row <= r.lastRow; ++row) {
      const RowRange columns = StoredColumnsOf(row);
      // Only the stored columns of a row may be touched. Cells outside the zones get nodata, the
      // others start at 0.
      for (int c = columns.first; c <= columns.last; ++c)
        r.grid[row][c] = zoneGrid[row][c] == nodata ? nodata : 0.0;
    }
  }
  RegisterGrid(r.entry, o.file, r.grid, nullptr, 1, internalName, o.code, r.firstRow, r.lastRow);
}

void siltingupclass::FreeResult(ResultGrid& r) {
  // Entry 0 marks a result never made or already freed, and the reset at the end restores that
  // state, so a second call does nothing.
  if (r.entry == 0) return;
  if (r.read)
    FreeMatrix(r.grid, r.firstRow, r.lastRow, 1, ncols, nrows);
  else
    FreeCellGrid(r.grid, {r.firstRow, r.lastRow});
  ReleaseGrid(r.entry);
  r = ResultGrid{};
}

void siltingupclass::SelectInputWater(bool interceptionFirst) {
  // Once input_ is set, later calls change nothing.
  if (active == 0 || input_) return;
  const WritableGrid water =
      interceptionFirst
          ? RequireOneOfWritable("snowcover_outflow", "throughfall0", "precipitation")
          : RequireOneOfWritable("throughfall0", "snowcover_outflow", "precipitation");
  input_ = water.Data();
}

void siltingupclass::InitTracers(int& errorWord, int count, TracerTable* table,
                                 StatisticsEntry* registry, int capacity) {
  if (active == 0) {
    errorWord = 0;
    return;
  }
  teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
  // The solutes of the surface water are state like the storage they are
  // in: a warm start reads them where it reads the storage grids.
  tracerStates.SetUp(errorWord, registry, capacity, settings_.readGrids == 1);
  if (errorWord != 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    tracerInput_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    LookUpTogether([this] {
      for (int t = 1; t <= tracerCount; ++t) {
        // For tracer 1 the names begin with "concflux_tracer_1_", tried from the interception
        // model over snow and irrigation to the plain input.
        const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
        tracerInput_[static_cast<std::size_t>(t)] =
            RequireOneOfDeclared(head + "interception_model", head + "snow_model",
                                 head + "irrigation", head + "input")
                .Data();
      }
    });
  });
}

void siltingupclass::FreeTracers() {
  if (active == 0) return;
  // The module's own stores go before the base class frees its tracer data, the reverse of
  // InitTracers.
  tracerStates.Free();
  teilmodellklasse::FreeTracers();
  tracerInput_.clear();
}

void siltingupclass::FlushStatistics() {
  if (active == 0) return;
  for (const Table* t : {&sdispTable_, &qdsuTable_})
    if (t->table) t->table->FlushRows();
  for (const TracerState& t : tracerStates.States())
    if (t.statistic) t.statistic->FlushRows();
}

void siltingupclass::Cleanup() {
  if (active != 0) {
    for (Table* t : {&sdispTable_, &qdsuTable_}) {
      // Finish and reset come before zones is cleared, because the table was given a pointer into
      // that vector.
      if (t->table) t->table->Finish();
      t->table.reset();
      t->zones.clear();
    }
    for (SiltingUpGrid g : {kSdispGrid, kRainPauseGrid, kQdsuGrid, kEkinGrid, kTsbbGrid})
      FreeResult(results_[g]);
    FreeResult(soilRunoff_);
    landuse_.clear();
    cover_.clear();
    settings_.statements.clear();
    settings_.statementPlaces.clear();
    programs_.clear();
  }
  // Runs for an inactive module too, and after the module's own grids and entries are released.
  modelobject::Cleanup();
}
