#pragma once
// The soils of the soil-column benchmarks: 10 layers of 0.1 m.

#include "tables/soil_type_record.h"

namespace kalmo_bench {

inline constexpr int kSoilLayers = 10;

// 10 layers of 0.1 m of a loam, or of the sandy soil of the classic
// infiltration test, whose conductivity asks for several dynamic sub-steps
// under rain.
inline SoilTypeRecord BenchSoil(bool sand) {
  SoilTypeRecord r(1);
  r.name = sand ? "sand" : "loam";
  r.layerCount = kSoilLayers;
  r.CreateLayerArrays();
  const double n = sand ? 2 : 1.56;
  for (int l = 0; l <= kSoilLayers; ++l) {
    r.theta_sat[l] = sand ? 0.368 : 0.43;
    r.theta_res[l] = sand ? 0.102 : 0.078;
    r.alpha[l] = sand ? 3.35 : 3.6;
    r.Par_n[l] = n;
    r.Par_m[l] = 1 - 1 / n;
    r.Par_tau[l] = 0.5;
    r.ksat[l] = sand ? 9.22e-5 : 2.89e-6;
    r.thickness[l] = 0.1;
  }
  r.maxratio = 1000;
  r.BuildAllLayerTables();
  return r;
}

}  // namespace kalmo_bench
