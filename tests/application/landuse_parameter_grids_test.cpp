#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "landuse_grids_fixture.h"

namespace {

using kalmo_test::LanduseGridsFixture;
using kalmo_test::Rows;

constexpr double N = kNodata;

std::string Block(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " use" + std::to_string(code) + " { method = " + method +
         "; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; " + keys + " }";
}

// Land use 10: every value out of its limits on the start day (day 51) but
// the coverage, a share the table holds to 0 to 1; LAI rising by 0.01 a day,
// fixpoints 1 and 2 shifted by 0.05 days per metre.
const std::string kLimits = Block(
    10, "VariableDayCount",
    "JulDays = 1 101 201 366; LAI = 1 2 3 4; RootDepth = 0.005 0.005 1 1; "
    "VCF = 1 1 0.5 0.5; Z0 = -1 -1 0.1 0.1; rsc = -5 -5 60 60; "
    "rs_interception = -2 -2 20 20; rs_evaporation = -3 -3 100 100; Albedo = 0.3 0.3 0.3 0.3; "
    "AltDep = 0.05 0.05 0 0;");
// Land use 20 takes its coverage and leaf area index from grids of those names.
const std::string kOwnLai =
    Block(20, "VariableDayCount",
          "useInternalParameters = 11001111; JulDays = 1 101 201 366; LAI = 5 5 5 5; "
          "RootDepth = 0.5 0.5 0.5 0.5; VCF = 0.5 0.5 0.5 0.5; Z0 = 0.2 0.2 0.2 0.2; "
          "rsc = 70 70 70 70; Albedo = 0.25 0.25 0.25 0.25; AltDep = 0 0 0 0;");

const Rows kZones = {{1, 1, 1, N}, {1, 1, 1, 1}, {1, 1, 1, 1}};
const Rows kElevation = {{400, 400, 600, 400}, {400, 400, 400, 400}, {400, 400, 400, 400}};
const Rows kLayer1 = {{1, 1, 1, 1}, {2, 2, 2, 2}, {1, 2, 1, 2}};
const Rows kLayer2 = {{2, N, 2, 2}, {1, 1, 1, 1}, {1, 1, N, 2}};
const ModelDate kDay51{24, 20, 2, 2001};

}  // namespace

