// The water-level/discharge tables of 10,000 channels with 100 intervals,
// with the water kept in the main channel and spreading onto a flood plain.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "routing/channel_table.h"

namespace {

constexpr int kChannels = 10000;

void BuildTables(benchmark::State& state) {
  std::ostringstream console;
  const std::string xml = std::filesystem::temp_directory_path() / "kalmo_channel_tables_bench.xml";
  DiagnosticsLog log(xml, 2, console, 0, 1, false);
  ChannelLine line;
  line.Km = 2;
  line.Kf = 5;
  line.Bm = 6;
  line.Bf = 40;
  line.Tm = state.range(0) != 0 ? 0.5 : 1000;
  line.Mm = 30;
  line.Mf = 15;
  line.I = 0.005;
  line.L = 3000;
  line.Ac = 50;
  const TableSettings settings{1, 2000, 100, 4};
  for (auto _ : state) {
    for (int k = 0; k < kChannels; ++k) {
      ChannelParameters c = ChannelParameters::FromLine(line, settings);
      benchmark::DoNotOptimize(BuildWqTable(c, 60, 0, log));
    }
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}

}  // namespace

BENCHMARK(BuildTables)->Arg(0)->Arg(1)->ArgName("floodPlain")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
