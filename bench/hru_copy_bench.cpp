// The copy of hydrologic response units on a 1000 x 1000 grid of units of
// 10 x 10 cells, with 1 and 4 OpenMP threads: the copy alone, and a whole
// interpolation step in HRU mode (the masters interpolated by inverse
// distance weighting, then the copy and the zone statistics).
// Reports cells per second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/grid_registry.h"
#include "framework/hru_copy.h"
#include "framework/statistics_registry.h"
#include "interpolator_bench_basin.h"
#include "meteo/meteoint.h"

namespace {

// Sets up one temperature interpolation in HRU mode and times it as a whole and for its copy
// alone. HruStep fills and registers the input grids, lists the units, writes the station and
// control files, and then builds the interpolator from them. Both benchmarks share the one
// instance behind Step(), so its set-up stays outside the timed loops. The copy benchmark takes
// the zone grid and the result grid from that same interpolator.
constexpr int kSize = kalmo_bench::kInterpolatorSize;
constexpr int kUnitSide = 10;
constexpr int kStations = 50;
constexpr double kXll = kalmo_bench::kInterpolatorXll, kYll = kalmo_bench::kInterpolatorYll,
                 kCell = kalmo_bench::kInterpolatorCell;
const ModelDate kStart = kalmo_bench::kInterpolatorStart;

using BenchGrid = kalmo_bench::BenchGrid<kSize>;

// The unit of a cell, numbered row by row of units; its master is the
// unit's upper-left cell.
double UnitOf(int r, int c) {
  // Integer division gives 100 units in a row of units, and the numbers start at 1. Cell (11, 25)
  // yields (10 / 10) x 100 + 24 / 10 + 1 = 103.
  constexpr int perRow = kSize / kUnitSide;
  return ((r - 1) / kUnitSide) * perRow + (c - 1) / kUnitSide + 1;
}
// Masters lie at rows and columns 1, 11, 21 up to 991, which makes 10000 of them, one per 100
// cells.
bool IsMaster(int r, int c) { return (r - 1) % kUnitSide == 0 && (c - 1) % kUnitSide == 0; }

// The interpolator is declared last and so destroyed first, while the registry, the grids and the
// unit list it was given still exist.
class HruStep {
 public:
  HruStep()
      : zone_([](int, int c) { return c <= kSize / 2 ? 1.0 : 2.0; }),
        dem_([](int r, int c) { return 300 + 0.5 * r + 0.2 * c; }),
        rel_([](int, int) { return 1.0; }),
        x_([](int, int c) { return kXll + (c - 1) * kCell; }),
        y_([](int r, int) { return kYll + (kSize - r) * kCell; }),
        units_([](int r, int c) { return UnitOf(r, c); }),
        masters_([](int r, int c) { return IsMaster(r, c) ? UnitOf(r, c) : kNodata; }) {
    const int entry = kalmo_bench::RegisterBenchGrids<kSize>(
        basin_.registry, {{&zone_, "[zone_grid]"},
                          {&dem_, "[elevation_model]"},
                          {&rel_, "RelCellArea"},
                          {&x_, "CoordX"},
                          {&y_, "CoordY"},
                          {&units_, "HydrologicResponseUnits"},
                          {&masters_, "MasterHydrologicResponseUnits"}});
    // Element 0 is a filler. The loops visit the masters in the order UnitOf counts them, so
    // list_[n] is unit n: master (11, 21) is element 103.
    list_.resize(1);
    for (int r = 1; r <= kSize; r += kUnitSide)
      for (int c = 1; c <= kSize; c += kUnitSide)
        list_.push_back({static_cast<std::uint64_t>(UnitOf(r, c)), "", r, c});
    // The files have to be written before the interpolator is constructed, because its arguments
    // name run.ctl.
    WriteFiles();
    MeteoInterpolatorArgs a = basin_.Args(entry);
    a.base.hruSwitch = 1;
    a.base.hruList = &list_;
    int errorWord = 0;
    input_ = std::make_unique<meteointerpol>(errorWord, a);
  }
  ~HruStep() { input_->Cleanup(); }
  void Run() { input_->InterpolateTimeStep(kStart); }
  meteointerpol& Input() { return *input_; }
  double Checksum() const {
    double sum = 0;
    // The step of 97 samples 11 diagonal cells, rows 1 to 971. Only the first and the last are
    // masters; the other nine lie elsewhere in their units, so the sum also depends on copied
    // values.
    for (int r = 1; r <= kSize; r += 97) sum += input_->ResultGrid()[r][r];
    return sum;
  }

