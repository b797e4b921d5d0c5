// The code grids of land use, irrigation and soil types: every code is
// checked against its control-file table and replaced by the 1-based
// position of that code in the table, by which the sub-models index the
// records. The multilayer land-use table's layer codes become land-use
// positions too, and one grid per land-use layer is made.
#include <climits>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace {

const std::string kRule(71, '-');

// The codes of a table's entries 1..count (index 0 unused).
template <typename Table>
std::vector<int> CodesOf(const Table& table) {
  std::vector<int> codes(1, 0);
  if (table.empty()) return codes;
  const int count = std::min(table[0].code, static_cast<int>(table.size()) - 1);
  for (int k = 1; k <= count; ++k) codes.push_back(table[static_cast<std::size_t>(k)].code);
  return codes;
}

// A grid value names a code only when it is a whole number an int holds; a
// fractional value would pass a truncating check and keep selecting no
// record.
bool WholeCode(double value, int& code) {
  if (!(value >= INT_MIN && value <= INT_MAX) || std::trunc(value) != value) return false;
  code = static_cast<int>(value);
  return true;
}

// How one kind of code grid is checked and reported.
struct CodeGridKind {
  const char* checkingText;
  const char* replacingText;
  // Logs the fatal entry for a value that no entry has, ending with where
  // it stands, then throws.
  void (*refuse)(DiagnosticsLog& log, double value, const GridEntry& entry,
                 const std::string& place);
  bool positiveOnly;  // irrigation: values of 0 or less are not looked up
  // Who needs a code at every cell of the basin, for the message of a hole
  // (nodata there); none where a hole means none (irrigation).
  const char* needs;
};

// Where the first cell of a value no entry has stands.
std::string PlaceOf(int row, int column) {
  return "first at row " + std::to_string(row) + ", column " + std::to_string(column);
}

void RefuseLanduse(DiagnosticsLog& log, double value, const GridEntry& e,
                   const std::string& place) {
  Fatal(log, error_code::kLanduseCode, "\n", kRule, "\nland use ", value, " in grid ", e.fileName,
        " (", e.internalName, ")\nis not present in the land use table in the control file \n",
        kRule, "\n\n", place);
}

void RefuseMultilayerLanduse(DiagnosticsLog& log, double value, const GridEntry& e,
                             const std::string& place) {
  Fatal(log, error_code::kMultilayerLanduseCode, "\n", kRule, "\nland use ", value, " in grid ",
        e.fileName, " (", e.internalName,
        ")\nis not present in the multilayer-landuse-table in the control file \n", kRule, "\n\n",
        place);
}

void RefuseIrrigation(DiagnosticsLog& log, double value, const GridEntry& e,
                      const std::string& place) {
  Fatal(log, error_code::kLanduseCode, "\n", kRule, "\nirrigation type ", value, " in grid ",
        e.fileName, " (", e.internalName,
        ")\nis not present in the irrigation table in the control file \n", kRule, "\n\n", place);
}

void RefuseSoil(DiagnosticsLog& log, double value, const GridEntry& e, const std::string& place) {
  Fatal(log, error_code::kSoilCode, "\n", kRule, "\n", "soil type ", value, " in grid ", e.fileName,
        " (", e.internalName, ")\n", "is not present in the control file \n", kRule, "\n\n", place);
}

constexpr const char* kNeedsLanduse = "the modules need a land use";
constexpr CodeGridKind kLanduse{"1.: checking codes in land use grid",
                                "2.:replacing codes in land use grid ", RefuseLanduse, false,
                                kNeedsLanduse};
constexpr CodeGridKind kMultilayerLanduse{"1.: checking codes in land use grid",
                                          "2.:replacing codes in land use grid ",
                                          RefuseMultilayerLanduse, false, kNeedsLanduse};
constexpr CodeGridKind kIrrigation{"1.: checking codes in irrigation grid",
                                   "2.:replacing codes in irrigation grid ", RefuseIrrigation, true,
                                   nullptr};
constexpr CodeGridKind kSoil{"1.: checking soil type codes", "2.:replacing soil type codes ",
                             RefuseSoil, false, "the soil model needs a soil type"};

