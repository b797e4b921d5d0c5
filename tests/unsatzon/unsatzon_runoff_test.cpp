// The runoff generation of the unsaturated zone: flow-time zones, the
// linear reservoirs, the subbasins' total runoff and the hand-over to the
// other models, on a small basin whose per-cell runoff the tests inject.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "hand_over_probe.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/subbasin_runoff.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::CellValue;
using kalmo_test::HandOver;
using kalmo_test::Offered;

// Subbasins 1, 2 and 3 with the recession constants (hours) given per code.
std::string Section(const std::string& kelsqd = "2 3 4", const std::string& kelsqi = "20 30 40",
                    const std::string& statisticsCode = "0") {
  // Some tests find entries by their text, such as the u54.asc name or the control point line, and
  // replace them. Rewording such a line here makes find return npos and the replace throw.
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n2 method\n0 surface\n0 pond\n0 drainage\n"
       "0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "u" << k << ".stat " << statisticsCode << " table\n";
  // A grid's name and its write code take two lines, and the numbers advance by 2 to match.
  for (int k = 26; k <= 73; k += 2) t << "u" << k << ".asc name\n0 code\n";
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "p" << k << ".txt point\n";
  t << "1 2 3 codes\n"
    << kelsqd << "\n"
    << kelsqi << "\n0.5 0.5 0.5 density\n4 5 6 kelsqlat\n0.9 0.8 0.7 qb\n0.1 0.1 0.1 snow\n"
    << "0 read mode\nstate.txt state file\n";
  return t.str();
}

// A digit is the subbasin of a cell, row by row. Subbasin 1 has 4 cells, subbasin 2 has 3 and
// subbasin 3 has 5; expected means in the tests below rest on these counts.
const std::vector<std::string> kThree = {"1122", "1123", "3333"};
// Flow-time zones 1 to 4 with a first zone in every subbasin, in seconds.
double FlowTime(int r, int c) {
  // Taking off 100 s per column moves the times away from the zone limits without leaving the
  // zone: zone 2 in column 4 becomes 7200 - 400 = 6800 s, still above 3600 s. Rows and columns
  // count from 1, hence the - 1.
  const int zones[3][4] = {{1, 2, 1, 2}, {3, 1, 2, 1}, {2, 3, 1, 4}};
  return 3600.0 * zones[r - 1][c - 1] - 100 * c;
}

// Holds the inputs and the model of one test. The constructor supplies the basic grids, a test
// adds its own with Give, and Build then writes the control file and creates the model. The args
// keep pointers to the members soils and landuse, and the model receives a raw pointer into
// registry, so a basin must not be copied or moved once it is set up.
struct RunoffBasin {
  explicit RunoffBasin(const std::vector<std::string>& rows = kThree, int subSteps = 1)
      : setting(rows) {
    kalmo_test::SerialReader& reader = setting.reader;
    reader.Give("[elevation_model]", "dem.asc", [](int r, int c) { return 500.0 + r + c; });
    reader.Give("zonegrid_soilmodel", "subbasins.asc", kalmo_test::ZonesDrawn(rows));
    reader.Give("precipitation", "precipitation.asc", [](int, int) { return 0.0; });
    kalmo_test::GiveUnsatzonGrids(reader);
    landuse = kalmo_test::UnsatzonLanduse();
    setting.args.soilTypeTable = &soils;
    setting.args.landuseTable = &landuse;
    setting.args.subStepCount = subSteps;
  }
  // Cleanup runs in the destructor body, while the soil, land use and registry members still
  // exist. A basin that was not built has no model to clean up.
  ~RunoffBasin() {
    if (model) model->Cleanup();
  }
  void Give(const std::string& name, const CellValue& value) {
    setting.reader.Give(name, name + ".asc", value);
  }
  // The Grid is a handle on the registered cells, not a copy: tests write rain or water levels
  // through it and the model works on the same values. Inputs set after Build therefore go through
  // this operator, while Give supplies grids beforehand.
  Grid operator()(const std::string& name) { return setting.reader.Get(name); }
  // The model with its runoff set up; the error word of the two.
  int Build(const std::string& section = Section(), bool initTracers = true,
            const IrrigationTable* irrigation = nullptr) {
    setting.WriteControlFile(section);
    // Starting from -1 makes a constructor that leaves the error word untouched count as a
    // failure. InitTracers is called with a count of 0 and no table, which still sets up the
    // runoff arrays for the water.
    int error = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        error, UnsatzonArgs{setting.args, registry.data(), 200}, irrigation);
    if (error != 0 || !initTracers) return error;
    model->InitTracers(error, 0, nullptr, registry.data(), 200);
    return error;
  }
  // One model step whose sub-steps leave direct runoff, interflow and
  // baseflow given per cell and sub-step k (1..) in the grids.
  void Step(int hour, const std::function<void(int, int, int, double&, double&, double&)>& cell) {
    // The order is fixed: BeginStep, then for each sub-step the flows written into the grids and
    // gathered by CollectRunoff, then EndStep. RunStep is left out, so the soil does not replace
    // the injected flows. Cells that the reader does not hold valid are passed over.
    model->BeginStep(hour, 1, 1, 2020);
    Grid direct = (*this)("directflow"), inter = (*this)("interflow"), base = (*this)("baseflow");
    for (int k = 1; k <= model->GetSubSteps(); ++k) {
      for (int r = 1; r <= setting.args.base.domain.nrows; ++r)
        for (int c = 1; c <= setting.args.base.domain.ncols; ++c)
          if (setting.reader.Valid(r, c)) cell(k, r, c, direct[r][c], inter[r][c], base[r][c]);
      model->CollectRunoff();
    }
    model->EndStep(hour, 1, 1, 2020);
  }
  // The first index 0 is the water; tracers start at 1.
  double Qd(int s) { return model->Runoff().QD(0, s); }

  kalmo_test::SubModelSetting setting;
  SoilTypeTable soils = kalmo_test::LoamTable({4}, 0.25);
  LanduseTable landuse;
  // One entry more than the 200 handed to the model, so that index 200 itself lies inside the
  // vector.
  std::vector<StatisticsEntry> registry = std::vector<StatisticsEntry>(201);
  std::unique_ptr<unsatzonmodellklasse> model;
};

// Direct runoff d everywhere, nothing else.
auto Direct(double d) {
  return [d](int, int, int, double& direct, double& inter, double& base) {
    direct = d;
    inter = base = 0;
  };
}

}  // namespace

TEST(UnsaturatedZoneRunoff, SubStepsAddUpToTheStepsRunoff) {
  for (int subSteps : {1, 4}) {
    RunoffBasin b(kThree, subSteps);
    ASSERT_EQ(b.Build(), 0) << b.setting.Console();
    b.Step(1, Direct(1));
    for (int s = 1; s <= 3; ++s) {
      // The amounts of the sub-steps are added and not averaged: 1 mm in each of 4 sub-steps gives
      // 4 mm for the step.
      EXPECT_DOUBLE_EQ(b.Qd(s), subSteps) << subSteps;
      // The recession constants of 2, 3 and 4 hours are s + 1, so a is exp(-step length /
      // constant). Subbasin 1 has a = exp(-0.5) = 0.607 and releases 0.393 of its inflow in the
      // first step, or 1.574 mm of the 4 mm from four sub-steps.
      const double a = std::exp(-60.0 / (60 * (s + 1)));
      EXPECT_NEAR(b.model->Runoff().QDd(0, s), (1 - a) * subSteps, 1e-12) << s;
      EXPECT_EQ(b.model->Runoff().QI(0, s), 0);
    }
  }
}

