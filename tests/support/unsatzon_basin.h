#pragma once
// What the unsaturated zone needs of the other models in a serial reader:
// the elevation model in entry 2, the subbasins, a soil table of layered
// loams and the vegetation, evaporation, slope and soil-type grids.

#include <string>
#include <vector>

#include "serial_reader.h"
#include "tables/landuse_record.h"
#include "tables/soil_type_record.h"

namespace kalmo_test {

// A loam (Carsel and Parrish class means) of equal layers.
inline SoilTypeRecord LayeredLoam(int code, int layers, double thickness) {
  SoilTypeRecord r(code);
  r.name = "loam";
  r.layerCount = layers;
  r.CreateLayerArrays();
  for (int l = 0; l <= layers; ++l) {
    r.theta_sat[l] = 0.43;
    r.theta_res[l] = 0.078;
    r.alpha[l] = 3.6;
    r.Par_n[l] = 1.56;
    r.Par_m[l] = 1 - 1 / 1.56;
    r.Par_tau[l] = 0.5;
    r.thickness[l] = thickness;
  }
  r.BuildAllLayerTables();
  return r;
}

// Soil tables of the given layer counts, entry 0 counting them.
inline SoilTypeTable LoamTable(const std::vector<int>& layerCounts, double thickness = 0.2) {
  SoilTypeTable table;
  table.emplace_back(static_cast<int>(layerCounts.size()));
  for (std::size_t i = 0; i < layerCounts.size(); ++i)
    table.push_back(LayeredLoam(static_cast<int>(i) + 7, layerCounts[i], thickness));
  return table;
}

// The grids the unsaturated zone requires, with one vegetation layer.
inline const std::vector<std::string> kUnsatzonRequiredGrids = {
    "landuse1",
    "root_depth1",
    "vegetation_coverage_degree1",
    "leaf_area_index1",
    "SurfaceCanopyResistance1",
    "SurfaceIntercepResistance1",
    "RoughnessLength1",
    "pot_transpiration0",
    "pot_transpiration1",
    "real_transpiration0",
    "real_transpiration1",
    "SurfaceEvaporationResistance",
    "albedo",
    "potential_evaporation",
    "real_evaporation",
    "slope_angle",
    "soil_types",
};

// Gives the required grids but the one named skip; soil_types is table
// position 1, slope_angle 10 degrees, root_depth1 rootDepth m.
// One land use (record 1) whose roots take water evenly over the root zone,
// with the reductions in wet and dry soil that the soil tests share.
inline LanduseTable UnsatzonLanduse() {
  LanduseTable table(2);
  table[1].RootDist = 1;
  table[1].HReduDry = 3.45;
  table[1].TReduWet = 0.95;
  table[1].LimitReduWet = 0.5;
  return table;
}

inline void GiveUnsatzonGrids(SerialReader& reader, const std::string& skip = "",
                              double rootDepth = 0.3) {
  for (const std::string& name : kUnsatzonRequiredGrids) {
    if (name == skip) continue;
    double value = 0;
    if (name == "soil_types" || name == "landuse1") value = 1;
    if (name == "slope_angle") value = 10;
    if (name == "root_depth1") value = rootDepth;
    reader.Give(name, name + ".asc",
                [&reader, value](int r, int c) { return reader.Valid(r, c) ? value : kNodata; });
  }
}

// [unsatzon_model] switched on for subbasins 1 and 2 with the values 1 and 2
// of every per-subbasin row, a cold start with the table at half depth and
// every output off.
inline std::string TwoSubbasinUnsatzonSection() {
  std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n2 ini_gw_level\n";
  for (int k = 10; k <= 25; ++k) t += "s.txt 0\n";
  for (int k = 26; k <= 73; k += 2) t += "g.asc\n0\n";
  t += "0 0\n";
  for (int k = 75; k <= 80; ++k) t += "p.txt\n";
  // Codes, five rows of values and the shares of snow runoff.
  t += "1 2\n1 2\n1 2\n1 2\n1 2\n1 2\n0.1 0.2\n0\nstate.txt\n";
  return t;
}

}  // namespace kalmo_test
