#pragma once
// The rows of [landuse_table] and [multilayer_landuse].

#include <vector>

struct LanduseRecord {
  // Record 0 holds the number of entries here; entries 1.. their code.
  int code = 0;
};
// Records 0..count; record 0 carries the count and the table-wide values.
using LanduseTable = std::vector<LanduseRecord>;

struct MultilayerLanduseRecord {
  int code = 0;
  int layerCount = 0;
  std::vector<int> layerCodes;          // layers 1..N; 0 unused
  std::vector<int> originalLayerCodes;  // as read, before renumbering
};
using MultilayerLanduseTable = std::vector<MultilayerLanduseRecord>;
