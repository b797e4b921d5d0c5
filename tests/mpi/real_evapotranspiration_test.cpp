// Snow evaporation of a run divided among processes with hydrologic
// response units: cells without a unit number are skipped with one warning
// for the whole run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/parallel.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "tables/multilayer_landuse_record.h"
#include "vertical/etpetr.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string> kBasin = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

const char* kSection =
    "[evapotranspiration]\n1 switch\n60 interval\n1 method\n"
    "1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1 fk\n"
    "etp.grd\n0\netpstat.txt 0\netr.grd\n0\netrstat.txt 0\nevap.grd\n0\nevapstat 0\n"
    "evar.grd\n0\nevarstat 0\nsnow.grd\n0\nsnowstat 0\neip.grd\n0\neipstat 0\nrgex 0\n"
    "0.23 0.77 0 0 radiation\n0.072 -0.808 1.749 -0.239 sunshine\n0.7 0.1 transmissivity\n"
    "1000 height scale\n2 2 3 3 4 4 4 4 3 3 2 2\n0.7 0.1\n\n";

// The inputs of a two-layer basin, varying from cell to cell.
void GiveInputs(SetUpRun& run) {
  run.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 300.0 + 20 * r + 7 * c; });
  run.Give("temperature", "t.asc", [](int r, int c) { return 18 - 0.4 * r + 0.2 * c; });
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
    run.Give("vegetation_coverage_degree" + n, "vcd" + n + ".asc",
             [l](int, int c) { return l == 1 ? 0.5 + 0.04 * c : 0.9; });
    run.Give("SurfaceCanopyResistance" + n, "rsc" + n + ".asc",
             [l](int, int) { return l == 1 ? 90.0 : 60.0; });
    run.Give("SurfaceIntercepResistance" + n, "rsi" + n + ".asc", [](int, int) { return 0; });
    run.Give("RoughnessLength" + n, "z0" + n + ".asc",
             [l](int, int) { return l == 1 ? 1.5 : 0.03; });
  }
}

MultilayerLanduseTable TwoLayers() {
  MultilayerLanduseTable table(2);
  table[1].layerCount = 2;
  return table;
}

}  // namespace

// Snow evaporation follows the rule of every module with response units:
// a member cell without a unit keeps its snow, takes no master's values and
// stays out of the table; the run logs one WARNING for the module.
TEST(RealEvapotranspirationMpi, UnnumberedResponseUnitCellsKeepTheirSnowWithOneWarning) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);
  GiveInputs(run);
  const auto unnumbered = [](int r, int c) { return (r == 1 && c == 4) || (r == 8 && c == 10); };
  run.Give("MasterHydrologicResponseUnits", "master.asc",
           [&](int r, int c) { return unnumbered(r, c) ? kNodata : 1.0; });
  run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
    return unnumbered(r, c) ? kNodata : static_cast<double>(r * 100 + c);
  });
  run.Give("snowstorage_solid", "snow.asc", [](int, int) { return 0.05; });
  const MultilayerLanduseTable table = TwoLayers();
  const std::vector<HRURecord> units(1);
  SubModelArgs a = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                              dir.file("run.ctl"), &run.outputDirectory);
  a.latitude = 47;
  a.multilayerLanduseTable = &table;
  a.base.hruSwitch = 1;
  a.base.hruList = &units;
  int error = -1;
  verdunstungsmodellklasse model(error, a);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  model.SetSolidSnowStorageGrid(run.Get("snowstorage_solid"));
  model.SetSnowMethod(1);
  model.RunPotentialET(ModelDate{12, 21, 6, 2001});
  model.RunSnowEvaporation(ModelDate{12, 21, 6, 2001});
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c) {
      if (!run.Own(r, c)) continue;
      const double snow = run.Get("snowstorage_solid")[r][c];
      if (unnumbered(r, c)) {
        EXPECT_EQ(snow, 0.05) << r << "," << c;
      } else {
        EXPECT_LT(snow, 0.05) << r << "," << c;
        EXPECT_DOUBLE_EQ(run.Get("snow_evaporation")[r][c] + snow, 0.05) << r << "," << c;
      }
    }
  if (run.rank == 0) {
    const std::string log = run.run.captured.console();
    const std::string warning = "evapotranspiration: 2 cells of hydrologic response units";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find("cells of hydrologic response units"),
              log.rfind("cells of hydrologic response units"));
  }
  model.Cleanup();
}
