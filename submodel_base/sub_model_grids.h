#pragma once
// What of the grid registry a sub-model reaches: the grids it declares, as
// read-only views or, where it writes them, writable handles, and the
// entries it registered itself; the exchanges, sums and outputs of those.
// It is the only class besides the registry's holders that the registry's
// look-ups by name and index and its writers admit (modelobject), so that no
// spelling in a sub-model reaches them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"
#include "framework/registry_handle.h"
#include "submodel_base/fixed_declarations.h"
#include "submodel_base/grid_declaration.h"
#include "submodel_base/missing_grids.h"

// A registered grid or stack of another object: its name and who
// registered it ("module snow_model", or "the set-up" for the control-file
// reader and the inputs).
struct ForeignEntry {
  std::string internalName;
  std::string registrar;
};

// A sub-model's outputs of a step, made together: entries it may write.
class ModuleOutputs {
 public:
  // As OutputRegistryGrid and WriteStackIfDue.
  void Grid(const WritableEntry& entry) { outputs_.Grid(entry.Index()); }
  void Stack(const WritableEntry& entry) { outputs_.Stack(entry.Index()); }

 private:
  friend class SubModelGrids;
  EntryOutputs outputs_;
};

class SubModelGrids : public modelobject {
 public:
  // The run's registry (none for a module kept off) and its record of
  // missing required grids, when there is one.
  SubModelGrids(const ModelObjectArgs& base, GridEntry* registry, MissingGrids* missingGrids)
      : modelobject(base, registry), missingGrids_(missingGrids) {}

  // What the sub-model is held to: what DeclaredGrids() says while it is
  // set up, and from the end of its set-up on (FixDeclarations) the copy
  // taken then. Every look-up, port and the coupling graph go by it.
  std::span<const GridDeclaration> Declarations() const {
    return fixed_ ? fixed_->All() : DeclaredGrids();
  }
  // Takes that copy, once; the run's coupling graph does, as it resolves
  // the couplings. What the module may write is fixed from then on.
  void FixDeclarations() {
    if (!fixed_) fixed_.emplace(DeclaredGrids());
  }

  // The only way a sub-model reaches the registry: handles of grids it
  // declared, resolved once at set-up. A name the sub-model did not declare
  // is a programming error (code 33). Find* give an empty handle for a grid
  // the run lacks; Require* stop with 33: with the look-up's own message,
  // or, in a run that records missing grids, silently after recording the
  // miss, which the run names with every other (see LookUpTogether).
  // What another module writes reaches the sub-model read-only: the values
  // and the entry.
  GridView FindDeclared(std::string_view internalName) const;
  StackView FindDeclaredStack(std::string_view internalName) const;
  GridView RequireDeclared(std::string_view internalName) const;
  GridView RequireOneOfDeclared(std::string_view x, std::string_view y) const;
  GridView RequireOneOfDeclared(std::string_view x, std::string_view y, std::string_view z) const;
  GridView RequireOneOfDeclared(std::string_view w, std::string_view x, std::string_view y,
                                std::string_view z) const;
  // The values the sub-model writes: of a grid it declares it provides,
  // fills or rewrites (else 33), whoever registered it.
  WritableGrid FindWritable(std::string_view internalName) const;
  WritableGrid RequireWritable(std::string_view internalName) const;
  WritableGrid RequireOneOfWritable(std::string_view x, std::string_view y) const;
  WritableGrid RequireOneOfWritable(std::string_view x, std::string_view y,
                                    std::string_view z) const;
  WritableStack FindWritableStack(std::string_view internalName) const;
  // Runs the look-ups of body, whose grids nothing reads before it ends: in
  // a run that records missing grids a missing one is recorded and gives an
  // empty handle, and the module stops with 33 after the last look-up, so
  // that one run names all of them. A part a setting switches on (snow's
  // glaciers and permafrost, the routing's lakes, a module's tracer set-up)
  // runs a block of its own before it uses the first of its grids: it names
  // its own missing grids together, and a block that misses one stops the
  // module before the next block.
  template <typename Body>
  void LookUpTogether(Body&& body) {
    const bool recording = missingGrids_ && missingGrids_->Recording();
    const std::size_t before = recording ? missingGrids_->Count() : 0;
    ++gathering_;
    try {
      body();
    } catch (...) {
      --gathering_;
      throw;
    }
    --gathering_;
    if (recording && missingGrids_->Count() != before) throw error_code::kRequiredGridMissing;
  }
  // The registered grids and stacks of other objects that the glob takes:
  // what a '*' the sub-model declares would reach besides its own entries.
  std::vector<ForeignEntry> ForeignEntriesCoveredBy(std::string_view glob) const;
  // Registers and releases entries of its own (or free ones): another
  // object's entry stops with 33 (modelobject::CheckEntryTaken).
  using modelobject::RegisterGrid;
  using modelobject::ReleaseGrid;
  // The handles of an entry the sub-model registered itself (33 for one
  // another object registered); empty for entry 0.
  WritableGrid OwnGrid(int entry) const;
  WritableStack OwnStack(int entry) const;
  // Whether no grid holds the entry, for a module that picks its entries.
  bool IsFreeEntry(int entry) const { return RegisteredAt(entry).Entry().IsFree(); }
  // Drops the rows of an own entry's grid outside keep (KeepEntryRows).
  void KeepOwnEntryRows(int entry, RowRange keep);
  // Hands an own entry another stack (or none) of levels in place of the one
  // registered; 33 for an entry another object registered.
  void ReplaceOwnStack(const WritableEntry& entry, Stack stack, int levels);

