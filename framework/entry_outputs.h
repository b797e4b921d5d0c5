#pragma once
// A module's outputs at the end of its step, in the order it makes them:
// an entry's grid accumulated and written by its write code, or its stack
// written when due. Made together (modelobject::OutputRegistryGrids), the
// grids' aggregates are summed in one loop over the rows: one loop long
// enough for the team where each entry's own loop was not.

#include <span>
#include <vector>

struct EntryOutput {
  enum class Kind { kGrid, kStack };
  int index = 0;
  Kind kind = Kind::kGrid;
};

// The outputs of one call, in a buffer that keeps its room from step to
// step.
class EntryOutputs {
 public:
  EntryOutputs& Clear() {
    outputs_.clear();
    return *this;
  }
  // As OutputRegistryGrid(index).
  void Grid(int index) { outputs_.push_back({index, EntryOutput::Kind::kGrid}); }
  // As WriteStackIfDue(index).
  void Stack(int index) { outputs_.push_back({index, EntryOutput::Kind::kStack}); }
  std::span<const EntryOutput> All() const { return outputs_; }

 private:
  std::vector<EntryOutput> outputs_;
};