// The soil's own sub-steps under heavy rain: the run-end sums of the
// direct runoff, interflow and baseflow grids over a subbasin's cells are
// the step amounts its tables received, added over the steps (reservoirs
// that pass their inflow at once).
TEST(UnsaturatedZoneRunoff, WrittenSumsTakeEverySubStep) {
  const int subSteps = 3, steps = 4;
  RunoffBasin b(kThree, subSteps);
  // With a constant of 0.001 hours the reservoir factor is exp(-1 / 0.001) = exp(-1000), which is
  // 0 in double precision. The routed flows then equal the inflow of the same step, and nothing is
  // left in a reservoir at the end of the run that the grids would contain and the tables would
  // not.
  std::string section = Section("0.001 0.001 0.001", "0.001 0.001 0.001");
  // The grids of direct runoff, interflow and baseflow, summed over the run.
  for (const char* grid : {"u54", "u56", "u58"}) {
    // The grid name has to be part of the search text, because the line "0 code" follows every
    // grid of the section.
    const std::string name = std::string(grid) + ".asc name\n0 code";
    section.replace(section.find(name), name.size(), std::string(grid) + ".asc name\n10 code");
  }
  ASSERT_EQ(b.Build(section), 0) << b.setting.Console();
  // The announced end must be the last step of the loop, hour 4. The sum files are read straight
  // after it, with no flush or cleanup in between. The arguments run from year to hour here,
  // whereas BeginStep takes the hour first.
  b.model->SetEndDate(2020, 1, 1, steps);
  Grid rain = b("precipitation");
  // The first index is the flow (direct runoff, interflow, baseflow), in the order of the files
  // below; the second is the subbasin, with slot 0 unused.
  std::vector<std::vector<double>> tables(3, std::vector<double>(4, 0.0));
  for (int hour = 1; hour <= steps; ++hour) {
    // The rain differs from cell to cell, from 46 to 59, so a sum that mixed up cells or subbasins
    // would show in the means.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) rain[r][c] = 40.0 + 5 * r + c;
    b.model->BeginStep(hour, 1, 1, 2020);
    for (int k = 1; k <= subSteps; ++k) b.model->RunStep(hour, 1, 1, 2020);
    b.model->EndStep(hour, 1, 1, 2020);
    const SubbasinRunoff& q = b.model->Runoff();
    for (int s = 1; s <= 3; ++s) {
      tables[0][static_cast<std::size_t>(s)] += q.QDd(0, s);
      tables[1][static_cast<std::size_t>(s)] += q.QIi(0, s);
      tables[2][static_cast<std::size_t>(s)] += q.QBb(0, s);
    }
  }
  const char* files[] = {"u54.sum", "u56.sum", "u58.sum"};
  for (std::size_t g = 0; g < 3; ++g) {
    std::istringstream in(kalmo_test::ReadTextFile(b.setting.reader.outputDirectory + files[g]));
    std::string line;
    // Six header lines come before the cell values.
    for (int i = 0; i < 6; ++i) std::getline(in, line);
    std::vector<double> mean(4, 0.0), cells(4, 0.0);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        double v = 0;
        ASSERT_TRUE(in >> v) << files[g];
        const auto s = static_cast<std::size_t>(
            kThree[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] - '0');
        // Sum over cells divided by their number is the subbasin mean, comparable with the tables
        // because the cells of this basin have equal weight.
        mean[s] += v;
        cells[s] += 1;
      }
    // The files hold three decimals.
    for (std::size_t s = 1; s <= 3; ++s)
      EXPECT_NEAR(mean[s] / cells[s], tables[g][s], 5e-4) << files[g] << " subbasin " << s;
  }
  // The rain made direct runoff in two subbasins, baseflow in all three,
  // many times the files' rounding.
  for (std::size_t s = 1; s <= 3; ++s) {
    if (s < 3) {
      EXPECT_GT(tables[0][s], 1) << s;
    }
    EXPECT_GT(tables[2][s], 1) << s;
  }
}

TEST(UnsaturatedZoneRunoff, ReservoirsPassAnImpulseAndSteadyFlowAsTheyShould) {
  struct Case {
    const char* label;
    bool surfaceRouting;
    std::function<double(int)> input;             // per step
    std::function<double(int, double)> expected;  // QDd of step i given a
  };
  // For subbasin 1, a is 0.607. The impulse of 3 mm leaves as 1.180, 0.716, 0.434 and so on, a
  // geometric series that adds up to 3, so no water is lost. The steady inflow of 2 mm gives
  // 0.787, then 1.264, and approaches 2.
  const std::vector<Case> cases = {
      {"impulse", false, [](int i) { return i == 1 ? 3.0 : 0.0; },
       [](int i, double a) { return 3 * (1 - a) * std::pow(a, i - 1); }},
      {"steady", false, [](int) { return 2.0; },
       [](int i, double a) { return 2 * (1 - std::pow(a, i)); }},
      {"surface routing", true, [](int i) { return 0.5 * i; },
       [](int i, double) { return 0.5 * i; }},
  };
  for (const Case& k : cases) {
    RunoffBasin b;
    ASSERT_EQ(b.Build(), 0) << b.setting.Console();
    // With surface routing active the direct runoff must pass without the linear reservoir, so QDd
    // equals the input of the same step. The flag is handed over before the first step, and also
    // as false, so that the other cases state it too.
    HandOver(*b.model, "surface_routing_active", k.surfaceRouting);
    for (int i = 1; i <= 30; ++i) {
      b.Step(i, Direct(k.input(i)));
      for (int s = 1; s <= 3; ++s) {
        const double a = k.surfaceRouting ? 0.0 : std::exp(-60.0 / (60 * (s + 1)));
        EXPECT_NEAR(b.model->Runoff().QDd(0, s), k.expected(i, a), 1e-12)
            << k.label << " step " << i << " subbasin " << s;
        // QD is the runoff before the reservoir and must equal the input whatever the routing
        // does.
        EXPECT_DOUBLE_EQ(b.Qd(s), k.input(i)) << k.label;
      }
    }
  }
}

