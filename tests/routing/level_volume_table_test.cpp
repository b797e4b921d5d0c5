// The level-volume table of a lake: its cells and their checks, the three
// bands of rows, the volumes against numpy, both interpolations and the
// table file.
#include "routing/level_volume_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "routing_run_fixture.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::RunPython;
using kalmo_test::ThrownCode;

// Grids of one row, cells 1..n, of 100 m.
struct Lake {
  explicit Lake(std::vector<double> elevation, std::vector<double> pond,
                std::vector<double> codes = {}, std::vector<double> subbasins = {})
      : e(Row(elevation)),
        p(Row(pond)),
        l(Row(codes.empty() ? std::vector<double>(elevation.size(), 7) : codes)),
        s(Row(subbasins.empty() ? std::vector<double>(elevation.size(), 1) : subbasins)) {
    map = {0, 1, 2};
    g.lakeCodes = l.rows.data();
    g.maxPonding = p.rows.data();
    g.subbasins = s.rows.data();
    g.elevation = e.rows.data();
    g.zoneCodeMap = &map;
    g.nrows = 1;
    g.ncols = static_cast<int>(elevation.size());
    g.cellsize = 100;
    const char* files[] = {"", "lakes.asc", "pond.asc", "zones.asc", "dem.asc"};
    for (int i = 1; i <= 4; ++i) entries[static_cast<std::size_t>(i)].fileName = files[i];
    g.lakeCodesEntry = GridView(entries.data(), 1);
    g.maxPondingEntry = GridView(entries.data(), 2);
    g.subbasinsEntry = GridView(entries.data(), 3);
    g.elevationEntry = GridView(entries.data(), 4);
  }
  struct Row {
    explicit Row(const std::vector<double>& v) : cells(v) {
      cells.insert(cells.begin(), 0.0);
      rows = {nullptr, cells.data()};
    }
    std::vector<double> cells;
    std::vector<double*> rows;
  };
  int Build(int number = 7) {
    return ThrownCode([&] { table.Build(log.log(), g, number, 1); });
  }
  Row e, p, l, s;
  // The grids' entries, for the files they were read from.
  std::vector<GridEntry> entries{5};
  std::vector<int> map;
  LakeCellGrids g;
  CapturedLog log;
  LevelVolumeTable table;
};

}  // namespace

TEST(LevelVolumeTable, ThreeCellLakeAsNumpyAndLoweredBelowSeaLevel) {
  kalmo_test::TempDir work;
  kalmo_test::InWorkingDirectory here(work.path());
  // The table goes into the output folder, never the working directory.
  kalmo_test::TempDir dir;
  const std::string output = dir.path() + "/";
  for (double shift : {0.0, -20.0}) {
    Lake lake({10 + shift, 10.5 + shift, 11 + shift}, {1000, 500, 0});
    ASSERT_EQ(lake.Build(), 0) << lake.log.console();
    const LevelVolumeTable& t = lake.table;
    ASSERT_EQ(t.Rows(), 101);
    EXPECT_NEAR(t.levels[0], 11 + shift, 1e-12);
    EXPECT_NEAR(t.levels[25], 10.75 + shift, 1e-12);
    EXPECT_NEAR(t.volumes[25], 10000, 1e-6);
    EXPECT_NEAR(t.levels[100], 10 + shift, 1e-12);
    EXPECT_EQ(t.volumes[100], 0);
    EXPECT_EQ(t.firstColumn, 1);
    EXPECT_EQ(t.lastColumn, 3);
    t.Write(lake.log.log(), 7, &output);
    EXPECT_FALSE(kalmo_test::FileExists(work.file("W_V_Table_07.dat")));
    const std::string deviation =
        RunPython("lake_reference.py",
                  "table " + dir.file("W_V_Table_07.dat") + " 100 " + std::to_string(10 + shift) +
                      " " + std::to_string(10.5 + shift) + " " + std::to_string(11 + shift));
    EXPECT_LT(std::atof(deviation.c_str()), 5e-6) << deviation;
    const std::string text = kalmo_test::ReadTextFile(dir.file("W_V_Table_07.dat"));
    EXPECT_EQ(text.rfind("waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n", 0), 0u);
    // Every row's volume gives its level back; 0 gives the bottom.
    for (int i = 0; i < t.Rows(); ++i)
      EXPECT_NEAR(t.VolumeToLevel(t.volumes[i]), t.levels[i], 1e-9) << i;
    EXPECT_NEAR(t.VolumeToLevel(0), 10 + shift, 1e-12);
    // Beyond the ends the end lines continue.
    const double s0 = (t.levels[0] - t.levels[1]) / (t.volumes[0] - t.volumes[1]);
    EXPECT_NEAR(t.VolumeToLevel(t.volumes[0] + 1000), t.levels[0] + 1000 * s0, 1e-9);
    const double sn = (t.levels[99] - t.levels[100]) / t.volumes[99];
    EXPECT_NEAR(t.VolumeToLevel(-50), t.levels[100] - 50 * sn, 1e-9);
    EXPECT_NEAR(t.LevelToVolume(10.75 + shift), 10000, 1e-6);
  }
  Lake big({1, 1, 1}, {100, 100, 100}, {123, 123, 123});
  ASSERT_EQ(big.Build(123), 0);
  big.table.Write(big.log.log(), 123, &output);
  EXPECT_TRUE(kalmo_test::FileExists(dir.file("W_V_Table_123.dat")));
}

