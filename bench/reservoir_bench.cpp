// A reservoir's daily step (1440 sub-steps of 60 s) with two reservoir
// abstractions, the set-up of the level-volume table of a lake of 100,000
// cells, and that lake's balance per step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "framework/control_file.h"
#include "framework/diagnostics_log.h"
#include "routing/abstraction.h"
#include "routing/flow_arrays.h"
#include "routing/reservoir.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

// Sets up reservoirs from text held in memory and times two parts of their work: ComputeBalance,
// for a plain reservoir and for a lake, and the building of the lake's level-volume table.
// DailyReservoir and BigLake both derive from Logged and give the reservoir its context first,
// then its parameter line; rules come last. Each benchmark builds its fixture before the timed
// loop.
const std::string kNine = " C0= 0 0 0 0 0 0 0 0 0";

// As a base class it is built before the members of the derived struct, so the log exists when a
// context takes its address. console comes before log because the log's constructor is given it.
struct Logged {
  Logged()
      : log(std::filesystem::temp_directory_path() / "kalmo_reservoir_bench.xml", 2, console, 0, 1,
            false) {}
  std::ostringstream console;
  DiagnosticsLog log;
};

struct DailyReservoir : Logged {
  DailyReservoir() {
    ReservoirContext c;
    c.log = &log;
    c.tracers = &tracers;
    c.timeStep = 1440;
    c.routingSlot = 1;
    e.SetContext(c);
    e.ReadReservoirParams(1, "SP 1 (file= /dev/null V0= 5e6" + kNine + ")");
    ControlFile rules;
    // The first line gives the rows and the first day of each column: 3 rows, columns from day 1
    // and day 181. The days timed, 1 to 28 June, are days 152 to 179 and so come before the second
    // column.
    rules.OpenText(
        "[abstraction_rule_reservoir_1]\n3 1 181\n0 0 0\n1e6 1 2\n1e7 5 8\n"
        "[abstraction_rule_abstraction_1]\n2\n0 0\n1e7 0.5\nWeekDays = 12345\nstart_hour = 0\n"
        "stop_hour = 24\n[abstraction_rule_abstraction_2]\n2\n0 0\n1e7 0.2\n");
    e.ReadRuleSection(rules);
    // Abstractions count from 1; element 0 stays unconfigured.
    abstractions.resize(3);
    AbstractionContext a;
    a.log = &log;
    a.tgArea = 100;
    a.timeStep = 1440;
    for (int k = 1; k <= 2; ++k) {
      abstractions[k].SetContext(a);
      abstractions[k].ReadAbstractionParams(
          k, "AL " + std::to_string(k) + " (modus= intern_with_rule_from_reservoir)",
          {0, 1, 1, 2000});
      abstractions[k].ReadRuleSection(rules);
    }
    flows.Allocate(0, 1, 4);
  }
  TracerTable tracers{1};
  SP_class e;
  std::vector<AL_class> abstractions;
  FlowArrays flows;
};

void BM_ReservoirDailyBalance(benchmark::State& state) {
  DailyReservoir r;
  std::vector<double> inflow = {20.0};
  int day = 0;
  for (auto _ : state) {
    day = day % 28 + 1;
    // Each iteration starts from the same volume, otherwise the content would drift from one to
    // the next.
    r.e.state[0] = 5e6;
    r.e.ComputeBalance(r.flows, inflow, r.abstractions, 1440, 0, 0, 2026, 6, day, 24);
    benchmark::DoNotOptimize(r.e.outflow);
  }
}
BENCHMARK(BM_ReservoirDailyBalance)->Unit(benchmark::kMillisecond);

// A lake of 100,000 cells (316 x 316) of 25 m whose bottom falls 20 m to its
// middle.
struct BigLake : Logged {
  static constexpr int kSide = 316;
  BigLake() : here(std::filesystem::current_path()) {
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    for (auto* v : {&codes, &pond, &zones, &elevation})
      v->assign(kSide + 1, std::vector<double>(kSide + 1));
    for (auto* v : {&codeRows, &pondRows, &zoneRows, &elevationRows}) v->assign(kSide + 1, nullptr);
    for (int r = 1; r <= kSide; ++r) {
      for (int c = 1; c <= kSide; ++c) {
        // Distance from the middle as a share of the half side. Cell (158, 158) has d = 0, so 100
        // m and a depth of 20,000 mm; at 158 cells away d = 1 gives 120 m and no depth. The
        // corners lie beyond 1 and are capped.
        const double d = std::hypot(r - kSide / 2.0, c - kSide / 2.0) / (kSide / 2.0);
        elevation[r][c] = 100 + 20 * std::min(1.0, d);
        pond[r][c] = (120 - elevation[r][c]) * 1000;
        codes[r][c] = 1;
        zones[r][c] = 1;
      }
      codeRows[r] = codes[r].data();
      pondRows[r] = pond[r].data();
      zoneRows[r] = zones[r].data();
      elevationRows[r] = elevation[r].data();
    }
    map = {0, 1};
    ReservoirContext c;
    c.log = &log;
    c.tracers = &tracers;
    c.timeStep = 60;
    c.lake = true;
    c.routingCode = 1;
    LakeCellGrids& g = c.cells;
    g.lakeCodes = codeRows.data();
    g.maxPonding = pondRows.data();
    g.subbasins = zoneRows.data();
    g.elevation = elevationRows.data();
    g.zoneCodeMap = &map;
    g.nrows = g.ncols = kSide;
    g.cellsize = 25;
    // Ponding shares its rows with maxPonding, so a change to one is a change to both.
    c.ponding = pondRows.data();
    c.transpiration = zoneRows.data();
    c.precOnLakes = zoneRows.data();
    e.SetContext(c);
    e.ReadReservoirParams(1, "SP 1 (file= /dev/null V0= 1e7" + kNine + ")");
  }
  // here was taken before the constructor changed the working directory.
  ~BigLake() { std::filesystem::current_path(here); }
  std::filesystem::path here;
  std::vector<std::vector<double>> codes, pond, zones, elevation;
  std::vector<double*> codeRows, pondRows, zoneRows, elevationRows;
  std::vector<int> map;
  TracerTable tracers{1};
  SP_class e;
};

void BM_LakeTableSetUp(benchmark::State& state) {
  BigLake lake;
  for (auto _ : state) lake.e.BuildLevelVolumeTable();
  state.counters["rows"] = lake.e.Table().Rows();
}
BENCHMARK(BM_LakeTableSetUp)->Unit(benchmark::kMillisecond);

void BM_LakeBalance(benchmark::State& state) {
  BigLake lake;
  lake.e.BuildLevelVolumeTable();
  ControlFile rules;
  rules.OpenText("[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 10\n");
  lake.e.ReadRuleSection(rules);
  lake.e.WriteLevelToPonding(1e7);
  FlowArrays flows;
  flows.Allocate(0, 1, 4);
  std::vector<AL_class> none;
  std::vector<double> inflow = {5.0};
  // Unlike in the daily benchmark, the volume is not reset, so each balance continues from the
  // last.
  for (auto _ : state) {
    lake.e.ComputeBalance(flows, inflow, none, 60, 0, 0, 2026, 6, 1, 12);
    benchmark::DoNotOptimize(lake.e.outflow);
  }
}
BENCHMARK(BM_LakeBalance)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An error code thrown as an int is printed and becomes the exit code, which BENCHMARK_MAIN
  // would not do.
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (int code) {
    std::fprintf(stderr, "error %d\n", code);
    return code;
  }
  benchmark::Shutdown();
  return 0;
}
