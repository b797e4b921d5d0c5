/*
 * Empties all four tables; the irrigation switch keeps its value.
 */
#include "tables/parameter_tables.h"

void ParameterTables::Clear() {
  multilayer_.clear();
  landuse_.clear();
  soil_.clear();
  irrigation_.clear();
}
