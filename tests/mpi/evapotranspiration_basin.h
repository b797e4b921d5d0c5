/*
 * Supplies a control-file section, input grids and a vegetation table that fit one another. The
 * section is plain text for the caller's control file, the grids are registered in a SetUpRun with
 * values computed from row and column, and the table is returned for the caller to install.
 * Landuse 1 in every cell points to entry 1 of the table, whose two layers match the grid names
 * ending in 1 and 2. A change in the number of layers therefore has to be made in both functions.
 */
#pragma once
// A divided basin for the evapotranspiration tests: the [evapotranspiration]
// section of method 1 and two vegetation layers whose inputs vary from cell to
// cell.

#include <string>

#include "set_up_run_fixture.h"
#include "tables/multilayer_landuse_record.h"

namespace kalmo_test {

inline const char* kEvapotranspirationSection =
    "[evapotranspiration]\n1 switch\n60 interval\n1 method\n"
    "1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1 fk\n"
    "etp.grd\n0\netpstat.txt 0\netr.grd\n0\netrstat.txt 0\nevap.grd\n0\nevapstat 0\n"
    "evar.grd\n0\nevarstat 0\nsnow.grd\n0\nsnowstat 0\neip.grd\n0\neipstat 0\nrgex 0\n"
    "0.23 0.77 0 0 radiation\n0.072 -0.808 1.749 -0.239 sunshine\n0.7 0.1 transmissivity\n"
    "1000 height scale\n2 2 3 3 4 4 4 4 3 3 2 2\n0.7 0.1\n\n";

// The inputs of a two-layer basin, varying from cell to cell.
inline void GiveEvapotranspirationInputs(SetUpRun& run) {
  run.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 300.0 + 20 * r + 7 * c; });
  run.Give("temperature", "t.asc", [](int r, int c) { return 18 - 0.4 * r + 0.2 * c; });
  // The remainder runs from 0 to 7, which keeps the humidity between 0.4 and 0.68 in a basin of
  // any size.
  run.Give("air_humidity", "rh.asc", [](int r, int c) { return 0.4 + 0.04 * ((r + c) % 8); });
  run.Give("wind_speed", "u.asc", [](int r, int c) { return 1 + 0.3 * ((r * c) % 6); });
  run.Give("global_radiation", "rg.asc", [](int r, int c) { return 300.0 + 40 * ((r + c) % 9); });
  run.Give("albedo", "albedo.asc", [](int r, int) { return 0.15 + 0.01 * r; });
  run.Give("SurfaceEvaporationResistance", "rse.asc", [](int, int) { return 150; });
  run.Give("landuse", "lu.asc", [](int, int) { return 1; });
  for (int l : {1, 2}) {
    const std::string n = std::to_string(l);
    run.Give("landuse" + n, "lu" + n + ".asc", [l](int, int) { return l; });
    run.Give("leaf_area_index" + n, "lai" + n + ".asc",
             [l](int r, int c) { return (l == 1 ? 4.0 : 1.5) + 0.1 * ((r + c) % 4); });
    run.Give("root_depth" + n, "rd" + n + ".asc", [](int, int) { return 0.8; });
    // Layer 1 grows with the column: 0.98 at column 12 but 1.02 at column 13, so a basin wider
    // than 12 columns would exceed full coverage.
    run.Give("vegetation_coverage_degree" + n, "vcd" + n + ".asc",
             [l](int, int c) { return l == 1 ? 0.5 + 0.04 * c : 0.9; });
    run.Give("SurfaceCanopyResistance" + n, "rsc" + n + ".asc",
             [l](int, int) { return l == 1 ? 90.0 : 60.0; });
    run.Give("SurfaceIntercepResistance" + n, "rsi" + n + ".asc", [](int, int) { return 0; });
    run.Give("RoughnessLength" + n, "z0" + n + ".asc",
             [l](int, int) { return l == 1 ? 1.5 : 0.03; });
  }
}

// Element 0 is left at its defaults because entries are counted from 1.
inline MultilayerLanduseTable TwoLayers() {
  MultilayerLanduseTable table(2);
  table[1].layerCount = 2;
  return table;
}

}  // namespace kalmo_test
