// What a sub-model writes of the registry's entries: it registers and
// releases only entries of its own, and the exchanges, sums and outputs that
// write an entry take the handle of one it may write.
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "submodel_base/teilmod.h"

void teilmodellklasse::CheckEntryTaken(int index, std::string_view action) const {
  const GridEntry& e = RegisteredAt(index).Entry();
  if (e.IsFree() || e.registeredBy == this) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " ", action, " entry ", index,
        " (", e.internalName, "), which ", e.registeredBy ? e.registeredBy->name : "the set-up",
        " registered: a module registers and releases only entries of its own");
}

void teilmodellklasse::ReplaceOwnStack(const WritableEntry& entry, Stack stack, int levels) {
  OwnGrid(entry.Index());
  GridEntry& e = RegisteredAt(entry.Index()).MutableEntry();
  e.stack = stack;
  e.levels = levels;
}

void teilmodellklasse::MPIScatterGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIScatterGrid(entry.Index(), grid);
}

void teilmodellklasse::MPIGatherGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIGatherGrid(entry.Index(), grid);
}

void teilmodellklasse::MPIGatherGrid(Grid grid) {
  if (grid) modelobject::MPIGatherGrid(0, grid);
}

void teilmodellklasse::MPIScatterStack(const WritableEntry& entry, Stack stack) {
  if (entry) modelobject::MPIScatterStack(entry.Index(), stack);
}

void teilmodellklasse::MPIExchangeHaloGrid(const WritableGrid& entry, Grid grid) {
  if (entry || grid) modelobject::MPIExchangeHaloGrid(entry.Index(), grid);
}

void teilmodellklasse::MPIExchangeHaloGrid(Grid grid) {
  if (grid) modelobject::MPIExchangeHaloGrid(0, grid);
}

void teilmodellklasse::MPIPostHaloGrid(const WritableGrid& entry, Grid grid,
                                       Parallel::RequestList& requests) {
  if (entry || grid) modelobject::MPIPostHaloGrid(entry.Index(), grid, requests);
}

void teilmodellklasse::MPIPostHaloGrid(Grid grid, Parallel::RequestList& requests) {
  if (grid) modelobject::MPIPostHaloGrid(0, grid, requests);
}

void teilmodellklasse::MPIExchangeHaloStack(const WritableEntry& entry, Stack stack) {
  if (entry) modelobject::MPIExchangeHaloStack(entry.Index(), stack);
}

HaloField teilmodellklasse::HaloOfGrid(const WritableGrid& entry) const {
  return HaloField{entry.Data(), nullptr, 1};
}

HaloField teilmodellklasse::HaloOfGrid(Grid grid) const { return HaloField{grid, nullptr, 1}; }

HaloField teilmodellklasse::HaloOfStack(const WritableEntry& entry) const {
  return modelobject::HaloOfStack(entry.Index());
}

void teilmodellklasse::MPIGatherRegionCells(const WritableGrid& source, const GridView& mask,
                                            const std::vector<std::int64_t>& counts) {
  modelobject::MPIGatherRegionCells(source.Index(), mask.Index(), counts, nullptr);
}

void teilmodellklasse::MPIGatherRegionCells(const GridView& source, const GridView& mask,
                                            const std::vector<std::int64_t>& counts, Grid target) {
  // Without a target process 0 would receive into the source itself.
  if (!target && processNumber == 0)
    Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " gathers ",
          source.Entry().internalName, ", which it only reads, without a grid of its own");
  modelobject::MPIGatherRegionCells(source.Index(), mask.Index(), counts, target);
}

void teilmodellklasse::MPIScatterRegionCells(const WritableGrid& target, const GridView& mask,
                                             const std::vector<std::int64_t>& counts) {
  modelobject::MPIScatterRegionCells(target.Index(), mask.Index(), counts);
}

void teilmodellklasse::AddToRegistrySum(const WritableGrid& entry) {
  if (entry) modelobject::AddToRegistrySum(entry.Index());
}

void teilmodellklasse::OutputRegistryGrid(const WritableGrid& entry) {
  if (entry) modelobject::OutputRegistryGrid(entry.Index());
}

void teilmodellklasse::WriteStackIfDue(const WritableEntry& entry) {
  if (entry) modelobject::WriteStackIfDue(entry.Index());
}

ModuleOutputs& teilmodellklasse::StartOutputs() {
  stepOutputs_.outputs_.Clear();
  return stepOutputs_;
}

void teilmodellklasse::OutputRegistryGrids(const ModuleOutputs& outputs) {
  modelobject::OutputRegistryGrids(outputs.outputs_.All());
}