// Process 0, which holds the whole grid: checks the codes of the valid cells
// and replaces every code of the table by its position. Each cell's new
// value comes from its value before the replacement, so that replacements
// never chain: with the codes (5, 1), 5 becomes 1 and 1 becomes 2.
void RenumberCodeGrid(defaultini& d, const GridEntry& entry, const std::vector<int>& codes,
                      const CodeGridKind& kind) {
  const Grid grid = entry.grid;
  const ConstGrid zones = d.ZoneGridView().Data();
  const std::unordered_set<int> known(codes.begin() + 1, codes.end());

  *d.log << kind.checkingText << "[end-entry]";
  for (int r = 1; r <= d.nrows; ++r)
    for (int c = 1; c <= d.ncols; ++c) {
      const double v = grid[r][c];
      if (!(zones[r][c] > d.nodata) || (kind.positiveOnly && v <= 0)) continue;
      // A hole is no code the table lacks: nodata, where the code is needed.
      if (v == d.nodata && kind.needs) RefuseGridHole(*d.log, entry.fileName, r, c, kind.needs);
      int code = 0;
      if (!WholeCode(v, code) || !known.count(code)) kind.refuse(*d.log, v, entry, PlaceOf(r, c));
    }

  *d.log << kind.replacingText << entry.fileName << "[end-entry]";
  // The last entry whose code differs from its position decides, as if each
  // such entry in turn replaced its code in the unchanged grid.
  std::unordered_map<int, int> replaced;
  for (std::size_t k = 1; k < codes.size(); ++k) {
    const int position = static_cast<int>(k);
    if (codes[k] == position) continue;
    *d.log << codes[k] << " replaced by " << position << " ..."
           << "[end-entry]";
    replaced[codes[k]] = position;
  }
  if (replaced.empty()) return;
  for (int r = 1; r <= d.nrows; ++r)
    for (int c = 1; c <= d.ncols; ++c) {
      int code = 0;
      if (!WholeCode(grid[r][c], code)) continue;
      const auto found = replaced.find(code);
      if (found != replaced.end()) grid[r][c] = found->second;
    }
}

// Process 0: every layer code of the multilayer table must be a land-use
// code; the layer codes then become land-use positions.
void RenumberLayerCodes(defaultini& d, const std::vector<int>& landuseCodes) {
  MultilayerLanduseTable& table = d.Tables().MultilayerForRenumbering();
  const int count = static_cast<int>(CodesOf(table).size()) - 1;
  auto known = [&](int code) {
    for (std::size_t k = 1; k < landuseCodes.size(); ++k)
      if (landuseCodes[k] == code) return true;
    return false;
  };
  for (int m = 1; m <= count; ++m) {
    const MultilayerLanduseRecord& e = table[static_cast<std::size_t>(m)];
    for (int layer = 1; layer <= e.layerCount; ++layer) {
      const int code = e.layerCodes[static_cast<std::size_t>(layer)];
      if (code > d.nodata) {
        if (known(code)) continue;
        Fatal(*d.log, error_code::kMultilayerCode, "\n", kRule,
              "\nError: not all layer codes from landuse ", e.code,
              " from MultiLayer_Landuse-Table\nare present in the landuse-table in the "
              "control file: Here, code ",
              code, " is missing.\n", kRule, "\n\n");
      }
      if (layer == 1) {
        Fatal(*d.log, error_code::kMultilayerCode, "\n\n", kRule,
              "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a "
              "valid entry (not 9999 or larger):\nHere, line ",
              m, " contains ", code, " as first layer code.\n", kRule, "\n\n");
      }
    }
  }
  for (std::size_t k = 1; k < landuseCodes.size(); ++k) {
    const int position = static_cast<int>(k);
    if (landuseCodes[k] == position) continue;
    for (int m = 1; m <= count; ++m) {
      MultilayerLanduseRecord& e = table[static_cast<std::size_t>(m)];
      for (int layer = 1; layer <= e.layerCount; ++layer) {
        if (e.layerCodesAsRead[static_cast<std::size_t>(layer)] != landuseCodes[k]) continue;
        e.layerCodes[static_cast<std::size_t>(layer)] = position;
        *d.log << "Code replacement in MultiLayer-Landuse " << m << ": changed Layer-Code #"
               << layer << " from " << landuseCodes[k] << " to " << position << "[end-entry]";
      }
    }
  }
}

}  // namespace

void defaultini::DistributeCodeGrid(int index) {
  MPIScatterGrid(index, nullptr);
  MPIExchangeHaloGrid(index, nullptr);
}

void defaultini::CheckLanduseCodes(int index) { CheckLanduseGrid(index); }

