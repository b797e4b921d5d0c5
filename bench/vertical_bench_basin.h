#pragma once
// A 1000 x 1000 basin of one zone for the vertical modules' benchmarks: the
// zone grid and the inputs registered by name, the settings of one process,
// a control file in a scratch directory.

#include <deque>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "submodel_base/teilmod.h"

namespace kalmo_bench {

class VerticalBenchBasin {
 public:
  static constexpr int kSize = 1000;
  using Cells = BenchGrid<kSize>;

  explicit VerticalBenchBasin(const std::string& section) {
    Add("[zone_grid]", [](int, int) { return 1.0; });
    std::ofstream(scratch_.file("run.ctl")) << section;
    extents_.assign(kSize + 1, RowExtent{1, kSize});
    zones_[0].zonenwert = 0;
    zones_[1] = ZoneRecord{static_cast<double>(kSize) * kSize, 1, 1, 1, 1};
    args.base.log = scratch_.log();
    args.base.controlFilePath = scratch_.file("run.ctl");
    const static std::string directory = "/tmp/";
    args.base.outputDirectory = args.base.inputDirectory = &directory;
    args.SetRegistry(registry_.data());
    args.base.domain.zoneCodeMap = &codeMap_;
    args.base.domain.zoneTable = zones_;
    args.base.domain.rowExtent = &extents_;
    args.base.domain.nzones = args.base.domain.maxZoneCode = 1;
    args.base.domain.ncols = args.base.domain.nrows = kSize;
    args.base.domain.firstOwnRow = 1;
    args.base.domain.lastOwnRow = kSize;
    args.base.domain.cellsize = 25;
    args.latitude = 47;
    args.longitude = 10;
    args.referenceMeridian = 15;
  }
  // Registers a grid filled per cell in the next free entry.
  template <typename Fill>
  void Add(const std::string& name, Fill fill) {
    kalmo_bench::NameBenchGrid(registry_[next_++], name, grids_.emplace_back(fill));
  }

  // The grid registered under the name, the module's own among them.
  Grid Registered(std::string_view name) const { return RegisteredGrid(registry_, name); }

  SubModelArgs args;

 private:
  BenchScratch scratch_;
  GridRegistry registry_;
  std::deque<Cells> grids_;
  int next_ = 1;
  std::vector<RowExtent> extents_;
  std::vector<int> codeMap_ = {0, 1};
  ZoneRecord zones_[2];
};

}  // namespace kalmo_bench