  // What writes an entry's values or aggregates takes the handle of an
  // entry the sub-model may write: one it registered (OwnGrid, OwnStack)
  // or one it declares it provides, fills or rewrites (RequireWritable...);
  // a grid it only requires does not convert. A grid or stack given beside
  // the entry is the module's own, which receives in its place. An empty
  // handle without one does nothing. Collective, as the framework's.
  void MPIScatterGrid(const WritableGrid& entry, Grid grid = nullptr);
  void MPIGatherGrid(const WritableGrid& entry, Grid grid = nullptr);
  // Into the module's own grid, which no entry names.
  void MPIGatherGrid(Grid grid);
  // A copy of the entry's grid or stack over all rows on process 0, which the
  // caller frees; elsewhere, and with one process, null. Reads the entry only.
  Grid MPIGatherGridCopy(const RegistryView& entry);
  Stack MPIGatherStackCopy(const RegistryView& entry);
  void MPIScatterStack(const WritableEntry& entry, Stack stack = nullptr);
  void MPIExchangeHaloGrid(const WritableGrid& entry, Grid grid = nullptr);
  void MPIExchangeHaloGrid(Grid grid);
  void MPIPostHaloGrid(const WritableGrid& entry, Grid grid, Parallel::RequestList& requests);
  void MPIPostHaloGrid(Grid grid, Parallel::RequestList& requests);
  void MPIExchangeHaloStack(const WritableEntry& entry, Stack stack = nullptr);
  HaloField HaloOfGrid(const WritableGrid& entry) const;
  HaloField HaloOfGrid(Grid grid) const;
  HaloField HaloOfStack(const WritableEntry& entry) const;
  // The lake cells of the mask from every process to process 0: into the
  // source's own grid there, or into target, the module's own grid (on the
  // other processes the source only leaves).
  void MPIGatherRegionCells(const WritableGrid& source, const GridView& mask,
                            const std::vector<std::int64_t>& counts);
  void MPIGatherRegionCells(const GridView& source, const GridView& mask,
                            const std::vector<std::int64_t>& counts, Grid target);
  void MPIScatterRegionCells(const WritableGrid& target, const GridView& mask,
                             const std::vector<std::int64_t>& counts);
  // The entry's aggregates: a sub-step's amount added to its sum, its grid
  // accumulated and written by its write code, its stack written when due.
  void AddToRegistrySum(const WritableGrid& entry);
  void OutputRegistryGrid(const WritableGrid& entry);
  void WriteStackIfDue(const WritableEntry& entry);
  // A step's outputs together (modelobject::OutputRegistryGrids).
  ModuleOutputs& StartOutputs();
  void OutputRegistryGrids(const ModuleOutputs& outputs);
  // The sub-model reads the entry's values at points every step: its
  // owner, which may hold values only where it reads them itself, then
  // holds them at every cell.
  void SampleAtPoints(const RegistryView& entry) const;

 protected:
  // Links the cell weights of the registry's "RelCellArea" as relCellArea,
  // when there are.
  void LinkCellWeights();

 private:
  // The registry grids the sub-model provides and requires while active,
  // and its hand-overs: asked while it is set up, never after.
  // A module's own override may be public; its callers still get only
  // what the module was held to.
  virtual std::span<const GridDeclaration> DeclaredGrids() const { return {}; }
  std::optional<FixedDeclarations> fixed_;
  // Stops with 33 unless the sub-model declares the name (as provided or
  // filled, when it writes).
  void CheckDeclared(std::string_view internalName) const;
  void CheckWritable(std::string_view internalName) const;
  // The first of the names the registry holds; classic is the look-up
  // with its own message for a module built alone.
  template <typename Classic>
  GridHandle RequireFirstOf(std::initializer_list<std::string_view> names, Classic classic) const;
  MissingGrids* missingGrids_ = nullptr;
  // Inside LookUpTogether.
  int gathering_ = 0;
  ModuleOutputs stepOutputs_;
};