TEST(LanduseParameterGrids, TwoLayersGetEveryFamilyWithTheStartDatesValues) {
  LanduseGridsFixture f({kLimits, kOwnLai}, kZones, kElevation, {kLayer1, kLayer2}, kDay51);
  Grid fileLai = f.Register("leaf_area_index2", f.Fill(7.0));
  // A coverage beyond a share in a grid file is limited to 1.
  f.Register("vegetation_coverage_degree2", f.Fill(1.5));
  ASSERT_EQ(f.Generate(), 0) << f.console();
  EXPECT_TRUE(f.Logged("1\n"));

  for (const char* base :
       {"root_depth", "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
        "SurfaceIntercepResistance", "RoughnessLength", "VegetationStart", "VegetationStop",
        "VegetationDuration"})
    for (int k : {1, 2}) EXPECT_NE(f.Find(base + std::to_string(k)), nullptr) << base << k;
  EXPECT_NE(f.Find("SurfaceEvaporationResistance"), nullptr);
  for (const char* absent : {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7",
                             "SumOfForcingUnits1", "Pheno_start1", "MultipleStartTimes1"})
    EXPECT_EQ(f.Entry(absent), 0) << absent;
  EXPECT_EQ(f.Find("leaf_area_index2"), fileLai);
  EXPECT_EQ(f.ini().LanduseGrids().RootDepthGrids().grid[2], f.Find("root_depth2"));

  // Day 51: LAI 1.5 at 400 m, 1.4 at 600 m where the fixpoints lie 10 days later.
  EXPECT_DOUBLE_EQ(f.At("leaf_area_index1", 1, 1), 1.5);
  EXPECT_DOUBLE_EQ(f.At("leaf_area_index1", 1, 3), 1.4);
  EXPECT_DOUBLE_EQ(f.At("leaf_area_index2", 2, 1), 1.5);
  // A cleared LAI bit keeps the grid's values: the file's 7, and 0 in a new grid.
  EXPECT_EQ(f.At("leaf_area_index2", 1, 1), 7.0);
  EXPECT_EQ(f.At("leaf_area_index1", 2, 1), 0.0);
  EXPECT_DOUBLE_EQ(f.At("root_depth1", 2, 1), 0.5);

  // The limits of land use 10's values.
  EXPECT_EQ(f.At("root_depth1", 1, 1), 0.01);
  EXPECT_EQ(f.At("vegetation_coverage_degree1", 1, 1), 1.0);
  EXPECT_EQ(f.At("vegetation_coverage_degree2", 1, 1), 1.0);
  EXPECT_EQ(f.At("RoughnessLength1", 1, 1), 0.01);
  EXPECT_EQ(f.At("SurfaceCanopyResistance1", 1, 1), 0.0);
  EXPECT_EQ(f.At("SurfaceIntercepResistance1", 1, 1), 0.0);
  EXPECT_EQ(f.At("SurfaceEvaporationResistance", 1, 1), 0.0);
  EXPECT_EQ(f.At("SurfaceEvaporationResistance", 2, 1), 200.0);
  EXPECT_DOUBLE_EQ(f.At("albedo", 1, 1), 0.3);
  EXPECT_DOUBLE_EQ(f.At("albedo", 2, 1), 0.25);
  EXPECT_EQ(f.At("VegetationStart1", 1, 1), 0.0);
  EXPECT_EQ(f.At("VegetationStop2", 1, 1), -1.0);
  EXPECT_EQ(f.At("VegetationDuration2", 1, 1), 0.0);

  // Outside the zones every grid holds nodata but albedo; where layer 2 is
  // absent its grids do, and layer 1 keeps its albedo.
  for (const char* name : {"root_depth1", "leaf_area_index2", "VegetationStart1",
                           "VegetationDuration2", "SurfaceEvaporationResistance"})
    EXPECT_EQ(f.At(name, 1, 4), N) << name;
  EXPECT_EQ(f.At("albedo", 1, 4), 0.2);
  for (const char* name :
       {"root_depth2", "leaf_area_index2", "RoughnessLength2", "VegetationStop2"})
    EXPECT_EQ(f.At(name, 1, 2), N) << name;
  EXPECT_DOUBLE_EQ(f.At("albedo", 1, 2), 0.3);
}

TEST(LanduseParameterGrids, NewGridsTakeTheFirstFreeEntries) {
  LanduseGridsFixture f({kLimits, kOwnLai}, kZones, kElevation, {kLayer1, kLayer2}, kDay51);
  f.Register("before_hole", f.Fill(1));
  const int hole = f.Entry("before_hole");
  Grid kept = f.Register("after_hole", f.Fill(2));
  const int after = f.Entry("after_hole");
  f.ini().FreeMatrix(f.registry()[hole].grid, 1, 3, 1, 4, 3);
  f.ini().ReleaseGrid(hole);
  ASSERT_EQ(f.Generate(), 0) << f.console();
  EXPECT_EQ(f.registry()[hole].internalName, "SurfaceEvaporationResistance");
  EXPECT_EQ(f.registry()[after].internalName, "after_hole");
  EXPECT_EQ(f.registry()[after].grid, kept);
  EXPECT_EQ(f.Entry("root_depth1"), after + 1);
  EXPECT_EQ(f.ini().LanduseGrids().ParameterGridCount(), 19);
}

