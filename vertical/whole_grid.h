#pragma once
// A registry grid or stack as process 0 reads it over every row: with one
// process the registry's own, with several a copy the copying gather made
// of every process's cells, released by Release. Gather and Release are
// collective in the sense that every process calls them in the same order;
// only process 0 holds a result.

#include "framework/modelobject.h"

class WholeGrid {
 public:
  void Gather(modelobject& o, int entry);
  void Release(modelobject& o);
  Grid get() const { return grid_; }
  bool Copied() const { return copied_; }

 private:
  Grid grid_ = nullptr;
  bool copied_ = false;
};

class WholeStack {
 public:
  void Gather(modelobject& o, int entry);
  void Release(modelobject& o);
  Stack get() const { return stack_; }

 private:
  Stack stack_ = nullptr;
  bool copied_ = false;
};
