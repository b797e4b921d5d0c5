#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "landuse_grids_fixture.h"

namespace {

using kalmo_test::LanduseGridsFixture;
using kalmo_test::Rows;

constexpr double N = kNodata;

std::string Block(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " use" + std::to_string(code) + " { method = " + method +
         "; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; " + keys + " }";
}

const std::string kLists =
    "LAI = 1 1 3 3 1; RootDepth = 0.2 0.2 0.9 0.9 0.2; VCF = 0.3 0.3 0.9 0.9 0.3; "
    "Z0 = 0.1 0.1 0.5 0.5 0.1; rsc = 90 90 40 40 90; Albedo = 0.2 0.2 0.15 0.15 0.2; "
    "AltDep = 0.01 0 0 0.02 0;";
const std::vector<std::string> kTable = {
    Block(10, "VariableDayCount",
          "JulDays = 30 100 200 280 330; StartVegetationPeriodForBalance = 2; "
          "StopVegetationPeriodForBalance = 4; " +
              kLists),
    Block(20, "DynamicPhenology_1",
          "JulDays = 1 -1 40 300 366; F* = 60; DP1_t1_dorm = 20; DP1_T_Bf = 0; "
          "JDReset_TStart = 330; maxStartJDforDP1 = 200; " +
              kLists),
    Block(30, "DynamicPhenology_3",
          "JulDays = 1 40 90 200 366; ForcingThreshold = -1 80 200 -1 -1; DP1_t1_dorm = 20; "
          "DP1_T_Bf = 2; JDReset_TStart = 330; maxStartJDforDP1 = 200; " +
              kLists),
    Block(40, "DynamicPhenology_4",
          "JulDays = 1 -1 30 300 366; F* = 60; DP1_t1_dorm = 20; DP1_T_Bf = 0; "
          "JDReset_TStart = 330; maxStartJDforDP1 = 200; DP4_t0_dorm = 60; DP4_t1_dorm = 70; "
          "DP4_T0 = 5; DP4_T1 = 3; DP4_Par_a = 40; DP4_Par_b = -2; DP4_T_xylstop = 8; "
          "DP4_t_xs1 = 150; DP4_SPSLF = 4; " +
              kLists)};

const Rows kZones = {{1, 1, 1}, {1, N, 1}, {2, 2, 2}, {2, 2, 2}, {3, 3, N}, {3, 3, 3}, {3, 3, 3}};
const Rows kElevation = {{400, 500, 600}, {700, 400, 450}, {800, 350, 420}, {400, 500, 600},
                         {700, 400, 450}, {800, 350, 420}, {500, 500, 500}};
const Rows kLayer1 = {{1, 2, 3}, {4, 1, 2}, {3, 4, 1}, {2, 3, 4}, {1, 2, 3}, {4, 1, 2}, {3, 4, 1}};
const Rows kLayer2 = {{4, 3, N}, {2, 1, 4}, {3, N, 2}, {1, 4, 3}, {2, 1, N}, {4, 3, 2}, {1, 1, 1}};

// A day's mean temperature that differs from cell to cell.
double Temperature(int day, int row, int col) {
  return 10 - 15 * std::cos(2 * M_PI * (day - 15) / 365) + 0.7 * row - 0.4 * col +
         3 * std::sin(day * 0.9 + row);
}

void RunDays(LanduseGridsFixture& f, int days) {
  int d = 0;
  for (const ModelDate& date : kalmo_test::DaysOfYear(2001)) {
    if (++d > days) break;
    for (int row = 1; row <= f.ini().nrows; ++row)
      for (int col = 1; col <= f.ini().ncols; ++col)
        f.temperature()[row][col] = Temperature(d, row, col);
    f.Step(date, 1440);
  }
}

}  // namespace

// The cells of every process hold what one process computes for them alone.
TEST(LanduseParameterGrids, OwnCellsDoNotDependOnTheProcessCount) {
  const int rank = Parallel::Rank();
  const int size = Parallel::Size();
  const int rows = static_cast<int>(kZones.size());
  LanduseGridsFixture serial(kTable, kZones, kElevation, {kLayer1, kLayer2});
  LanduseGridsFixture divided(kTable, kZones, kElevation, {kLayer1, kLayer2});
  // Rows divided in order; the last own row of process 0 goes half to
  // process 1 when there is one.
  auto firstRow = [&](int p) { return 1 + p * rows / size; };
  Rows owners = divided.Fill(0);
  for (int p = 0; p < size; ++p)
    for (int row = firstRow(p); row < firstRow(p + 1); ++row)
      for (double& owner : owners[static_cast<std::size_t>(row - 1)]) owner = p;
  if (size > 1) owners[static_cast<std::size_t>(firstRow(1) - 2)][2] = 1;
  divided.Register("MPIRegions", owners);
  defaultini& d = divided.ini();
  d.processNumber = rank;
  d.processCount = size;
  d.firstOwnRow = firstRow(rank);
  d.lastOwnRow = firstRow(rank + 1) - 1;
  if (rank == 1) d.firstOwnRow -= 1;

  ASSERT_EQ(serial.Generate(), 0) << serial.console();
  ASSERT_EQ(divided.Generate(), 0) << divided.console();
  RunDays(serial, 200);
  RunDays(divided, 200);

  std::vector<std::string> names = {"SurfaceEvaporationResistance", "albedo", "TemperatureAVG",
                                    "TemperatureMOVAVG7", "StartDayOfLeaveFall"};
  for (const char* base :
       {"root_depth", "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
        "SurfaceIntercepResistance", "RoughnessLength", "VegetationStart", "VegetationStop",
        "VegetationDuration", "SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits",
        "FStar_ForcingThreshold"})
    for (int k : {1, 2}) names.push_back(base + std::to_string(k));
  int compared = 0;
  for (int row = d.firstOwnRow; row <= d.lastOwnRow; ++row) {
    for (int col = 1; col <= d.ncols; ++col) {
      if (static_cast<int>(
              owners[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)]) != rank)
        continue;
      ++compared;
      for (const std::string& name : names)
        ASSERT_EQ(divided.At(name, row, col), serial.At(name, row, col))
            << name << " " << row << " " << col;
      for (auto [stack, levels] :
           {std::pair{"MultipleStartTimes1", 6}, std::pair{"MultipleStartTimes2", 6},
            std::pair{"TemperatureMOVAVG7", 7}})
        for (int level = 0; level <= levels; ++level)
          ASSERT_EQ(divided.FindStack(stack)[row][col][level],
                    serial.FindStack(stack)[row][col][level])
              << stack << " " << row << " " << col << " " << level;
    }
  }
  EXPECT_GT(compared, 0);
  // A started vegetation and a leaf fall somewhere, so that the phenology ran.
  EXPECT_GT(serial.At("Pheno_start2", 2, 1), 0);
}