TEST(LanduseParameterGrids, SetUpErrors) {
  {
    LanduseGridsFixture f({kLimits}, kZones, kElevation, {kLayer1}, kDay51);
    f.registry()[f.Entry("albedo")].internalName = "snow_albedo";
    EXPECT_EQ(f.Generate(), 12);
    EXPECT_TRUE(
        f.Logged("Albedo Grid not found for use within Landuse-Table.\n This grid must be "
                 "read in as standard or variable grid (there, it can be created "
                 "automatically)"));
  }
  // A full registry, and one that runs full while the grids are made.
  for (int leftFree : {0, 3}) {
    LanduseGridsFixture f({kLimits}, kZones, kElevation, {kLayer1}, kDay51);
    for (int i = f.ini().FirstFreeGridEntry(); i <= GridRegistry::kLastEntry - leftFree; ++i)
      f.ini().RegisterGrid(i, "taken", nullptr, nullptr, 1, "taken", 0, 1, 3);
    EXPECT_EQ(f.Generate(), 12) << leftFree;
    EXPECT_TRUE(f.Logged("no free grid found in memory (at position 1000)\n")) << leftFree;
  }
  {
    Rows layer = kLayer1;
    layer[2][3] = 3;
    LanduseGridsFixture f({kLimits, kOwnLai}, kZones, kElevation, {layer}, kDay51);
    EXPECT_EQ(f.Generate(), 31);
    EXPECT_TRUE(
        f.Logged("the land-use grid of layer 1 holds 3 at row 3, column 4, which is no "
                 "position of [landuse_table] (1 to 2)"));
  }
}

TEST(LanduseParameterGrids, WithoutLayerGridsNothingIsMade) {
  LanduseGridsFixture f({kLimits}, kZones, kElevation, {kLayer1}, kDay51);
  f.ini().LanduseGrids().ClearLanduseLayers();
  const int free = f.ini().FirstFreeGridEntry();
  ASSERT_EQ(f.Generate(), 0);
  EXPECT_TRUE(f.Logged("1\n"));
  EXPECT_EQ(f.ini().FirstFreeGridEntry(), free);
}

namespace {

const std::string kPhenologyLists =
    "LAI = 1 1 3 3 1; RootDepth = 0.5 0.5 0.5 0.5 0.5; VCF = 1 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1 0.1; "
    "rsc = 50 50 50 50 50; Albedo = 0.2 0.2 0.2 0.2 0.2;";
// DP1 with its latest start (day 100) before the run's start (day 120).
const std::string kDp1 = Block(
    30, "DynamicPhenology_1",
    "JulDays = 1 -1 40 300 366; AltDep = 0 0 0 0 0; F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5; "
    "JDReset_TStart = 330; maxStartJDforDP1 = 100; " +
        kPhenologyLists);
const std::string kDp3 =
    Block(50, "DynamicPhenology_3",
          "JulDays = 1 100 200 366; ForcingThreshold = -1 250 -1 -1; AltDep = 0.1 0.1 0 0; "
          "DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; maxStartJDforDP1 = 200; "
          "LAI = 1 1 3 1; RootDepth = 0.5 0.5 0.5 0.5; VCF = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; "
          "rsc = 50 50 50 50; Albedo = 0.2 0.2 0.2 0.2;");
std::string Dp4(int code, int latestStart) {
  return Block(code, "DynamicPhenology_4",
               "JulDays = 1 -1 30 300 366; AltDep = 0.05 0.05 0.05 0 0; F* = 150; "
               "DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; maxStartJDforDP1 = " +
                   std::to_string(latestStart) +
                   "; DP4_t0_dorm = 280; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; "
                   "DP4_Par_a = 200; DP4_Par_b = -10; DP4_T_xylstop = 5; DP4_t_xs1 = 200; "
                   "DP4_SPSLF = 4; " +
                   kPhenologyLists);
}

// Positions 1 DP1, 2 DP3, 3 DP4 (latest start 150), 4 DP4 (latest start 100).
const Rows kPhenologyZones = {{1, 1, 1}, {1, N, 1}};
const Rows kPhenologyElevation = {{400, 500, 600}, {600, 400, 400}};
const Rows kPhenologyLayer = {{1, 2, 3}, {4, 1, 1}};
const ModelDate kDay120{24, 30, 4, 2001};

ModelDate DateOf2001(int julianDay) {
  return kalmo_test::DaysOfYear(2001)[static_cast<std::size_t>(julianDay - 1)];
}

}  // namespace

