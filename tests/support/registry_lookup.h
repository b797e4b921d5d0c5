#pragma once
// What a test reads of a model object's registry: entries by name, as the
// framework's handles find them, and by index. A sub-model reaches only its
// declared grids; a test sees every entry through the model object.

#include <cstdint>
#include <string_view>
#include <vector>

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

  // A holder's look-ups, and on an object the test may change its exchanges
  // by index, on a model object the test made (the set-up, an input, the
  // correction), which keeps them private.
  class Lookups {
   public:
    explicit Lookups(const modelobject& o) : o_(o) {}
    GridHandle ZoneGridHandle() const { return o_.ZoneGridHandle(); }
    GridHandle FindRegistered(std::string_view name) const { return o_.FindRegistered(name); }
    GridHandle RegisteredAt(int index) const { return o_.RegisteredAt(index); }

   private:
    const modelobject& o_;
  };
  class Holder : public Lookups {
   public:
    explicit Holder(modelobject& o) : Lookups(o), o_(o) {}
    void MPIScatterGrid(int index, Grid grid) const { o_.MPIScatterGrid(index, grid); }
    void MPIGatherGrid(int index, Grid grid) const { o_.MPIGatherGrid(index, grid); }
    void MPIExchangeHaloGrid(int index, Grid grid) const { o_.MPIExchangeHaloGrid(index, grid); }
    Grid MPIGatherGridCopy(int index, Grid grid) const { return o_.MPIGatherGridCopy(index, grid); }
    Stack MPIGatherStackCopy(int index, Stack stack) const {
      return o_.MPIGatherStackCopy(index, stack);
    }
    void MPIGatherRegionCells(int sourceIndex, int maskIndex,
                              const std::vector<std::int64_t>& counts, Grid target) const {
      o_.MPIGatherRegionCells(sourceIndex, maskIndex, counts, target);
    }
    void MPIScatterRegionCells(int targetIndex, int maskIndex,
                               const std::vector<std::int64_t>& counts) const {
      o_.MPIScatterRegionCells(targetIndex, maskIndex, counts);
    }

   private:
    modelobject& o_;
  };
};

namespace kalmo_test {

// The holder's look-ups of the object, for the test.
inline RegistryInspection::Holder HolderOf(modelobject& o) { return RegistryInspection::Holder(o); }
inline RegistryInspection::Lookups HolderOf(const modelobject& o) {
  return RegistryInspection::Lookups(o);
}

}  // namespace kalmo_test

// The entry of the name, 0 when it is not registered; with includeStacks
// stack-only entries are compared too.
inline int RegistryIndex(const modelobject& o, std::string_view name, bool includeStacks = false) {
  return RegistryInspection::Index(o, name, includeStacks);
}

inline GridEntry& RegistryEntry(const modelobject& o, int index) {
  return RegistryInspection::Entry(o, index);
}
