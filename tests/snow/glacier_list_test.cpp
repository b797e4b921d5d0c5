// Dynamic glaciers on whole grids: the list, bands, measurement, growth and
// the yearly geometry update, against hand values.
#include "snow/glacier_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kalmo_test::ThrownCode;

// Grids() passes this value on as the list's nodata, so a cell that still holds it in codes or
// fraction counts as one that no glacier has touched.
constexpr double kNodata = -9999;

// A grid of rows and columns 0..n held by the test.
struct Field {
  std::vector<std::vector<double>> cells;
  // These point into the buffers of cells, so cells must not be resized after construction, and a
  // copied Field would still point into its source.
  std::vector<double*> rows;
  // One extra row and column let the tests count from 1; index 0 exists, also holds the start
  // value, and is skipped by the loops.
  Field(int nrows, int ncols, double value)
      : cells(static_cast<std::size_t>(nrows) + 1,
              std::vector<double>(static_cast<std::size_t>(ncols) + 1, value)) {
    for (auto& row : cells) rows.push_back(row.data());
  }
  Grid grid() { return rows.data(); }
  double& operator()(int r, int c) {
    return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  }
};

// A stack of levels 0..levels for every cell.
struct Layers {
  std::vector<std::vector<std::vector<double>>> cells;
  // The middle tier of the triple pointer: for each row, one pointer per cell to the levels of
  // that cell.
  std::vector<std::vector<double*>> columns;
  std::vector<double**> rows;
  Layers(int nrows, int ncols, int levels, double value)
      : cells(static_cast<std::size_t>(nrows) + 1,
              std::vector<std::vector<double>>(
                  static_cast<std::size_t>(ncols) + 1,
                  std::vector<double>(static_cast<std::size_t>(levels) + 1, value))) {
    for (auto& row : cells) {
      columns.emplace_back();
      for (auto& cell : row) columns.back().push_back(cell.data());
    }
    // Row pointers are taken only after every column list is full, since push_back can move the
    // buffer of a list that is still growing.
    for (auto& c : columns) rows.push_back(c.data());
  }
  Stack stack() { return rows.data(); }
};

// A basin of one subbasin code per column block, elevation rising with the
// row, no glacier.
struct Basin {
  int nrows, ncols;
  Field fraction, codes, codesOld, fractionOld, balance, oldBalance, firnWater, elevation,
      subbasins;
  Layers firn;
  std::vector<RowExtent> extents;
  GlacierSettings settings;
  kalmo_test::CapturedLog log;

  // A new basin has no glacier: codes and fraction are nodata, while last year's fraction and the
  // balances are 0. With the default cell size of 50 a cell covers 0.0025 km2.
  Basin(int rows, int cols, double cellsize = 50)
      : nrows(rows),
        ncols(cols),
        fraction(rows, cols, kNodata),
        codes(rows, cols, kNodata),
        codesOld(rows, cols, kNodata),
        fractionOld(rows, cols, 0),
        balance(rows, cols, 0),
        oldBalance(rows, cols, 0),
        firnWater(rows, cols, 0),
        elevation(rows, cols, 0),
        subbasins(rows, cols, 1),
        firn(rows, cols, 2, 0),
        extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}),
        cellsize_(cellsize) {
    // Row 1 is the highest at 2990 m and each further row lies 10 m lower, so row 8 is at 2920 m.
    // The band limits expected in the tests follow from this.
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) elevation(r, c) = 3000 - 10 * r;
    settings.method = 11;
    // Volume is 28.5 x area^1.36. The tests write both numbers out again in their expected values,
    // so a change here has to be made there too.
    settings.VAscaling = 28.5;
    settings.VAexponent = 1.36;
    settings.numElevBands = 3;
    settings.extraWeightFactorBand0 = 0;
    // Has to agree with the two levels that the constructor gives to firn above.
    settings.firn_levels = 2;
  }
  // The returned struct holds pointers, not copies: the list writes into this basin's fields,
  // where the tests read the results, so the basin must outlive the list.
  GlacierGrids Grids() {
    GlacierGrids g;
    g.fraction = fraction.grid();
    g.codes = codes.grid();
    g.codesOld = codesOld.grid();
    g.fractionOld = fractionOld.grid();
    g.massBalance = balance.grid();
    g.oldMassBalance = oldBalance.grid();
    g.firnWater = firnWater.grid();
    g.elevation = elevation.grid();
    g.subbasins = subbasins.grid();
    g.firn = firn.stack();
    g.rowExtent = extents.data();
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = kNodata;
    g.cellsize = cellsize_;
    return g;
  }
  // Bounds are inclusive. Only the present fraction and code are set; a test that needs last
  // year's state or a balance fills codesOld, fractionOld and balance itself.
  void Glacier(int code, int r0, int r1, int c0, int c1, double f = 1) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        fraction(r, c) = f;
        codes(r, c) = code;
      }
  }
  // Square metres to km2, the unit of the areas in the glacier records.
  double CellArea() const { return cellsize_ * cellsize_ / 1e6; }

 private:
  double cellsize_;
};

