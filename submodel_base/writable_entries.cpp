// What a sub-model writes of the registry's entries: it registers and
// releases only entries of its own, and the exchanges, sums and outputs that
// write an entry take the handle of one it may write.
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "submodel_base/sub_model_grids.h"

// Walks the registry from entry 1 up to and including the last one made and compares the
// registering object by address, so a second module of the same class still counts as foreign. An
// entry whose registrar is no SubModelGrids, or is null, is reported as made by the set-up.
std::vector<ForeignEntry> SubModelGrids::ForeignEntriesCoveredBy(std::string_view glob) const {
  std::vector<ForeignEntry> found;
  for (int i = 1; i <= LastMadeEntry(); ++i) {
    const GridEntry& e = RegisteredAt(i).Entry();
    if (e.hasInternalName && e.registeredBy != this && GlobMatches(glob, e.internalName))
      found.push_back({e.internalName, dynamic_cast<const SubModelGrids*>(e.registeredBy)
                                           ? "module " + e.registeredBy->name
                                           : std::string("the set-up")});
  }
  return found;
}

// Ownership is checked before the entry is touched, so a refusal by exception leaves its old stack
// and level count in place. The old stack is not freed here; whoever replaces it must still hold
// it.
void SubModelGrids::ReplaceOwnStack(const WritableEntry& entry, Stack stack, int levels) {
  OwnGrid(entry.Index());
  GridEntry& e = RegisteredAt(entry.Index()).MutableEntry();
  e.stack = stack;
  e.levels = levels;
}

// Does nothing when both the handle and the grid are empty, so a module may call it for a grid it
// has not set up.
void SubModelGrids::MPIScatterGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIScatterGrid(entry.Index(), grid);
}

void SubModelGrids::MPIGatherGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIGatherGrid(entry.Index(), grid);
}

// A grid outside the registry goes with index 0, which names no entry, since entries count from 1.
void SubModelGrids::MPIGatherGrid(Grid grid) {
  if (grid) modelobject::MPIGatherGrid(0, grid);
}

// A read-only view is enough, because no target is passed and the result comes back as the return
// value.
Grid SubModelGrids::MPIGatherGridCopy(const RegistryView& entry) {
  return modelobject::MPIGatherGridCopy(entry.Index(), nullptr);
}

Stack SubModelGrids::MPIGatherStackCopy(const RegistryView& entry) {
  return modelobject::MPIGatherStackCopy(entry.Index(), nullptr);
}

// The handle alone decides: a stack passed with an empty handle is ignored, unlike a grid in the
// functions above.
void SubModelGrids::MPIScatterStack(const WritableEntry& entry, Stack stack) {
  if (entry) modelobject::MPIScatterStack(entry.Index(), stack);
}

void SubModelGrids::MPIExchangeHaloGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIExchangeHaloGrid(entry.Index(), grid);
}

void SubModelGrids::MPIExchangeHaloGrid(Grid grid) {
  if (grid) modelobject::MPIExchangeHaloGrid(0, grid);
}

// The requests go into the caller's list; nothing here waits for them.
void SubModelGrids::MPIPostHaloGrid(const WritableGrid& entry, Grid grid,
                                    Parallel::RequestList& requests) {
  if (entry || grid) modelobject::MPIPostHaloGrid(entry.Index(), grid, requests);
}

void SubModelGrids::MPIPostHaloGrid(Grid grid, Parallel::RequestList& requests) {
  if (grid) modelobject::MPIPostHaloGrid(0, grid, requests);
}

void SubModelGrids::MPIExchangeHaloStack(const WritableEntry& entry, Stack stack) {
  if (entry) modelobject::MPIExchangeHaloStack(entry.Index(), stack);
}

// Describes the halo as a single-level grid without a stack. The handle is not tested for being
// empty here.
HaloField SubModelGrids::HaloOfGrid(const WritableGrid& entry) const {
  return HaloField{entry.Data(), nullptr, 1};
}

HaloField SubModelGrids::HaloOfGrid(Grid grid) const { return HaloField{grid, nullptr, 1}; }

HaloField SubModelGrids::HaloOfStack(const WritableEntry& entry) const {
  return modelobject::HaloOfStack(entry.Index());
}

// Needs a writable handle because no target is passed, so process 0 receives into the source
// itself.
void SubModelGrids::MPIGatherRegionCells(const WritableGrid& source, const GridView& mask,
                                         const std::vector<std::int64_t>& counts) {
  modelobject::MPIGatherRegionCells(source.Index(), mask.Index(), counts, nullptr);
}

void SubModelGrids::MPIGatherRegionCells(const GridView& source, const GridView& mask,
                                         const std::vector<std::int64_t>& counts, Grid target) {
  // Without a target process 0 would receive into the source itself.
  if (!target && processNumber == 0)
    Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " gathers ",
          source.Entry().internalName, ", which it only reads, without a grid of its own");
  modelobject::MPIGatherRegionCells(source.Index(), mask.Index(), counts, target);
}

void SubModelGrids::MPIScatterRegionCells(const WritableGrid& target, const GridView& mask,
                                          const std::vector<std::int64_t>& counts) {
  modelobject::MPIScatterRegionCells(target.Index(), mask.Index(), counts);
}

void SubModelGrids::AddToRegistrySum(const WritableGrid& entry) {
  if (entry) modelobject::AddToRegistrySum(entry.Index());
}

void SubModelGrids::OutputRegistryGrid(const WritableGrid& entry) {
  if (entry) modelobject::OutputRegistryGrid(entry.Index());
}

void SubModelGrids::WriteStackIfDue(const WritableEntry& entry) {
  if (entry) modelobject::WriteStackIfDue(entry.Index());
}

// The same list object is reused for each step. It must be started anew before a step's outputs
// are added, or those of the step before would be written again.
ModuleOutputs& SubModelGrids::StartOutputs() {
  stepOutputs_.outputs_.Clear();
  return stepOutputs_;
}

void SubModelGrids::OutputRegistryGrids(const ModuleOutputs& outputs) {
  modelobject::OutputRegistryGrids(outputs.outputs_.All());
}
