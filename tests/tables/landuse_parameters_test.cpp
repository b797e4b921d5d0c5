/*
 * Checks how a land use record turns lists of values at fixpoint days into one value for a day, a
 * cell and an altitude. Record writes a block from a few lists, has it parsed and keeps the log,
 * so that tests can compare results as well as thrown codes and their messages. Cell supplies
 * per-cell start days and a forcing sum through pointer arrays that the record reads, so a test
 * attaches the cell first and can then change its numbers between queries. Most expected values
 * are linear interpolations written out as fractions, and the last test compares a parallel run
 * with a serial one.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tables/landuse_record.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

// A coverage of 0.5 at each fixpoint of julDays: a share, whatever the
// values of the other lists.
std::string Shares(const std::string& julDays) {
  // Only the number of entries counts: "30 200 300" gives three shares, so the coverage list is as
  // long as the list of days.
  std::istringstream days(julDays);
  std::string day, shares;
  while (days >> day) shares += "0.5 ";
  return shares;
}

// A record of a block whose lists all hold the values given for LAI but
// the coverage, a share.
struct Record {
  // Declared ahead of the record, so the log exists when the constructor parses the block and
  // outlives the record.
  kalmo_test::CapturedLog captured;
  LanduseRecord record;
  // The keyword goes into the block text and also to ParseBlock as the method. Extra keys are
  // placed just before the closing brace, and callers end each entry with a semicolon.
  Record(const std::string& keyword, const std::string& julDays, const std::string& lai,
         const std::string& altDep, const std::string& keys = "") {
    record.ParseBlock(captured.log(),
                      "1 use { method = " + keyword +
                          "; RootDist = 1; TReduWet = 1; HReduDry = 1;"
                          " JulDays = " +
                          julDays + "; Albedo = " + lai + "; rsc = " + lai + "; LAI = " + lai +
                          "; Z0 = " + lai + "; VCF = " + Shares(julDays) + "; RootDepth = " + lai +
                          "; AltDep = " + altDep + "; n-factor = " + lai + "; " + keys + " }",
                      keyword);
  }
  DiagnosticsLog& log() { return captured.log(); }
  // At the default of 400 m the correction AltDep x (altitude - 400) is zero, so the fixpoints
  // stay on their listed days. Layer, row and column 1 are the cell that Cell fills.
  double Lai(int day, double altitude = 400) {
    return record.LeafAreaIndexOnDay(log(), day, 1, 1, 1, altitude);
  }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

// Per-cell arrays of one cell (layer 1, row 1, column 1).
struct Cell {
  // Indices start at 1, hence the null entries at 0. The chain startLayers[1][1][1][k] ends at
  // startTimes[k], the day on which the cell reached fixpoint k. The pointers refer to members of
  // this object, so a copied Cell would still point into the original.
  std::vector<double> startTimes;
  double* startColumns[2] = {nullptr, nullptr};
  double** startRows[2] = {nullptr, startColumns};
  Stack startLayers[2] = {nullptr, startRows};
  double values[2][2] = {};  // [array][column]: Pheno_start, SumOfForcingUnits
  double* rows[2][2] = {{nullptr, values[0]}, {nullptr, values[1]}};
  Grid layers[2][2] = {{nullptr, rows[0]}, {nullptr, rows[1]}};
  double& phenoStart() { return values[0][1]; }
  double& forcingSum() { return values[1][1]; }
  void AttachStart(LanduseRecord& record) { record.SetPhenoStartLink(layers[0]); }
  // Can be called again to give the cell a new history. The move can bring another buffer, so
  // startColumns[1] must be renewed or the chain would lead to freed memory. The count passed
  // leaves out element 0: six entries give 5.
  void AttachStartTimes(LanduseRecord& record, std::vector<double> times) {
    startTimes = std::move(times);
    startColumns[1] = startTimes.data();
    record.SetMultipleStartTimesLink(startLayers, static_cast<int>(startTimes.size()) - 1);
    record.SetSumOfForcingUnitsLink(layers[1]);
  }
};

}  // namespace

// The cases around 1 March fix the leap year rule: 1900 and 2100 have no 29 February, so 1 March
// is day 60, while in 2004 it is day 61. A day beyond the end of its month is refused with code
// 150.
TEST(LanduseParameters, DayOfYear) {
  struct Case {
    int day, month, year, expected;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 2001, 1},
                                         {29, 2, 2000, 60},
                                         {1, 3, 1900, 60},
                                         {1, 3, 2100, 60},
                                         {1, 3, 2004, 61},
                                         {31, 12, 2001, 365},
                                         {31, 12, 2000, 366}}) {
    EXPECT_EQ(LanduseRecord::DayOfYear(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
  }
  EXPECT_EQ(ThrownCode([] { LanduseRecord::DayOfYear(32, 12, 2000); }), 150);
}

TEST(LanduseParameters, InterpolationBetweenFixpointsWrapsRoundTheYear) {
  Record r("VariableDayCount", "30 200 300", "1 4 2", "0 0 0");
  EXPECT_DOUBLE_EQ(r.Lai(30), 1);
  // Day 115 is 85 of the 170 days from 30 to 200, halfway between 1 and 4.
  EXPECT_DOUBLE_EQ(r.Lai(115), 2.5);
  EXPECT_DOUBLE_EQ(r.Lai(200), 4);
  // Before the first and after the last fixpoint: between (300 - 366, 2) and (30, 1).
  EXPECT_DOUBLE_EQ(r.Lai(10), (2.0 * 20 + 1.0 * 76) / 96);
  // After the last fixpoint the next one is 30 + 366 = 396. Day 350 is 50 days past 300 and 46
  // before 396, and each value is weighted by the distance to the other fixpoint.
  EXPECT_DOUBLE_EQ(r.Lai(350), (2.0 * 46 + 1.0 * 50) / 96);
  // Day 366 takes the place of day 0, so the step to day 1 is a single day of the 96-day interval,
  // with no jump at the turn of the year.
  EXPECT_NEAR(r.Lai(366) - r.Lai(1), 1.0 / 96, 1e-12);
  // Every list follows the same scheme.
  DiagnosticsLog& log = r.log();
  // 25 April 2001 is day 31 + 28 + 31 + 25 = 115, so the date form must agree with the day form.
  EXPECT_DOUBLE_EQ(r.record.AlbedoOnDate(log, 25, 4, 2001, 1, 1, 1, 400), 2.5);
  EXPECT_DOUBLE_EQ(r.record.RootDepthOnDay(log, 115, 1, 1, 1, 400), 2.5);
  EXPECT_DOUBLE_EQ(r.record.SurfaceCanopyResistanceOnDay(log, 115, 1, 1, 1, 400), 2.5);
  // The block has no list for the next three quantities, and the expected results are the
  // constants 20, 200 and 0.01.
  EXPECT_DOUBLE_EQ(r.record.SurfaceIntercepResistanceOnDay(log, 115, 1, 1, 1, 400), 20);
  EXPECT_DOUBLE_EQ(r.record.SurfaceEvaporationResistanceOnDate(log, 1, 1, 2001, 1, 1, 1, 400), 200);
  EXPECT_DOUBLE_EQ(r.record.ResidueCoverageOnDay(log, 115, 1, 1, 1, 400), 0.01);
}

TEST(LanduseParameters, AltitudeShiftsTheFixpoints) {
  // At 500 m each fixpoint moves by 0.1 x 100 = 10 days to 110, 210 and 310, so day 160 is halfway
  // through the first interval.
  Record up("VariableDayCount", "100 200 300", "1 2 3", "0.1 0.1 0.1");
  EXPECT_DOUBLE_EQ(up.Lai(110, 500), 1);
  EXPECT_DOUBLE_EQ(up.Lai(160, 500), 1.5);
  std::array<int, 4> shifted{};
  // The result 2 is the fixpoint that closes the interval from 110 to 210. Element 0 of the array
  // is the last listed day less 366, here without the altitude shift.
  EXPECT_EQ(up.record.FindFixpointInterval(up.log(), 160, -1, 500, shifted), 2);
  EXPECT_EQ(shifted, (std::array<int, 4>{300 - 366, 110, 210, 310}));
  // -0.4 days truncate to none.
  Record down("VariableDayCount", "100 200 300", "1 2 3", "-0.04 -0.04 -0.04");
  EXPECT_DOUBLE_EQ(down.Lai(100, 410), 1);
  // 25 m x -0.04 gives -1, so the interval runs from 99 to 199 and day 100 is one hundredth of the
  // way along.
  EXPECT_DOUBLE_EQ(down.Lai(100, 400 + 25), 1 + 1.0 / 100);  // shifted by -1 day
}

TEST(LanduseParameters, ShiftOutOfTheYearIsError152) {
  Record late("VariableDayCount", "100 200 360", "1 2 3", "0 0 0.1");
  // 360 + 0.1 x 60 = 366 is accepted, and ten metres higher the same fixpoint lands on 367. The
  // query for day 100 is refused too, although that fixpoint is far from the day asked for.
  EXPECT_DOUBLE_EQ(late.Lai(366, 460), 3);  // 366 is still a day
  EXPECT_EQ(ThrownCode([&] { late.Lai(100, 470); }), 152);
  EXPECT_TRUE(late.Logged(
      "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix point 3 "
      "(JD should be between 1 and 366)"));
  // A day the table accepts leaves the year at some elevations only: the
  // refusal says how the day came about.
  EXPECT_TRUE(late.Logged(
      "(JD should be between 1 and 366)\nland use 1 (use), fixpoint 3: JulDays entry 3 (360) "
      "+ trunc(AltDep entry 3 (0.1) x (470 m - 400 m)) at the elevation 470 m; every fixpoint "
      "day, moved by the altitude of each cell of the land use, must lie in -1 to 366"))
      << late.captured.console();
  Record below("VariableDayCount", "-366 200 300", "1 2 3", "0 0 0");
  EXPECT_EQ(ThrownCode([&] { below.Lai(100); }), 152);
  EXPECT_TRUE(
      below.Logged("Julian day of -366 for fix point 1 (JD should be between 1 and "
                   "366)\nland use 1 (use), fixpoint 1: JulDays entry 1 (-366) + "
                   "trunc(AltDep entry 1 (0) x (400 m - 400 m))"))
      << below.captured.console();
  Record early("VariableDayCount", "5 200 300", "1 2 3", "0.1 0 0");
  // 5 + 0.1 x (340 - 400) = -1 is the lowest day allowed. At 330 m the shift is -7 and the day -2,
  // which is refused.
  EXPECT_NO_THROW(early.Lai(100, 340));  // -1 is accepted
  EXPECT_EQ(
      ThrownCode([&] { early.record.RootDepthOnDate(early.log(), 3, 2, 2001, 2, 7, 9, 330); }),
      152);
  EXPECT_TRUE(early.Logged("Julian day of -2 for fix point 1 "));
  // The message repeats the position of the query: layer 2, row 7, column 9, and 3 February as day
  // 34.
  EXPECT_TRUE(
      early.Logged("Coordinates: i=7, j=9\nLayer=2\nAltitude=330m\nJulday=34\n"
                   "Landuse Code=1\nTStart=-1"));
}

TEST(LanduseParameters, OpenFixpointHoldsTheValueUntilTheCellStarts) {
  for (const std::string keyword : {"DynamicPhenology_1", "DynamicPhenology_2"}) {
    SCOPED_TRACE(keyword);
    Record r(keyword, "1 -1 30 366", "1 2 3 4", "0 0 0 0",
             "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;"
             " DP2_t0_dorm = 1; DP2_t1_dorm = 1; DP2_T_Bf = 1; DP2_T_Bc = 1; DP2_Par_a = 1;"
             " DP2_Par_b = 1;");
    // The negative entry marks the fixpoint whose day comes from the cell. The entry after it, 30,
    // is then counted from that start and not from the beginning of the year.
    ASSERT_EQ(r.record.GetOpenFixpoint(), 2);
    // Without per-cell start the cell has none yet.
    EXPECT_DOUBLE_EQ(r.Lai(1), 1);
    EXPECT_DOUBLE_EQ(r.Lai(200), 1);
    Cell cell;
    cell.AttachStart(r.record);
    cell.phenoStart() = -1;
    EXPECT_DOUBLE_EQ(r.Lai(365), 1);
    cell.phenoStart() = 120.7;  // the start day counts whole
    // With the start on day 120 the third fixpoint falls on 150. Day 120 itself still has the
    // value 1 held before the start; after it the interpolation runs from 2 to 3, so day 135 gives
    // 2.5. Day 258 is 108 of the 216 days from 150 to 366, which gives 3.5.
    EXPECT_DOUBLE_EQ(r.Lai(100), 1);
    EXPECT_DOUBLE_EQ(r.Lai(120), 1);
    EXPECT_DOUBLE_EQ(r.Lai(135), 2.5);
    EXPECT_DOUBLE_EQ(r.Lai(150), 3);
    EXPECT_DOUBLE_EQ(r.Lai(258), 3.5);
    // A start late in the year carries the fixpoint after it past the year.
    cell.phenoStart() = 340;
    // 340 + 30 = 370 lies past the end of the year, so the query fails even though day 350 itself
    // is valid.
    EXPECT_EQ(ThrownCode([&] { r.Lai(350); }), 152);
    EXPECT_TRUE(
        r.Logged("Julian day of 370 for fix point 3 (JD should be between 1 and 366)\n"
                 "land use 1 (use), fixpoint 3: the start of vegetation (day 340) + "
                 "JulDays entry 3 (30) at the elevation 400 m"))
        << r.captured.console();
  }
}

TEST(LanduseParameters, PhenologyBlockWithoutOpenFixpointUsesItsDays) {
  // No negative fixpoint: nothing is taken for the cell's start.
  Record r("DynamicPhenology_1", "100 200 300", "1 2 3", "0 0 0",
           "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;");
  ASSERT_EQ(r.record.GetOpenFixpoint(), -1);
  Cell cell;
  cell.AttachStart(r.record);
  cell.phenoStart() = 150;
  // Day 150 is halfway between the listed days 100 and 200. The cell's start of 150 is attached
  // but has no effect.
  EXPECT_DOUBLE_EQ(r.Lai(150), 1.5);
}

TEST(LanduseParameters, ForcingDrivenFixpointFollowsTheForcingSum) {
  Record r("DynamicPhenology_3", "1 100 200 366", "1 2 3 4", "0 0 0 0",
           "DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;"
           " ForcingThreshold = 0 50 0 0;");
  Cell cell;
  // Fixpoint 1 was reached on day 1 and fixpoint 2 not yet, marked by 0. Progress towards it is
  // the forcing sum over its threshold: 25 of 50 gives 1.5 on day 60 and day 90 alike, and 40 of
  // 50 gives 1.8.
  cell.AttachStartTimes(r.record, {0, 1, 0, 0, 0, 0});
  cell.forcingSum() = 25;
  EXPECT_DOUBLE_EQ(r.Lai(60), 1.5);
  EXPECT_DOUBLE_EQ(r.Lai(90), 1.5);
  cell.forcingSum() = 40;
  EXPECT_DOUBLE_EQ(r.Lai(60), 1.8);
  // Reached on day 80: from there on the day counts.
  cell.AttachStartTimes(r.record, {50, 1, 80, 200, 366, 0});
  // Fixpoints 2 and 3 now have the days 80 and 200, so day 120 is 40 of 120 days along and the
  // forcing sum no longer matters.
  EXPECT_DOUBLE_EQ(r.Lai(120), 2 + 40.0 / 120);
  // A threshold equal to the one passed gives the earlier value.
  EXPECT_DOUBLE_EQ(r.Lai(40), 1);
}

TEST(LanduseParameters, CellHoldsTheValueBeforeAFixpointNotYetReached) {
  Record r("DynamicPhenology_3", "1 100 200 366", "1 2 3 4", "0 0 0 0",
           "DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;"
           " ForcingThreshold = 0 0 0 0;");
  Cell cell;
  // The -1 entries are fixpoints the cell has not reached. With no end to interpolate towards, the
  // value 2 stays from day 80 on, while day 40 still lies between the reached days 1 and 80.
  cell.AttachStartTimes(r.record, {0, 1, 80, -1, -1, 0});
  for (int day : {80, 120, 250, 365}) EXPECT_DOUBLE_EQ(r.Lai(day), 2) << day;
  EXPECT_DOUBLE_EQ(r.Lai(40), 1 + 39.0 / 79);
}

TEST(LanduseParameters, MonthlySchemeOfTheOneLineForm) {
  kalmo_test::CapturedLog captured;
  DiagnosticsLog& log = captured.log();
  LanduseRecord r(1);
  r.ParseOldFormatLine(log,
                       "1 grass 0.2 50 51 52 53 54 55 56 57 58 59 60 61 110 170 250 280 "
                       "1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5",
                       2);
  // The twelve values 50 to 61 belong to the 15th of each month, so 15 March, which is day 74,
  // returns the third one unchanged.
  EXPECT_DOUBLE_EQ(r.SurfaceCanopyResistanceOnDate(log, 15, 3, 2001, 1, 1, 1, 400), 52);
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceCanopyResistance(15, 3, 2001), 52);
  EXPECT_DOUBLE_EQ(r.SurfaceCanopyResistanceOnDay(log, 74, 1, 1, 1, 400), 52);
  // Last day of February and first of March lie one day apart.
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceCanopyResistance(28, 2, 2001), 51 + 13.0 / 28);
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceCanopyResistance(1, 3, 2001), 51 + 14.0 / 28);
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceCanopyResistance(29, 2, 2000), 51 + 14.0 / 29);
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceCanopyResistance(1, 3, 2000), 51 + 15.0 / 29);
  // December and January close the year.
  EXPECT_DOUBLE_EQ(r.SurfaceEvaporationResistanceOnDate(log, 31, 12, 2001, 1, 1, 1, 400),
                   61 - 11.0 * 16 / 31);
  // From 15 December to 15 January the value falls from 61 to 50 over 31 days, and 1 January is
  // day 17 of these. Day 366 gives the same value, since the day form has no year and continues
  // into the next January.
  EXPECT_DOUBLE_EQ(r.SurfaceCanopyResistanceOnDay(log, 1, 1, 1, 1, 400), 61 - 11.0 * 17 / 31);
  EXPECT_DOUBLE_EQ(r.SurfaceCanopyResistanceOnDay(log, 366, 1, 1, 1, 400),
                   r.SurfaceCanopyResistanceOnDay(log, 1, 1, 1, 1, 400));
  EXPECT_DOUBLE_EQ(r.MonthlySurfaceIntercepResistance(3, 7, 2001), 20);
  EXPECT_EQ(ThrownCode([&] { r.MonthlySurfaceCanopyResistance(1, 13, 2001); }), 154);
  EXPECT_EQ(ThrownCode([&] { r.SurfaceCanopyResistanceOnDay(log, -3, 1, 1, 1, 400); }), 153);
  // The other lists use the fixpoints, shifted by the form's altitude dependence.
  EXPECT_DOUBLE_EQ(r.LeafAreaIndexOnDay(log, 140, 1, 1, 1, 400), 1.5);
  // A shift of five days for the 200 m above 400 puts the fixpoints 110 and 170 on 115 and 175, so
  // day 145 takes the place of day 140.
  EXPECT_DOUBLE_EQ(r.LeafAreaIndexOnDay(log, 145, 1, 1, 1, 600), 1.5);
  EXPECT_EQ(r.NFactorOnDay(log, 200), -9999.9);
}

TEST(LanduseParameters, MonthlyValuesNeedAMonthlyTable) {
  Record r("VariableDayCount", "100 200 300", "1 2 3", "0 0 0");
  // A block keeps its resistances at fixpoints, so the monthly query ends with code 155 and does
  // not fall back on them.
  EXPECT_EQ(ThrownCode([&] { r.record.MonthlySurfaceCanopyResistance(1, 5, 2001); }), 155);
}

TEST(LanduseParameters, NFactor) {
  Record r("VariableDayCount", "100 200 300", "1 2 3", "0.5 0.5 0.5");
  EXPECT_DOUBLE_EQ(r.record.NFactorOnDay(r.log(), 150), 1.5);  // no altitude shift
  // 16 December 2001 is day 350, 50 days after 300 and 116 before 100 + 366.
  EXPECT_DOUBLE_EQ(r.record.NFactorOnDate(r.log(), 16, 12, 2001, 1, 1, 1),
                   (3.0 * 116 + 1.0 * 50) / 166);
  // Methods with an open fixpoint: between the fixpoints around the open one
  // and the one after it, which have no day without a cell.
  Record open("DynamicPhenology_1", "100 -1 30 300", "1 5 6 3", "0 0 0 0",
              "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;");
  // The values 5 and 6 are left out, so day 200 is halfway from 1 on day 100 to 3 on day 300. Day
  // 50 wraps round between -66 and 100.
  EXPECT_DOUBLE_EQ(open.record.NFactorOnDay(open.log(), 200), 2);
  EXPECT_DOUBLE_EQ(open.record.NFactorOnDay(open.log(), 50), (3.0 * 50 + 1.0 * 116) / 166);
  Record last("DynamicPhenology_1", "100 200 -1 30", "1 2 5 6", "0 0 0 0",
              "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;");
  EXPECT_DOUBLE_EQ(last.record.NFactorOnDay(last.log(), 150), 1.5);
  // With the open fixpoint third, only days 100 and 200 remain, and day 300 lies between 200 and
  // 466.
  EXPECT_DOUBLE_EQ(last.record.NFactorOnDay(last.log(), 300), (2.0 * 166 + 1.0 * 100) / 266);
}

TEST(LanduseParameters, BalanceVegetationPeriod) {
  // The two keys are fixpoint numbers, not days: the period starts at fixpoint 2 (day 200) and
  // ends at fixpoint 3 (day 300).
  Record r("VariableDayCount", "100 200 300", "1 2 3", "0 0 0",
           "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;");
  auto in = [&](int day) {
    return r.record.InBalanceVegetationPeriodOnDay(r.log(), day, 1, 1, 1, 400);
  };
  auto stop = [&](int day) {
    return r.record.BalanceVegetationStopOnDay(r.log(), day, 1, 1, 1, 400);
  };
  // Inside the period the day itself comes back, otherwise -1. The start day belongs to the period
  // and the stop day does not; the stop query answers on that one day only.
  EXPECT_EQ(in(200), 200);
  EXPECT_EQ(in(150), -1);
  EXPECT_EQ(in(300), -1);
  EXPECT_EQ(stop(300), 300);
  EXPECT_EQ(stop(299), -1);
  EXPECT_EQ(r.record.BalanceVegetationStopOnDate(r.log(), 27, 10, 2001, 1, 1, 1, 400), 300);
  Record none("VariableDayCount", "100 200 300", "1 2 3", "0 0 0");
  // Without the two keys the answer is 0, which differs from the -1 for a day outside a period.
  EXPECT_EQ(none.record.InBalanceVegetationPeriodOnDate(none.log(), 1, 5, 2001, 1, 1, 1, 400), 0);
  EXPECT_EQ(none.record.BalanceVegetationStopOnDay(none.log(), 200, 1, 1, 1, 400), 0);
  // Per cell: the last fixpoint the cell has reached.
  Record cellRecord("DynamicPhenology_4", "1 100 200 366", "1 2 3 4", "0 0 0 0",
                    "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;"
                    " F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;"
                    " maxStartJDforDP1 = 1; DP4_t0_dorm = 1; DP4_t1_dorm = 1; DP4_T0 = 1;"
                    " DP4_T1 = 1; DP4_Par_a = 1; DP4_Par_b = 1; DP4_T_xylstop = 1; DP4_t_xs1 = 1;"
                    " DP4_SPSLF = 1;");
  Cell cell;
  // The cell's days 90 and 210 replace the listed 100 and 200, so the period covers days 90 to
  // 209.
  cell.AttachStartTimes(cellRecord.record, {0, 1, 90, 210, 366, 0});
  auto cellIn = [&](int day) {
    return cellRecord.record.InBalanceVegetationPeriodOnDay(cellRecord.log(), day, 1, 1, 1, 400);
  };
  EXPECT_EQ(cellIn(80), -1);
  EXPECT_EQ(cellIn(90), 90);
  EXPECT_EQ(cellIn(209), 209);
  EXPECT_EQ(cellIn(210), -1);
  EXPECT_EQ(cellRecord.record.BalanceVegetationStopOnDay(cellRecord.log(), 210, 1, 1, 1, 400), 210);
  EXPECT_DOUBLE_EQ(cellRecord.Lai(150), 2 + 60.0 / 120);
}

TEST(LanduseParameters, OneRecordAnswersManyThreadsAlike) {
  Record r("DynamicPhenology_1", "1 -1 30 200 366", "1 2 3 4 5", "0.01 0 0 0.02 0",
           "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;");
  Cell cell;
  cell.AttachStart(r.record);
  cell.phenoStart() = 110;
  const int queries = 20000;
  // Runs through all 366 days before the altitude rises by 4 m, from 300 to 496 m. The shifted
  // fixpoints stay within the year, which matters because an exception must not leave the parallel
  // loop. The factors 1 to 1000 combine four queries in one number.
  auto query = [&](int k) {
    const int day = 1 + k % 366;
    const double altitude = 300 + (k / 366) % 50 * 4.0;
    DiagnosticsLog& log = r.log();
    return r.record.LeafAreaIndexOnDay(log, day, 1, 1, 1, altitude) +
           10 * r.record.RootDepthOnDay(log, day, 1, 1, 1, altitude) +
           100 * r.record.NFactorOnDay(log, day) +
           1000 * r.record.InBalanceVegetationPeriodOnDay(log, day, 1, 1, 1, altitude);
  };
  std::vector<double> serial(queries), parallel(queries);
  for (int k = 0; k < queries; ++k) serial[k] = query(k);
  omp_set_num_threads(8);
#pragma omp parallel for schedule(dynamic, 7)
  // All threads share one record, one log and one cell, and each iteration writes only its own
  // element. Small dynamic chunks mix days and altitudes between threads, so state kept in the
  // record from one query to the next could show up as a difference. The comparison is exact.
  for (int k = 0; k < queries; ++k) parallel[k] = query(k);
  EXPECT_EQ(serial, parallel);
}
