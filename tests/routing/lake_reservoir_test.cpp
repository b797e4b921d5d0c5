// A reservoir element that is a lake: its water as ponding at one level on
// its cells, the content read back from the ponding, and the lake's terms of
// the balance, and the balance of lakes and reservoirs over steps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/control_file.h"
#include "framework/value_check.h"
#include "routing/abstraction.h"
#include "routing/flow_arrays.h"
#include "routing/reservoir.h"
#include "routing_run_fixture.h"
#include "submodel_base/tracer_ini_class.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

// One row of cells of 100 m.
struct Row {
  explicit Row(std::vector<double> v) : cells(std::move(v)) {
    cells.insert(cells.begin(), 0.0);
    rows = {nullptr, cells.data()};
  }
  Grid grid() { return rows.data(); }
  std::vector<double> cells;
  std::vector<double*> rows;
};

struct LakeElement {
  LakeElement(std::vector<double> elevation, std::vector<double> pond, double V0,
              const std::string& rules = "2\n0 0\n1e9 0\n", bool isLake = true)
      : e(elevation),
        p(pond),
        codes(std::vector<double>(elevation.size(), 3)),
        zones(std::vector<double>(elevation.size(), 1)),
        ponding(std::vector<double>(elevation.size(), 0)),
        ground(std::vector<double>(elevation.size(), 0)),
        transpiration(std::vector<double>(elevation.size(), 0)),
        precipitation(std::vector<double>(elevation.size(), 0)),
        surface(std::vector<double>(elevation.size(), 0)),
        tracer(std::vector<double>(elevation.size(), 0)),
        directory(dir.path() + "/") {
    table.resize(2);
    table[1].id = "tra";
    map = {0, 1};
    ReservoirContext c;
    c.log = &log.log();
    c.tracers = &table;
    c.tracerCount = 1;
    c.routingCode = 1;
    c.routingSlot = 1;
    c.timeStep = 60;
    c.outputDirectory = &directory;
    c.lake = isLake;
    LakeCellGrids& g = c.cells;
    g.lakeCodes = codes.grid();
    g.maxPonding = p.grid();
    g.subbasins = zones.grid();
    g.elevation = e.grid();
    g.zoneCodeMap = &map;
    g.nrows = 1;
    g.ncols = static_cast<int>(elevation.size());
    g.cellsize = 100;
    c.ponding = ponding.grid();
    c.transpiration = transpiration.grid();
    c.fromGround = ground.grid();
    c.surfaceWater = surface.grid();
    c.precOnLakes = precipitation.grid();
    c.tracerLevel0 = {nullptr, tracer.grid()};
    element.SetContext(c);
    code = ThrownCode([&] {
      element.ReadReservoirParams(
          3, "SP 3 (file= lake.txt V0= " + std::to_string(V0) + " C0= 5 0 0 0 0 0 0 0 0)");
      element.BuildLevelVolumeTable();
      element.OpenResultFile();
      element.StartLake();
      ControlFile file;
      file.OpenText("[abstraction_rule_reservoir_3]\n" + rules);
      element.ReadRuleSection(file);
    });
    flows.Allocate(1, 1, 3);
  }
  CapturedLog log;
  kalmo_test::TempDir dir;
  kalmo_test::InWorkingDirectory here{dir.path()};
  Row e, p, codes, zones, ponding, ground, transpiration, precipitation, surface, tracer;
  std::vector<int> map;
  std::string directory;
  TracerTable table;
  SP_class element;
  FlowArrays flows;
  std::vector<AL_class> none;
  int code = 0;
};

}  // namespace

