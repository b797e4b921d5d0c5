// One step of snow slides on a 1000 x 1000 basin divided among the processes
// of the job (equal speeds): the gathers of the three snow grids to process
// 0, its serial walk from the highest cell to the lowest and the scatters of
// the packs and the three slide grids. Run as
//   mpirun -np N kalmo_bench_snow_slides_<flavour>
// The time of an iteration is that of the slowest process; only process 0
// reports.
#include <cmath>

#include "decomposed_run.h"
#include "snow/snow_slides.h"

namespace {

constexpr int kSize = 1000;
constexpr int kIterations = 10;

// A slope falling to the south-east with a ripple, steep enough to slide on
// half of its cells, every cell under 200 mm of snow.
struct SlideRun : DecomposedRun {
  std::unique_ptr<SnowSlides> slides;

  SlideRun() : DecomposedRun(kSize) {
    // Every process holds its rows of the zone grid, as in a run.
    if (Reader().processNumber != 0) {
      Grid zones = NewGrid();
      for (int r = Lo(); r <= Hi(); ++r)
        for (int c = 1; c <= Size(); ++c) zones[r][c] = 1;
      Reader().ZoneGridHandle().MutableEntry().grid = zones;
    }
    SlideEntries e;
    e.zone = GridHandle(Registry(), 1);
    e.elevation = Filled("dem", [](int r, int c) {
      return 3000.0 - 2 * r - c + 30 * std::sin(0.05 * r) * std::cos(0.07 * c);
    });
    e.slope = Filled("slope_angle", [](int r, int c) { return (r + c) % 2 == 0 ? 35.0 : 20.0; });
    for (int k = 0; k < 4; ++k)
      e.fraction[k] = Filled("slidefraction" + std::to_string(k + 1),
                             [k](int r, int c) { return k < 2 ? 0.1 : 0.3 + 0.1 * ((r + c) % 3); });
    e.pack = {FilledGrid("snow_storage_total", [](int, int) { return 200.0; }),
              FilledGrid("snowstorage_solid", [](int, int) { return 180.0; }),
              FilledGrid("snowstorage_liquid", [](int, int) { return 20.0; })};
    for (int i = 0; i < 3; ++i)
      e.slide[i] = Filled("slide" + std::to_string(i), [](int, int) { return 0.0; });
    SlideSettings s;
    s.pass = {30, 0.01};
    slides = std::make_unique<SnowSlides>(Reader(), e, s);
  }
  template <typename Value>
  GridHandle Filled(const std::string& name, Value value) {
    Grid g = NewGrid();
    for (int r = Lo(); r <= Hi(); ++r)
      for (int c = 1; c <= Size(); ++c) g[r][c] = value(r, c);
    return GridHandle(Registry(), Register(name, g, name));
  }
  template <typename Value>
  Grid FilledGrid(const std::string& name, Value value) {
    return Filled(name, value).Data();
  }
};

SlideRun* g_run = nullptr;

void BM_SnowSlideStep(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->slides->Run(); });
}

BENCHMARK(BM_SnowSlideStep)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
