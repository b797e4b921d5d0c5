#pragma once
// Registry entries resolved once at set-up. A handle keeps the entry, not
// the matrix: an entry's grid or stack may be replaced later (periodic
// re-reading, a stack made at the first step), and every use sees the
// current one.
//
// Three kinds, by what their holder may change:
// - GridHandle, StackHandle: the set-up's and the framework's, which fill
//   and change entries (names, write codes, periodic settings, output
//   flags).
// - WritableGrid, WritableStack: a sub-model's own grids and those it
//   declares it provides or fills: values writable, the entry read-only.
// - GridView, StackView: what a sub-model requires or uses: values and
//   entry read-only.
// Each converts to the kinds below it. The views hold the same pointers as
// the others and add no indirection.
//
// None is trivially copyable, so that std::bit_cast cannot turn one kind
// into another, or into a record of the module's own that shows the table;
// and a writable handle is assigned only as its own kind, never into the
// base part of another (a RegistryHandle, whose entry is writable).

#include <cstdint>
#include <string>

#include "framework/grid_registry.h"

// What a user reads of an entry: its values, its names and its rows.
struct EntryView {
  ConstGrid grid = nullptr;
  ConstStack stack = nullptr;
  int levels = 0;
  const std::string& fileName;
  const std::string& internalName;
  std::int64_t firstRow = 0, lastRow = 0;
  // Above 0 for a standard grid read again every few steps.
  int periodicityN = -1;
  bool hasFileName = false;
};

class RegistryView {
 public:
  RegistryView() = default;
  RegistryView(const GridEntry* registry, int index) : registry_(registry), index_(index) {}
  // Written out: a copy that is not trivial (see above).
  RegistryView(const RegistryView& other) : registry_(other.registry_), index_(other.index_) {}
  RegistryView& operator=(const RegistryView&) = default;

  // False for a declared grid the run does not hold.
  explicit operator bool() const { return index_ > 0; }
  // For the framework's calls that take an entry (output, exchanges).
  int Index() const { return index_; }
  EntryView Entry() const {
    const GridEntry& e = Held();
    return {e.grid,     e.stack,   e.levels,       e.fileName,   e.internalName,
            e.firstRow, e.lastRow, e.periodicityN, e.hasFileName};
  }

 private:
  // The entry itself, whose grid is writable: only the views' own read-only
  // accessors reach it, not a class derived from them.
  friend class GridView;
  friend class StackView;
  const GridEntry& Held() const { return registry_[index_]; }
  const GridEntry* registry_ = nullptr;
  int index_ = 0;
};

class GridView : public RegistryView {
 public:
  using RegistryView::RegistryView;
  ConstGrid Data() const { return *this ? Held().grid : nullptr; }
};

class StackView : public RegistryView {
 public:
  using RegistryView::RegistryView;
  ConstStack Data() const { return *this ? Held().stack : nullptr; }
  int Levels() const { return Held().levels; }
};

class WritableEntry {
 public:
  WritableEntry() = default;
  WritableEntry(const WritableEntry& other) : registry_(other.registry_), index_(other.index_) {}

  explicit operator bool() const { return index_ > 0; }
  int Index() const { return index_; }
  const GridEntry& Entry() const { return registry_[index_]; }

 private:
  // Made by the registry's holder (modelobject) and by the handles that
  // convert to another kind: a writable handle cannot be made of an index,
  // nor the registry reached from one by a class derived from it.
  friend class WritableGrid;
  friend class WritableStack;
  friend class RegistryHandle;
  friend class GridHandle;
  friend class StackHandle;
  WritableEntry(GridEntry* registry, int index) : registry_(registry), index_(index) {}
  // Each kind assigns only its own: a module's handle cannot be assigned
  // into the base part of a RegistryHandle, nor by a class of its own.
  WritableEntry& operator=(const WritableEntry&) = default;
  GridEntry* Registry() const { return registry_; }
  GridEntry* registry_ = nullptr;
  int index_ = 0;
};

class WritableGrid : public WritableEntry {
 public:
  WritableGrid() = default;
  Grid Data() const { return *this ? Entry().grid : nullptr; }
  operator GridView() const { return GridView(Registry(), Index()); }

 private:
  friend class GridHandle;
  WritableGrid(GridEntry* registry, int index) : WritableEntry(registry, index) {}
};

class WritableStack : public WritableEntry {
 public:
  WritableStack() = default;
  Stack Data() const { return *this ? Entry().stack : nullptr; }
  int Levels() const { return Entry().levels; }
  operator StackView() const { return StackView(Registry(), Index()); }

 private:
  friend class StackHandle;
  WritableStack(GridEntry* registry, int index) : WritableEntry(registry, index) {}
};

class RegistryHandle : public WritableEntry {
 public:
  RegistryHandle() = default;
  // For the set-up and the framework, which fill and change entries they
  // own (names, write codes, periodic settings, output flags).
  GridEntry& MutableEntry() const { return Registry()[Index()]; }

 private:
  friend class GridHandle;
  friend class StackHandle;
  RegistryHandle(GridEntry* registry, int index) : WritableEntry(registry, index) {}
};

class GridHandle : public RegistryHandle {
 public:
  GridHandle() = default;
  Grid Data() const { return *this ? Entry().grid : nullptr; }
  operator GridView() const { return GridView(Registry(), Index()); }
  operator WritableGrid() const { return WritableGrid(Registry(), Index()); }

 private:
  // Only the registry's holder makes one of an index (RegisteredAt).
  friend class modelobject;
  GridHandle(GridEntry* registry, int index) : RegistryHandle(registry, index) {}
};

class StackHandle : public RegistryHandle {
 public:
  StackHandle() = default;
  Stack Data() const { return *this ? Entry().stack : nullptr; }
  int Levels() const { return Entry().levels; }
  operator StackView() const { return StackView(Registry(), Index()); }
  operator WritableStack() const { return WritableStack(Registry(), Index()); }

 private:
  friend class modelobject;
  StackHandle(GridEntry* registry, int index) : RegistryHandle(registry, index) {}
};