TEST(Reservoirs, LakePondingAtOneLevel) {
  LakeElement lake({10, 10.5, 11}, {1000, 500, 0}, 10000);
  ASSERT_EQ(lake.code, 0) << lake.log.console();
  EXPECT_NEAR(lake.ponding.cells[1], 750, 1e-6);
  EXPECT_NEAR(lake.ponding.cells[2], 250, 1e-6);
  EXPECT_EQ(lake.ponding.cells[3], 0);
  EXPECT_EQ(lake.tracer.cells[1], 5);
  EXPECT_EQ(lake.tracer.cells[3], 0);
  std::vector<double> content(2);
  lake.tracer.cells[2] = 1;
  lake.element.ReadPondingContent(content);
  EXPECT_NEAR(content[0], 10000, 1e-6);
  EXPECT_NEAR(content[1], (5 * 7500 + 1 * 2500) / 10000.0, 1e-12);
  lake.element.VolumeFromPonding();
  EXPECT_NEAR(lake.element.state[0], 10000, 1e-6);
  EXPECT_EQ(lake.element.state[1], 5);
  // Other models moved the ponding: the step starts from one level again,
  // and nothing else having touched it, the balance closes with Err 0.
  lake.ponding.cells[1] = 1000;
  lake.ponding.cells[2] = 0;
  std::vector<double> inflow = {0, 0};
  lake.element.ComputeBalance(lake.flows, inflow, lake.none, 60, 0, 0, 2026, 12, 15, 12);
  EXPECT_NEAR(lake.ponding.cells[1], 750, 1e-6);
  EXPECT_NEAR(lake.ponding.cells[2], 250, 1e-6);
  EXPECT_NEAR(lake.element.Terms().Err, 0, 1e-6);
  EXPECT_NEAR(lake.element.Terms().W, 10.75, 1e-9);
  EXPECT_NEAR(lake.element.Terms().A, 20000, 1e-9);
}

// A covered cell's pond took the water input with the surface water the
// soil took in beside it (the silting-up model's direct runoff, the surface
// routing's storage), and its column passed on what it exchanged with the
// ground below: each a column of the line, in m³, mm over the lake's area
// and m³/s.
TEST(Reservoirs, LakeTermsOfItsCoveredCells) {
  // One cell of 100 m, 0.5 m deep; in the hour 3 mm of rain and 2 mm of
  // surface water reached it, 1 mm evaporated and 0.4 mm seeped away.
  LakeElement lake({10}, {1000}, 5000);
  ASSERT_EQ(lake.code, 0) << lake.log.console();
  lake.precipitation.cells[1] = 3;
  lake.surface.cells[1] = 2;
  lake.transpiration.cells[1] = 1;
  lake.ground.cells[1] = -0.4;
  lake.ponding.cells[1] += 3 + 2 - 1 - 0.4;
  std::vector<double> inflow = {0, 0};
  lake.element.ComputeBalance(lake.flows, inflow, lake.none, 60, 0, 0, 2026, 12, 15, 12);
  const ReservoirTerms& t = lake.element.Terms();
  EXPECT_NEAR(t.PREC, 50, 1e-9);
  EXPECT_NEAR(t.ETR, 10, 1e-9);
  EXPECT_NEAR(t.QGW, -4, 1e-9);
  EXPECT_NEAR(t.Err, 0, 1e-9);
  lake.element.AppendResultLine(2026, 12, 15, 12);
  lake.element.FlushIfBuffered(1);
  std::ifstream in(lake.element.ResultFileName());
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(in, line);
  std::istringstream values(line);
  std::vector<double> v;
  for (double x = 0; values >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 35u);
  // QGW and PREC in m³, mm over the lake's area and m³/s.
  EXPECT_NEAR(v[4 + 3 + 9], -4, 1e-6);
  EXPECT_NEAR(v[4 + 3 + 10], -0.4, 1e-6);
  EXPECT_NEAR(v[4 + 3 + 11], -4.0 / 3600, 1e-6);  // six digits printed
  EXPECT_NEAR(v[4 + 3 + 15], 50, 1e-6);
  EXPECT_NEAR(v[4 + 3 + 16], 5, 1e-6);
}