TEST(WarmStartGlaciers, ListStartsWithTheSmallestAreaAndItsVolume) {
  Basin b(10, 10);
  b.Glacier(5, 1, 1, 1, 2);   // 0.005 km2
  b.Glacier(7, 5, 8, 3, 10);  // 32 cells: 0.08 km2
  GlacierList list(b.Grids(), b.settings, b.log.log());
  list.Build();
  ASSERT_EQ(list.Records().size(), 2u);
  const GlacierRecord& small = list.Records()[0];
  EXPECT_EQ(small.code, 5);
  EXPECT_EQ(small.cellCount, 2);
  // The two cells cover only 0.005 km2, yet the record holds 0.01: a smaller glacier is raised to
  // that area, and its volume follows from the raised value.
  EXPECT_DOUBLE_EQ(small.area, 0.01);
  EXPECT_DOUBLE_EQ(small.volume, 28.5 * std::pow(0.01, 1.36));
  EXPECT_DOUBLE_EQ(small.oldArea, 0.0543);
  EXPECT_DOUBLE_EQ(small.oldVolume, 28.5 * std::pow(0.0543, 1.36));
  const GlacierRecord& large = list.Records()[1];
  EXPECT_DOUBLE_EQ(large.area, 0.08);
  EXPECT_NEAR(large.oldArea, 0.08, 1e-15);
  EXPECT_DOUBLE_EQ(large.minElevation, 2920);
  EXPECT_DOUBLE_EQ(large.maxElevation, 2950);
  ASSERT_EQ(large.bands.size(), 3u);
  // Rows 8 to 5 span 2920 to 2950 m, so three bands are 10 m wide each and the second starts at
  // 2930.
  EXPECT_DOUBLE_EQ(large.bands[1].lower, 2930);
  // Inner cells of a full glacier stay out of the bands; the grid's edge
  // makes no margin: rows 6-7 of columns 4-10 are inner.
  EXPECT_EQ(large.assignedCells, 32 - 14);
}

// Both cells carry code 5, but the lower one is moved to subbasin 2. The message must name the
// subbasin found first and the cell that disagrees with it.
TEST(WarmStartGlaciers, AGlacierInTwoSubbasinsStopsWith84) {
  Basin b(4, 4);
  b.Glacier(5, 1, 2, 1, 1);
  b.subbasins(2, 1) = 2;
  GlacierList list(b.Grids(), b.settings, b.log.log());
  EXPECT_EQ(ThrownCode([&] { list.Build(); }), 84);
  EXPECT_NE(b.log.console().find("glacier 5 is located in more than one subbasin:\nFirst cell was "
                                 "found in subbasin 1,\nwhereas the cell in row 2 and col 1 "
                                 "belongs to subbasin 2."),
            std::string::npos)
      << b.log.console();
}

