#pragma once
// A sub-model's declarations as they stood when its set-up ended: a copy
// that owns its names and units, so that neither a table the module changes
// later nor a DeclaredGrids() that answers otherwise once a member flips
// changes what the module is held to.

#include <span>
#include <string>
#include <vector>

#include "submodel_base/grid_declaration.h"

class FixedDeclarations {
 public:
  explicit FixedDeclarations(std::span<const GridDeclaration> declared);
  // The copy's names point into its own texts.
  FixedDeclarations(const FixedDeclarations&) = delete;
  FixedDeclarations& operator=(const FixedDeclarations&) = delete;

  std::span<const GridDeclaration> All() const { return table_; }

 private:
  // Names and units, made once at their full count: no text moves after a
  // declaration points into it.
  std::vector<std::string> texts_;
  std::vector<GridDeclaration> table_;
};