TEST(LevelVolumeTable, BandsOfRows) {
  struct Case {
    double depth;
    int rows;
  };
  for (const Case& c :
       {Case{1, 101}, Case{4, 401}, Case{20, 400 + 500 + 120 + 1}, Case{0.005, 2}}) {
    Lake lake({0, c.depth}, {c.depth * 1000, 0});
    ASSERT_EQ(lake.Build(), 0) << lake.log.console();
    ASSERT_EQ(lake.table.Rows(), c.rows) << c.depth;
    if (c.depth == 20) {
      EXPECT_NEAR(lake.table.levels[400], 20 - 4, 1e-9);
      EXPECT_NEAR(lake.table.levels[900], 20 - 14, 1e-9);
      EXPECT_NEAR(lake.table.levels[1019], 20 - 14 - 0.05 * 119, 1e-9);
    }
  }
  // A flat lake of depth 0 holds no water: it kept its start volume at a
  // fixed level without a word.
  for (const std::vector<double>& bottom : {std::vector<double>{0, 0}, {3, 3}}) {
    Lake flat(bottom, {0, 0});
    EXPECT_EQ(flat.Build(), 226);
    EXPECT_NE(flat.log.console().find("the lake 7 of the routing subbasin 1 holds no water: "
                                      "\"max_ponding_storage\" is 0 on every one of its cells, "
                                      "which lie at " +
                                      std::to_string(static_cast<int>(bottom[0])) + " m"),
              std::string::npos)
        << flat.log.console();
  }
  // A thin one does: 1 mm over both cells (their tops lie within 1 cm).
  Lake thin({3, 3}, {1, 0});
  ASSERT_EQ(thin.Build(), 0) << thin.log.console();
  EXPECT_NEAR(thin.table.LevelToVolume(3.001), 20, 1e-9);
  // A cell without a maximum storage (nodata, a hole the grid's reading left)
  // holds none, as the soil models take it: its top was nodata / 1000 m
  // below its ground, so the lake stopped as one of uneven tops.
  Lake hole({3, 3}, {-9999, 1});
  ASSERT_EQ(hole.Build(), 0) << hole.log.console();
  EXPECT_NEAR(hole.table.LevelToVolume(3.001), 20, 1e-9);
  Lake holes({3, 3}, {-9999, -9999});
  EXPECT_EQ(holes.Build(), 226) << holes.log.console();
}