// The lake's terms are those of the cells it covered, as the last step
// levelled it; a shore cell above that level adds only the water ponded on
// it, which runs into the lake, while its rain and evapotranspiration are
// its soil's.
TEST(Reservoirs, LakeShorePondsEnterItsBalance) {
  // Cells of 100 m at 10, 10.5 and 11 m; 2500 m³ stand 0.25 m deep on the
  // first, the other two are shore.
  LakeElement lake({10, 10.5, 11}, {1000, 500, 0}, 2500);
  ASSERT_EQ(lake.code, 0) << lake.log.console();
  ASSERT_NEAR(lake.ponding.cells[1], 250, 1e-9);
  ASSERT_EQ(lake.ponding.cells[2], 0);
  // The step: 3 mm of rain and 1 mm of evaporation on the lake; 4 mm ponded
  // on the second cell, whose soil took 6 mm of rain and gave 2 mm to the
  // air.
  lake.precipitation.cells = {0, 3, 6, 0};
  lake.transpiration.cells = {0, 1, 2, 0};
  lake.ponding.cells[1] += 3 - 1;
  lake.ponding.cells[2] = 4;
  std::vector<double> inflow = {0, 0};
  lake.element.ComputeBalance(lake.flows, inflow, lake.none, 60, 0, 0, 2026, 12, 15, 12);
  const ReservoirTerms& t = lake.element.Terms();
  EXPECT_NEAR(t.PREC, (3 + 4) * 10, 1e-9);  // mm x 10000 m² / 1000
  EXPECT_NEAR(t.ETR, 1 * 10, 1e-9);
  EXPECT_NEAR(t.V, 2500 + 70 - 10, 1e-9);
  EXPECT_NEAR(t.Err, 0, 1e-9);
  // The shore's pond joined the lake, 0.256 m deep on its first cell.
  EXPECT_NEAR(lake.ponding.cells[1], 256, 1e-9);
  EXPECT_EQ(lake.ponding.cells[2], 0);
  EXPECT_NEAR(t.A, 10000, 1e-9);
}

// Above its rule table's top row a lake continues the last segment, and more
// than 0.5 m above the level of that row's volume it releases at least its
// inflow; a one-row table continues its value.
TEST(Reservoirs, LakeAboveItsTopRow) {
  struct Case {
    double V0;
    std::string rules;
    double expected;
  };
  const double L20000 = 0.1 + 0.1 / 5000 * (20000 + 600 - 5000);
  const double L8000 = 0.1 + 0.1 / 5000 * (8000 + 600 - 5000);
  const Case cases[] = {{20000, "2\n0 0\n5000 0.1\n", 10},
                        {8000, "2\n0 0\n5000 0.1\n", L8000},
                        {8000, "1\n8000 0.3\n", 0.3}};
  EXPECT_LT(L20000, 10);
  for (const Case& c : cases) {
    // One cell of 100 m, 2 m deep: a level of 10 m + V / 10000 m².
    LakeElement lake({10}, {2000}, c.V0, c.rules);
    ASSERT_EQ(lake.code, 0) << lake.log.console();
    // One sub-step of 60 s with 10 m³/s flowing in.
    EXPECT_NEAR(lake.element.ComputeOutflow(lake.flows, lake.none, 2026, 12, 15, 12, 10, 1),
                c.expected, 1e-9)
        << c.V0 << " " << c.rules;
  }
  // Between the day columns of days 1 and 181 the segments are weighted by
  // the day: on February 15 (day 46) 0.25 of the later one, 0.3 + 0.3 /
  // 5000 x 3600 = 0.516, and 0.75 of the earlier one, 0.172.
  LakeElement lake({10}, {2000}, 8000, "2 1 181\n0 0 0\n5000 0.1 0.3\n");
  ASSERT_EQ(lake.code, 0) << lake.log.console();
  EXPECT_NEAR(lake.element.ComputeOutflow(lake.flows, lake.none, 2026, 2, 15, 12, 10, 1),
              0.25 * 0.516 + 0.75 * 0.172, 1e-9);
}

// A lake started from "V0" lays it out as ponding, which its cells hold up to
// their maximum: a start volume above that would run off at the first step,
// out of the lake's balance.
TEST(Reservoirs, LakeStartVolumeWithinItsTop) {
  struct Case {
    double V0;
    int code;
  };
  // One cell of 100 m, 2 m deep: it holds 20000 m³.
  for (const Case& c : {Case{20000, 0}, Case{20000.5, 35}, Case{1e9, 35}}) {
    LakeElement lake({10}, {2000}, c.V0);
    EXPECT_EQ(lake.code, c.code) << c.V0 << lake.log.console();
    if (c.code == 0) {
      EXPECT_NEAR(lake.ponding.cells[1], 2000, 1e-9);
      continue;
    }
    EXPECT_NE(lake.log.console().find("for reservoir 3: \"V0\" = " + ValueText(c.V0) +
                                      " m3 is more than lake 3 holds at its top level of 12 m "
                                      "(20000 m3)"),
              std::string::npos)
        << lake.log.console();
  }
}