TEST(LanduseParameterGrids, PhenologyStartsNotStarted) {
  LanduseGridsFixture f({kDp1, kDp3, Dp4(60, 150), Dp4(61, 100)}, kPhenologyZones,
                        kPhenologyElevation, {kPhenologyLayer}, kDay120);
  ASSERT_EQ(f.Generate(), 0) << f.console();
  defaultini& r = f.ini();
  EXPECT_EQ(r.LanduseGrids().MaxFixpointCount(), 5);
  for (const char* name :
       {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
        "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1", "MultipleStartTimes1"})
    EXPECT_NE(f.Entry(name), 0) << name;
  const GridEntry& startTimes = f.registry()[f.Entry("MultipleStartTimes1")];
  EXPECT_EQ(startTimes.levels, 6);
  EXPECT_EQ(startTimes.unitsDigit, 3);
  EXPECT_EQ(r.LanduseGrids().EndOfRunStackEntry(), f.Entry("MultipleStartTimes1"));
  EXPECT_EQ(r.LanduseGrids().EndOfRunStackLevels(), 6);

  // Not started: no forcing or chilling yet, the land use's start day (DP1
  // and the second DP4 started on their latest day less the days to the
  // next fixpoint) and threshold; the cold start keeps the DP1 start model.
  EXPECT_EQ(f.At("Pheno_start1", 1, 1), 100 - 40);
  EXPECT_EQ(f.At("Pheno_start1", 1, 3), -1);
  EXPECT_EQ(f.At("Pheno_start1", 2, 1), 100 - 30);
  EXPECT_EQ(f.At("FStar_ForcingThreshold1", 1, 1), 150);
  EXPECT_EQ(f.At("SumOfForcingUnits1", 1, 3), 0);
  EXPECT_EQ(f.At("SumOfChillingUnits1", 1, 3), 0);
  EXPECT_EQ(f.At("Pheno_start1", 2, 2), N);
  for (int i : {1, 3, 4}) EXPECT_EQ(r.Tables().Landuse()[i].UseForcingStart, 1) << i;
  EXPECT_EQ(r.Tables().Landuse()[3].TStart, -1);

  // Method 5 from day 120: fixpoint 2 (day 100, shifted by 10) is passed, its
  // threshold stands at level 0; fixpoints 1 and 2 are shifted at 500 m.
  const double* q = f.FindStack("MultipleStartTimes1")[1][2];
  EXPECT_EQ(std::vector<double>(q, q + 7), (std::vector<double>{250, 11, 110, 200, 366, N, 0}));
  // Method 6 at 600 m: the open fixpoint waits for the start; a start before
  // the run enters its day and the next fixpoint's.
  q = f.FindStack("MultipleStartTimes1")[1][3];
  EXPECT_EQ(std::vector<double>(q, q + 6), (std::vector<double>{0, 11, -1, 40, 300, 366}));
  q = f.FindStack("MultipleStartTimes1")[2][1];
  EXPECT_EQ(std::vector<double>(q, q + 6), (std::vector<double>{0, 11, 70, 100, 300, 366}));
  EXPECT_EQ(f.FindStack("MultipleStartTimes1")[2][2][1], N);

  const Stack average = f.FindStack("TemperatureMOVAVG7");
  EXPECT_EQ(f.At("TemperatureMOVAVG7", 2, 2), N);
  EXPECT_EQ(average[2][2][7], N);
  EXPECT_EQ(average[2][3][7], 0);
  EXPECT_EQ(f.registry()[f.Entry("TemperatureMOVAVG7")].levels, 7);
}

TEST(LanduseParameterGrids, SuppliedPhenologyGrids) {
  LanduseGridsFixture f({kDp1, kDp3, Dp4(60, 150), Dp4(61, 100)}, kPhenologyZones,
                        kPhenologyElevation, {kPhenologyLayer}, kDay120);
  f.Register("Pheno_start1", {{N, 5, 90}, {N, N, -3}});
  f.Register("SumOfChillingUnits1", {{2, 2, 3}, {-1, -1, -1}});
  f.Register("FStar_ForcingThreshold1", {{-1, 0, 80}, {N, N, 70}});
  ASSERT_EQ(f.Generate(), 0) << f.console();
  // Negative values take the start day, threshold and sums of a cold start.
  EXPECT_EQ(f.At("Pheno_start1", 1, 1), 60);
  EXPECT_EQ(f.At("Pheno_start1", 1, 3), 90);
  EXPECT_EQ(f.At("Pheno_start1", 2, 3), 60);
  EXPECT_EQ(f.At("FStar_ForcingThreshold1", 1, 1), 150);
  EXPECT_EQ(f.At("FStar_ForcingThreshold1", 1, 3), 80);
  EXPECT_EQ(f.At("SumOfChillingUnits1", 2, 1), 0);
  // A known chilling sum lets DP1 (row 1) and the first DP4 follow their
  // own models; the second DP4 keeps the DP1 start.
  EXPECT_EQ(f.ini().Tables().Landuse()[1].UseForcingStart, 0);
  EXPECT_EQ(f.ini().Tables().Landuse()[3].UseForcingStart, 0);
  EXPECT_EQ(f.ini().Tables().Landuse()[4].UseForcingStart, 1);
  // A supplied start lies after the run's start date: the fixpoints follow it.
  const double* q = f.FindStack("MultipleStartTimes1")[1][3];
  EXPECT_EQ(q[2], 90);
  EXPECT_EQ(q[3], 120);
}

