#pragma once
// The settings the snow model receives in a divided run, with the statistics
// registry it writes its tables through.

#include <string>

#include "framework/statistics_registry.h"
#include "snow/snowmod.h"
#include "sub_model_args.h"

namespace kalmo_test {

inline SnowModelArgs SnowModelArgsOf(defaultini& d, GridEntry* registry, DiagnosticsLog* log,
                                     const std::string& control, const std::string* output,
                                     StatisticsRegistry& statistics) {
  SnowModelArgs a;
  a.base = SubModelArgsOf(d, registry, log, control, output);
  a.statisticsRegistry = statistics.data();
  a.statisticsCapacity = StatisticsRegistry::kCapacity;
  return a;
}

}  // namespace kalmo_test
