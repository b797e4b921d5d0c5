#pragma once
// Load balancing among the MPI processes: the shares of the cells and the
// timed work of the speed benchmark (defaultini::MakeMPIRegions divides the
// cells).

#include <cstdint>
#include <vector>

#include "framework/model_types.h"

// The valid cells of every process, by weights that sum to 1: the first
// processes get their rounded shares, the last the rest. With at least as
// many cells as processes every process gets at least one; with fewer, some
// share is below 1 and the division is refused.
std::vector<std::int64_t> CellShares(std::int64_t cells, const std::vector<double>& weights);

// Fills three work matrices of rows x cols with transcendental functions in
// one parallel row loop, so that its wall time reflects processor and threads.
void SpeedBenchmark(Grid first, Grid second, Grid third, int rows, int cols);