TEST(UnsaturatedZoneRunoff, FlowTimesBecomeZonesAndAPulseArrivesAfterZoneMinusOneSteps) {
  RunoffBasin b;
  // Subbasin 3 (cells of rows 2 and 3): zones 1 to 4; 3600 s is zone 1,
  // 3601 s zone 2; 0 s and negative times go into zone 1.
  const double seconds[3][4] = {
      {3600, 3600, 3600, 1}, {3600, 3601, 7200, 0}, {-5, 7201, 10800, 14400}};
  b.Give("flow_times", [&](int r, int c) { return seconds[r - 1][c - 1]; });
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  // The flow-time grid is rewritten in place: seconds become zone numbers. The zone is the time
  // divided by the step length of 3600 s, rounded up, and at least 1, so 7200 s stays in zone 2
  // while 7201 s falls into zone 3.
  const int zones[3][4] = {{1, 1, 1, 1}, {1, 2, 2, 1}, {1, 3, 3, 4}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(b("flow_times")[r][c], zones[r - 1][c - 1]) << r << c;
  // Holds the highest zone of each subbasin. The 3601 s of cell (2, 2) gives subbasin 1 its 2, and
  // the 14400 s of cell (3, 4) gives subbasin 3 its 4.
  const std::vector<int>& maxzeit = b.model->Runoff().maxzeit;
  EXPECT_EQ(maxzeit[1], 2);
  EXPECT_EQ(maxzeit[2], 2);
  EXPECT_EQ(maxzeit[3], 4);
  const std::string console = b.setting.Console();
  // The two cells are (2, 4) with 0 s and (3, 1) with -5 s. They are put into zone 1 and reported,
  // not refused; the 1 s of cell (1, 4) is a regular time and brings no message.
  EXPECT_NE(console.find("2 cells of subbasin 3 have a flow time of 0 s or less"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("cells of subbasin 2 have"), std::string::npos);
  EXPECT_EQ(console.find("cells of subbasin 1 have"), std::string::npos);
  // One cell of zone 3 (row 3, column 2) gives 5 mm in the first step only.
  for (int step = 1; step <= 5; ++step) {
    // The steps run past the highest zone, 4, so water that came twice or too late would be seen
    // as well as water that came too early.
    b.Step(step, [step](int, int r, int c, double& d, double& i, double& q) {
      d = step == 1 && r == 3 && c == 2 ? 5.0 : 0.0;
      i = q = 0;
    });
    // Subbasin 3 has 5 cells of weight 1.
    EXPECT_DOUBLE_EQ(b.Qd(3), step == 3 ? 5.0 / 5 : 0.0) << step;
  }
}

// Under constant runoff the outflow grows until the step number reaches the highest zone of the
// subbasin, then stays constant. Eight steps go well beyond the highest zone of 4.
TEST(UnsaturatedZoneRunoff, SteadyRunoffLeavesTheZonesSteadyFromTheFirstStep) {
  for (int subSteps : {1, 2}) {
    RunoffBasin b(kThree, subSteps);
    b.Give("flow_times", FlowTime);
    ASSERT_EQ(b.Build(), 0) << b.setting.Console();
    for (int step = 1; step <= 8; ++step) {
      b.Step(step, Direct(1.5));
      // The zones not yet delivered count with their weight and no water.
      for (int s = 1; s <= 3; ++s) {
        const std::vector<ZoneRecord>& z =
            b.model->Runoff().qdZones[0][static_cast<std::size_t>(s)];
        double share = 0;
        // Zone k delivers from step k on, so the zones up to the current step contribute their
        // shares rel. Subbasin 1 has its cells in zones 1, 2, 3 and 1, with shares 0.5, 0.25 and
        // 0.25: with one sub-step, 1.5 mm gives 0.75, then 1.125, then 1.5. Slot 0 is no zone and
        // is skipped.
        for (std::size_t k = 1; k < z.size() && static_cast<int>(k) <= step; ++k) share += z[k].rel;
        EXPECT_NEAR(b.Qd(s), 1.5 * subSteps * share, 1e-12) << s << " step " << step;
      }
    }
  }
}

TEST(UnsaturatedZoneRunoff, FlowTimeGridErrors) {
  struct Case {
    const char* label;
    CellValue flowTimes;
    CellValue weight;  // "RelCellArea"; null without
    int code;
    const char* text;
    const char* facts;  // what the grid holds and what it should
  };
  // In the first case the cells of subbasin 2 lie at 7200 s, the upper limit of zone 2, so its
  // zone 1 stays empty while the other subbasins are in order. In the second the flow times are
  // valid and only the weights of subbasin 1 are 0, which would leave its mean without a divisor.
  const std::vector<Case> cases = {
      {"first zone empty",
       [](int r, int c) { return kThree[r - 1][c - 1] == '2' ? 7200.0 : 3600.0; }, nullptr, 61,
       "in flow-travel-time grid: the first time zone of subbasin 2 has no cells!",
       "!\nflow_times.asc, subbasin 2: zone k holds the cells whose flow time to the outlet lies "
       "above k-1 and up to k model steps of 60 minutes (3600 s), and no cell of the subbasin "
       "reaches the outlet within the first step; its nearest cells lie in zone 2 (flow times "
       "above 3600 s); expected flow times in seconds, shortest at the outlet"},
      {"no weight", [](int, int) { return 3600.0; },
       [](int r, int c) { return kThree[r - 1][c - 1] == '1' ? 0.0 : 1.0; }, 6,
       "all cells in flow_times.asc, subbasin 1 are NODATA!",
       "!\nflow_times.asc: the cells of subbasin 1 add up to a weight of 0 in its flow-time "
       "zones; expected at least one cell of the subbasin with a weight above 0"},
  };
  for (const Case& k : cases) {
    RunoffBasin b;
    b.Give("flow_times", k.flowTimes);
    // A null CellValue tests false, so the first case runs without a weight grid.
    if (k.weight) b.Give("RelCellArea", k.weight);
    EXPECT_EQ(b.Build(), k.code) << k.label << b.setting.Console();
    EXPECT_NE(b.setting.Console().find(k.text), std::string::npos)
        << k.label << b.setting.Console();
    // The facts begin with the exclamation mark and line break that end the message before, so
    // this also checks that the explanation follows directly on a message line.
    EXPECT_NE(b.setting.Console().find(k.facts), std::string::npos)
        << k.label << b.setting.Console();
  }
}

TEST(UnsaturatedZoneRunoff, AGlacierizedCellAddsWeightAndNoRunoff) {
  RunoffBasin b;
  // Row 1, column 1 (subbasin 1) fully glacierized, column 2 half.
  b.Give("GlacierizedCells", [](int r, int c) {
    // The values beyond 0 to 1 test the limits: 1.5 counts as fully covered and -1 as free of ice.
    // The soil shares of subbasin 1 are then 0, 0.5, 1 and 1, so 2 mm gives 2 x 2.5 / 4 = 1.25 mm,
    // because the divisor keeps the full weight of 4.
    return r == 1 ? (c == 1 ? 1.5 : c == 2 ? 0.5 : 0) : -1;
  });
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  b.Step(1, Direct(2));
  // Subbasin 1: cells (1,1) glacier, (1,2) half, (2,1) and (2,2) soil.
  EXPECT_DOUBLE_EQ(b.Qd(1), 2 * 2.5 / 4);
  // The cells of subbasin 2 hold 0 or -1, so its runoff is not reduced.
  EXPECT_DOUBLE_EQ(b.Qd(2), 2);
}

TEST(UnsaturatedZoneRunoff, TotalRunoffTakesTheGlacierOutflowArrayOnly) {
  RunoffBasin b;
  b.Give("ice_firn", [](int r, int c) { return r == 1 && c == 1 ? 0.5 : 0.0; });
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  ASSERT_TRUE(b.model->GlacierShare()[1].hasGlacier);
  const SubbasinRunoff& q = b.model->Runoff();
  for (int step = 1; step <= 6; ++step) {
    // The array is indexed by subbasin and is written before the step, whose total must contain
    // it. Ice is present in subbasin 1 from the start, yet steps 1 to 3 must add nothing: the
    // outflow comes from this array, not from the ice cover. Step 5 takes the 2 mm back and the
    // total must follow.
    if (step == 4) Offered<double*>(*b.model, "glacier_outflow")[1] = 2;
    if (step == 5) Offered<double*>(*b.model, "glacier_outflow")[1] = 0;
    b.Step(step, [](int, int r, int c, double& d, double& i, double& base) {
      d = 0.3 * r;
      i = 0.1 * c;
      base = 0.05;
    });
    for (int s = 1; s <= 3; ++s) {
      const double sum = q.QDd(0, s) + q.QIi(0, s) + q.QBb(0, s);
      // Compared exactly, so the order of addition matters: direct runoff, interflow, baseflow,
      // then the glacier outflow. Another order could differ in the last bit.
      EXPECT_EQ(q.Qg(0, s), sum + (step == 4 && s == 1 ? 2.0 : 0.0)) << step << " " << s;
    }
  }
}

TEST(UnsaturatedZoneRunoff, TracerConcentrationsFollowTheWater) {
  // One concentration in all runoff gives that concentration, whatever the
  // sub-steps; no total runoff gives 0.
  for (bool evaporating : {true, false})
    for (int subSteps : {1, 3}) {
      SubbasinRunoff r;
      // Built by hand, without a model: one subbasin with one zone, one tracer beside the water.
      // subbasins and maxzeit are filled in before the zones and arrays are allocated.
      r.subbasins = 1;
      r.maxzeit = {0, 1};
      r.AllocateZones(1);
      r.AllocateArrays();
      for (int k = 1; k <= subSteps; ++k)
        for (double q : {0.5, 2.0, 0.0}) {
          ZoneRecord& z = r.qdZones[1][1][1];
          // The evaporating tracer comes in as the concentration 7 itself, the other as the amount
          // 7 q; both have to end as a concentration of 7. The turn with q = 0 still passes 7 for
          // the evaporating tracer, and without water this must not shift the mean.
          AddTracerRunoff(z, evaporating, 1.0, q, evaporating ? 7.0 : 7.0 * q, 1.0);
          ZoneRecord& w = r.qdZones[0][1][1];
          // The weight is added in every sub-step as well, so q is multiplied by their number to
          // make sx / RelCellSum a sum over the sub-steps. Three sub-steps give 22.5 / 9 = 2.5 mm,
          // three times the 2.5 / 3 of a single one.
          w.sx += q * subSteps;
          w.RelCellSum += 1;
        }
      r.RouteSubbasin(1, 0.5, 0.5);
      EXPECT_DOUBLE_EQ(r.QD(1, 1), 7.0) << evaporating << subSteps;
      EXPECT_DOUBLE_EQ(r.QDd(1, 1), 7.0);
      // MixTracers comes after the routing, since the concentration of the total runoff is mixed
      // from the routed flows.
      r.MixTracers(1);
      EXPECT_DOUBLE_EQ(r.Qg(1, 1), 7.0);
      // No water and no weight was added here, so a concentration would be 0 / 0. The result has
      // to be 0 and not NaN, which would fail the comparisons below.
      SubbasinRunoff dry;
      dry.subbasins = 1;
      dry.maxzeit = {0, 1};
      dry.AllocateZones(1);
      dry.AllocateArrays();
      dry.RouteSubbasin(1, 0.5, 0.5);
      dry.MixTracers(1);
      EXPECT_EQ(dry.Qg(1, 1), 0);
      EXPECT_EQ(dry.QD(1, 1), 0);
    }
}

TEST(UnsaturatedZoneRunoff, GettersNeedTheRunoffSetUp) {
  RunoffBasin b;
  // The second argument leaves out InitTracers, so the model exists but its runoff arrays do not.
  ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
  struct Getter {
    const char* name;
    std::function<void()> call;
  };
  unsatzonmodellklasse& m = *b.model;
  const std::vector<Getter> getters = {
      {"Qg", [&] { Offered<double**>(m, "soil_total_runoff"); }},
      {"QBb", [&] { Offered<double**>(m, "soil_baseflow"); }},
      {"glacier outflow", [&] { Offered<double*>(m, "glacier_outflow"); }}};
  for (const Getter& g : getters) {
    // The getter reports by throwing an int, the error code 57, after writing its message. A call
    // that returns normally is a failure of the test.
    try {
      g.call();
      ADD_FAILURE() << g.name;
    } catch (int code) {
      EXPECT_EQ(code, 57);
    }
    EXPECT_NE(b.setting.Console().find(std::string(g.name) +
                                       " not initialized (may be, tracer module not linked? -> "
                                       "programmers error!)"),
              std::string::npos)
        << g.name;
  }
  // The same model is now completed, and the hand-overs that threw before must return arrays.
  int error = -1;
  m.InitTracers(error, 0, nullptr, b.registry.data(), 200);
  ASSERT_EQ(error, 0);
  // The hand-overs are the runoff arrays themselves.
  Offered<double**>(m, "soil_total_runoff")[0][1] = 7;
  Offered<double**>(m, "soil_baseflow")[0][1] = 8;
  EXPECT_EQ(m.Runoff().Qg(0, 1), 7);
  EXPECT_EQ(m.Runoff().QBb(0, 1), 8);
  EXPECT_NE(Offered<double*>(m, "glacier_outflow"), nullptr);
}

namespace {

TracerRecord Tracer(const char* id, int evaporating, double maxConc, double halfTime) {
  TracerRecord r;
  r.id = id;
  r.evaporating = evaporating;
  // A half-life of 0 means a stable tracer, whose half_time is then set to -9999 and must not
  // enter a decay factor. In the same way a maxConc of 0 sets no cap.
  r.radioactive = halfTime > 0 ? 1 : 0;
  r.half_time = halfTime > 0 ? halfTime : -9999;
  r.max_conc = maxConc;
  // The tests below rely on these two start values: 0.5 from the table layer down and 0.2 in the
  // layers above it.
  r.gwini = 0.5;
  r.soilini = 0.2;
  r.path = testing::TempDir();
  r.statext = "sta";
  r.gridext = "grd";
  return r;
}

// An amount solute capped at 0.3 and an evaporating radioactive one.
TracerTable TwoTracers() {
  // Slot 0 is an empty record, so that tracer numbers count from 1, as in the grid names; the
  // count passed to InitTracers is 2 although the table has three entries.
  return {TracerRecord{}, Tracer("amt", 0, 0.3, 0), Tracer("rad", 1, 0, 2.5)};
}

}  // namespace

TEST(UnsaturatedZoneRunoff, TracersSetUpProfilesGridsDecayAndTotalRunoff) {
  RunoffBasin b(kThree, 2);
  // The input of a tracer may come from differently named grids: tracer 1 gets the general input
  // grid, tracer 2 the one of the snow model, and the set-up has to accept both.
  b.Give("concflux_tracer_1_input", [](int, int) { return 0.5; });
  b.Give("concflux_tracer_2_snow_model", [](int, int) { return 0.5; });
  ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
  TracerTable table = TwoTracers();
  int error = -1;
  b.model->InitTracers(error, 2, &table, b.registry.data(), 200);
  ASSERT_EQ(error, 0) << b.setting.Console();
  unsatzonmodellklasse& m = *b.model;
  const std::vector<UnsatzonSolute>& solutes = m.Solutes().All();
  // Two tracers and slot 0.
  ASSERT_EQ(solutes.size(), 3u);
  EXPECT_EQ(solutes[1].decay, 1.0);
  // Half-life 2.5 days, a module sub-step of 30 minutes.
  EXPECT_NEAR(solutes[2].decay, std::exp(-std::log(2.0) * (30.0 / 1440) / 2.5), 1e-12);
  EXPECT_GT(RegistryIndex(m, "concstor_tracer_1_unsatzon_model", true), 0);
  EXPECT_GT(RegistryIndex(m, "concstor_tracer_2_unsatzon_model", true), 0);
  Grid level = b("groundwater_level");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const int g = static_cast<int>(level[r][c]);
      for (int t = 1; t <= 2; ++t) {
        // The layer concentrations are checked against the uncapped 0.5 for both tracers: the cap
        // of 0.3 acts on the concentration at the table, top, and leaves the stored water alone.
        for (int l = 1; l <= 4; ++l)
          EXPECT_NEAR(m.Solutes().Concentration(t, r, c, l), l < g ? 0.2 : 0.5, 1e-14)
              << r << c << l;
        EXPECT_EQ(b("_CONC_QD_" + std::to_string(t) + "_")[r][c], 0.0);
        EXPECT_EQ(b("_CONC_QI_" + std::to_string(t) + "_")[r][c], 0.0);
      }
      // The amount solute's concentration at the table is capped.
      EXPECT_DOUBLE_EQ(solutes[1].top[r][c], 0.3);
      // This tracer has no cap and keeps 0.5.
      EXPECT_DOUBLE_EQ(solutes[2].top[r][c], 0.5);
    }
  for (int s = 1; s <= 3; ++s) {
    // The first total runoff exists before any step, and its tracer concentrations are those at
    // the table, with the cap included.
    EXPECT_GT(m.Runoff().Qg(0, s), 0);
    EXPECT_DOUBLE_EQ(m.Runoff().Qg(1, s), 0.3);
    EXPECT_DOUBLE_EQ(m.Runoff().Qg(2, s), 0.5);
  }
  m.FreeTracers();
  // Index 0 is the answer of the lookup for a name that is not registered, so FreeTracers has to
  // take its grids out of the registry as well.
  EXPECT_EQ(RegistryIndex(m, "_CONC_QD_1_"), 0);
  EXPECT_EQ(RegistryIndex(m, "concstor_tracer_2_unsatzon_model", true), 0);
}

TEST(UnsaturatedZoneRunoff, TracerInputGridIsRequired) {
  RunoffBasin b;
  // Tracer 1 is served by the irrigation grid and passes; the set-up has to stop at tracer 2, and
  // the message must carry that number and the accepted names.
  b.Give("concflux_tracer_1_irrigation", [](int, int) { return 0.5; });
  ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
  TracerTable table = TwoTracers();
  int error = -1;
  b.model->InitTracers(error, 2, &table, b.registry.data(), 200);
  EXPECT_EQ(error, 33);
  EXPECT_NE(b.setting.Console().find("concflux_tracer_2_irrigation or concflux_tracer_2_input "),
            std::string::npos)
      << b.setting.Console();
}

TEST(UnsaturatedZoneRunoff, TracerPointFilesOnTheControlCell) {
  std::string section = Section();
  // 17 is the length of "0 0 control point". The new numbers are row 2 and column 3, which the
  // file header repeats as [2][3].
  section.replace(section.find("0 0 control point"), 17, "2 3 control point");
  for (bool writable : {true, false}) {
    RunoffBasin b;
    b.Give("concflux_tracer_1_input", [](int, int) { return 0.5; });
    b.Give("concflux_tracer_2_input", [](int, int) { return 0.5; });
    ASSERT_EQ(b.Build(section, false), 0) << b.setting.Console();
    TracerTable table = TwoTracers();
    // The directory does not exist, so the file cannot be created. The first tracer keeps a valid
    // path, and the error has to name the file of the second.
    if (!writable) table[2].path = testing::TempDir() + "no_such_directory/";
    int error = -1;
    b.model->InitTracers(error, 2, &table, b.registry.data(), 200);
    if (!writable) {
      EXPECT_EQ(error, 65);
      EXPECT_NE(b.setting.Console().find("error opening tracer concentration file " +
                                         table[2].path + "radpoint.sta"),
                std::string::npos)
          << b.setting.Console();
      continue;
    }
    ASSERT_EQ(error, 0) << b.setting.Console();
    // The name is built from path, tracer id, "point." and the extension statext. The header has
    // one column for each of the four soil layers after the date.
    std::ifstream f(testing::TempDir() + "amtpoint.sta");
    std::string header;
    std::getline(f, header);
    EXPECT_EQ(header,
              "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (amt) [2][3][1]\t[2]\t[3]\t[4]\t");
    ASSERT_EQ(b.model->ControlPoint().Buffers().tracers.size(), 2u);
    // The buffers count from 0, unlike the tracers: entry 0 belongs to tracer 1.
    EXPECT_EQ(b.model->ControlPoint().Buffers().tracers[0].buffer.FileName(),
              testing::TempDir() + "amtpoint.sta");
  }
}

TEST(UnsaturatedZoneRunoff, TopConcentrationAtADryTableLayerIsMarked) {
  // The amount over the table layer's water, guarded as the end of a step
  // guards layer 1: (almost) no water gives 99999, capped only by max_conc.
  for (double maxConc : {0.0, 0.3}) {
    RunoffBasin b;
    b.Give("concflux_tracer_1_input", [](int, int) { return 0.5; });
    b.Give("concflux_tracer_2_input", [](int, int) { return 0.5; });
    ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
    unsatzonmodellklasse& m = *b.model;
    Stack theta = RegistryEntry(m, RegistryIndex(m, "theta", true)).stack;
    const int g = static_cast<int>(b("groundwater_level")[2][2]);
    // Has to be set between Build, which creates theta, and InitTracers, which divides the amount
    // by the water of this layer to form top. The other cells keep their water.
    theta[2][2][g] = 0.00005;
    TracerTable table = TwoTracers();
    table[1].max_conc = maxConc;
    int error = -1;
    m.InitTracers(error, 2, &table, b.registry.data(), 200);
    ASSERT_EQ(error, 0) << b.setting.Console();
    EXPECT_EQ(m.Solutes().All()[1].top[2][2], maxConc > 0 ? maxConc : 99999.0);
    // Cell (1, 1) serves as the control: its table layer has normal water, so it gets the start
    // value of 0.5 or the cap.
    EXPECT_DOUBLE_EQ(m.Solutes().All()[1].top[1][1], maxConc > 0 ? maxConc : 0.5);
  }
}

TEST(UnsaturatedZoneRunoff, TracersWithGroundwaterFlowNeedTheAquiferGrids) {
  // Without the first aquifer layer's tracer grids the set-up stops with 33;
  // given, they take the concentration at the table.
  for (bool given : {false, true}) {
    RunoffBasin b;
    for (const char* name : {"concflux_tracer_1_input", "concflux_tracer_2_input"})
      b.Give(name, [](int, int) { return 0.5; });
    if (given)
      for (const char* name : {"concstor_tracer_1_layer_1_groundwater_flow",
                               "concstor_tracer_2_layer_1_groundwater_flow", "aquifer_thickness_1"})
        b.Give(name, [](int, int) { return 3.0; });
    ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
    // The flag must be in place before InitTracers, which looks for the aquifer grids only when
    // groundwater flow is active.
    HandOver(*b.model, "groundwater_flow_active", true);
    TracerTable table = TwoTracers();
    int error = -1;
    b.model->InitTracers(error, 2, &table, b.registry.data(), 200);
    if (!given) {
      EXPECT_EQ(error, 33);
      EXPECT_NE(b.setting.Console().find("concstor_tracer_1_layer_1_groundwater_flow not found"),
                std::string::npos)
          << b.setting.Console();
      continue;
    }
    ASSERT_EQ(error, 0) << b.setting.Console();
    // The value 3 given above has to be overwritten with the concentration at the table: capped at
    // 0.3 for the first tracer, 0.5 for the second.
    EXPECT_DOUBLE_EQ(b("concstor_tracer_1_layer_1_groundwater_flow")[2][2], 0.3);
    EXPECT_DOUBLE_EQ(b("concstor_tracer_2_layer_1_groundwater_flow")[2][2], 0.5);
  }
}

// The river records exist only with groundwater flow: zeroed, one a subbasin
// and slot 0, and gone with the tracers.
TEST(UnsaturatedZoneRunoff, RiverflowTableComesWithGroundwaterFlow) {
  for (const int groundwater : {0, 1}) {
    RunoffBasin b;
    ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
    // The two basins differ in this flag alone, and it is handed over before InitTracers, where
    // the table is made or left out.
    HandOver(*b.model, "groundwater_flow_active", groundwater == 1);
    int error = -1;
    b.model->InitTracers(error, 0, nullptr, b.registry.data(), 200);
    ASSERT_EQ(error, 0);
    RiverflowEntry* table = Offered<RiverflowEntry*>(*b.model, "riverflow_table");
    if (groundwater == 0) {
      EXPECT_EQ(table, nullptr);
      continue;
    }
    ASSERT_NE(table, nullptr);
    for (int s = 0; s <= b.model->Runoff().subbasins; ++s) {
      EXPECT_EQ(table[s].flowm3s, 0.0);
      EXPECT_EQ(table[s].exchange, 0.0);
    }
    b.model->FreeTracers();
    // After FreeTracers the getter must return null and not the old address, which a caller would
    // otherwise go on using.
    EXPECT_EQ(Offered<RiverflowEntry*>(*b.model, "riverflow_table"), nullptr);
  }
}

TEST(UnsaturatedZoneRunoff, InitialTotalRunoffIsTheMeanTableBaseflow) {
  RunoffBasin b;
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  // These repeat the "qb" and "kelsqlat" lines of Section for subbasins 1 to 3 and must change
  // together with them.
  const double factor[] = {0, 0.9, 0.8, 0.7}, kelsqlat[] = {0, 4, 5, 6};
  std::vector<double> sum(4, 0), count(4, 0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const int s = kThree[r - 1][c - 1] - '0';
      // The distance is negative below the surface, so a deeper table gives less baseflow: at 1 m
      // in subbasin 1 the cell has 0.9 x exp(-1 / 4) = 0.701.
      sum[s] += factor[s] * std::exp(b("groundwater_distance")[r][c] / kelsqlat[s]);
      count[s] += 1;
    }
  for (int s = 1; s <= 3; ++s) {
    EXPECT_NEAR(b.model->Runoff().Qg(0, s), sum[s] / count[s], 1e-14);
    EXPECT_GT(b.model->Runoff().Qg(0, s), 0);
  }
}

TEST(UnsaturatedZoneRunoff, WaterInputGridIsChosenOnce) {
  struct Case {
    std::vector<std::string> present;
    bool interceptionFirst;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {{"throughfall0", "snowcover_outflow"}, true, "snowcover_outflow"},
      {{"throughfall0", "snowcover_outflow"}, false, "throughfall0"},
      {{"snowcover_outflow"}, false, "snowcover_outflow"},
      {{}, true, "precipitation"},
  };
  for (const Case& k : cases) {
    RunoffBasin b;
    for (const std::string& name : k.present) b.Give(name, [](int, int) { return 4.0; });
    ASSERT_EQ(b.Build(), 0) << b.setting.Console();
    // The first hand-over decides and the second, with the opposite value, must change nothing.
    // With both grids present, true selects the snow cover outflow and false the throughfall; a
    // lone grid is taken whatever the flag, and precipitation remains when neither exists.
    HandOver(*b.model, "interception_first", k.interceptionFirst);
    HandOver(*b.model, "interception_first", !k.interceptionFirst);
    // The chosen grid alone carries water to the soil.
    for (const char* name : {"throughfall0", "snowcover_outflow", "precipitation"})
      if (Grid g = b(name))
        for (int r = 1; r <= 3; ++r)
          for (int c = 1; c <= 4; ++c) g[r][c] = std::string(name) == k.chosen ? 50 : 0;
    // The chosen grid holds 50 and the others 0, so infiltration and direct runoff together exceed
    // 1 only if the soil reads the right one.
    b.model->SolveSoilColumns();
    EXPECT_GT(b("total_infiltration")[1][1] + b("directflow")[1][1], 1) << k.chosen;
  }
}

namespace {

// Irrigation from groundwater (origin 1) on the cells of code 1.
IrrigationTable GroundwaterIrrigation() {
  // Slot 0 keeps its defaults and the entry of code 1 stands at index 1.
  IrrigationTable table(2);
  table[1].code = 1;
  table[1].method = 1;
  table[1].origin = 1;
  table[1].psi_dry = 10;
  table[1].psi_wet = 1;
  return table;
}

}  // namespace

TEST(UnsaturatedZoneRunoff, MaxPumpingSumsTheDrainableWaterDownToTheDeepestLayer) {
  RunoffBasin b;
  b.Give("irrigation_codes", [](int r, int) { return r == 1 ? 1.0 : kNodata; });
  const IrrigationTable irrigation = GroundwaterIrrigation();
  ASSERT_EQ(b.Build(Section(), true, &irrigation), 0) << b.setting.Console();
  // Saturated from the table down: each layer holds its drainable porosity.
  Stack theta = b.setting.reader.table[RegistryIndex(*b.setting.reader.d, "theta", true)].stack;
  const SoilTypeRecord& soil = b.soils[1];
  for (int c = 1; c <= 4; ++c) {
    // Moves the table into layer c of column c, so the four cells cover each layer as table layer:
    // column 1 sums layers 1 to 4, column 4 has layer 4 alone.
    b("groundwater_level")[1][c] = c;
    for (int l = c; l <= 4; ++l) theta[1][c][l] = soil.theta_sat[l];
  }
  // Called after levels and water contents are set, since it works from their current values.
  b.model->ComputeMaxPumping();
  for (int c = 1; c <= 4; ++c) {
    double expected = 0;
    for (int l = c; l <= 4; ++l)
      expected += (soil.theta_sat[l] - soil.ThetaFromSuction(l, 3.45)) * 1000 * 0.25;
    EXPECT_NEAR(b("Max_Pumping")[1][c], expected, 1e-12) << c;
    EXPECT_GT(expected, 0);
  }
}

// Irrigation from groundwater takes its water from the layers below the
// table at the start of the step, with groundwater flow on and off: per cell
// and over the basin the soil loses what was pumped, from the table down,
// no layer below field capacity, and the baseflow keeps its value.
TEST(UnsaturatedZoneRunoff, PumpedGroundwaterLeavesTheLayersBelowTheTable) {
  const IrrigationTable irrigation = GroundwaterIrrigation();
  for (const int groundwater : {0, 1}) {
    RunoffBasin b(kThree, 2);
    // Row 1 and column 4 irrigate, six cells in all; the other six must keep their water.
    b.Give("irrigation_codes", [](int r, int c) { return r == 1 || c == 4 ? 1.0 : kNodata; });
    ASSERT_EQ(b.Build(Section(), false, &irrigation), 0) << b.setting.Console();
    HandOver(*b.model, "groundwater_flow_active", groundwater == 1);
    int error = -1;
    b.model->InitTracers(error, 0, nullptr, b.registry.data(), 200);
    ASSERT_EQ(error, 0);
    Stack theta = b.setting.reader.table[RegistryIndex(*b.setting.reader.d, "theta", true)].stack;
    const SoilTypeRecord& soil = b.soils[1];
    // Water stored in a column in mm: content times thickness in m times 1000, the same unit as
    // the irrigation amounts, so the two can be compared directly.
    auto store = [&](int r, int c) {
      double mm = 0;
      for (int l = 1; l <= 4; ++l) mm += theta[r][c][l] * 1000 * soil.thickness[l];
      return mm;
    };
    // Tables in every layer; the layers below them saturated, the table
    // layer part-filled.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const int table = 1 + (r + c) % 4;
        b("groundwater_level")[r][c] = table;
        for (int l = table; l <= 4; ++l) theta[r][c][l] = soil.theta_sat[l];
        const double fc = soil.ThetaFromSuction(table, 3.45);
        // The table layer holds 60 percent of the water between field capacity and saturation. The
        // water available for pumping must therefore follow the actual content, or the cells that
        // take everything would fall below field capacity.
        theta[r][c][table] = fc + 0.6 * (soil.theta_sat[table] - fc);
      }
    b.model->ComputeMaxPumping();
    // Nothing, part of and all the water that may be pumped.
    const double shares[] = {0.0, 0.35, 1.0};
    double before[4][5] = {}, pumped = 0, lost = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        before[r][c] = store(r, c);
        // Row 1 alone covers the three shares: column 1 takes nothing, column 2 everything and
        // column 3 a part. Amounts are written on the other cells too, but count as pumped only
        // where the cell irrigates.
        b("irrigation_amounts")[r][c] = shares[(r + 2 * c) % 3] * b("Max_Pumping")[r][c];
        if (r == 1 || c == 4) pumped += b("irrigation_amounts")[r][c];
      }
    EXPECT_GT(pumped, 0);
    // BeginStep takes the pumped water out of the soil. The stores are compared right after it,
    // before any RunStep, so pumping is the one reason for a difference.
    b.model->BeginStep(1, 1, 1, 2020);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const double out = before[r][c] - store(r, c);
        lost += out;
        const bool pumps = r == 1 || c == 4;
        EXPECT_NEAR(out, pumps ? b("irrigation_amounts")[r][c] : 0.0, 1e-9)
            << r << " " << c << " groundwater flow " << groundwater;
        for (int l = 1; l <= 4; ++l)
          EXPECT_GE(theta[r][c][l], soil.ThetaFromSuction(l, 3.45) - 1e-15) << r << c << l;
      }
    EXPECT_NEAR(lost, pumped, 1e-9) << groundwater;
    // The baseflow of a pumping subbasin is that of its cells.
    for (int k = 1; k <= 2; ++k) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) b("baseflow")[r][c] = 0.4;
      b.model->CollectRunoff();
    }
    b.model->EndStep(1, 1, 1, 2020);
    // With groundwater flow active the subbasin's baseflow comes from the river exfiltration
    // instead of this grid, so the sum 2 x 0.4 applies without it only.
    if (groundwater == 0) {
      EXPECT_NEAR(b.model->Runoff().QBb(0, 1), 2 * 0.4, 1e-12);
    }
  }
}