TEST(WarmStartGlaciers, BandsOfWidthZeroTakeCellsAtTheirEnds) {
  Basin b(4, 4);
  b.Glacier(5, 2, 2, 1, 4, 0.5);
  for (int c = 1; c <= 4; ++c) b.elevation(2, c) = 2500;
  GlacierList list(b.Grids(), b.settings, b.log.log());
  list.Build();
  GlacierRecord& g = *list.Find(5);
  EXPECT_EQ(g.bands[0].width, 0);
  EXPECT_EQ(g.bands[0].cellCount, 4);
  // With all cells at 2500 m the bands have no width to divide by, so a cell above goes to the top
  // band and one below to the lowest; the middle band stays empty.
  g.AddCellToBand({1, 1}, 2600);
  g.AddCellToBand({3, 1}, 2400);
  EXPECT_EQ(g.bands[0].cellCount, 5);
  EXPECT_EQ(g.bands[1].cellCount, 0);
  EXPECT_EQ(g.bands[2].cellCount, 1);
}

TEST(WarmStartGlaciers, ACellOfCodeMinusOneJoinsTheFirstNeighbourInOrder) {
  Basin b(5, 5);
  b.Glacier(5, 3, 3, 4, 5);  // right of (3, 3)
  b.Glacier(7, 4, 5, 3, 3);  // below it
  b.codes(3, 3) = -1;
  b.codes(1, 1) = -1;  // no glacier near: founds glacier 8
  GlacierList list(b.Grids(), b.settings, b.log.log());
  list.Build();
  // Clears what Build measured, so that the counts below come from MeasureGlaciers alone.
  // Records() gives const access, hence the cast.
  for (const GlacierRecord& r : list.Records()) const_cast<GlacierRecord&>(r).ResetMeasure();
  list.MeasureGlaciers(-1, false);
  EXPECT_EQ(b.codes(3, 3), 5);
  // The joining cell starts with a quarter cover, which with the two full cells makes the 2.25
  // cell areas checked below.
  EXPECT_EQ(b.fraction(3, 3), 0.25);
  EXPECT_EQ(b.codesOld(3, 3), 5);
  // The new code is one above the highest in use, 7.
  EXPECT_EQ(b.codes(1, 1), 8);
  ASSERT_NE(list.Find(8), nullptr);
  EXPECT_EQ(list.Find(5)->cellCount, 3);
  EXPECT_DOUBLE_EQ(list.Find(5)->area, b.CellArea() * 2.25);
}

TEST(WarmStartGlaciers, GrowthCopiesTheFirnAndKeepsLevelZeroTheSum) {
  Basin b(4, 4);
  b.Glacier(5, 2, 3, 2, 3);
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 3; ++c) {
      b.firnWater(r, c) = 30;
      b.firn.cells[r][c] = {30, 10, 20};
    }
  // Every free cell has code 0 and fraction 0: scans 1 and 3 find none
  // (firn on the neighbours), scan 2 takes them.
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c)
      if (b.codes(r, c) == kNodata) {
        b.codes(r, c) = 0;
        b.fraction(r, c) = 0;
      }
  GlacierList list(b.Grids(), b.settings, b.log.log());
  list.Build();
  list.AddGlacierCells(5);
  EXPECT_EQ(b.codes(1, 2), 5);
  EXPECT_EQ(b.codes(1, 1), 0);  // no side neighbour on the glacier
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      if (b.codes(r, c) != 5) continue;
      const auto& levels = b.firn.cells[r][c];
      EXPECT_EQ(levels[0], levels[1] + levels[2]) << r << "," << c;
      EXPECT_EQ(b.firnWater(r, c), levels[0]);
    }
  // Level 1 is not the neighbour's 10: its total of 30 shared evenly over two levels gives 15
  // each, which also keeps level 0 at 30.
  EXPECT_EQ(b.firn.cells[1][2][1], 15);
  // The 2 x 2 block has eight side neighbours, two on each side; the four corners of the grid
  // touch it only diagonally.
  EXPECT_EQ(list.Find(5)->assignedCells, 8);
}