// Process 1 of a grid divided by rows: its grids and the start-time stacks
// cover its rows 2 and 3 with the halo rows 1 and 4, which hold nodata until
// the halo exchange. The update touches its own cells only.
TEST(LanduseParameterGrids, ProcessRowsOfADividedGrid) {
  const Rows all = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  LanduseGridsFixture f({kDp1, Dp4(60, 150)}, all,
                        {{400, 400}, {400, 400}, {400, 400}, {400, 400}, {400, 400}},
                        {{{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}}, kDay120);
  f.Register("MPIRegions", {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 2}});
  defaultini& r = f.ini();
  r.DomainUnderSetUp().processNumber = 1;
  r.DomainUnderSetUp().processCount = 3;
  r.DomainUnderSetUp().firstOwnRow = 2;
  r.DomainUnderSetUp().lastOwnRow = 3;
  ASSERT_EQ(f.Generate(), 0) << f.console();
  const GridEntry& root = f.registry()[f.Entry("root_depth1")];
  EXPECT_EQ(root.firstRow, 1);
  EXPECT_EQ(root.lastRow, 4);
  EXPECT_EQ(root.grid[5], nullptr);
  EXPECT_EQ(root.grid[1][1], N);
  EXPECT_EQ(root.grid[4][2], N);
  EXPECT_EQ(root.grid[3][2], N) << "a cell of process 2 in an own row";
  EXPECT_EQ(root.grid[2][1], 0.5);
  const GridEntry& times = f.registry()[f.Entry("MultipleStartTimes1")];
  EXPECT_EQ(times.firstRow, 1);
  EXPECT_EQ(times.lastRow, 4);
  EXPECT_EQ(times.grid[5], nullptr);
  EXPECT_EQ(times.stack[5], nullptr);
  EXPECT_EQ(times.stack[1][2][1], N);
  EXPECT_EQ(times.stack[2][2][1], 1);

  f.SetTemperature(20);
  f.Step(DateOf2001(121), 1440);
  EXPECT_EQ(f.At("VegetationDuration1", 2, 1), 1);
  EXPECT_EQ(f.At("VegetationDuration1", 1, 1), N);
  EXPECT_EQ(f.At("VegetationDuration1", 3, 2), N);
  EXPECT_EQ(f.At("TemperatureMOVAVG7", 2, 2), 20);
  EXPECT_EQ(f.At("TemperatureMOVAVG7", 3, 2), 0);
}

TEST(LanduseParameterGrids, SuppliedStackWithTooFewLevels) {
  LanduseGridsFixture f({kDp1, Dp4(60, 150)}, kPhenologyZones, kPhenologyElevation,
                        {kPhenologyLayer}, kDay120);
  Stack small = f.ini().Alloc3DMatrix(1, 2, 1, 3, 3, 2);
  f.ini().RegisterGrid(f.ini().FirstFreeGridEntry(), "MultipleStartTimes1",
                       f.ini().matrix(1, 2, 1, 3, 2), small, 3, "MultipleStartTimes1", 0, 1, 2);
  EXPECT_EQ(f.Generate(), 33);
  EXPECT_TRUE(
      f.Logged("the grid MultipleStartTimes1 must hold a stack of 7 levels (0 to 6) for "
               "the land-use parameters"));
}
