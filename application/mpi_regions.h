#pragma once
// Load balancing among the MPI processes: the timed work of the speed
// benchmark (defaultini::MakeMPIRegions divides the cells).

#include "framework/model_types.h"

// Fills three work matrices of rows x cols with transcendental functions in
// one parallel row loop, so that its wall time reflects processor and threads.
void SpeedBenchmark(Grid first, Grid second, Grid third, int rows, int cols);
