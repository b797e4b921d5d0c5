// Rule evaluations as a reservoir's sub-steps ask for them: a table of 20
// rows and 12 day columns with an active weekday window, and the flow
// lookup of the river-flow modes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "framework/control_file.h"
#include "framework/diagnostics_log.h"
#include "routing/abstraction.h"
#include "routing/flow_arrays.h"

namespace {

// Times single evaluations of one abstraction's rule table, which Section writes as control file
// text and Rule reads in. Both benchmarks fix the date and hour and vary just the volume or flow,
// so the day column stays the same while the row changes. Row r stands at 1000 * r and column i
// begins at day 1 + 30 * i: 15 July is day 196, in column 6 (181 to 210), where row 5 holds 0.56.
std::string Section() {
  std::ostringstream s;
  s << "[abstraction_rule_abstraction_1]\n20";
  for (int i = 0; i < 12; ++i) s << " " << 1 + 30 * i;
  s << "\n";
  for (int r = 0; r < 20; ++r) {
    s << r * 1000.0;
    for (int i = 0; i < 12; ++i) s << " " << 0.1 * r + 0.01 * i;
    s << "\n";
  }
  s << "WeekDays = 1234567 1234567 1234567 1234567 1234567 1234567 1234567 1234567 1234567 "
       "1234567 1234567 1234567\nstart_hour = 0 0 0 0 0 0 0 0 0 0 0 0\n"
       "stop_hour = 24 24 24 24 24 24 24 24 24 24 24 24\n";
  return s.str();
}

struct Rule {
  Rule()
      : log(std::filesystem::temp_directory_path() / "kalmo_rule_table_bench.xml", 2, console, 0, 1,
            false) {
    AbstractionContext c;
    c.log = &log;
    c.tgArea = 10;
    e.SetContext(c);
    e.ReadAbstractionParams(1, "AL 1 (modus= intern_with_rule_from_reservoir)", {0, 1, 1, 2000});
    ControlFile file;
    file.OpenText(Section());
    e.ReadRuleSection(file);
    flows.Allocate(0, 1, 4);
  }
  std::ostringstream console;
  DiagnosticsLog log;
  AL_class e;
  FlowArrays flows;
};

void BM_EvaluateRule(benchmark::State& state) {
  Rule rule;
  double volume = 0;
  for (auto _ : state) {
    // Sweeps up through the rows in steps of 7.3. The 2603rd value, about 19001.9, lies just above
    // the last row, and the next is 0.
    volume = volume > 19000 ? 0 : volume + 7.3;
    benchmark::DoNotOptimize(rule.e.EvaluateRule(rule.flows, 2026, 7, 15, 12, volume));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateRule);

void BM_LookupRuleTable(benchmark::State& state) {
  Rule rule;
  double flow = 0;
  for (auto _ : state) {
    // The flow makes the same sweep as the volume above, which keeps the two times comparable.
    flow = flow > 19000 ? 0 : flow + 7.3;
    benchmark::DoNotOptimize(rule.e.LookupRuleTable(rule.flows, 2026, 7, 15, 12, flow));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupRuleTable);

}  // namespace

BENCHMARK_MAIN();
