#pragma once
// Soil types and columns of the soil-column tests: van Genuchten soils with
// their 30-entry tables, a column loaded from one, and the contents of the
// reference scripts' labelled output lines.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tables/soil_type_record.h"
#include "test_support.h"
#include "unsatzon/soil_column.h"

namespace soil_column_test {

struct Soil {
  double ts, tr, alpha, n, ksat;
  double tau = 0.5;
  double m() const { return 1.0 - 1.0 / n; }
};

// The classic infiltration test soil and a loam (Carsel and Parrish).
inline constexpr Soil kTestSoil{0.368, 0.102, 3.35, 2.0, 9.22e-5};
inline constexpr Soil kLoam{0.43, 0.078, 3.6, 1.56, 2.89e-6};

inline SoilTypeRecord MakeSoil(const Soil& p, int layers, double thickness) {
  SoilTypeRecord r(1);
  r.name = "probe";
  r.layerCount = layers;
  r.CreateLayerArrays();
  for (int l = 0; l <= layers; ++l) {
    r.theta_sat[l] = p.ts;
    r.theta_res[l] = p.tr;
    r.alpha[l] = p.alpha;
    r.Par_n[l] = p.n;
    r.Par_m[l] = p.m();
    r.Par_tau[l] = p.tau;
    r.ksat[l] = p.ksat;
    r.thickness[l] = thickness;
  }
  r.maxratio = 1000;
  r.BuildAllLayerTables();
  return r;
}

// A column of the soil type with its surface at 100 m, every layer at theta.
inline SoilColumn MakeColumn(const SoilTypeRecord& soil, double theta) {
  SoilColumn c(soil.layerCount, 0);
  c.LoadSoilType(soil, 100);
  for (int j = 0; j <= c.n; ++j) c.theta[j] = c.thetaStart[j] = c.thetaIter[j] = theta;
  return c;
}

inline std::string Numbers(const std::vector<double>& values) {
  std::ostringstream s;
  s.precision(17);
  for (double v : values) s << " " << v;
  return s.str();
}

// The labelled lines of a reference script's output.
inline std::map<std::string, std::vector<double>> RunReference(const std::string& script,
                                                               const std::string& arguments) {
  int status = -1;
  const std::string out = kalmo_test::RunPython(script, arguments, &status);
  std::map<std::string, std::vector<double>> result;
  if (status != 0) return result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    for (double v; words >> v;) result[label].push_back(v);
  }
  return result;
}

}  // namespace soil_column_test