void defaultini::CheckLanduseGrid(int index) {
  if (index <= 0) return;
  const bool multilayer = !tables_.Multilayer().empty();
  if (processNumber == 0) {
    landuseGrids_.SetLanduseGrid(RegisteredAt(index).Data());
    if (multilayer) {
      RenumberCodeGrid(*this, RegisteredAt(index).Entry(), CodesOf(tables_.Multilayer()),
                       kMultilayerLanduse);
      RenumberLayerCodes(*this, CodesOf(tables_.Landuse()));
    } else {
      RenumberCodeGrid(*this, RegisteredAt(index).Entry(), CodesOf(tables_.Landuse()), kLanduse);
    }
  }
  if (multilayer) {
    const int count = static_cast<int>(CodesOf(tables_.Multilayer()).size()) - 1;
    for (int m = 1; m <= count; ++m) {
      std::vector<int>& layers =
          tables_.MultilayerForRenumbering()[static_cast<std::size_t>(m)].layerCodes;
      Parallel::Broadcast(layers.data(), layers.size() * sizeof(int), 0);
    }
  }
  DistributeCodeGrid(index);
}

void defaultini::MakeLanduseLayerGrids() {
  const MultilayerLanduseTable& multilayerLanduseTable = tables_.Multilayer();
  const int layerCount =
      multilayerLanduseTable.size() > 1 ? multilayerLanduseTable[1].layerCount : 0;
  std::vector<Grid> landuseLayers(static_cast<std::size_t>(layerCount) + 1, nullptr);
  const GridHandle landuseEntry = FindRegistered("landuse");
  if (!landuseEntry) {
    landuseGrids_.SetLanduseLayers(landuseLayers, landuseGrids_.LanduseLayerCount());
    return;
  }
  const Grid landuse = landuseEntry.Data();
  landuseLayers[0] = landuse;

  int first = 1, last = nrows;
  SetUpGridRows(first, last);
  FindExchangeGrids();
  const Grid zones = ZoneGridHandle().Data();
  const double rank = processNumber;
  for (int k = 1; k <= layerCount; ++k) {
    const std::string layerName = "landuse" + std::to_string(k);
    const int index = RegisterDerivedGrid(layerName, layerName, first, last,
                                          "no free grid found in memory (at position 1000)\n");
    const Grid layer = RegisteredAt(index).Data();
    landuseLayers[static_cast<std::size_t>(k)] = layer;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const bool own = zones[r][c] > nodata && (!mpiRegions || mpiRegions[r][c] == rank);
        if (!own) {
          layer[r][c] = nodata;
          continue;
        }
        const MultilayerLanduseRecord& entry =
            multilayerLanduseTable[static_cast<std::size_t>(landuse[r][c])];
        layer[r][c] = k <= entry.layerCount ? entry.layerCodes[static_cast<std::size_t>(k)] : -9999;
      }
    MPIExchangeHaloGrid(index, layer);
  }
  landuseGrids_.SetLanduseLayers(landuseLayers, layerCount);
}

void defaultini::SetUpLanduseLayers() {
  const GridHandle landuse = FindRegistered("landuse");
  if (!landuse) {
    landuseGrids_.ClearLanduseLayers();
    return;
  }
  if (!tables_.Multilayer().empty()) {
    MakeLanduseLayerGrids();
    return;
  }
  // The land-use grid is its own single layer.
  landuseGrids_.SetLanduseLayers({landuse.Data(), landuse.Data()}, 1);
  // Under its new name it is as much one grid as under its old.
  GridProvider provider = landuse.Entry().provider;
  provider.text += " (the land-use grid, landuse1 as the only layer)";
  ClaimGridIdentifier(landuse.Index(), "landuse1", std::move(provider));
}

void defaultini::check_irrig_Codes(int index) { CheckIrrigationGrid(index); }

void defaultini::CheckIrrigationGrid(int index) {
  if (index <= 0) return;
  if (processNumber == 0)
    RenumberCodeGrid(*this, RegisteredAt(index).Entry(), CodesOf(tables_.Irrigation()),
                     kIrrigation);
  DistributeCodeGrid(index);
}

void defaultini::check_SOIL_Codes(int index) {
  if (index <= 0) return;
  if (processNumber == 0) {
    soilTypeGrid = RegisteredAt(index).Data();
    RenumberCodeGrid(*this, RegisteredAt(index).Entry(), CodesOf(tables_.Soil()), kSoil);
  }
  DistributeCodeGrid(index);
}
