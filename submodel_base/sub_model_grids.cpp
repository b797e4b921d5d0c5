/*
 * Stands between a sub-model and the grid registry, and lets a look-up by name through only after
 * checking it against the module's declarations. Find methods then pass on what the registry has,
 * while Require methods go through RequireFirstOf, which either stops with the look-up's own
 * message or records the miss. Access by entry number is checked by who registered the entry
 * instead. The record of missing grids is shared with other modules; gathering_ belongs to this
 * one and tells whether a miss may be put off to the end of LookUpTogether.
 */
#include "submodel_base/sub_model_grids.h"

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

void SubModelGrids::LinkCellWeights() {
  // Looked up without CheckDeclared, so a module need not declare the weights.
  if (const GridHandle weights = FindRegistered("RelCellArea")) SetRelCellArea(weights.Data());
}

void SubModelGrids::CheckDeclared(std::string_view internalName) const {
  for (const GridDeclaration& d : Declarations())
    if (d.Covers(internalName)) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " looks up the grid ",
        internalName, ", which it does not declare");
}

void SubModelGrids::CheckWritable(std::string_view internalName) const {
  // One and the same declaration must both write and cover the name; a read-only one for this name
  // beside a writing one for another does not do.
  for (const GridDeclaration& d : Declarations())
    if (d.Writes() && d.Covers(internalName)) return;
  Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " writes into the grid ",
        internalName, ", which it does not declare provided, filled or rewritten");
}

GridView SubModelGrids::FindDeclared(std::string_view internalName) const {
  CheckDeclared(internalName);
  return FindRegistered(internalName);
}

StackView SubModelGrids::FindDeclaredStack(std::string_view internalName) const {
  CheckDeclared(internalName);
  return FindRegisteredStack(internalName);
}

WritableGrid SubModelGrids::FindWritable(std::string_view internalName) const {
  CheckWritable(internalName);
  return FindRegistered(internalName);
}

WritableGrid SubModelGrids::RequireWritable(std::string_view internalName) const {
  CheckWritable(internalName);
  return RequireFirstOf({internalName}, [&] { return RequireRegistered(internalName); });
}

WritableGrid SubModelGrids::RequireOneOfWritable(std::string_view x, std::string_view y) const {
  // All the names are checked, even if the first is present, so an undeclared alternative shows up
  // in every run and not just where it is needed.
  for (std::string_view n : {x, y}) CheckWritable(n);
  return RequireFirstOf({x, y}, [&] { return RequireOneOfRegistered(x, y, "ungueltiger_Name"); });
}

WritableGrid SubModelGrids::RequireOneOfWritable(std::string_view x, std::string_view y,
                                                 std::string_view z) const {
  for (std::string_view n : {x, y, z}) CheckWritable(n);
  return RequireFirstOf({x, y, z}, [&] { return RequireOneOfRegistered(x, y, z); });
}

WritableStack SubModelGrids::FindWritableStack(std::string_view internalName) const {
  CheckWritable(internalName);
  return FindRegisteredStack(internalName);
}

WritableGrid SubModelGrids::OwnGrid(int entry) const {
  // An empty handle has no registrar to compare and is returned as it is.
  const GridHandle h = RegisteredAt(entry);
  if (h && h.Entry().registeredBy != this)
    Fatal(*log, error_code::kRequiredGridMissing, "module ", name, " takes entry ", entry, " (",
          h.Entry().internalName, ") as its own, which it did not register");
  return h;
}

WritableStack SubModelGrids::OwnStack(int entry) const {
  // Called for its ownership check alone; the handle is dropped.
  OwnGrid(entry);
  return RegisteredStackAt(entry);
}

void SubModelGrids::KeepOwnEntryRows(int entry, RowRange keep) {
  OwnGrid(entry);
  KeepEntryRows(RegisteredAt(entry).MutableEntry(), keep);
}

void SubModelGrids::SampleAtPoints(const RegistryView& entry) const {
  // Needs no ownership, since the flag is a request to whichever module owns the entry. An empty
  // view leaves everything as it was.
  if (entry) RegisteredAt(entry.Index()).MutableEntry().sampledAtPoints = true;
}

template <typename Classic>
GridHandle SubModelGrids::RequireFirstOf(std::initializer_list<std::string_view> names,
                                         Classic classic) const {
  // Without a record, or after EndSetUp, the registry's own look-up runs and reports a miss
  // itself. It is passed as a callable so that it does not run while misses are being recorded.
  if (!missingGrids_ || !missingGrids_->Recording()) return classic();
  if (const GridHandle h = FirstRequiredOf(names)) return h;
  missingGrids_->Add(name, names);
  // Within LookUpTogether the empty handle lets the remaining look-ups run; the block sees that
  // Count has grown and throws at its end. Outside a block the module stops at once, with the miss
  // already recorded.
  if (gathering_ > 0) return GridHandle();
  throw error_code::kRequiredGridMissing;
}

GridView SubModelGrids::RequireDeclared(std::string_view internalName) const {
  CheckDeclared(internalName);
  return RequireFirstOf({internalName}, [&] { return RequireRegistered(internalName); });
}

GridView SubModelGrids::RequireOneOfDeclared(std::string_view x, std::string_view y) const {
  for (std::string_view n : {x, y}) CheckDeclared(n);
  // The look-up of two names has always been that of three with a name no
  // grid carries, and its message still shows it.
  return RequireFirstOf({x, y}, [&] { return RequireOneOfRegistered(x, y, "ungueltiger_Name"); });
}

GridView SubModelGrids::RequireOneOfDeclared(std::string_view x, std::string_view y,
                                             std::string_view z) const {
  for (std::string_view n : {x, y, z}) CheckDeclared(n);
  return RequireFirstOf({x, y, z}, [&] { return RequireOneOfRegistered(x, y, z); });
}

// The order of the arguments is the order of preference, and a miss is recorded once, as the four
// names joined by '|'.
GridView SubModelGrids::RequireOneOfDeclared(std::string_view w, std::string_view x,
                                             std::string_view y, std::string_view z) const {
  for (std::string_view n : {w, x, y, z}) CheckDeclared(n);
  return RequireFirstOf({w, x, y, z}, [&] { return RequireOneOfRegistered(w, x, y, z); });
}
