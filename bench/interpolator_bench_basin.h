#pragma once
// The 1000 x 1000 basin of the interpolation benchmarks: two zones split at
// the middle column, every cell valid, and the interpolator's arguments over
// it.

#include <vector>

#include "bench_support.h"
#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "meteo/meteoint.h"

namespace kalmo_bench {

inline constexpr int kInterpolatorSize = 1000;
inline constexpr double kInterpolatorXll = 400000, kInterpolatorYll = 5100000,
                        kInterpolatorCell = 100;
inline const ModelDate kInterpolatorStart{0, 1, 6, 2020};

struct InterpolatorBasin {
  BenchScratch scratch;
  GridRegistry registry;
  StatisticsRegistry statistics;
  std::vector<RowExtent> extents =
      std::vector<RowExtent>(kInterpolatorSize + 1, RowExtent{1, kInterpolatorSize});
  std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(3);
  std::vector<int> zoneMap = {0, 1, 2};

  // The arguments of "temperature" from "run.ctl" in the scratch directory,
  // its result in registry entry resultEntry, over five hourly steps.
  MeteoInterpolatorArgs Args(int resultEntry) {
    MeteoInterpolatorArgs a;
    a.base.log = scratch.log();
    a.base.controlFilePath = scratch.file("run.ctl");
    a.statisticsRegistry = statistics.data();
    a.statisticsCapacity = StatisticsRegistry::kCapacity;
    a.inputName = "temperature";
    a.registry = registry.data();
    a.resultEntry = resultEntry;
    a.base.domain.ncols = a.base.domain.nrows = kInterpolatorSize;
    a.base.domain.firstOwnRow = 1;
    a.base.domain.lastOwnRow = kInterpolatorSize;
    a.base.domain.xllcorner = kInterpolatorXll;
    a.base.domain.yllcorner = kInterpolatorYll;
    a.base.domain.cellsize = kInterpolatorCell;
    a.base.domain.rowExtent = &extents;
    a.base.domain.zoneTable = zones.data();
    a.base.domain.zoneCodeMap = &zoneMap;
    a.base.domain.nzones = 2;
    a.start = kInterpolatorStart;
    a.end = ModelDate{1, 1, 6, 2020};
    return a;
  }
};

}  // namespace kalmo_bench
