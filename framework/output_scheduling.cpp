// Output of registered grids by their write codes.
#include "framework/grid_registry.h"
#include "framework/modelobject.h"

void modelobject::OutputRegistryGrid(int index) {
  if (index < 1 || index > 1000) return;
  // Accumulation and writing by write code land with the output scheduler.
}
