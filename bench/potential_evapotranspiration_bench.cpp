// One hourly daylight step of potential evapotranspiration by Penman-Monteith
// on a 1000 x 1000 basin with one and with two vegetation layers, and with one
// layer under an air pressure input, with 1 and 4 OpenMP threads. Reports
// cell-steps per second ("cells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tables/multilayer_landuse_record.h"
#include "vertical/etpetr.h"
#include "vertical_bench_basin.h"

namespace {

// Builds a basin of synthetic weather and vegetation grids, sets up the evapotranspiration module
// on it and times repeated runs for the same midday hour. The grids are added before the module is
// constructed, since the module gets the basin's arguments at that point. Each Run checks the
// result at one cell, so a step without transpiration throws instead of passing as a fast one.
constexpr int kSize = kalmo_bench::VerticalBenchBasin::kSize;

const char* kSection =
    "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n"
    "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1\n"
    "etp\n0\netp.stat 0\netr\n0\netr.stat 0\nevap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\n"
    "snow\n0\nsnow.stat 0\neip\n0\neip.stat 0\nrgex 0\n0.23 0.77 0 0\n"
    "0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n5 5 5 5 5 5 5 5 5 5 5 5\n0.7 0.1\n";

class PenmanMonteithStep {
 public:
  PenmanMonteithStep(int layers, bool pressure) : basin_(kSection) {
    // The landuse grid below holds 1 in every cell, so this one entry stands for the whole basin.
    table_[1].layerCount = layers;
    basin_.args.multilayerLanduseTable = &table_;
    basin_.Add("temperature", [](int r, int c) { return 15 + 0.002 * (r - c); });
    basin_.Add("[elevation_model]", [](int r, int c) { return 400 + 0.5 * r + 0.2 * c; });
    basin_.Add("air_humidity", [](int r, int c) { return 0.5 + 0.04 * ((r + c) % 10); });
    basin_.Add("wind_speed", [](int r, int c) { return 1 + 0.2 * ((r * 3 + c) % 13); });
    basin_.Add("global_radiation", [](int r, int c) { return 400.0 + (r * c) % 300; });
    basin_.Add("albedo", [](int, int) { return 0.2; });
    if (pressure) basin_.Add("air_pressure", [](int r, int c) { return 960 - 0.05 * (r + c); });
    basin_.Add("SurfaceEvaporationResistance", [](int, int) { return 150; });
    basin_.Add("landuse", [](int, int) { return 1; });
    // Each layer has its own set of grids, told apart by the number at the end of the name. The
    // leaf area index is 5.0 to 5.006 in layer 1 and 2.5 to 2.506 in layer 2.
    for (int l = 1; l <= layers; ++l) {
      const std::string n = std::to_string(l);
      basin_.Add("landuse" + n, [l](int, int) { return l; });
      basin_.Add("leaf_area_index" + n, [l](int r, int) { return 5.0 / l + 0.001 * (r % 7); });
      basin_.Add("root_depth" + n, [](int, int) { return 0.5; });
      basin_.Add("vegetation_coverage_degree" + n, [](int, int) { return 0.7; });
      basin_.Add("SurfaceCanopyResistance" + n, [](int, int) { return 70; });
      basin_.Add("SurfaceIntercepResistance" + n, [](int, int) { return 0; });
      basin_.Add("RoughnessLength" + n, [l](int, int) { return l == 1 ? 0.5 : 0.03; });
    }
    int errorWord = 0;
    module_ = std::make_unique<verdunstungsmodellklasse>(errorWord, basin_.args);
    // A differing layer count is an error too, because the benchmark would then time another case
    // than its name says.
    if (errorWord != 0 || module_->LayerCount() != layers)
      throw std::runtime_error("evapotranspiration not built");
  }
  ~PenmanMonteithStep() { module_->Cleanup(); }
  void Run() {
    module_->RunPotentialET(ModelDate{12, 21, 6, 2001});
    // The negated comparison makes NaN fail as well.
    if (!(Checksum() > 0)) throw std::runtime_error("no daylight transpiration");
  }
  double Checksum() const { return basin_.Registered("pot_transpiration1")[kSize / 2][kSize / 3]; }

 private:
  // args holds the address of this table, so it is declared first and outlives the module.
  MultilayerLanduseTable table_ = MultilayerLanduseTable(2);
  kalmo_bench::VerticalBenchBasin basin_;
  std::unique_ptr<verdunstungsmodellklasse> module_;
};

template <int layers, bool pressure = false>
void BM_PenmanMonteith(benchmark::State& state) {
  // Each instantiation has its own static step: the three cases do not share a basin, but the
  // thread counts of one case do.
  static PenmanMonteithStep step(layers, pressure);
  kalmo_bench::RunSteps(state, step, static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_PenmanMonteith<1>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PenmanMonteith<2>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PenmanMonteith<1, true>)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
