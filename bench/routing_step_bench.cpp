// One routing step of 10,001 subbasins in a binary tree: 5,000 descriptions
// of two OL channels, N = 4, one to three sub-channels per channel, without
// and with two tracers; and the set-up with its start-up passes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"
#include "submodel_base/routing_targets.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

// Builds a river tree in which description tg joins subbasins 2 * tg and 2 * tg + 1 at outlet tg,
// and times whole passes over it. Tree owns the settings, the descriptions and the flow arrays. A
// step writes the same inflows again and then routes the descriptions in their stored order, from
// the leaves down to subbasin 1. SetUp has to come before the first timed Step, since it hands the
// descriptions their flow arrays.
constexpr int kDescriptions = 5000;
constexpr int kSubbasins = 2 * kDescriptions + 1;
constexpr double kStep = 60;

struct Tree {
  explicit Tree(int tracers) : log(LogPath(), 2, console, 0, 1, false) {
    codeMap.resize(kSubbasins + 1);
    for (int i = 0; i <= kSubbasins; ++i) codeMap[i] = i;
    shares.share.assign(kSubbasins + 1, 1.0 / kSubbasins);
    // Element 0 is the total area and the others are shares of it: 5000.5 km² / 10,001 gives 0.5
    // km² for each subbasin.
    shares.share[0] = kSubbasins * 0.5;  // km²
    shares.factor.assign(kSubbasins + 1, 1.0);
    records.resize(tracers + 1);
    for (int t = 1; t <= tracers; ++t) records[t].half_time = t == 1 ? 5 : -9999;
    RoutingContext c;
    c.log = &log;
    c.nsub = kSubbasins;
    c.zoneCodeMap = &codeMap;
    c.timeStep = kStep;
    c.tracerCount = tracers;
    c.table = TableSettings{1, 2000, 50, 4};
    c.shares = &shares;
    c.tracers = &records;
    DescriptionCounts counts;
    counts.ol = 2;
    // Children before their parents: the outlet of a description is the
    // source of one further down.
    for (int tg = kDescriptions; tg >= 1; --tg) {
      auto r = std::make_unique<routingclass>(c, counts, tg, kSubbasins * 0.5, 1.0);
      for (int j = 1; j <= 2; ++j) {
        ChannelLine line{2, 5, 6, 40, 2, 30, 15, 0.005, 0, 50};
        line.L = 500 + 1200.0 * ((2 * tg + j) % 3);  // one to three sub-channels
        // The sources are 2 * tg and 2 * tg + 1: 10000 and 10001 for the first description built,
        // 2 and 3 for the last, so each subbasin except 1 is a source once.
        r->SetChannelParams(j, 2 * tg + j - 1, {}, line);
      }
      r->SetSubbasinAreas();
      descriptions.push_back(std::move(r));
    }
    flows.Allocate(tracers, c.table.subIntervals, kSubbasins + 3);
    qg.assign(tracers + 1, std::vector<double>(kSubbasins + 1, 0.0));
    for (int i = 1; i <= kSubbasins; ++i) {
      qg[0][i] = 0.5 + 0.001 * (i % 97);
      for (int t = 1; t <= tracers; ++t) qg[t][i] = t + 0.01 * (i % 13);
    }
  }
  static std::string LogPath() {
    return std::filesystem::temp_directory_path() / "kalmo_routing_step_bench.xml";
  }
  // Runs before every pass, so all steps get equal inflows. Index 0 is the water, 1 and up are the
  // tracers.
  void Input() {
    for (int t = 0; t <= flows.tracers; ++t)
      for (int i = 1; i <= kSubbasins; ++i) flows.F(t, i) = qg[t][i];
    flows.FillSubIntervals(kSubbasins);
  }
  void SetUp(int passes) {
    // The inflows are in place before the storages are initialised.
    Input();
    for (auto& r : descriptions) r->SetFlowArrays(flows);
    for (auto& r : descriptions) r->InitChannelStorages();
    for (int pass = 0; pass < passes; ++pass) Step(0);
  }
  void Step(int month) {
    Input();
    // The order matters: description 5000 yields the flow at outlet 5000, which description 2500
    // then takes as a source.
    for (auto& r : descriptions) r->RouteTimeStep(2000, month, 1, 0);
  }

  std::ostringstream console;
  DiagnosticsLog log;
  std::vector<int> codeMap;
  AreaShares shares;
  TracerTable records;
  std::vector<std::unique_ptr<routingclass>> descriptions;
  FlowArrays flows;
  std::vector<std::vector<double>> qg;
};

void RoutingStep(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  tree.SetUp(1);
  for (auto _ : state) {
    tree.Step(1);
    benchmark::DoNotOptimize(tree.flows.F(0, 1));
  }
  // Counts channels, two for each description, so 10,000 items a step.
  state.SetItemsProcessed(state.iterations() * 2 * kDescriptions);
  double subChannels = 0, positions = 0;
  for (auto& r : tree.descriptions)
    for (int j = 1; j <= 2; ++j) {
      subChannels += r->Table(j).subChannels;
      positions += r->Table(j).subChannels * r->Table(j).delayWindow;
    }
  state.counters["subChannels"] = subChannels;
  state.counters["queuePositions"] = positions;
}

void RoutingSetUp(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  // Building the Tree is not timed. With 24 passes, one iteration routes the whole tree 24 times.
  for (auto _ : state) {
    tree.SetUp(static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(tree.flows.F(0, 1));
  }
}

}  // namespace

BENCHMARK(RoutingStep)->Arg(0)->Arg(2)->ArgName("tracers")->Unit(benchmark::kMillisecond);
BENCHMARK(RoutingSetUp)
    ->Args({0, 24})
    ->ArgNames({"tracers", "passes"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