TEST(UnsaturatedZoneRunoff, ExternalGroundwaterTableForcesTheColumn) {
  RunoffBasin b;
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  const SoilTypeRecord& soil = b.soils[1];
  const double sat = soil.theta_sat[1], d = 0.25, start = 0.3;
  // The water a metre of layer gives up when the table falls through it: saturation less the
  // content at field capacity.
  const double p = sat - soil.ThetaFromSuction(1, 3.45);
  struct Case {
    const char* label;
    int layer;
    double table;               // below the surface, m
    double external;            // above the surface, m; nodata: none
    std::vector<double> theta;  // layers 1..4 afterwards
    double balance;
    int level;
    double distance, externalAfter;  // m relative to the surface
  };
  const double n = kNodata;
  // The layers are 0.25 m thick. A fall from -0.1 to -0.6 drains 0.15 m of layer 1, the whole of
  // layer 2 and 0.1 m of layer 3, and its balance is negative. An external table outside the
  // column is cut to its limits: -3 becomes the bottom, -1, and 0.5 becomes the surface, 0, and
  // the cut height is written back to the external grid.
  const std::vector<Case> cases = {
      {"equal", 2, -0.4, -0.4, {start, start, start, start}, 0, 2, -0.4, -0.4},
      {"none", 2, -0.4, n, {start, start, start, start}, 0, 2, -0.4, n},
      {"below the profile",
       2,
       -0.4,
       -3,
       {start, start - p * 0.1 / d, start - p, start - p},
       -1000 * (p * 0.1 + 2 * p * d),
       4,
       -1,
       -1},
      {"falling across layers",
       1,
       -0.1,
       -0.6,
       {start - p * 0.15 / d, start - p, start - p * 0.1 / d, start},
       -1000 * (p * 0.15 + p * d + p * 0.1),
       3,
       -0.6,
       -0.6},
      {"rising into layer 2",
       4,
       -0.9,
       -0.3,
       {start, start + 0.2 * (sat - start) / d, sat, sat},
       1000 * (0.6 * (sat - start) + (sat - start) * d + 0.2 * (sat - start)),
       2,
       -0.3,
       -0.3},
      {"above the surface in layer 1",
       1,
       -0.1,
       0.5,
       {start + 0.1 * (sat - start) / d, start, start, start},
       1000 * 0.1 * (sat - start),
       1,
       0,
       0},
      {"above the surface from layer 3",
       3,
       -0.65,
       0.5,
       {sat, sat, sat, start},
       1000 * (0.65 * (sat - start) + 2 * (sat - start) * d),
       1,
       0,
       0},
  };
  Stack theta = b.setting.reader.table[RegistryIndex(*b.setting.reader.d, "theta", true)].stack;
  Stack heads =
      b.setting.reader.table[RegistryIndex(*b.setting.reader.d, "geodetic_heads", true)].stack;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    // Each case has a cell of its own, filled row by row: case 6 lands in row 2, column 3. A
    // single call then handles them together, and the second loop must use the same mapping.
    const int r = 1 + static_cast<int>(i) / 4, c = 1 + static_cast<int>(i) % 4;
    for (int l = 1; l <= 4; ++l) theta[r][c][l] = start;
    b("groundwater_level")[r][c] = k.layer;
    b("groundwater_distance")[r][c] = k.table;
    // Slot 0 of the heads is the height of the surface. The external table is given as a height
    // above datum, whereas the cases state it relative to the surface; nodata is passed on
    // unchanged.
    const double z0 = heads[r][c][0];
    b("GWTableExtern")[r][c] = k.external == n ? n : z0 + k.external;
    // A marker: a cell with an external table must have its baseflow set to 0, even if the table
    // does not move, and a cell without one must keep the 7.
    b("baseflow")[r][c] = 7;
  }
  b.model->ApplyExternalGroundwaterTable(60);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    const int r = 1 + static_cast<int>(i) / 4, c = 1 + static_cast<int>(i) % 4;
    const double z0 = heads[r][c][0];
    for (int l = 1; l <= 4; ++l)
      EXPECT_NEAR(theta[r][c][l], k.theta[static_cast<std::size_t>(l - 1)], 1e-12)
          << k.label << " layer " << l;
    EXPECT_LE(theta[r][c][1], sat) << k.label;
    EXPECT_NEAR(b("Balance")[r][c], k.balance, 1e-9) << k.label;
    EXPECT_EQ(b("groundwater_level")[r][c], k.level) << k.label;
    EXPECT_NEAR(b("groundwater_distance")[r][c], k.distance, 1e-12) << k.label;
    EXPECT_NEAR(b("GWTableExtern")[r][c], k.externalAfter == n ? n : z0 + k.externalAfter, 1e-12)
        << k.label;
    EXPECT_EQ(b("baseflow")[r][c], k.external == n ? 7 : 0) << k.label;
  }
}

