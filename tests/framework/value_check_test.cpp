// The checks a reader holds a value to: the write codes of the outputs
// (each digit names an output) and the statistics codes (type x 1000 +
// steps a row), whose texts the refusals and the reference give.
#include "framework/value_check.h"

#include <gtest/gtest.h>

TEST(ValueCheck, WriteCodesAreFourDigitsOfTheDocumentedSet) {
  const ValueCheck check = ValueCheck::WriteCode();
  // Every digit at its largest, and the codes of the example.
  for (double code : {0.0, 3.0, 8.0, 10.0, 13.0, 50.0, 53.0, 253.0, 258.0, 350.0, 1000.0, 2388.0})
    EXPECT_TRUE(check.Accepts(code)) << code;
  // 9 in the units or tens selects nothing, the hundreds run to 3 (both
  // extremes), the thousands to 2 (the vegetation period's mean); negative,
  // fractional and five-digit codes are none.
  for (double code : {9.0, 90.0, 293.0, 400.0, 953.0, 3253.0, 9000.0, -50.0, -1.0, 2.5, 10003.0})
    EXPECT_FALSE(check.Accepts(code)) << code;
  EXPECT_EQ(check.code, error_code::kControlFile);
  EXPECT_EQ(check.ExpectedText(),
            "a write code: a whole number of at most four digits, its thousands 0 to 2, hundreds "
            "0 to 3, tens 0 to 8 and units 0 to 8");
}

TEST(ValueCheck, StatisticsCodesAreOfTypesOneToSixOrOff) {
  const ValueCheck check = ValueCheck::StatisticsCode();
  for (double code : {-5.0, 0.0, 1000.0, 1001.0, 4024.0, 6999.0}) EXPECT_TRUE(check.Accepts(code));
  for (double code : {7000.0, 7001.0, 9024.0}) EXPECT_FALSE(check.Accepts(code));
}