 private:
  void WriteFiles() {
    std::ostringstream st;
    // With 17 significant digits a double survives the way through text unchanged.
    st.precision(17);
    st << "bench stations\n";
    auto position = [](int i, int axis) {
      // Multiples of two fixed fractions, taken modulo 1, scatter the stations over the basin and
      // repeat exactly in each run. Station 1 has u = 0.718034, so x = 400000 + 71803.4 =
      // 471803.4.
      const double u = std::fmod(0.618034 * i + 0.1, 1.0), v = std::fmod(0.414214 * i + 0.3, 1.0);
      return axis == 0 ? kXll + u * kSize * kCell : kYll + v * kSize * kCell;
    };
    for (int line = 0; line < 3; ++line) {
      st << "YY\tMM\tDD\tHH";
      for (int i = 1; i <= kStations; ++i)
        st << '\t' << (line == 0 ? 300.0 + 20 * i : position(i, line - 1));
      st << '\n';
    }
    st << "YY MM DD HH";
    for (int i = 1; i <= kStations; ++i) st << " s" << i;
    st << '\n';
    for (int hour = 0; hour <= 1; ++hour) {
      st << "2020 6 1 " << hour;
      for (int i = 1; i <= kStations; ++i) st << ' ' << 10 + 5 * std::sin(0.7 * i);
      st << '\n';
    }
    std::ofstream(basin_.scratch.file("stations.txt")) << st.str();
    // Zone statistics of every step (type 2, interval 1).
    std::ofstream(basin_.scratch.file("run.ctl"))
        << "[temperature]\n1\n"
        << basin_.scratch.file("stations.txt") << "\nregression.txt\ntemperature.asc\n0\n1\n"
        << basin_.scratch.file("t.stat") << " 2001\n9999\n2\n"
        << "0.5\n1e9\n0\n1\n-100\n-100\n100\n100\n0\n";
  }

  kalmo_bench::InterpolatorBasin basin_;
  BenchGrid zone_, dem_, rel_, x_, y_, units_, masters_;
  std::vector<HRURecord> list_;
  std::unique_ptr<meteointerpol> input_;
};

// Built on first use and kept until exit, since the library may call a benchmark function several
// times while it settles the iteration count.
HruStep& Step() {
  static HruStep step;
  return step;
}

void SetCells(benchmark::State& state) {
  // This kind of counter multiplies by the iteration count itself, so the value given is the 1000
  // x 1000 cells of a single iteration.
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The step: IDW at the masters, the copy, the zone statistics.
void BM_HruStep(benchmark::State& state) {
  HruStep& step = Step();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    step.Run();
    benchmark::DoNotOptimize(step.Checksum());
  }
  SetCells(state);
}

// The copy alone, as every module makes it.
void BM_HruCopy(benchmark::State& state) {
  HruStep& step = Step();
  meteointerpol& input = step.Input();
  HruCopy copy;
  // Building stays outside the loop, so the timing covers Apply and the small checksum.
  copy.Build(input, input.ZoneGrid(), input.name);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    copy.Apply(input.ResultGrid());
    benchmark::DoNotOptimize(step.Checksum());
  }
  SetCells(state);
}

}  // namespace

BENCHMARK(BM_HruStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HruCopy)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
