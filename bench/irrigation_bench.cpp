// One hourly irrigation step on a 1000 x 1000 basin of 50 subbasins (a
// chain with side branches), every rule of the table in use and the rivers
// running short in some subbasins. The step runs serially on process 0;
// reports cell-steps per second ("cells/s").
#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "irrigation_bench_case.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
#include "vertical/irrigate.h"

namespace {

// Times the irrigation module on synthetic grids, with the shared case supplying the rule table
// and the routing's water. The constructor registers the grids, writes the control file, fills the
// zone tables, builds the module and only then attaches the routing. Run renews the water before
// the step, so that iterations do not start from rivers the previous one has drawn on.
constexpr int kSize = 1000;
using Cells = kalmo_bench::BenchGrid<kSize>;

using irrigation_bench::Entries;
using irrigation_bench::kSection;
using irrigation_bench::kZones;

class IrrigationStep {
 public:
  // The zone number relies on integer division: row 20 gives 1 + 19 / 20 = 1, row 21 gives 2 and
  // row 1000 gives 50.
  IrrigationStep() {
    // Bands of 20 rows, one subbasin each.
    Add("[zone_grid]", [](int r, int) { return 1.0 + (r - 1) / (kSize / kZones); });
    Add("precipitation", [](int r, int c) { return 0.1 * ((r + c) % 5); });
    // Codes run from 0 to 4, the index range of the rule table, and five neighbouring cells of a
    // row hold each code once.
    Add("irrigation_codes", [](int r, int c) { return (r * 3 + c) % 5; });
    Add("Max_Pumping", [](int r, int c) { return 5.0 + (r + 2 * c) % 4; });
    Add("irrigation_amounts", [](int, int) { return 0.0; });
    // The values 0.1 to 0.3 lie on both sides of the 0.2 in SBLOW_grid.
    Add("SB_1_grid", [](int r, int c) { return 0.1 + 0.04 * ((r + c) % 6); });
    Add("SBLOW_grid", [](int, int) { return 0.2; });
    Add("SBHIGH_grid", [](int, int) { return 0.3; });
    // The ratios 0.3 to 0.8 lie on both sides of the table's min_ETR2ETP of 0.6.
    Add("ETR2ETP", [](int r, int c) { return 0.3 + 0.1 * ((r * c) % 6); });
    Add("root_depth1", [](int, int) { return 0.5; });
    Add("RelCellArea", [](int, int) { return 1.0; });
    std::ofstream(scratch_.file("run.ctl")) << kSection;
    extents_.assign(kSize + 1, RowExtent{1, kSize});
    codeMap_.resize(kZones + 1);
    zones_.resize(kZones + 1);
    // Entry 0 stands for the whole basin: 1000 x 1000 cells of 0.025 km side make 625 km2. The
    // subbasins start at entry 1 with a share of 1 / 50 = 0.02 each.
    zones_[0].rel = static_cast<double>(kSize) * kSize * 0.025 * 0.025;
    for (int z = 1; z <= kZones; ++z) {
      codeMap_[static_cast<std::size_t>(z)] = z;
      zones_[static_cast<std::size_t>(z)] =
          ZoneRecord{0, 0, static_cast<double>(z), 1.0 / kZones, 0};
    }
    SubModelArgs args;
    args.base.log = scratch_.log();
    args.base.controlFilePath = scratch_.file("run.ctl");
    args.base.outputDirectory = args.base.inputDirectory = &directory_;
    args.SetRegistry(registry_.data());
    args.base.domain.zoneCodeMap = &codeMap_;
    args.base.domain.zoneTable = zones_.data();
    args.base.domain.rowExtent = &extents_;
    args.base.domain.nzones = args.base.domain.maxZoneCode = kZones;
    args.base.domain.ncols = args.base.domain.nrows = kSize;
    args.base.domain.firstOwnRow = 1;
    args.base.domain.lastOwnRow = kSize;
    args.base.domain.cellsize = 25;
    int errorWord = 0;
    module_ = std::make_unique<irrigationclass>(errorWord, args, &table_);
    if (errorWord != 0) throw std::runtime_error("irrigation not built");
    Wire();
  }
  ~IrrigationStep() { module_->Cleanup(); }
  // The refill is inside the timed loop, but it touches 50 subbasins against a million cells.
  void Run() {
    Refill();
    module_->RunStep(12, 15, 5, 2001);
  }
  double Checksum() const {
    return kalmo_bench::RegisteredGrid(registry_, "irrigation_amounts")[kSize / 2][kSize / 3];
  }

 private:
  template <typename Fill>
  void Add(const std::string& name, Fill fill) {
    // Numbering starts at registry entry 1. The grids sit in a deque because adding to its end
    // leaves earlier elements in place, so what the registry holds of them stays valid.
    kalmo_bench::NameBenchGrid(registry_[next_++], name, grids_.emplace_back(fill));
  }
  void Wire() { routing_.Attach(*module_, true); }
  void Refill() { routing_.Refill(); }

  kalmo_bench::BenchScratch scratch_;
  // Has to be declared after scratch_, from which it is initialized; the module's arguments keep
  // its address.
  const std::string directory_ = scratch_.file("");
  GridRegistry registry_;
  std::deque<Cells> grids_;
  int next_ = 1;
  std::vector<RowExtent> extents_;
  std::vector<int> codeMap_;
  std::vector<ZoneRecord> zones_;
  IrrigationTable table_ = Entries();
  irrigation_bench::RoutingWater routing_;
  // Declared last and so destroyed before the table, zones, grids and routing water it was given.
  std::unique_ptr<irrigationclass> module_;
};

void BM_IrrigationStep(benchmark::State& state) {
  static IrrigationStep step;
  for (auto _ : state) {
    step.Run();
    benchmark::DoNotOptimize(step.Checksum());
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_IrrigationStep)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
