#pragma once
// What a test reads of a model object's registry: entries by name, as the
// framework's handles find them, and by index. Sub-models hide the look-ups
// behind their declared grids; a test sees them through the model object.

#include <string_view>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

// The entry of the name, 0 when it is not registered; with includeStacks
// stack-only entries are compared too.
inline int RegistryIndex(const modelobject& o, std::string_view name, bool includeStacks = false) {
  return includeStacks ? o.FindRegisteredStack(name).Index() : o.FindRegistered(name).Index();
}

inline GridEntry& RegistryEntry(const modelobject& o, int index) {
  return o.RegisteredAt(index).MutableEntry();
}
