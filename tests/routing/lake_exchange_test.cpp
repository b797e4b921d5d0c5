// The routing's lake set-up and exchange on one process (and in the build
// without MPI): the lake switch, the lake grids it needs, the count of lake
// cells, the lake water input on "PrecOnLakes" and the ponding left as the
// lake elements leave it.
#include <gtest/gtest.h>

#include "framework/grid_registry.h"
#include "routing_run_fixture.h"
#include "test_support.h"

namespace {

using kalmo_test::ChannelValues;
using kalmo_test::RoutingOptions;
using kalmo_test::RoutingRun;
using kalmo_test::SerialReader;
using kalmo_test::ThrownCode;

// Subbasins 1 and 2; the lake covers the cells marked in kLake.
const std::vector<std::string> kZones = {"1122", "1122", "1122"};
const std::vector<std::string> kLake = {".77.", ".77.", "...."};

double LakeCode(int r, int c) { return kLake[r - 1][c - 1] == '.' ? -9999.0 : 7.0; }
bool IsLake(int r, int c) { return LakeCode(r, c) > -9999; }

std::string Text(const std::string& lakeSection) {
  return "TG 2 (AE= 0.06, AF= 1)\nOL 1" + ChannelValues(0, 0, 50, 1, 0.03) +
         "end of descriptions\n" + lakeSection;
}

const std::string kLakeOn = "[lake_model]\n1 switch\n2\n0\n0\n0 readgrids\n";

// The grids the lakes need, each set apart: ponding 10 r + c, input 100 r + c.
struct LakeGridSet {
  bool ponding = true, transpiration = true, throughfall = true, snow = false;
  bool canopyEvaporation = false, snowEvaporation = false;
  int pondingFirstRow = 1;
  void Register(SerialReader& s) const {
    s.Give("lake_codes", "lakes.asc", LakeCode);
    if (ponding) {
      const int i =
          s.Give("ponding_storage", "pond.asc", [](int r, int c) { return 10.0 * r + c; });
      s.table[i].firstRow = pondingFirstRow;
    }
    if (transpiration) s.Give("real_transpiration0", "etr.asc", [](int, int) { return 0.5; });
    if (throughfall) s.Give("throughfall0", "tf.asc", [](int r, int c) { return 100.0 * r + c; });
    if (snow) s.Give("snowcover_outflow", "snow.asc", [](int r, int c) { return 200.0 * r + c; });
    if (canopyEvaporation)
      s.Give("interception_evaporation0", "ei.asc", [](int, int) { return 0.125; });
    if (snowEvaporation) s.Give("snow_evaporation", "es.asc", [](int, int) { return 0.25; });
  }
};

struct LakeRun {
  LakeRun(const LakeGridSet& set, const std::string& section = kLakeOn) {
    options.prepare = [set](SerialReader& s) { set.Register(s); };
    run = std::make_unique<RoutingRun>(Text(section), kZones, options);
  }
  Grid Get(const std::string& name) { return run->setting.reader.Get(name); }
  RoutingOptions options;
  std::unique_ptr<RoutingRun> run;
};

}  // namespace

TEST(LakeExchange, WithoutLakeGridLakesStayOff) {
  RoutingRun run(Text(kLakeOn), kZones);
  ASSERT_EQ(run.errorWord, 0) << run.Console();
  run.Init();
  EXPECT_NE(run.Console().find("no LAKE-grid was found in routing_model\nLake modelling is "
                               "switched off for routing_model.\n"),
            std::string::npos);
  EXPECT_EQ(run.model->LakeSwitch(), 0);
  EXPECT_TRUE(run.model->LakeCellsPerRank().empty());
  run.Step(1);
}

TEST(LakeExchange, SectionAndSwitch) {
  LakeRun missing({}, "");
  EXPECT_EQ(missing.run->errorWord, 17) << missing.run->Console();
  LakeRun off({}, "[lake_model]\n0 switch\n2\n0\n0\n1 readgrids\n");
  ASSERT_EQ(off.run->errorWord, 0);
  EXPECT_EQ(off.run->model->LakeSwitch(), 0);
  EXPECT_EQ(off.run->model->ReadGrids(), 0);
  LakeRun on({}, "[lake_model]\n1 switch\n2\n0\n0\n1 readgrids\n");
  ASSERT_EQ(on.run->errorWord, 0) << on.run->Console();
  EXPECT_EQ(on.run->model->LakeSwitch(), 1);
  EXPECT_EQ(on.run->model->ReadGrids(), 1);
}