TEST(LevelVolumeTable, RefusedLakes) {
  struct Case {
    Lake* lake;
    int code;
    std::string message;
  };
  Lake uneven({10, 10.5}, {1000, 480});
  Lake near({10, 10.5}, {1000, 495});
  Lake outside({10, 10.5}, {1000, 500}, {}, {1, 2});
  Lake none({10, 10.5}, {1000, 500}, {3, 3});
  EXPECT_EQ(near.Build(), 0);
  EXPECT_EQ(uneven.Build(), 213);
  EXPECT_NE(uneven.log.console().find("Error in initialization for lake 7.All Cells for a lake "
                                      "must have the same Altitude value for DEM + MAXPOND\nValue "
                                      "at row 1, col 2 is 10.5\nbut first value of dhm for this "
                                      "lake was 11\n"),
            std::string::npos)
      << uneven.log.console();
  EXPECT_EQ(outside.Build(), 224);
  EXPECT_NE(outside.log.console().find(" Lake 7 must be located completely within subbasin 1."),
            std::string::npos);
  EXPECT_EQ(none.Build(), 226);
  EXPECT_NE(none.log.console().find("the lake 7 of the routing subbasin 1 has no cell"),
            std::string::npos);
  // Each refusal names the grids' files, the cell or lake, the value read
  // and what was expected; the ponding as its file gives it, in m (held in
  // mm: 480 mm here).
  const std::pair<Lake*, std::string> facts[] = {
      {&uneven,
       "at row 1, col 2: [elevation_model] (file dem.asc) 10.5 m + max_ponding_storage (file "
       "pond.asc) 0.48 m = 10.98 m read, expected 11 m (within 0.01 m) as at the lake's first "
       "cell; the file gives the depth of water a cell holds in m"},
      {&outside,
       "zonegrid_soilmodel (file zones.asc) at row 1, col 2 (a cell of lake 7 in lake_codes "
       "(file lakes.asc)): 2 read, expected subbasin 1"},
      {&none,
       "lake_codes (file lakes.asc): no cell of the subbasin holds 7, expected the lake's "
       "number on its cells (and a subbasin code in zonegrid_soilmodel (file zones.asc))"},
  };
  for (const auto& [lake, text] : facts)
    EXPECT_NE(lake->log.console().find(text), std::string::npos) << text << "\n"
                                                                 << lake->log.console();
  Lake dry({3, 3}, {0, -9999});
  EXPECT_EQ(dry.Build(), 226);
  EXPECT_NE(dry.log.console().find("max_ponding_storage (file pond.asc): 0 or nodata read on "
                                   "every cell of lake_codes (file lakes.asc) that holds 7, "
                                   "expected a depth of water above 0 m"),
            std::string::npos)
      << dry.log.console();
  Lake cannot({1}, {100});
  ASSERT_EQ(cannot.Build(), 0);
  kalmo_test::TempDir dir;
  kalmo_test::InWorkingDirectory here(dir.path());
  std::filesystem::create_directory(dir.file("W_V_Table_07.dat"));
  EXPECT_EQ(ThrownCode([&] { cannot.table.Write(cannot.log.log(), 7, nullptr); }), 225);
}

// A lake's cells of uneven tops stopped the set-up with 213, which no page
// of the reference gave: every code a lake's table stops with stands in the
// lakes' paragraph of [routing_model], with the rule it holds.
TEST(LevelVolumeTable, TheReferenceGivesEveryRefusalOfALake) {
  const std::string page =
      kalmo_test::ReadTextFile(kalmo_test::SourcePath("docs/reference/soil-and-routing.md"));
  const std::size_t entry = page.find("## [routing_model]");
  ASSERT_NE(entry, std::string::npos);
  const std::size_t from = page.find("With [lake_model] on every SP is a lake", entry);
  ASSERT_NE(from, std::string::npos);
  const std::string lakes = page.substr(from, page.find("\n\n", from) - from);
  Lake uneven({10, 10.5}, {1000, 480});
  Lake outside({10, 10.5}, {1000, 500}, {}, {1, 2});
  Lake none({10, 10.5}, {1000, 500}, {3, 3});
  Lake cannot({1}, {100});
  ASSERT_EQ(cannot.Build(), 0);
  kalmo_test::TempDir dir;
  kalmo_test::InWorkingDirectory here(dir.path());
  std::filesystem::create_directory(dir.file("W_V_Table_07.dat"));
  const int codes[] = {uneven.Build(), outside.Build(), none.Build(),
                       ThrownCode([&] { cannot.table.Write(cannot.log.log(), 7, nullptr); })};
  for (int code : codes) {
    ASSERT_NE(code, 0);
    EXPECT_NE(lakes.find("(" + std::to_string(code)), std::string::npos)
        << code << " is not in the reference:\n"
        << lakes;
  }
  // The rule of 213 with its tolerance.
  EXPECT_NE(lakes.find("within 0.01 m"), std::string::npos) << lakes;
}
