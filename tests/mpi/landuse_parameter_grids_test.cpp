// The per-layer land-use parameter grids of a real decomposition among the
// processes of the job hold what one process computes alone: at the own
// cells after a season of daily updates, at the halo cells after the set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "framework/parallel.h"
#include "landuse_grids_fixture.h"

namespace {

using kalmo_test::LanduseGridsFixture;
using kalmo_test::Rows;

// Stands for "no value": Zone returns it outside the basin, Layer2 in its gaps, and Division
// compares the region grid with it.
constexpr double N = kNodata;

// The keys go in directly before the closing brace, so they must bring their own final semicolon,
// as kLists does.
std::string Block(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " use" + std::to_string(code) + " { method = " + method +
         "; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; " + keys + " }";
}

// Each list has five values because each JulDays list in the table has five entries; both must
// change together. The string must also stay above kTable, which copies it while the namespace's
// constants are initialised in order.
const std::string kLists =
    "LAI = 1 1 3 3 1; RootDepth = 0.2 0.2 0.9 0.9 0.2; VCF = 0.3 0.3 0.9 0.9 0.3; "
    "Z0 = 0.1 0.1 0.5 0.5 0.1; rsc = 90 90 40 40 90; Albedo = 0.2 0.2 0.15 0.15 0.2; "
    "rs_evaporation = 300 300 150 150 300; AltDep = 0.01 0 0 0.02 0;";
// Four blocks with four different methods. The layer grids hold 1 to 4, the position of a block in
// this table and not its code, so the order of the blocks decides which cells run which method.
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

// Nine rows of ten cells. The first and last rows are empty, and row 4 has a gap at columns 4 and
// 5, so a row's extent can span cells outside the basin.
const std::vector<std::string> kBasin = {
    "..........", "..1112....", ".111122...", "111..22222", "111112222.",
    ".3311222..", "..3333....", "...33.....", "..........",
};

// Rows counts from 0 while the value functions count from 1 like the model's grids, hence the
// added ones.
Rows ByCell(double (*value)(int row, int col)) {
  Rows rows(kBasin.size(), std::vector<double>(kBasin[0].size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      rows[r][c] = value(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
  return rows;
}

// Takes row and column from 1; Zone(3, 6) reads the sixth character of the third string, a '2',
// and gives 2.
double Zone(int row, int col) {
  const char code = kBasin[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
  return code == '.' ? N : code - '0';
}
// Depends on row and column alone, so every process and both fixtures get the same heights: 400 to
// 770 in steps of 37.
double Elevation(int row, int col) { return 400 + 37 * ((row * 7 + col * 3) % 11); }
double Layer1(int row, int col) { return 1 + (row + col) % 4; }
// The second layer is missing wherever the row or the column is a multiple of 5, so cells with one
// layer and cells with two are both compared.
double Layer2(int row, int col) { return (row * col) % 5 == 0 ? N : 1 + (row + 2 * col) % 4; }

// A day's mean temperature that differs from cell to cell.
double Temperature(int day, int row, int col) {
  // A yearly wave, coldest at day 15, with gradients along rows and columns, so that a value taken
  // from a neighbouring cell shows. It is a pure function, which gives both runs identical input.
  return 10 - 15 * std::cos(2 * M_PI * (day - 15) / 365) + 0.7 * row - 0.4 * col +
         3 * std::sin(day * 0.9 + row);
}

// Fills the temperature of the whole grid on every process, also at cells owned by others, before
// each step uses it.
void RunDays(LanduseGridsFixture& f, int days) {
  int d = 0;
  for (const ModelDate& date : kalmo_test::DaysOfYear(2001)) {
    // Day numbers start at 1, so 320 days means that day 320 is still stepped and day 321 is not.
    if (++d > days) break;
    for (int row = 1; row <= f.ini().nrows; ++row)
      for (int col = 1; col <= f.ini().ncols; ++col)
        f.temperature()[row][col] = Temperature(d, row, col);
    f.Step(date, 1440);
  }
}

// The reader's division among the processes, as the set-up makes it.
struct Division {
  // The domain keeps pointers into this member and into extents. The Division must therefore stay
  // alive, and must not be copied or moved elsewhere, as long as the domain is used.
  CellDivision division;
  // Indexed by row from 1, with entry 0 unused; rows of other processes keep the default extent.
  std::vector<RowExtent> extents;

  // Must run before Generate, which relies on the domain filled here.
  explicit Division(defaultini& r) {
    int first = 0, last = 0;
    {
      // The speed file has to be in place when MakeMPIRegions runs; the directory object lives no
      // longer than this block.
      kalmo_test::OwnWorkingDirectory here;
      kalmo_test::WriteTextFile(here.file("MpiSpeedFactor.dat"), "1\n");
      r.MakeMPIRegions(division, first, last);
    }
    r.DomainUnderSetUp().firstOwnRow = first;
    r.DomainUnderSetUp().lastOwnRow = last;
    r.DomainUnderSetUp().haloSend = &division.haloSend;
    r.DomainUnderSetUp().haloReceive = &division.haloReceive;
    // One process has no strips to exchange, so the pointer stays null there.
    r.DomainUnderSetUp().strips = r.processCount > 1 ? &division.strips : nullptr;
    extents.assign(static_cast<std::size_t>(r.nrows) + 1, RowExtent{});
    for (int row = first; row <= last; ++row)
      for (int col = 1; col <= r.ncols; ++col) {
        // Only nodata is skipped. Cells of another process in an own row do count, so the extent
        // covers the basin's part of the row and not just the own cells.
        if (r.mpiRegions[row][col] == N) continue;
        RowExtent& e = extents[static_cast<std::size_t>(row)];
        // Columns start at 1, so 0 means that no cell was met yet. Row 4, if owned, ends as first
        // 1 and last 10 in spite of its gap.
        if (e.first == 0) e.first = col;
        e.last = col;
      }
    r.DomainUnderSetUp().rowExtent = &extents;
  }
};

// Compared at the halo cells after the set-up. The other grids, such as albedo, are compared at
// own cells only.
const std::vector<std::string> kExchanged = {"root_depth1",
                                             "vegetation_coverage_degree1",
                                             "leaf_area_index1",
                                             "SurfaceCanopyResistance1",
                                             "SurfaceIntercepResistance1",
                                             "RoughnessLength1",
                                             "root_depth2",
                                             "leaf_area_index2",
                                             "RoughnessLength2",
                                             "SurfaceEvaporationResistance"};

}  // namespace

// Every process computes the whole basin in one fixture and its share in the other, then compares
// the two exactly, with no tolerance.
TEST(LanduseParameterGrids, OneAndSeveralProcessesGiveTheSameGrids) {
  const std::vector<Rows> layers = {ByCell(Layer1), ByCell(Layer2)};
  LanduseGridsFixture serial(kTable, ByCell(Zone), ByCell(Elevation), layers);
  LanduseGridsFixture divided(kTable, ByCell(Zone), ByCell(Elevation), layers);
  // Within a job of several processes this makes the reference fixture act as a job of one; it has
  // to be set before Generate.
  serial.ini().DomainUnderSetUp().processNumber = 0;
  serial.ini().DomainUnderSetUp().processCount = 1;
  defaultini& d = divided.ini();
  Division division(d);
  const int rank = Parallel::Rank();
  ASSERT_EQ(serial.Generate(), 0) << serial.console();
  ASSERT_EQ(divided.Generate(), 0) << divided.console();

  // The halo cells hold the neighbours' values of the exchanged grids.
  int halo = 0;
  // No day has run yet, so these values can only stem from the set-up.
  for (const HaloDescriptor& h : division.division.haloReceive)
    for (int col = h.firstColumn; col < h.firstColumn + h.count; ++col, ++halo)
      for (const std::string& name : kExchanged)
        ASSERT_EQ(divided.At(name, h.row, col), serial.At(name, h.row, col))
            << name << " " << h.row << " " << col;
  // Guards against a loop that compared nothing; a single process rightly has no halo.
  if (Parallel::Size() > 1) {
    EXPECT_GT(halo, 0);
  }

  RunDays(serial, 320);
  RunDays(divided, 320);
  std::vector<std::string> names = {"SurfaceEvaporationResistance", "albedo", "TemperatureAVG",
                                    "TemperatureMOVAVG7", "StartDayOfLeaveFall"};
  // Each base name occurs once per layer, so 13 names give 26 grids.
  for (const char* base :
       {"root_depth", "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
        "SurfaceIntercepResistance", "RoughnessLength", "VegetationStart", "VegetationStop",
        "VegetationDuration", "SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits",
        "FStar_ForcingThreshold"})
    for (int k : {1, 2}) names.push_back(base + std::to_string(k));
  int own = 0;
  for (int row = d.firstOwnRow; row <= d.lastOwnRow; ++row)
    for (int col = 1; col <= d.ncols; ++col) {
      // The own rows may also hold cells of a neighbouring process, so the region decides and not
      // the row range.
      if (static_cast<int>(d.mpiRegions[row][col]) != rank) continue;
      ++own;
      for (const std::string& name : names)
        ASSERT_EQ(divided.At(name, row, col), serial.At(name, row, col))
            << name << " " << row << " " << col;
      // The second number is the highest level and is itself compared: 6 means seven levels.
      for (auto [stack, levels] :
           {std::pair{"MultipleStartTimes1", 6}, std::pair{"MultipleStartTimes2", 6},
            std::pair{"TemperatureMOVAVG7", 7}})
        for (int level = 0; level <= levels; ++level)
          ASSERT_EQ(divided.FindStack(stack)[row][col][level],
                    serial.FindStack(stack)[row][col][level])
              << stack << " " << row << " " << col << " " << level;
    }
  // Shows that the loop above reached every cell assigned to this process.
  EXPECT_EQ(own, division.division.cellCounts[static_cast<std::size_t>(rank)]);
  // The phenology ran: a vegetation start of DP1 (3, 3) and a leaf fall of DP4 (2, 5).
  EXPECT_GT(serial.At("Pheno_start2", 3, 3), 0);
  // Layer1(2, 5) is 1 + 7 % 4 = 4, the DP4 block; Layer2(3, 3) is 1 + 9 % 4 = 2, the DP1 block.
  // Changing the layer formulas moves these cells.
  EXPECT_GT(serial.At("StartDayOfLeaveFall", 2, 5), 0);
}
