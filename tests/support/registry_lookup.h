#pragma once
// What a test reads of a model object's registry: entries by name, as the
// framework's handles find them, and by index. A sub-model reaches only its
// declared grids; a test sees every entry through the model object.

#include <string_view>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

// The look-ups of any model object's registry, sub-model or not, which the
// model object admits for tests alone.
struct RegistryInspection {
  static int Index(const modelobject& o, std::string_view name, bool includeStacks) {
    return includeStacks ? o.FindRegisteredStack(name).Index() : o.FindRegistered(name).Index();
  }
  static GridEntry& Entry(const modelobject& o, int index) {
    return o.RegisteredAt(index).MutableEntry();
  }
};

// The entry of the name, 0 when it is not registered; with includeStacks
// stack-only entries are compared too.
inline int RegistryIndex(const modelobject& o, std::string_view name, bool includeStacks = false) {
  return RegistryInspection::Index(o, name, includeStacks);
}

inline GridEntry& RegistryEntry(const modelobject& o, int index) {
  return RegistryInspection::Entry(o, index);
}
