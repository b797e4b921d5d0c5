// Snow evaporation of a run divided among processes with hydrologic
// response units: cells without a unit number are skipped with one warning
// for the whole run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evapotranspiration_basin.h"
#include "framework/parallel.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "tables/multilayer_landuse_record.h"
#include "test_layouts.h"
#include "vertical/etpetr.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string>& kBasin = kalmo_test::kTwoSubbasins;

}  // namespace

// Snow evaporation follows the rule of every module with response units:
// a member cell without a unit keeps its snow, takes no master's values and
// stays out of the table; the run logs one WARNING for the module.
TEST(RealEvapotranspirationMpi, UnnumberedResponseUnitCellsKeepTheirSnowWithOneWarning) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::kEvapotranspirationSection);
  kalmo_test::GiveEvapotranspirationInputs(run);
  const auto unnumbered = [](int r, int c) { return (r == 1 && c == 4) || (r == 8 && c == 10); };
  run.Give("MasterHydrologicResponseUnits", "master.asc",
           [&](int r, int c) { return unnumbered(r, c) ? kNodata : 1.0; });
  run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
    return unnumbered(r, c) ? kNodata : static_cast<double>(r * 100 + c);
  });
  run.Give("snowstorage_solid", "snow.asc", [](int, int) { return 0.05; });
  const MultilayerLanduseTable table = kalmo_test::TwoLayers();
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
