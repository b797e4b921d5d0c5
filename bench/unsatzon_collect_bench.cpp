// The share of the unsaturated zone's serial runoff collection in a
// sub-step: the collection of every cell into its subbasin's flow-time zones
// and statistics on square basins of 200 and 1000 cells a side in 2,000
// subbasins (blocks of cells), and the soil-column step of the 200 basin
// (4 layers, rain on every cell) for comparison. Reports cells per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

// Measures two parts of one soil-water model separately: the runoff collection and the soil-column
// step. Both benchmarks build a fresh Basin outside the timed loop, which feeds grids through a
// test reader, writes the control file and creates the model, then call a single method of that
// model repeatedly. The two constants set the block pattern of the subbasins.
constexpr int kSubbasinRows = 40, kSubbasinColumns = 50;  // 2,000 subbasins

std::string Section() {
  std::ostringstream t;
  t << "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n2\n";
  // The loop counters are the positions of the entries after the section name: nine stand above,
  // these are 10 to 25, and the next loop steps by 2 because it writes two lines a turn.
  for (int k = 10; k <= 25; ++k) t << "s.stat 0\n";
  for (int k = 26; k <= 73; k += 2) t << "g.asc\n0\n";
  t << "0 0\n";
  for (int k = 75; k <= 80; ++k) t << "p.txt\n";
  // The 2000 is the highest subbasin number, 40 * 50, and has to follow the two constants.
  t << "1 2000\n2 2\n20 20\n0.5 0.5\n4 4\n0.9 0.9\n0.1 0.1\n0\nstate.txt\n";
  return t.str();
}

struct Basin {
  explicit Basin(int side) : setting(std::vector<std::string>(side, std::string(side, '1')), 100) {
    kalmo_test::SerialReader& reader = setting.reader;
    reader.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 500.0 + r + c; });
    // Integer division makes the blocks, so the order of the factors matters. With side 200 a
    // block is 5 rows by 4 columns: row 6, column 5 gives 1 + 50 + 1 = 52, and the last cell gives
    // 2000.
    reader.Give("zonegrid_soilmodel", "subbasins.asc", [side](int r, int c) {
      return 1.0 + (r - 1) * kSubbasinRows / side * kSubbasinColumns +
             (c - 1) * kSubbasinColumns / side;
    });
    reader.Give("precipitation", "rain.asc", [](int, int) { return 3.0; });
    reader.Give("flow_times", "flow_times.asc",
                [](int r, int c) { return 1800.0 * (1 + (r + c) % 4); });
    kalmo_test::GiveUnsatzonGrids(reader);
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.soilTypeTable = &soils;
    setting.args.landuseTable = &landuse;
    setting.WriteControlFile(Section());
    int error = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        error, UnsatzonArgs{setting.args, registry.data(), 200}, nullptr);
    // Tracers are set up only on a model that was built; the check below then covers both calls.
    if (error == 0) model->InitTracers(error, 0, nullptr, registry.data(), 200);
    if (error != 0) {
      std::fputs(setting.Console().c_str(), stderr);
      throw error;
    }
  }
  ~Basin() { model->Cleanup(); }
  kalmo_test::SubModelSetting setting;
  SoilTypeTable soils = kalmo_test::LoamTable({4}, 0.25);
  LanduseTable landuse;
  std::vector<StatisticsEntry> registry = std::vector<StatisticsEntry>(201);
  std::unique_ptr<unsatzonmodellklasse> model;
};

void CollectRunoff(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Basin b(side);
  // Called once, outside the timing, so the loop repeats the collection alone.
  b.model->BeginStep(1, 1, 1, 2020);
  for (auto _ : state) b.model->CollectRunoff();
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * side * side, benchmark::Counter::kIsRate);
}

void SolveSoilColumns(benchmark::State& state) {
  // Here the side is fixed and the argument is the thread count, whereas CollectRunoff takes the
  // side.
  const int side = 200, threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  Basin b(side);
  for (auto _ : state) b.model->SolveSoilColumns();
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * side * side, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(CollectRunoff)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SolveSoilColumns)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
