// Exchange of grids between processes. With one process every row is the
// process's own and it has no neighbours: there is nothing to move.
#include "framework/modelobject.h"

void modelobject::MPIScatterGrid(int, Grid) {}

void modelobject::MPIExchangeHaloGrid(int, Grid) {}