TEST(UnsaturatedZoneRunoff, MemberCellsWithoutAUnitAreSkipped) {
  // Unit 0 is a placeholder, so the index equals the unit number of the grid.
  std::vector<HRURecord> units = {{}, {1, "a", 1, 1}};
  RunoffBasin b;
  b.setting.args.base.hruSwitch = 1;
  b.setting.args.base.hruList = &units;
  b.Give("HydrologicResponseUnits", [](int r, int c) { return r == 3 && c >= 3 ? kNodata : 1.0; });
  b.Give("MasterHydrologicResponseUnits",
         [](int r, int c) { return r == 1 && c == 1 ? 1.0 : kNodata; });
  b.Give("flow_times", [](int, int) { return 3600.0; });
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  // Subbasin 3 counts its three numbered cells only.
  EXPECT_EQ(b.model->Runoff().qdZones[0][3][1].RelCellSum, 3);
  Grid rain = b("precipitation");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) rain[r][c] = r == 1 && c == 1 ? 40 : 1000;
  // A marker in a cell without a unit; it must survive the step.
  b("directflow")[3][4] = -1;
  b.model->BeginStep(1, 1, 1, 2020);
  b.model->RunStep(1, 1, 1, 2020);
  b.model->EndStep(1, 1, 1, 2020);
  const double master = b("total_infiltration")[1][1];
  EXPECT_GT(master, 0);
  EXPECT_EQ(b("total_infiltration")[2][3], master);
  EXPECT_EQ(b("directflow")[3][4], -1);  // neither computed nor copied
  // The three counted cells carry copies of the master's direct runoff, so their mean is that
  // value; a -1 from a skipped cell would lower it.
  EXPECT_DOUBLE_EQ(b.Qd(3), b("directflow")[1][1]);
  const std::string console = b.setting.Console();
  const std::size_t warning = console.find("unsatzon_model: 2 cells carry no hydrologic response");
  EXPECT_NE(warning, std::string::npos) << console;
  // The warning must appear once. The phrase begins 18 characters into the message, so a search
  // from 40 characters on misses the first one and would find a repetition.
  EXPECT_EQ(console.find("cells carry no", warning + 40), std::string::npos);
}

