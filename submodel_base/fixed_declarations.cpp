/*
 * Copies a table of declarations and points each copy's name and unit at strings the object owns.
 */
#include "submodel_base/fixed_declarations.h"

FixedDeclarations::FixedDeclarations(std::span<const GridDeclaration> declared) {
  // Two texts per declaration; growing the vector would move short strings and leave earlier views
  // dangling.
  texts_.reserve(2 * declared.size());
  table_.reserve(declared.size());
  for (const GridDeclaration& d : declared) {
    GridDeclaration copy = d;
    copy.name = texts_.emplace_back(d.name);
    copy.unit = texts_.emplace_back(d.unit);
    table_.push_back(copy);
  }
}
