// One step of snow slides on a 1000 x 1000 basin divided among the processes
// of the job (equal speeds): every process's walk over its own cells from
// the highest to the lowest, with the snow that crosses a border handed to
// the neighbour's owner on the way. Run as
//   mpirun -np N kalmo_bench_snow_slides_<flavour>
// The time of an iteration is that of the slowest process; only process 0
// reports, with the most messages and bytes a process sent in a step.
#include <cmath>

#include "slide_basin.h"

namespace {

constexpr int kSize = 1000;
constexpr int kIterations = 10;

// A slope falling to the south-east with a ripple.
struct SlideRun : DecomposedRun {
  SlideBasin basin{*this, [](int r, int c) {
                     return 3000.0 - 2 * r - c + 30 * std::sin(0.05 * r) * std::cos(0.07 * c);
                   }};
  SlideRun() : DecomposedRun(kSize) {}
};

SlideRun* g_run = nullptr;

void BM_SnowSlideStep(benchmark::State& state) { TimeSlideSteps(state, g_run->basin); }

BENCHMARK(BM_SnowSlideStep)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