TEST(LakeExchange, MissingGridsAreRefused) {
  struct Case {
    LakeGridSet set;
    std::string name;
  };
  LakeGridSet noPonding, noEtr, noInput, partial;
  noPonding.ponding = false;
  noEtr.transpiration = false;
  noInput.throughfall = false;
  partial.pondingFirstRow = 2;
  // Without the soil's ponding the lakes look for the set-up's, as kalmovco's do.
  const Case cases[] = {{noPonding, "ponding_storage_top not found in memory"},
                        {noEtr, "real_transpiration0 not found in memory"},
                        {noInput, "precipitation"},
                        {partial, "need the grid ponding_storage with every row on process 0"}};
  for (const Case& c : cases) {
    LakeRun lake(c.set);
    ASSERT_EQ(lake.run->errorWord, 0) << lake.run->Console();
    lake.run->model->SetInputDischarges(lake.run->rows.data());
    EXPECT_EQ(ThrownCode([&] { lake.run->model->InitLakeGrids(false); }), 33) << c.name;
    EXPECT_NE(lake.run->Console().find(c.name), std::string::npos) << lake.run->Console();
    if (c.set.ponding) lake.run->setting.reader.Entry("ponding_storage").firstRow = 1;
  }
}

// One process counts its lake cells alone, fills "PrecOnLakes" from the
// lake water input directly and keeps the ponding the lake elements leave.
TEST(LakeExchange, OneProcessFillsPrecOnLakesDirectly) {
  for (bool interceptionFirst : {false, true}) {
    LakeGridSet set;
    set.snow = true;
    LakeRun lake(set);
    RoutingRun& run = *lake.run;
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.model->SetInputDischarges(run.rows.data());
    run.model->InitLakeGrids(interceptionFirst);
    run.model->InitRouting();
    ASSERT_EQ(run.model->LakeCellsPerRank().size(), 2u);
    EXPECT_EQ(run.model->LakeCellsPerRank()[0], 4);
    EXPECT_NE(run.Console().find("lakeCellsPerMPIRank[0] 4"), std::string::npos);
    run.model->SetLakeStepHook([&](abflussmodellklasse&) {
      Grid p = lake.Get("ponding_storage");
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          if (IsLake(r, c)) p[r][c] = -r * c;
    });
    run.Step(1);
    const Grid prec = lake.Get("PrecOnLakes");
    const Grid pond = lake.Get("ponding_storage");
    const double scale = interceptionFirst ? 200.0 : 100.0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(prec[r][c], IsLake(r, c) ? scale * r + c : 0.0) << r << " " << c;
        EXPECT_EQ(pond[r][c], IsLake(r, c) ? -r * c : 10.0 * r + c);
      }
  }
}

// A lake loses by evapotranspiration what the vertical models' total (0.5)
// holds beyond the evaporation of the canopy (0.125) and of the snow (0.25)
// over its cells, which never reached the lake's water.
TEST(LakeExchange, LakeEvapotranspirationLeavesOutCanopyAndSnow) {
  struct Case {
    bool canopy, snow;
    double lake;
  };
  const Case cases[] = {
      {false, false, 0.5}, {true, false, 0.375}, {false, true, 0.25}, {true, true, 0.125}};
  for (const Case& k : cases) {
    LakeGridSet set;
    set.canopyEvaporation = k.canopy;
    set.snowEvaporation = k.snow;
    LakeRun lake(set);
    RoutingRun& run = *lake.run;
    ASSERT_EQ(run.errorWord, 0) << run.Console();
    run.model->SetInputDischarges(run.rows.data());
    run.model->InitLakeGrids(false);
    run.model->InitRouting();
    run.Step(1);
    const Grid etr = lake.Get("lake_evapotranspiration");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        if (IsLake(r, c)) {
          EXPECT_EQ(etr[r][c], k.lake) << k.canopy << " " << k.snow << ": " << r << " " << c;
        }
  }
}