// Full to its top, a lake whose rules release nothing overflows: its cells'
// ponds hold no more than their maximum, and the water above it ran off them
// as the soil's runoff, back into the lake as inflow, while nothing left it.
TEST(Reservoirs, LakeOverflowsAtItsTop) {
  struct Case {
    double V0, inflow, expectedOut;
  };
  // One cell of 100 m, 2 m deep (20000 m³); hourly steps.
  for (const Case& c :
       {Case{20000, 3, 3 * 3600}, Case{19000, 3, 3 * 3600 - 1000}, Case{10000, 2, 0}}) {
    LakeElement lake({10}, {2000}, c.V0, "2\n0 0\n1e9 0\n");
    ASSERT_EQ(lake.code, 0) << lake.log.console();
    std::vector<double> inflow = {c.inflow, 0};
    lake.element.ComputeBalance(lake.flows, inflow, lake.none, 60, 0, 0, 2026, 12, 15, 12);
    const ReservoirTerms& t = lake.element.Terms();
    EXPECT_NEAR(t.Qout, c.expectedOut, 1e-6) << c.V0;
    EXPECT_NEAR(t.V, std::min(20000.0, c.V0 + c.inflow * 3600), 1e-6) << c.V0;
    EXPECT_LE(lake.ponding.cells[1], 2000 + 1e-9) << c.V0;
    EXPECT_NEAR(t.Err, 0, 1e-6) << c.V0;
  }
}

// Every step's water is accounted for: the change of volume is the inflow
// less outflow, irrigation and abstraction, the Err column stays at
// round-off, and a lake's ponding holds its volume. Withdrawals beyond the
// storage take what is there: irrigation, which gave its water already, is
// owed the rest.
TEST(Reservoirs, LakesAndReservoirsBalanceEveryStep) {
  struct Case {
    std::string what;
    std::vector<double> elevation, pond;
    double V0, inflow, irrigation, abstraction;
    bool lake;
  };
  // Rules that release V / 10000 s.
  const std::string rules = "2\n0 0\n1e9 1e5\n";
  const Case cases[] = {
      {"sloping lake", {10, 10.5, 11}, {1000, 500, 0}, 10000, 1, 500, 300, true},
      {"lake of one level", {7, 7, 7}, {800, 800, 800}, 3000, 0.5, 100, 0, true},
      // Starting full (15000 m³) and rising above its top by its inflow.
      {"lake above its top", {10, 10.5, 11}, {1000, 500, 0}, 15000, 3, 0, 0, true},
      {"lake between rows", {10, 10.005, 10.013}, {20, 15, 7}, 50, 0.01, 0, 0, true},
      {"empty lake filling", {10, 10.5, 11}, {1000, 500, 0}, 0, 4, 0, 0, true},
      {"reservoir", {10}, {0}, 8000, 1.5, 400, 250, false},
      {"empty reservoir", {10}, {0}, 0, 0.2, 0, 0, false},
      {"lake drawn beyond its water", {10, 10.5, 11}, {1000, 500, 0}, 2000, 0.05, 1500, 800, true},
      {"reservoir drawn beyond its water", {10}, {0}, 2000, 0.05, 1500, 800, false},
  };
  for (const Case& c : cases) {
    LakeElement lake(c.elevation, c.pond, c.V0, rules, c.lake);
    ASSERT_EQ(lake.code, 0) << c.what << lake.log.console();
    std::vector<double> inflow = {c.inflow, 0}, content(2);
    double V = lake.element.state[0], irrigated = 0;
    for (int k = 1; k <= 12; ++k) {
      lake.element.ComputeBalance(lake.flows, inflow, lake.none, 60, c.irrigation, c.abstraction,
                                  2026, 12, 15, k);
      const ReservoirTerms& t = lake.element.Terms();
      const double scale = 1 + V + t.Qin;
      EXPECT_NEAR(t.V - V, t.Qin - t.Qout - t.Irrig - t.Abstr, 1e-12 * scale)
          << c.what << " step " << k;
      EXPECT_NEAR(t.Err, 0, 1e-12 * scale) << c.what << " step " << k;
      EXPECT_GE(t.V, 0) << c.what << " step " << k;
      irrigated += t.Irrig;
      if (c.lake) {
        lake.element.ReadPondingContent(content);
        EXPECT_NEAR(content[0], t.V, 1e-12 * scale) << c.what << " step " << k;
      }
      V = t.V;
    }
    EXPECT_GT(V, 0) << c.what;
    EXPECT_NEAR(irrigated + lake.element.OwedIrrigation(), 12 * c.irrigation,
                1e-9 * (1 + c.irrigation))
        << c.what;
  }
}