// Soil columns of three subbasins with flow times and cell weights, two
// sub-steps a step: the subbasins' runoff as numpy computes it from the
// per-cell flows that the sub-steps left.
TEST(UnsaturatedZoneRunoff, ThreeSubbasinsAgreeWithTheNumpyReference) {
  const int subSteps = 2, steps = 14;
  RunoffBasin b(kThree, subSteps);
  b.Give("flow_times", FlowTime);
  // Weights between 0.5 and 0.9, so that an unweighted mean would not agree with the reference.
  b.Give("RelCellArea", [](int r, int c) { return 0.5 + 0.1 * ((3 * r + c) % 5); });
  ASSERT_EQ(b.Build(), 0) << b.setting.Console();
  std::ostringstream file;
  file.precision(17);
  std::vector<std::pair<int, int>> cells;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) cells.emplace_back(r, c);
  // The header gives the step length in minutes, then the numbers of sub-steps, subbasins, cells
  // and steps. The recession constants follow in minutes: 120 180 240 are the 2 3 4 hours of
  // Section, and 1200 1800 2400 its 20 30 40.
  file << "60 " << subSteps << " 3 " << cells.size() << " " << steps << "\n120 180 240\n"
       << "1200 1800 2400\n";
  // Read after Build, the flow-time grid holds zone numbers and no longer seconds, so the script
  // receives zones.
  for (auto [r, c] : cells)
    file << kThree[r - 1][c - 1] - '0' << " " << b("flow_times")[r][c] << " "
         << b("RelCellArea")[r][c] << "\n";
  std::vector<double> results;
  Grid rain = b("precipitation");
  for (int step = 1; step <= steps; ++step) {
    // It rains in the first four steps only; the remaining ten test how the zones and reservoirs
    // empty.
    for (auto [r, c] : cells) rain[r][c] = step <= 4 ? 25.0 * c + 10 * r : 0.0;
    b.model->BeginStep(step, 1, 1, 2020);
    for (int k = 1; k <= subSteps; ++k) {
      b.model->RunStep(step, 1, 1, 2020);
      // Written after each RunStep, because the next sub-step leaves new flows in the same grids.
      for (auto [r, c] : cells)
        file << b("directflow")[r][c] << " " << b("interflow")[r][c] << " " << b("baseflow")[r][c]
             << "\n";
    }
    b.model->EndStep(step, 1, 1, 2020);
    const SubbasinRunoff& q = b.model->Runoff();
    for (int s = 1; s <= 3; ++s)
      for (double v : {q.QD(0, s), q.QDd(0, s), q.QI(0, s), q.QIi(0, s), q.QBb(0, s), q.Qg(0, s)})
        results.push_back(v);
  }
  const std::string caseFile = b.setting.reader.out.file("runoff_case.txt");
  kalmo_test::WriteTextFile(caseFile, file.str());
  int status = 0;
  std::istringstream ref(kalmo_test::RunPython("unsatzon_runoff.py", caseFile, &status));
  ASSERT_EQ(status, 0);
  std::vector<double> expected;
  for (double v; ref >> v;) expected.push_back(v);
  // 14 steps x 3 subbasins x 6 values are 252 numbers; a script that stopped early fails here and
  // not by reading past the end.
  ASSERT_EQ(expected.size(), results.size());
  double direct = 0, base = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The tolerance is relative, with a floor for values near 0. The message takes the index
    // apart: i = 20 is step 2, subbasin 1, value 2, which is QI.
    EXPECT_NEAR(results[i], expected[i], 1e-12 * std::max(1e-12, std::fabs(expected[i])))
        << "step " << i / 18 + 1 << " subbasin " << i % 18 / 6 + 1 << " value " << i % 6;
    // Value 0 is QD and value 4 is QBb in the order pushed above; the sums make sure that the
    // comparison did not run on zeros.
    if (i % 6 == 0) direct += results[i];
    if (i % 6 == 4) base += results[i];
  }
  // The soil of the case gives no interflow: the injected cases above take
  // that road.
  EXPECT_GT(direct, 0);
  EXPECT_GT(base, 0);
}