// The update's measured area follows the volume, within one cell, or the
// WARNING of too many passes was logged.
void ExpectAreaFollowsVolume(Basin& b, GlacierList& list) {
  for (const GlacierRecord& r : list.Records()) {
    double area = 0;
    for (int row = 1; row <= b.nrows; ++row)
      for (int c = 1; c <= b.ncols; ++c)
        if (b.codes(row, c) == r.code && b.fraction(row, c) > 0)
          area += b.fraction(row, c) * b.CellArea();
    // The volume relation solved for the area: (V / 28.5)^(1 / 1.36).
    const double expected = std::pow(r.volume / 28.5, 1 / 1.36);
    const bool warned = b.log.console().find("too many iterations") != std::string::npos;
    // After the warning nothing is compared, so a caller that needs the area checked must also
    // test that the warning is absent.
    if (!warned) {
      EXPECT_NEAR(area, expected, b.CellArea()) << r.code;
    }
  }
}

TEST(WarmStartGlaciers, UpdateTurnsTheBalanceIntoVolumeAndArea) {
  struct Case {
    double balance;  // mm over the year on every glacier cell
    int extra;
  };
  for (const Case k : {Case{-3000, 0}, Case{-3000, 2}, Case{2500, 0}, Case{0, 1}}) {
    Basin b(20, 20);
    b.settings.extraWeightFactorBand0 = k.extra;
    b.Glacier(5, 5, 14, 5, 14);  // 100 cells, 0.25 km2
    for (int r = 5; r <= 14; ++r)
      for (int c = 5; c <= 14; ++c) {
        // Last year's code and fraction equal the present ones, so the balance applies to 100
        // whole cells.
        b.balance(r, c) = k.balance;
        b.codesOld(r, c) = 5;
        b.fractionOld(r, c) = 1;
      }
    GlacierList list(b.Grids(), b.settings, b.log.log());
    list.Build();
    // Read before the update, which overwrites oldVolume with the new volume.
    const double v0 = list.Records()[0].oldVolume;
    list.UpdateGlacierGeometry();
    const GlacierRecord& g = list.Records()[0];
    // 100 cells x 2500 m2 x balance / 0.85.
    EXPECT_NEAR(g.volume, v0 + 100 * 2500 * k.balance / 0.85 / 1000 / 1e6, 1e-12) << k.balance;
    EXPECT_EQ(g.oldArea, g.area);
    EXPECT_EQ(g.oldVolume, g.volume);
    ExpectAreaFollowsVolume(b, list);
    EXPECT_EQ(b.log.console().find("too many iterations"), std::string::npos) << k.balance;
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 20; ++c) {
        // Cells that were never glacier may still hold nodata, which counts as 0 here; the upper
        // bound needs no such exception.
        EXPECT_GE(b.fraction(r, c) == kNodata ? 0 : b.fraction(r, c), 0);
        EXPECT_LE(b.fraction(r, c), 1);
        // A cell the glacier has given up must end with fraction 0, not nodata.
        if (b.codes(r, c) == -9999 && b.codesOld(r, c) == 5) {
          EXPECT_EQ(b.fraction(r, c), 0);
        }
      }
  }
}

TEST(WarmStartGlaciers, BandsTakeThreeTwoAndOneStepsForThreeBands) {
  for (int extra : {0, 1}) {
    // Rows 1..9 at 2990..2910 m, half covered: band 0 holds rows 7-9, band 1
    // rows 4-6, band 2 rows 1-3.
    Basin b(9, 3, 100);
    b.settings.extraWeightFactorBand0 = extra;
    b.Glacier(5, 1, 9, 1, 3, 0.5);
    GlacierList list(b.Grids(), b.settings, b.log.log());
    list.Build();
    GlacierRecord& g = *list.Find(5);
    ASSERT_EQ(g.bands[0].cellCount, 9);
    double rest = 0;
    for (int k = 0; k < 3; ++k) rest += list.ChangeBands(g, k, 0.01);
    // At half cover even the largest step, 0.06, fits into a cell, so no band hands back a
    // remainder.
    EXPECT_NEAR(rest, 0, 1e-15);
    EXPECT_NEAR(b.fraction(1, 1), 0.51, 1e-15);
    EXPECT_NEAR(b.fraction(5, 2), 0.52, 1e-15);
    // Band k moves by (3 - k) steps of 0.01, and the lowest band is multiplied again by 1 + extra:
    // 0.03 without the extra weight, 0.06 with extra = 1.
    EXPECT_NEAR(b.fraction(9, 3), 0.5 + 0.03 * (1 + extra), 1e-15);
  }
}

