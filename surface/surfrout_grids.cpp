// The grids and stacks the surface routing registers or takes from the
// registry, with their start values and halo exchanges.
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "surface/surfrout.h"

namespace {

constexpr double kStartRoughness = 10;
constexpr double kStartCriticalShear = 0.9;  // N/m2
// A count, not a top index: NewStack sets levels 0 to 9 of the velocity and flux stacks.
constexpr int kSetVelocityLevels = 10;
constexpr int kSetWeightLevels = 8;

}  // namespace

// An entry of 0 or below means that none is free. Fatal must not return here, since no value
// follows it.
int surfaceroutingclass::NextEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry, "no free grid anymore, allowed number of grids is ", 1000,
        "!");
}

// Allocates a grid over the given rows, fills it, records it in owned and registers it. Own valid
// cells get ownValue and the other stored cells otherValue, halo rows included. With rows 4 to 9
// stored and 5 to 8 owned, rows 4 and 9 hold otherValue until a halo exchange fills them.
int surfaceroutingclass::NewGrid(const std::string& internalName, RowRange rows, double ownValue,
                                 double otherValue, const SurfaceRoutingOutput& output,
                                 bool wholeRows) {
  const int entry = NextEntry();
  Grid g = wholeRows ? matrix(rows.first, rows.last, 1, ncols, nrows) : NewCellGrid(rows);
  const RowRange own = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    // The fill has to follow the allocation: whole rows have columns 1 to ncols, while a cell grid
    // is written at its stored columns only.
    const RowRange columns = wholeRows ? RowRange{1, ncols} : StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      g[r][c] = r >= own.first && r <= own.last && OwnedValid(r, c) ? ownValue : otherValue;
  }
  // The rows are kept because ReleaseOwned frees with the same range. The null stack marks a plain
  // grid, which KeepRows and ReleaseOwned test for.
  owned.push_back({entry, g, nullptr, rows});
  RegisterGrid(entry, output.fileName, g, nullptr, 1, internalName, output.code, rows.first,
               rows.last);
  return entry;
}

// Puts a stack and a companion grid under one entry, both starting at 0 on own valid cells and at
// nodata elsewhere. Only the first setLevels levels of the stack get a start value here.
int surfaceroutingclass::NewStack(const SurfaceRoutingOutput& output,
                                  const std::string& internalName, int setLevels, RowRange rows) {
  const int entry = NextEntry();
  Stack s = Alloc3DMatrix(rows.first, rows.last, 1, ncols, surface_routing::kTopLevel, nrows,
                          storedColumns);
  Grid g = NewCellGrid(rows);
  const RowRange own = OwnRows(*this);
  const auto value = [&](int r, int c) {
    // The row test comes first, so OwnedValid is not asked about halo rows.
    return r >= own.first && r <= own.last && OwnedValid(r, c) ? 0 : nodata;
  };
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) g[r][c] = value(r, c);
    // The columns outside the stored ones share one cell of the stack.
    for (int c = 1; c <= ncols; ++c)
      for (int k = 0; k < setLevels; ++k) s[r][c][k] = value(r, c);
  }
  owned.push_back({entry, g, s, rows});
  RegisterGrid(entry, output.fileName, g, s, surface_routing::kTopLevel, internalName, output.code,
               rows.first, rows.last);
  return entry;
}

// A writable grid already known under the name is used as it is, with its present values, and
// ownValue is ignored. It does not enter owned, so ReleaseOwned will not free it.
Grid surfaceroutingclass::TakeOrNew(const std::string& internalName, RowRange rows,
                                    double ownValue) {
  if (const WritableGrid given = FindWritable(internalName)) return given.Data();
  return OwnGrid(NewGrid(internalName, rows, ownValue, nodata)).Data();
}

void surfaceroutingclass::RegisterGrids() {
  surface_routing::SurfaceCells& s = cells;
  const RowRange halo = OwnRows(*this, true), own = OwnRows(*this);
  const int velocity =
      NewStack(settings.velocityStack, "SurfaceRoutingVelocity", kSetVelocityLevels, halo);
  s.velocity = OwnStack(velocity).Data();
  s.velocityGrid = OwnGrid(velocity).Data();
  velocityEntry = velocity;
  // Needs the stack created just above, since the stored values are written through cells.velocity
  // over its zeros.
  if (settings.readMode == 1) ReadStoredVelocities();
  const int flux = NewStack(settings.fluxStack, "SurfaceRoutingFluxes", kSetVelocityLevels, halo);
  s.flux = OwnStack(flux).Data();
  s.fluxGrid = OwnGrid(flux).Data();
  fluxEntry = flux;
  MPIExchangeHaloStack(OwnStack(flux));
  const int weights = NewStack({}, "SurfaceRoutingWeights", kSetWeightLevels, own);
  s.weights = OwnStack(weights).Data();
  s.weightsGrid = OwnGrid(weights).Data();
  // The implicit method (6) reads the heads and the faces' conductances of
  // every neighbour inside the grid, valid or not: for it these keep whole
  // rows. The other methods read a neighbour's head only where it is valid.
  const bool implicit = settings.method == 6;
  // Creates a halo grid, stores its entry in the member passed by reference and exchanges the halo
  // at once, so the neighbours' start values replace otherValue in the halo rows.
  const auto exchanged = [&](const char* internalName, double ownValue, double otherValue,
                             int& entry, bool wholeRows) {
    entry = NewGrid(internalName, halo, ownValue, otherValue, {}, wholeRows);
    MPIExchangeHaloGrid(OwnGrid(entry));
    return OwnGrid(entry).Data();
  };
  s.head = exchanged("SurfaceRoutingHead", 0, nodata, headEntry, implicit);
  headOld = exchanged("SurfaceRoutingHeadOld", 0, nodata, headOldEntry, false);
  roughnessX = exchanged("SurfaceRoutingRoughnessX", kStartRoughness, 0, roughnessXEntry, implicit);
  roughnessY = exchanged("SurfaceRoutingRoughnessY", kStartRoughness, 0, roughnessYEntry, implicit);
  const int manning = NewGrid("SurfaceRoutingManningCoeff", halo, 0, 0);
  s.manning = OwnGrid(manning).Data();
  // The coefficients must be set before the exchange; otherwise the halo rows would receive the
  // zeros the grid starts with.
  SetManningCoefficients();
  MPIExchangeHaloGrid(OwnGrid(manning));
  SetUpPlanCurvature();
  // These three cover the own rows only, so they get no halo exchange.
  s.qIn = TakeOrNew("SurfaceRoutingQIn", own, 0);
  s.qOut = TakeOrNew("SurfaceRoutingQOut", own, 0);
  s.criticalShear = TakeOrNew("CriticalShearStress", own, kStartCriticalShear);
}

