#pragma once
// A stack of the fluxes through the layer bottoms ("q_down", "q_down_Snow").
// The step writes them and no step reads the last one's, so a flux stack
// holds every own cell only where its values are read across the basin:
// written by its write code, or read at points by another module (the
// special output). Otherwise it holds only the one cell its module reads
// itself (the control cell), or none; the rows of the cells it does not
// hold are null. Level 0 is never written: 0 at own valid cells, nodata
// elsewhere, as the flux through the surface is taken from its own grid.

#include <string>

#include "framework/model_types.h"
#include "framework/registry_handle.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/unsatzon_owned_arrays.h"

class FluxStack {
 public:
  struct Cell {
    int row = 0, column = 0;
  };

  // Registers the stack in the next free entry and keeps it with the
  // module's arrays: whole at once where the write code writes it, else
  // holding no cell until Hold.
  void Register(teilmodellklasse& host, UnsatzonOwnedArrays& arrays, const NamedOutput& output,
                const std::string& internalName, int levels);
  // Once before the first step, when every reader has found the entry: the
  // stack becomes whole where anything reads it across the basin or where
  // whole is asked for (member cells of response units take their master's
  // layers), else it holds the cell given (none: row 0).
  void Hold(teilmodellklasse& host, UnsatzonOwnedArrays& arrays, Cell cell, bool whole);

  Stack Data() const { return data_; }
  bool Whole() const { return whole_; }
  // Row r of the held cells; null where the stack holds none of its cells.
  double** Row(int r) const { return data_[r]; }

 private:
  Stack Allocate(teilmodellklasse& host, Cell cell) const;

  WritableStack entry_;
  Stack data_ = nullptr;
  int levels_ = 0;
  bool whole_ = false;
};
