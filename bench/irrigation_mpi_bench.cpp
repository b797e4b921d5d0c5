// One hourly irrigation step on a 2000 x 2000 basin of 50 subbasins divided
// among the processes of the job (equal speeds), the routing on process 0
// as in a model run: the step's exchanges and its work, timed as the
// slowest process. Subbasins are bands that slant across the rows, so that
// most of them cross a process border. Run as
//   mpirun -np N kalmo_bench_irrigation_mpi_<flavour>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decomposed_run.h"
#include "irrigation_bench_case.h"
#include "registry_lookup.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/routing_targets.h"
#include "vertical/irrigate.h"

namespace {

constexpr int kSize = 2000;

using irrigation_bench::Entries;
using irrigation_bench::kSection;
using irrigation_bench::kZones;

double Zone(int r, int c) { return 1.0 + ((r - 1 + (c - 1) / 4) / (kSize / kZones)) % kZones; }

struct IrrigationRun : DecomposedRun {
  IrrigationRun() : DecomposedRun(kSize) {
    char pattern[] = "/tmp/kalmo_irrigation_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
    directory_ = dir_ + "/";
    std::ofstream(dir_ + "/run.ctl") << kSection;
    GiveZones();
    Add("precipitation", [](int r, int c) { return 0.1 * ((r + c) % 5); });
    Add("irrigation_codes", [](int r, int c) { return (r * 3 + c) % 5; });
    Add("Max_Pumping", [](int r, int c) { return 5.0 + (r + 2 * c) % 4; });
    Add("irrigation_amounts", [](int, int) { return 0.0; });
    Add("SB_1_grid", [](int r, int c) { return 0.1 + 0.04 * ((r + c) % 6); });
    Add("SBLOW_grid", [](int, int) { return 0.2; });
    Add("SBHIGH_grid", [](int, int) { return 0.3; });
    Add("ETR2ETP", [](int r, int c) { return 0.3 + 0.1 * ((r * c) % 6); });
    Add("root_depth1", [](int, int) { return 0.5; });
    codeMap_.resize(kZones + 1);
    zones_.resize(kZones + 1);
    zones_[0].rel = static_cast<double>(kSize) * kSize * 0.025 * 0.025;
    for (int z = 1; z <= kZones; ++z) {
      codeMap_[static_cast<std::size_t>(z)] = z;
      zones_[static_cast<std::size_t>(z)] =
          ZoneRecord{0, 0, static_cast<double>(z), 1.0 / kZones, 0};
    }
    defaultini& d = Reader();
    SubModelArgs args;
    args.base.log = d.log;
    args.base.controlFilePath = dir_ + "/run.ctl";
    args.base.outputDirectory = args.base.inputDirectory = &directory_;
    args.base.domain.haloSend = d.haloSend;
    args.base.domain.haloReceive = d.haloReceive;
    args.SetRegistry(Registry());
    args.base.domain.zoneCodeMap = &codeMap_;
    args.base.domain.zoneTable = zones_.data();
    args.base.domain.rowExtent = d.rowExtent;
    args.base.domain.nzones = args.base.domain.maxZoneCode = kZones;
    args.base.domain.ncols = args.base.domain.nrows = kSize;
    args.base.domain.firstOwnRow = d.firstOwnRow;
    args.base.domain.lastOwnRow = d.lastOwnRow;
    args.base.domain.cellsize = 25;
    int errorWord = 0;
    module_ = std::make_unique<irrigationclass>(errorWord, args, &table_);
    if (errorWord != 0) throw errorWord;
    Wire();
  }
  ~IrrigationRun() {
    module_->Cleanup();
    std::filesystem::remove_all(dir_);
  }
  void Step() {
    Refill();
    module_->RunStep(12, 15, 5, 2001);
  }

 private:
  // The reader holds the zone grid on process 0 only, all one subbasin:
  // every process gets the bands over the rows it holds.
  void GiveZones() {
    GridEntry& e = kalmo_test::HolderOf(Reader()).ZoneGridHandle().MutableEntry();
    if (!e.grid) {
      e.grid = NewGrid();
      e.firstRow = Lo();
      e.lastRow = Hi();
    }
    for (int r = Lo(); r <= Hi(); ++r)
      for (int c = 1; c <= kSize; ++c) e.grid[r][c] = Zone(r, c);
  }
  template <typename Fill>
  void Add(const std::string& name, Fill fill) {
    const Grid g = grids_.emplace_back(NewGrid());
    for (int r = Lo(); r <= Hi(); ++r)
      for (int c = 1; c <= kSize; ++c) g[r][c] = fill(r, c);
    Register(name + ".asc", g, name);
  }
  void Wire() { routing_.Attach(*module_, Parallel::Rank() == 0); }
  void Refill() { routing_.Refill(); }

  std::string dir_, directory_;
  std::deque<Grid> grids_;
  std::vector<int> codeMap_;
  std::vector<ZoneRecord> zones_;
  IrrigationTable table_ = Entries();
  irrigation_bench::RoutingWater routing_;
  std::unique_ptr<irrigationclass> module_;
};

IrrigationRun* g_run = nullptr;

void BM_IrrigationStepDivided(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->Step(); });
}
BENCHMARK(BM_IrrigationStepDivided)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
