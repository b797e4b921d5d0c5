// Potential evapotranspiration of a run divided among processes: every
// process computes its own cells of both vegetation layers as one process
// does the whole basin, whatever the threads; cells of response units
// without a number are skipped with one warning for the whole run.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "framework/parallel.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "tables/multilayer_landuse_record.h"
#include "test_layouts.h"
#include "vertical/etpetr.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string>& kBasin = kalmo_test::kTwoSubbasins;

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

TEST(PotentialEvapotranspirationMpi, TwoLayersDividedAsOneProcess) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);
  GiveInputs(run);
  const MultilayerLanduseTable table = TwoLayers();
  kalmo_test::CapturedLog twinLog;
  SubModelArgs divided = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                                    dir.file("run.ctl"), &run.outputDirectory);
  SubModelArgs single =
      kalmo_test::SubModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(),
                                 dir.file("run.ctl"), &run.twin.outputDirectory);
  for (SubModelArgs* a : {&divided, &single}) {
    a->latitude = 47;
    a->longitude = 10;
    a->referenceMeridian = 15;
    a->multilayerLanduseTable = &table;
  }
  int error = -1, twinError = -1;
  verdunstungsmodellklasse model(error, divided), twin(twinError, single);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  ASSERT_EQ(twinError, 0) << twinLog.console();
  ASSERT_EQ(model.LayerCount(), 2);

  const int before = omp_get_max_threads();
  for (int hour : {11, 12}) {
    omp_set_num_threads(4);
    model.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    omp_set_num_threads(1);
    twin.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    omp_set_num_threads(before);
    int compared = 0;
    for (const char* name :
         {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
          "potential_InterceptionEvap1", "potential_InterceptionEvap2", "potential_evaporation",
          "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"})
      compared += run.ExpectLikeTwin(name, run.d.firstOwnRow, run.d.lastOwnRow,
                                     [&](int r, int c) { return run.Own(r, c); });
    EXPECT_GT(compared, 0);
  }
  if (run.rank == 0) {
    EXPECT_GT(run.twin.Get("pot_transpiration2")[5][6], 0);
  }
  model.Cleanup();
  twin.Cleanup();
}

TEST(PotentialEvapotranspirationMpi, UnnumberedResponseUnitCellsAreSkippedWithOneWarning) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);
  GiveInputs(run);
  // The first and the last cell of the basin, which lie with the first and
  // the last process, are members without a number; every other cell is a
  // master of its own.
  const auto unnumbered = [](int r, int c) { return (r == 1 && c == 4) || (r == 8 && c == 10); };
  run.Give("MasterHydrologicResponseUnits", "master.asc",
           [&](int r, int c) { return unnumbered(r, c) ? kNodata : 1.0; });
  run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
    return unnumbered(r, c) ? kNodata : static_cast<double>(r * 100 + c);
  });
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
  for (int hour : {11, 12}) model.RunPotentialET(ModelDate{hour, 21, 6, 2001});
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c) {
      if (!run.Own(r, c)) continue;
      const double etp = run.Get("pot_transpiration1")[r][c];
      if (unnumbered(r, c)) {
        EXPECT_EQ(etp, kNodata) << r << "," << c;
      } else {
        EXPECT_GT(etp, 0) << r << "," << c;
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