TEST(UnsaturatedZoneRunoff, TablesTakeTheRunoffAndFlushTheirRows) {
  RunoffBasin b;
  ASSERT_EQ(b.Build(Section("2 3 4", "20 30 40", "2001")), 0) << b.setting.Console();
  for (int step = 1; step <= 2; ++step)
    b.Step(step, [](int, int r, int, double& d, double& i, double& q) {
      d = 1;
      i = 0.5;
      q = 0.1 * r;
    });
  // The rows are held in a buffer, so the file is complete only after the flush.
  b.model->FlushBuffers();
  // u21.stat is the total-runoff table: the subbasins' Qg and their mean.
  std::istringstream text(kalmo_test::ReadTextFile(b.setting.reader.outputDirectory + "u21.stat"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The last of the five lines is the row of step 2, the step whose values Runoff() still holds.
  ASSERT_EQ(lines.size(), 5u);
  std::istringstream last(lines[4]);
  double year = 0, month = 0, day = 0, hour = 0, value = 0;
  last >> year >> month >> day >> hour;
  for (int s = 1; s <= 3; ++s) {
    last >> value;
    // Half a unit of the sixth decimal, the rounding of the written table.
    EXPECT_NEAR(value, b.model->Runoff().Qg(0, s), 5e-7) << s;
  }
}

// Beside groundwater flow the set-up makes the river-exchange grids (0 on
// the valid cells) and their tables, and the subbasins' baseflow is the
// river exfiltration of the sub-steps, whatever "baseflow" holds.
TEST(UnsaturatedZoneRunoff, GroundwaterFlowBringsTheRiverExchangeGrids) {
  const int subSteps = 2;
  RunoffBasin b(kThree, subSteps);
  ASSERT_EQ(b.Build(Section(), false), 0) << b.setting.Console();
  // Has to come before InitTracers, which creates the exchange grids; the handle on the
  // exfiltration grid can be fetched only afterwards.
  HandOver(*b.model, "groundwater_flow_active", true);
  int error = -1;
  b.model->InitTracers(error, 0, nullptr, b.registry.data(), 200);
  ASSERT_EQ(error, 0) << b.setting.Console();
  for (const char* name : {"river_infiltration", "river_exfiltration"}) {
    const int entry = RegistryIndex(*b.model, name);
    ASSERT_GT(entry, 0) << name;
    EXPECT_EQ(RegistryEntry(*b.model, entry).grid[1][1], 0) << name;
  }
  const Grid exfiltration =
      RegistryEntry(*b.model, RegistryIndex(*b.model, "river_exfiltration")).grid;
  b.Step(1, [&](int, int r, int c, double& d, double& i, double& q) {
    d = i = 0;
    q = 1e-3;  // m/s of the groundwater model: no part of the subbasins' baseflow
    // The callback fills the grid through the captured handle in every sub-step. The result is 2 x
    // 0.3 / 4 = 0.15 mm, and the 1e-3 in the baseflow grid would show if it were added.
    exfiltration[r][c] = r == 1 && c == 1 ? 0.3 : 0.0;
  });
  // Cell (1, 1) of subbasin 1's four: N x 0.3 mm over the four cells.
  EXPECT_NEAR(b.model->Runoff().QBb(0, 1), subSteps * 0.3 / 4, 1e-15);
  b.model->FreeTracers();
}