TEST(WarmStartGlaciers, BalanceOfLostAreaGoesToTheRemainingCells) {
  Basin b(3, 3);
  b.Glacier(5, 1, 1, 1, 3);
  for (int c = 1; c <= 3; ++c) {
    b.codesOld(1, c) = 5;
    b.fractionOld(1, c) = 1;
    b.balance(1, c) = -100;
  }
  // The third cell left the glacier, the second lost half of its fraction.
  b.codes(1, 3) = -9999;
  b.fraction(1, 3) = 0;
  b.fraction(1, 2) = 0.5;
  GlacierList list(b.Grids(), b.settings, b.log.log());
  list.Build();
  list.ResetGlacierBalanceSums(-1);
  // Lost: 1 x -100 (code changed) + 0.5 x -100; remaining fraction 1.5.
  EXPECT_DOUBLE_EQ(list.Find(5)->meanBalance, -150 / 1.5);
  // The mean of -100 is added to the cell's own -100. The total is kept: 3 x -100 before equals
  // 1.5 x -200 after.
  EXPECT_DOUBLE_EQ(b.balance(1, 1), -200);
  EXPECT_DOUBLE_EQ(b.balance(1, 2), -200);
  // The cell that left the glacier keeps its old balance, as the list no longer spreads anything
  // onto it.
  EXPECT_DOUBLE_EQ(b.balance(1, 3), -100);
}

TEST(WarmStartGlaciers, ScansLimitedToEachGlacierGiveTheSameUpdate) {
  // Held by pointer so that both basins outlive the loop and can be compared after it.
  std::vector<std::unique_ptr<Basin>> basins;
  for (bool boxes : {true, false}) {
    basins.push_back(std::make_unique<Basin>(30, 30));
    Basin& b = *basins.back();
    // Growing and shrinking glaciers side by side, one partly covered.
    b.Glacier(1, 3, 8, 3, 8);
    b.Glacier(2, 3, 8, 10, 14, 0.7);
    b.Glacier(3, 15, 25, 5, 12);
    b.Glacier(4, 15, 20, 14, 16);
    for (int r = 1; r <= 30; ++r)
      for (int c = 1; c <= 30; ++c) {
        if (b.codes(r, c) == kNodata) continue;
        const int code = static_cast<int>(b.codes(r, c));
        // Even codes grow and odd ones shrink. Glaciers 1 and 2, and likewise 3 and 4, are one
        // free column apart, so a growing glacier soon meets its neighbour.
        b.balance(r, c) = code % 2 == 0 ? 4000 : -2500;
        b.codesOld(r, c) = code;
        b.fractionOld(r, c) = b.fraction(r, c);
      }
    GlacierList list(b.Grids(), b.settings, b.log.log());
    list.UseBoxes(boxes);
    list.Build();
    list.UpdateGlacierGeometry();
    list.ResetGlacierBalanceSums(-1);
  }
  Basin &a = *basins[0], &b = *basins[1];
  int changed = 0;
  for (int r = 1; r <= 30; ++r)
    for (int c = 1; c <= 30; ++c) {
      // Exact equality is intended: limiting the scans may save work but must not alter a single
      // bit of the result.
      EXPECT_EQ(a.fraction(r, c), b.fraction(r, c)) << r << "," << c;
      EXPECT_EQ(a.codes(r, c), b.codes(r, c)) << r << "," << c;
      EXPECT_EQ(a.balance(r, c), b.balance(r, c)) << r << "," << c;
      changed += a.fraction(r, c) != a.fractionOld(r, c) ? 1 : 0;
    }
  EXPECT_GT(changed, 20);
  EXPECT_EQ(a.log.console(), b.log.console());
}

}  // namespace
