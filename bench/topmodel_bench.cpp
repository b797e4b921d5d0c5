// One step of the TOPMODEL soil model with its Green-Ampt infiltration
// excess on a 1000 x 1000 basin of four subbasins: 20 flow-time zones,
// method 2, every statistics table on, no grid written. The step is serial.
// Reports cell-steps per second ("cells/s").
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "topmodel/infilt.h"
#include "vertical_bench_basin.h"

namespace {

// Builds a soil model on generated grids and times its steps one after another. Sections supplies
// the control text, the constructor of TopmodelStep adds the grids and the soil table before it
// creates the module, and Reset writes the rain back into the module's own input grid, which a
// step changes. Run therefore needs a Reset before it if every step is to see equal rain.
constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;

std::string Sections() {
  std::string t = "[soil_model]\n1\n60\n2\n";
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
    t += std::string("bench_topmodel_") + g + "\n0\n";
  t += "bench_topmodel_peak\n";
  for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
    t += std::string("bench_topmodel_") + s + ".stat 2001\n";
  // The first row numbers the four subbasins and matches the values of zonegrid_soilmodel; the
  // rows of four below it hold one value per subbasin in the same order.
  t += "1 2 3 4\n0.03 0.02 0.04 0.03\n1e-6 2e-6 1e-6 1e-6\n1 1 1 1\n2 2 2 2\n5 5 5 5\n"
       "3 3 3 3\n10 10 10 10\n0.01 0.01 0.01 0.01\n0 0 0 0\n1 1 1 1\n0.2 0.2 0.2 0.2\n"
       "5 5 5 5\n0.3 0.3 0.3 0.3\n0.5 0.5 0.5 0.5\n0\nstate\n";
  t += "[infiltration_model]\n1\n60\nbench_topmodel_ie\n0\nbench_topmodel_ie.stat 2001\n"
       "bench_topmodel_marker\n0\n0.2\n";
  return t;
}

// Rain falls on 4 of every 10 neighbouring cells in a row, with 20 to 49 as its depth. Row 1,
// column 3 gives 82 % 10 = 2 and so 20 + 4 = 24; row 1, column 1 gives 8 and stays dry.
double Rain(int r, int c) { return (r * 31 + c * 17) % 10 < 4 ? 20.0 + (r + c) % 30 : 0.0; }

class TopmodelStep {
 public:
  TopmodelStep() : basin_(Sections()) {
    // The model appends its flow-time report to "modell.log" where it runs.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    // Numbers the quadrants 1 to 4: the upper half has 1 and 2, the lower half 3 and 4.
    basin_.Add("zonegrid_soilmodel", [](int r, int c) {
      return 1.0 + (r > kSize / 2 ? 2 : 0) + (c > kSize / 2 ? 1 : 0);
    });
    basin_.Add("hydraulic_conductivity", [](int r, int c) { return 1e-6 * (1 + (r * c) % 5); });
    basin_.Add("topographic_faktor", [](int r, int c) { return 5 + 0.004 * r + 0.001 * (c % 97); });
    basin_.Add("soil_storage", [](int r, int c) { return 0.3 + 0.05 * ((r * 3 + c) % 9); });
    basin_.Add("available_soil_moisture", [](int r, int c) { return 60.0 + 5 * ((r + c) % 7); });
    basin_.Add("root_depth1", [](int r, int) { return 0.3 + 0.02 * (r % 5); });
    basin_.Add("soil_types", [](int, int) { return 1.0; });
    basin_.Add("fillable_porosity", [](int, int) { return 0.3; });
    basin_.Add("snowstorage_solid", [](int r, int c) { return (r + c) % 9 == 0 ? 12.0 : 0.0; });
    // Twenty distinct times from 100 to 68500, one within each hour, spread the cells over the 20
    // flow-time zones.
    basin_.Add("flow_times", [](int r, int c) { return 3600.0 * ((r + c) % 20) + 100; });
    basin_.Add("precipitation", Rain);
    // Takes position 0, so that the record filled below sits at index 1, the code soil_types gives
    // every cell.
    soils_.emplace_back(1);
    SoilTypeRecord s(1);
    s.FCap = 20;
    s.mSB = 40;
    s.drainablePorosity = 0.2;
    s.suction = 300;
    soils_.push_back(s);
    SoilModelArgs args;
    args.base = basin_.args;
    args.base.soilTypeTable = &soils_;
    args.statisticsRegistry = statistics_.data();
    args.statisticsCapacity = StatisticsRegistry::kCapacity;
    int errorWord = 0;
    module_ = std::make_unique<infiltrationsmodellklasse>(errorWord, args);
    if (errorWord != 0) throw std::runtime_error("soil model not built");
    // The input has to be selected before its grid pointer is taken, since Reset writes through
    // that pointer.
    module_->SelectInputWater(0);
    input_ = module_->Cells().input;
  }
  ~TopmodelStep() { module_->Cleanup(); }
  TopmodelStep(const TopmodelStep&) = delete;
  TopmodelStep& operator=(const TopmodelStep&) = delete;
  // The same rain every step (the excess lowers the input grid in place).
  void Reset() {
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) input_[r][c] = Rain(r, c);
  }
  // The hour starts at 1 and wraps from 23 to 0, while the date stays the same.
  void Run() { module_->RunStep(++hour_ % 24, 15, 6, 2001); }
  double Checksum() const { return module_->GetTotalRunoff()[0][1]; }

 private:
  kalmo_bench::VerticalBenchBasin basin_;
  SoilTypeTable soils_;
  StatisticsRegistry statistics_;
  // Must stay below the basin, soils and statistics it points into, so that it is destroyed before
  // them.
  std::unique_ptr<infiltrationsmodellklasse> module_;
  Grid input_ = nullptr;
  int hour_ = 0;
};

void BM_TopmodelStep(benchmark::State& state) {
  static TopmodelStep step;
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

// The step is serial: one thread.
BENCHMARK(BM_TopmodelStep)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
