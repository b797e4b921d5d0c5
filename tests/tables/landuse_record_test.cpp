/*
 * Checks a land use record by itself: the values it has before parsing, what its indexed accessors
 * return inside and outside their range, and how it refuses a block with an unknown method.
 * Results for single days are not covered here.
 */
#include "tables/landuse_record.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(LanduseRecord, ConstructedValues) {
  const LanduseRecord record;
  EXPECT_EQ(record.GetMethod(), 0);
  EXPECT_EQ(record.GetFixpointCount(), 0);
  EXPECT_EQ(record.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(record.GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(record.GetJDVegetationWriteForBalance(), 0);
  EXPECT_EQ(record.GetInternalParameterBits(), 255);
  EXPECT_EQ(record.GetInternalParameterMask(), "11111111");
  EXPECT_EQ(record.GetIntercepCap(), -1);
  EXPECT_TRUE(record.JulDays.empty());
  EXPECT_EQ(record.MultipleStartTimes, nullptr);
  // Element 0 repeats December's 31 days, so the month before January can be looked up as m - 1.
  // February has 28, without the leap day.
  const int expected[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 0; m <= 12; ++m) EXPECT_EQ(LanduseRecord::DaysPerMonth[m], expected[m]);
  EXPECT_EQ(LanduseRecord(5).GetCode(), 5);
}

TEST(LanduseRecord, IndexedAccessorsStayInRange) {
  kalmo_test::CapturedLog captured;
  LanduseRecord record(3);
  record.ParseBlock(captured.log(),
                    "3 crop { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1;"
                    " JulDays = 10 200 300; Albedo = 1 2 3; rsc = 1 2 3; LAI = 1 2 3; Z0 = 1 2 3;"
                    " VCF = 0.1 0.2 0.3; RootDepth = 1 2 3; AltDep = 0.1 0.2 0.3;"
                    " useInternalParameters = 10000001; }",
                    "VariableDayCount");
  const int n = record.GetFixpointCount();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(record.GetJulDay(n), 300);
  // Index 0 is the last fixpoint a year earlier, 300 - 366 = -66. Other indices outside 1 to n
  // give -1.
  EXPECT_EQ(record.GetJulDay(0), 300 - 366);
  EXPECT_EQ(record.GetJulDay(n + 1), -1);
  EXPECT_EQ(record.GetJulDay(-1), -1);
  EXPECT_EQ(record.GetAltDep(1), 0.1);
  EXPECT_EQ(record.GetAltDep(n + 1), 0.0);
  EXPECT_EQ(record.GetForcingThreshold(1), -1.0);
  // The mask is read as binary: 10000001 is 128 + 1 = 129. The test of a bit returns the bit's own
  // value, not 1.
  EXPECT_EQ(record.GetInternalParameterBits(), 129);
  EXPECT_EQ(record.TestInternalParameter(128), 128);
  EXPECT_EQ(record.TestInternalParameter(64), 0);
}

TEST(LanduseRecord, UnknownBlockMethodIsRefused) {
  kalmo_test::CapturedLog captured;
  LanduseRecord record(2);
  try {
    record.ParseBlock(captured.log(), "2 x { method = Seasonal; }", "Seasonal");
    FAIL() << "no error";
  } catch (int code) {
    // The code is thrown as a plain int, and the log must quote the refused block.
    EXPECT_EQ(code, 29);
  }
  EXPECT_NE(captured.console().find("landuse table method unknown 2 x { method = Seasonal; }"),
            std::string::npos);
}