// The velocities the last step left start the iteration of the first
// sub-step, as they do in a run that goes on.
void surfaceroutingclass::ReadStoredVelocities() {
  Stack read = nullptr;
  RowRange held{};
  const int levels = ReadStack(settings.velocityStack.fileName, read, false, &held);
  // A file with fewer levels leaves the higher ones at their start values, and surplus levels are
  // not copied. The copy below includes level top itself.
  const int top = std::min(levels, surface_routing::kTopLevel);
  const RowRange own = OwnRows(*this);
  // Only rows both read and owned are copied: with 1 to 50 read and 20 to 80 owned, rows 20 to 50.
  for (int r = std::max(held.first, own.first); r <= std::min(held.last, own.last); ++r)
    for (int c = 1; c <= ncols; ++c)
      if (OwnedValid(r, c))
        for (int k = 0; k <= top; ++k) cells.velocity[r][c][k] = read[r][c][k];
  Free3DMatrix(read, held.first, held.last);
}

void surfaceroutingclass::SetManningCoefficients() {
  const surface_routing::SurfaceCells& s = cells;
  // Without a table the count is 0, so the check below stops the run at the first own valid cell.
  // With five records, positions 1 to 4 pass; position 0 is refused although the table has a
  // record there.
  const auto positions = static_cast<int>(landuseTable ? landuseTable->size() : 0);
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      const int p = s.LanduseAt(r, c);
      // The set-up's land-use check leaves a table position on every cell.
      if (p < 1 || p >= positions)
        Fatal(*log, error_code::kLanduseCode, "no land use of the land-use table at row ", r,
              ", column ", c, " for ", name);
      s.manning[r][c] = (*landuseTable)[static_cast<std::size_t>(p)].GetKST();
    }
  });
}

void surfaceroutingclass::SetUpPlanCurvature() {
  // A grid declared elsewhere takes precedence and is neither computed nor exchanged here.
  if (const GridView given = FindDeclared("Plancurvature")) {
    cells.planCurvature = given.Data();
    return;
  }
  // Process 0 holds every row of the elevation model and computes the whole
  // grid, so that no process border changes the filled cells; the others
  // receive their cells. Only the own cells' directions read it afterwards,
  // so process 0 then keeps its own rows as well.
  const RowRange halo = OwnRows(*this, true);
  const RowRange rows = HoldsEveryRow() ? RowRange{1, nrows} : halo;
  const int entry = NewGrid("Plancurvature", rows, nodata, nodata, {}, HoldsEveryRow());
  cells.planCurvature = OwnGrid(entry).Data();
  ComputePlanCurvature();
  // The order matters: the scatter hands out what process 0 has just computed, the exchange then
  // fills the halos, and only after that may process 0 give up the rows it does not own.
  MPIScatterGrid(OwnGrid(entry));
  MPIExchangeHaloGrid(OwnGrid(entry));
  if (FindExchangeGrids()) KeepRows(entry, halo);
}

// Does nothing for an entry not in owned, for a stack, or when the range is already the wanted
// one. Otherwise the recorded rows change together with the grid, because ReleaseOwned frees by
// them.
void surfaceroutingclass::KeepRows(int entry, RowRange keep) {
  const auto it = std::find_if(owned.begin(), owned.end(),
                               [entry](const OwnedGrid& o) { return o.entry == entry; });
  if (it == owned.end() || it->stack ||
      (it->rows.first == keep.first && it->rows.last == keep.last))
    return;
  KeepOwnEntryRows(entry, keep);
  it->rows = keep;
}

// Without exchange grids the answer is true whatever the process number.
bool surfaceroutingclass::HoldsEveryRow() { return processNumber == 0 || !FindExchangeGrids(); }

// Returns a copy, so a caller can release entries while walking through the list even though
// ReleaseOwned erases from owned.
std::vector<int> surfaceroutingclass::RegisteredEntries() const {
  std::vector<int> entries;
  for (const OwnedGrid& o : owned) entries.push_back(o.entry);
  return entries;
}

// Entries not in owned are ignored. The record is erased last, since its pointers and rows are
// needed for freeing the stack and the grid.
void surfaceroutingclass::ReleaseOwned(int entry) {
  const auto it = std::find_if(owned.begin(), owned.end(),
                               [entry](const OwnedGrid& o) { return o.entry == entry; });
  if (it == owned.end()) return;
  if (it->stack) Free3DMatrix(it->stack, it->rows.first, it->rows.last);
  FreeMatrix(it->grid, it->rows.first, it->rows.last, 1, ncols, nrows);
  ReleaseGrid(entry);
  owned.erase(it);
}
