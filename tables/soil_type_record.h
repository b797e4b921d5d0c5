#pragma once
// The rows of [soil_table].

#include <vector>

struct SoilTypeRecord {
  // Record 0 holds the number of entries here; entries 1.. their code.
  int code = 0;
  // TOPMODEL soil model.
  double FCap = 25;
  double mSB = 35;
  double ksat_topmodel = 1e-5;
};
using SoilTypeTable = std::vector<SoilTypeRecord>;
