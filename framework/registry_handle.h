#pragma once
// A registry entry a sub-model declared, resolved once at set-up. The handle
// keeps the entry, not the matrix: an entry's grid or stack may be replaced
// later (periodic re-reading, a stack made at the first step), and every use
// sees the current one.

#include "framework/grid_registry.h"

class RegistryHandle {
 public:
  RegistryHandle() = default;
  RegistryHandle(GridEntry* registry, int index) : registry_(registry), index_(index) {}

  // False for a declared grid the run does not hold.
  explicit operator bool() const { return index_ > 0; }
  // For the framework's calls that take an entry (output, exchanges).
  int Index() const { return index_; }
  const GridEntry& Entry() const { return registry_[index_]; }
  // For the set-up and the framework, which fill and change entries they
  // own (names, write codes, periodic settings, output flags).
  GridEntry& MutableEntry() const { return registry_[index_]; }
  // The owner hands its entry another stack (or none) in place of the one
  // it registered.
  void ReplaceStack(Stack stack, int levels) const {
    MutableEntry().stack = stack;
    MutableEntry().levels = levels;
  }

 private:
  GridEntry* registry_ = nullptr;
  int index_ = 0;
};

class GridHandle : public RegistryHandle {
 public:
  using RegistryHandle::RegistryHandle;
  Grid Data() const { return *this ? Entry().grid : nullptr; }
};

class StackHandle : public RegistryHandle {
 public:
  using RegistryHandle::RegistryHandle;
  Stack Data() const { return *this ? Entry().stack : nullptr; }
  int Levels() const { return Entry().levels; }
};
